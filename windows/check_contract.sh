#!/usr/bin/env bash
# Checks the binary contract of the Windows build from the files alone:
#
#   giffilter.dll  exports exactly ImportGIF at ordinal 1 and ImportGIFExt
#                  at ordinal 3, each ending in the return that removes its
#                  20 or 28 bytes of arguments; imports from velmora.dll by
#                  ordinal only, at the host services' ordinals, and
#                  nothing else but KERNEL32;
#   velmora.dll    exports every host service at its ordinal, by ordinal
#                  only, each ordinal on the routine of that name;
#   every file     needs no compiler runtime DLL, and may be loaded at any
#                  address and run with data pages not executable: its PE
#                  header's DllCharacteristics has DYNAMIC_BASE (0x0040)
#                  and NX_COMPAT (0x0100), and its relocations are kept.
#
# Usage: check_contract.sh giffilter.dll velmora.dll [program.exe ...]
# OBJDUMP names the objdump to use (default i686-w64-mingw32-objdump).
set -euo pipefail

OBJDUMP=${OBJDUMP:-i686-w64-mingw32-objdump}
if [ $# -lt 2 ]; then
    echo "usage: $0 giffilter.dll velmora.dll [program.exe ...]" >&2
    exit 2
fi
FILTER=$1
HOST=$2
shift 2

# The host services: ordinal, linker name of the routine.
SERVICES='140 HostAlloc@12
182 HostLock@4
183 HostUnlock@4
143 HostFree@4
462 HostFreePtr@4
193 HostFill@12
194 HostCopy@12
202 HostCompare@12
236 HostFormat
707 HostLoadString@16
393 HostGetHook@4
740 HostAssertFailed@12
130 HostFileCreate@12
133 HostFileOpen@8
134 HostFileOpenRead@8
135 HostFileClose@4
132 HostFileSize@8
131 HostFileSeek@8
139 HostFileRead@12
138 HostFileWrite@12
255 HostFileSetSize@8
447 HostTempFileCreate@24
178 HostFileDelete@4
437 HostWriteTyped@16
757 HostConvertBitmap@60
1101 HostReadImageInfo@12'

nFailures=0
fail() {
    echo "FAIL: $*" >&2
    nFailures=$((nFailures + 1))
}
pass() {
    echo "ok: $*"
}

# Prints "ordinal rva" for every used slot of the export address table.
export_slots() {
    awk '
        /^Export Address Table -- Ordinal Base/ { fIn = 1; next }
        fIn && /^[[:space:]]*$/ { fIn = 0 }
        fIn && /Export RVA|Forwarder RVA/ {
            s = $0
            sub(/.*\+base\[[[:space:]]*/, "", s)
            nOrdinal = s + 0
            sub(/^[0-9]+\][[:space:]]*/, "", s)
            split(s, a, /[[:space:]]+/)
            print nOrdinal, a[1]
        }' "$1"
}

# Prints "ordinal name" for every exported name.
export_names() {
    awk '
        /^Ordinal Base/ { nBase = $3 + 0 }
        /^\[Ordinal\/Name Pointer\] Table/ { fIn = 1; next }
        fIn && /^[[:space:]]*$/ { fIn = 0 }
        fIn && /\[/ {
            s = $0
            sub(/^[[:space:]]*\[[[:space:]]*/, "", s)
            nIndex = s + 0
            sub(/^[0-9]+\][[:space:]]*/, "", s)
            print nIndex + nBase, s
        }' "$1"
}

# Prints "dll kind value" for every import: kind "ordinal" with the
# ordinal, or "name" with the name.
imports() {
    awk '
        /^The Import Tables/ { fIn = 1; next }
        /^The Export Tables|^PE File Base Relocations|^The Function Table|^There is a|^Sections:/ { if (fIn && $0 !~ /^There is an import/) fIn = 0 }
        fIn && /DLL Name:/ { sDll = $3; fRows = 0; next }
        fIn && /vma:[[:space:]]+Hint\/Ord/ { fRows = 1; next }
        fIn && fRows && /^[[:space:]]*$/ { fRows = 0; next }
        fIn && fRows && NF >= 3 {
            if ($3 == "<none>")
                print sDll, "ordinal", $2 + 0
            else
                print sDll, "name", $3
        }' "$1"
}

image_base() {
    awk '/^ImageBase/ { print $2; exit }' "$1"
}

# The instructions of the routine at address dwAddress (hex, no 0x) up to
# the next routine's label, or up to its first return when the file has no
# symbols; prints every return instruction found.
returns_of() {
    local sFile=$1 dwAddress=$2
    # awk reads to the end, so that objdump never writes into a closed pipe.
    "$OBJDUMP" -d --no-show-raw-insn --start-address=0x"$dwAddress" \
        --stop-address=$((0x$dwAddress + 8192)) "$sFile" |
        awk '
            fDone { next }
            /^[0-9a-f]+ <.*>:$/ { nLabels++; if (nLabels > 1) fDone = 1; fLabelled = 1; next }
            /^[[:space:]]*[0-9a-f]+:[[:space:]]/ {
                if ($0 ~ /[[:space:]]ret[l]?([[:space:]]|$)/) {
                    s = $0
                    sub(/^[[:space:]]*[0-9a-f]+:[[:space:]]+/, "", s)
                    print s
                    if (!fLabelled)
                        fDone = 1
                }
            }'
}

lower() {
    tr '[:upper:]' '[:lower:]'
}

# The unsigned little-endian number of nBytes bytes at nOffset of a file.
read_le() {
    local sFile=$1 nOffset=$2 nBytes=$3
    od -An -v -tu1 -j "$nOffset" -N "$nBytes" "$sFile" |
        awk '{ for (i = 1; i <= NF; i++) b[n++] = $i } END { v = 0; for (i = n - 1; i >= 0; i--) v = v * 256 + b[i]; print v }'
}

# Checks the PE header of a file: DYNAMIC_BASE and NX_COMPAT in
# DllCharacteristics (at byte 70 of the optional header in PE32 and PE32+
# alike), and IMAGE_FILE_RELOCS_STRIPPED (0x0001) clear in the COFF
# header's Characteristics, without which DYNAMIC_BASE cannot be honoured.
check_pe_security() {
    local sFile=$1 sName nPe nCoff nDll sMissing=""
    sName=$(basename "$sFile")
    nPe=$(read_le "$sFile" 60 4)
    if [ "$(od -An -tx1 -j "$nPe" -N 4 "$sFile" | tr -d ' \n')" != 50450000 ]; then
        fail "$sName: no PE signature at offset $nPe"
        return
    fi
    nCoff=$(read_le "$sFile" $((nPe + 22)) 2)
    nDll=$(read_le "$sFile" $((nPe + 24 + 70)) 2)
    (((nDll & 0x0040) == 0)) && sMissing+=" DYNAMIC_BASE (loaded at a fixed address: link with --dynamicbase)"
    (((nDll & 0x0100) == 0)) && sMissing+=" NX_COMPAT (data pages executable: link with --nxcompat)"
    (((nCoff & 0x0001) != 0)) && sMissing+=" relocations (stripped, so it cannot be moved)"
    if [ -n "$sMissing" ]; then
        fail "$sName: PE header lacks:$sMissing; DllCharacteristics $(printf '0x%04x' "$nDll")"
    else
        pass "$sName: DYNAMIC_BASE and NX_COMPAT set, relocations kept (DllCharacteristics $(printf '0x%04x' "$nDll"))"
    fi
}

for sFile in "$FILTER" "$HOST" "$@"; do
    if [ ! -f "$sFile" ]; then
        echo "FAIL: no such file: $sFile" >&2
        exit 1
    fi
done

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
"$OBJDUMP" -p "$FILTER" >"$tmp/filter.p"
"$OBJDUMP" -p "$HOST" >"$tmp/host.p"

# ---- giffilter.dll: exports ----------------------------------------------
export_slots "$tmp/filter.p" >"$tmp/filter.slots"
export_names "$tmp/filter.p" >"$tmp/filter.names"
awk '$2 != "00000000" && $2 != "0" { print $1 }' "$tmp/filter.slots" | sort -n | tr '\n' ' ' >"$tmp/ords"
if [ "$(cat "$tmp/ords")" = "1 3 " ]; then
    pass "giffilter.dll exports ordinals 1 and 3 and no others"
else
    fail "giffilter.dll export ordinals are: $(cat "$tmp/ords")(want 1 3)"
fi
if [ "$(sort -n "$tmp/filter.names" | tr '\n' ';')" = "1 ImportGIF;3 ImportGIFExt;" ]; then
    pass "giffilter.dll names: ImportGIF at 1, ImportGIFExt at 3, undecorated"
else
    fail "giffilter.dll export names are: $(tr '\n' ';' <"$tmp/filter.names")"
fi

# ---- giffilter.dll: calling convention -------------------------------------
dwBase=$(image_base "$tmp/filter.p")
for sPair in "1 ImportGIF 0x14" "3 ImportGIFExt 0x1c"; do
    read -r nOrdinal sName sPop <<<"$sPair"
    dwRva=$(awk -v n="$nOrdinal" '$1 == n { print $2 }' "$tmp/filter.slots")
    if [ -z "$dwRva" ]; then
        fail "$sName: no export address"
        continue
    fi
    dwAddress=$(printf '%x' $((0x$dwBase + 0x$dwRva)))
    returns_of "$FILTER" "$dwAddress" >"$tmp/rets"
    if [ ! -s "$tmp/rets" ]; then
        fail "$sName: no return instruction found"
    elif grep -qv "ret[l]\? *\$$sPop\$" "$tmp/rets"; then
        fail "$sName: returns with $(sort -u "$tmp/rets" | tr '\n' ';') (want ret \$$sPop)"
    else
        pass "$sName removes its $((sPop)) bytes of arguments (ret \$$sPop)"
    fi
done

# ---- giffilter.dll: imports --------------------------------------------------
imports "$tmp/filter.p" >"$tmp/filter.imports"
if [ ! -s "$tmp/filter.imports" ]; then
    fail "giffilter.dll: no imports found"
fi
sOtherDlls=$(awk '{ print $1 }' "$tmp/filter.imports" | sort -u | lower | grep -vx -e 'kernel32.dll' -e 'velmora.dll' || true)
if [ -n "$sOtherDlls" ]; then
    fail "giffilter.dll imports from other DLLs: $(echo "$sOtherDlls" | tr '\n' ' ')"
else
    pass "giffilter.dll imports from KERNEL32.dll and velmora.dll only"
fi
sByName=$(awk 'tolower($1) == "velmora.dll" && $2 == "name" { print $3 }' "$tmp/filter.imports")
if [ -n "$sByName" ]; then
    fail "giffilter.dll imports from velmora.dll by name: $(echo "$sByName" | tr '\n' ' ')"
fi
echo "$SERVICES" | awk '{ print $1 }' | sort >"$tmp/service.ords"
awk 'tolower($1) == "velmora.dll" && $2 == "ordinal" { print $3 }' "$tmp/filter.imports" | sort >"$tmp/used.ords"
sUnknown=$(comm -23 "$tmp/used.ords" "$tmp/service.ords" | tr '\n' ' ')
if [ -n "$sUnknown" ]; then
    fail "giffilter.dll imports velmora.dll ordinals that are no host service: $sUnknown"
elif [ -z "$sByName" ]; then
    pass "giffilter.dll imports $(wc -l <"$tmp/used.ords") host services from velmora.dll, all by ordinal:" \
        "$(sort -n "$tmp/used.ords" | tr '\n' ' ')"
fi
sKernel=$(awk 'tolower($1) == "kernel32.dll" { print $3 }' "$tmp/filter.imports" | tr '\n' ' ')
pass "giffilter.dll imports from KERNEL32.dll: $sKernel"
if ! awk 'tolower($1) == "kernel32.dll" { print $3 }' "$tmp/filter.imports" | grep -qx DisableThreadLibraryCalls; then
    fail "giffilter.dll does not import DisableThreadLibraryCalls"
fi

# ---- velmora.dll: the host services at their ordinals ------------------------
export_slots "$tmp/host.p" >"$tmp/host.slots"
export_names "$tmp/host.p" >"$tmp/host.names"
dwHostBase=$(image_base "$tmp/host.p")
# Symbol addresses, when the file keeps its symbol table.
"${OBJDUMP%objdump}nm" "$HOST" 2>/dev/null | awk '{ print $3, $1 }' >"$tmp/host.syms" || true
nServiceFailures=0
while read -r nOrdinal sSymbol; do
    dwRva=$(awk -v n="$nOrdinal" '$1 == n { print $2 }' "$tmp/host.slots")
    if [ -z "$dwRva" ] || [ $((0x$dwRva)) -eq 0 ]; then
        fail "velmora.dll: nothing exported at ordinal $nOrdinal ($sSymbol)"
        nServiceFailures=$((nServiceFailures + 1))
        continue
    fi
    if awk -v n="$nOrdinal" '$1 == n { f = 1 } END { exit !f }' "$tmp/host.names"; then
        fail "velmora.dll: ordinal $nOrdinal ($sSymbol) is exported with a name"
        nServiceFailures=$((nServiceFailures + 1))
    fi
    dwSymbol=$(awk -v s="_$sSymbol" '$1 == s { print $2; exit }' "$tmp/host.syms")
    if [ -n "$dwSymbol" ] && [ $((0x$dwSymbol)) -ne $((0x$dwHostBase + 0x$dwRva)) ]; then
        fail "velmora.dll: ordinal $nOrdinal is not the routine $sSymbol"
        nServiceFailures=$((nServiceFailures + 1))
    fi
done <<<"$SERVICES"
if [ "$nServiceFailures" -eq 0 ]; then
    if grep -q '^_HostAlloc@12 ' "$tmp/host.syms"; then
        sHow="each on the routine of that name"
    else
        sHow="(no symbol table: routines not matched to names)"
    fi
    pass "velmora.dll exports all $(echo "$SERVICES" | wc -l) host services at their ordinals, by ordinal only, $sHow"
fi

# ---- no compiler runtime DLL anywhere ---------------------------------------
for sFile in "$FILTER" "$HOST" "$@"; do
    "$OBJDUMP" -p "$sFile" >"$tmp/any.p"
    sDlls=$(imports "$tmp/any.p" | awk '{ print $1 }' | sort -u | tr '\n' ' ')
    if echo "$sDlls" | lower | grep -Eq 'libgcc|libstdc\+\+|libwinpthread|libssp'; then
        fail "$(basename "$sFile") needs a compiler runtime DLL: $sDlls"
    else
        pass "$(basename "$sFile") imports from: $sDlls"
    fi
done

# ---- address randomisation and no executable data, every file ---------------
for sFile in "$FILTER" "$HOST" "$@"; do
    check_pe_security "$sFile"
done

if [ "$nFailures" -ne 0 ]; then
    echo "contract check: $nFailures failure(s)" >&2
    exit 1
fi
echo "contract check: all passed"
