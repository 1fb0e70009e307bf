#!/usr/bin/env bash
# The release build is hardened as a distribution builds code that reads
# untrusted files (cmake/hardening.cmake; docs/development.md, "Hardened
# builds"), checked on the files it made: libgiffilter.so, libvelmora.so
# and gifimport each have
#   - full RELRO: a GNU_RELRO segment and BIND_NOW (FLAGS BIND_NOW or
#     FLAGS_1 NOW), so the GOT is read-only once loaded;
#   - the stack protector: they import __stack_chk_fail (a program linked
#     statically imports nothing, so its own objects are read instead);
#   - _FORTIFY_SOURCE: where they call C library routines that have
#     checked variants (read, pread, snprintf, fprintf, memcpy, ...), some
#     __*_chk routine is imported (memset is left out: compilers emit it
#     for zeroing, which no header wraps; it is libgiffilter's only C
#     library call, its copies go through the host);
# and gifimport is a PIE (ELF type DYN, FLAGS_1 PIE). The Windows DLL's
# DYNAMIC_BASE and NX_COMPAT are checked from its PE header by
# windows/check_contract.sh in 50-windows.sh.
#
#   bash .ci/steps/45-hardening.sh [build folder, default build/release]
set -euo pipefail
cd "$(dirname "$0")/../.."

BUILD=${1:-build/release}
nFailures=0
fail() {
    echo "hardening: FAIL: $*"
    nFailures=$((nFailures + 1))
}

# The C library routines that glibc's headers replace by a checked variant
# under _FORTIFY_SOURCE where the buffer's size is known.
FORTIFIABLE='memcpy|memmove|mempcpy|stpcpy|strcpy|strncpy|strcat|strncat|sprintf|snprintf|vsprintf|vsnprintf|printf|fprintf|vprintf|vfprintf|dprintf|vdprintf|fgets|fread|read|pread|pread64|readlink|getcwd|realpath|recv|recvfrom|longjmp'

# check_elf <file> <what> <undefined symbols, one a line>
check_elf() {
    local sFile=$1 sWhat=$2 sUndefined=$3
    local sName
    sName=$(basename "$sFile")
    readelf -lW "$sFile" | grep -q '^ *GNU_RELRO ' || fail "$sName: no GNU_RELRO segment (partial RELRO at most; link with -z relro)"
    if ! readelf -dW "$sFile" | grep -Eq '\(FLAGS\) +.*\bBIND_NOW\b|\(FLAGS_1\) +Flags:.*\bNOW\b'; then
        fail "$sName: no BIND_NOW (FLAGS BIND_NOW or FLAGS_1 NOW): partial RELRO only, the GOT stays writable (link with -z now)"
    fi
    grep -qx '__stack_chk_fail' <<<"$sUndefined" ||
        fail "$sName: $sWhat do not import __stack_chk_fail: built without -fstack-protector-strong"
    local sCalls sChecked
    sCalls=$(grep -Ex "$FORTIFIABLE" <<<"$sUndefined" | sort -u | tr '\n' ' ' || true)
    sChecked=$(grep -E '^__.*_chk$' <<<"$sUndefined" | grep -vx '__stack_chk_fail' | sort -u | tr '\n' ' ' || true)
    if [ -n "$sCalls" ] && [ -z "$sChecked" ]; then
        fail "$sName: $sWhat call ${sCalls}but import no __*_chk routine: built without -D_FORTIFY_SOURCE"
    elif [ -n "$sCalls" ]; then
        echo "hardening: $sName: checked routines $sChecked"
    else
        echo "hardening: $sName: calls no C library routine that has a checked variant"
    fi
}

# The undefined symbols a file imports, without versions.
imports() {
    nm -D --undefined-only "$1" | awk '{ sub(/@.*/, "", $NF); print $NF }' | sort -u
}

for sLib in libgiffilter.so libvelmora.so; do
    sFile=$BUILD/$sLib
    if [ ! -e "$sFile" ]; then
        fail "$sFile missing (release build first)"
        continue
    fi
    check_elf "$(readlink -f "$sFile")" "its functions" "$(imports "$sFile")"
done

PROGRAM=$BUILD/tools/gifimport
if [ ! -x "$PROGRAM" ]; then
    fail "$PROGRAM missing (release build first)"
else
    sType=$(readelf -hW "$PROGRAM" | awk '/^ *Type:/ { print $2 }')
    if [ "$sType" != DYN ] || ! readelf -dW "$PROGRAM" | grep -Eq '\(FLAGS_1\) +Flags:.*\bPIE\b'; then
        fail "gifimport: not a PIE (ELF type $sType, $(readelf -dW "$PROGRAM" | grep -E '\(FLAGS_1\)' |
            sed 's/.*Flags:/FLAGS_1/' || echo 'no FLAGS_1')): its addresses are not randomised (link with -pie or -static-pie)"
    fi
    if readelf -dW "$PROGRAM" | grep -q '(NEEDED)'; then
        check_elf "$PROGRAM" "its functions" "$(imports "$PROGRAM")"
    else
        # Linked statically: the C library's __stack_chk_fail and checked
        # routines are inside whatever the flags were; the program's own
        # objects tell: main.cpp's in the program's folder, the others in
        # that of the object library both programs share.
        OBJECTS=()
        fMissing=0
        for sDir in gifimport.dir gifimport_objects.dir; do
            mapfile -t DIR_OBJECTS < <(find "$BUILD/tools/CMakeFiles/$sDir" -name '*.o' 2>/dev/null | sort)
            if [ "${#DIR_OBJECTS[@]}" -eq 0 ]; then
                fail "gifimport is linked statically and its objects are not in $BUILD/tools/CMakeFiles/$sDir"
                fMissing=1
            fi
            OBJECTS+=("${DIR_OBJECTS[@]}")
        done
        if [ "$fMissing" -eq 0 ]; then
            check_elf "$PROGRAM" "its ${#OBJECTS[@]} objects" \
                "$(nm --undefined-only "${OBJECTS[@]}" | awk 'NF == 2 { print $2 }' | sort -u)"
        fi
    fi
fi

if [ "$nFailures" -ne 0 ]; then
    echo "hardening: $nFailures missing protection(s) in $BUILD (flags: cmake/hardening.cmake)"
    exit 1
fi
echo "hardening: passed (full RELRO, stack protector, _FORTIFY_SOURCE on libgiffilter.so, libvelmora.so, gifimport; gifimport a PIE)"
