#!/usr/bin/env bash
# The Windows build: cross-builds the 32-bit DLLs with MinGW-w64, checks the
# binary contract from the files (exports, ordinals, imports, calling
# convention), runs the Windows test program under Wine, and compares every
# output file of a set of imports, byte for byte, with what the native Linux
# build writes for the same inputs. How to run parts of it by hand:
# docs/windows.md.
set -euo pipefail
cd "$(dirname "$0")/../.."

export DEBIAN_FRONTEND=noninteractive
APT_OPTS=(-y -o DPkg::Lock::Timeout=600)
PACKAGES=(g++-mingw-w64-i686 binutils-mingw-w64-i686 wine wine32:i386)

# ---- tools -------------------------------------------------------------------
if ! dpkg --print-foreign-architectures | grep -qx i386; then
    dpkg --add-architecture i386
fi
if ! dpkg-query -W -f='${Status}\n' "${PACKAGES[@]}" 2>/dev/null | grep -c 'install ok installed' |
        grep -qx "${#PACKAGES[@]}"; then
    echo "windows: installing ${PACKAGES[*]}"
    APT_LOG=$(mktemp)
    { apt-get update -o DPkg::Lock::Timeout=600 && apt-get install "${APT_OPTS[@]}" "${PACKAGES[@]}"; } \
        >"$APT_LOG" 2>&1 || { cat "$APT_LOG"; exit 1; }
    rm -f "$APT_LOG"
fi

WORK=$(mktemp -d)
export WINEPREFIX=$WORK/wine WINEDEBUG=-all WINEARCH=win32
cleanup() {
    # Only the wine server of this step's own prefix.
    wineserver -k >/dev/null 2>&1 || true
    rm -rf "$WORK"
}
trap cleanup EXIT

echo "windows: Wine prefix ($(wine --version))"
# No .NET or HTML engine is needed: without them wineboot offers no downloads.
WINEDLLOVERRIDES="mscoree,mshtml=" timeout 300 wineboot -i >"$WORK/wineboot.log" 2>&1 ||
    { cat "$WORK/wineboot.log"; exit 1; }
wineserver -w

# ---- build -----------------------------------------------------------------
echo "windows: cross build ($(i686-w64-mingw32-g++-posix -dumpfullversion))"
cmake --preset windows >"$WORK/configure.log" || { cat "$WORK/configure.log"; exit 1; }
cmake --build --preset windows >"$WORK/build.log" 2>&1 || { cat "$WORK/build.log"; exit 1; }
BIN=build/windows/bin

# ---- the binary contract and the Windows checks ------------------------------
echo "windows: binary contract"
bash windows/check_contract.sh "$BIN/giffilter.dll" "$BIN/velmora.dll" "$BIN/giffilter_wintest.exe"

echo "windows: checks under Wine"
ctest --preset windows

# ---- the same imports on Linux and under Wine ---------------------------------
echo "windows: byte comparison with the native build"
NATIVE=build/release
if [ ! -e "$NATIVE/libgiffilter.so" ]; then
    cmake --preset release >"$WORK/native-configure.log" || { cat "$WORK/native-configure.log"; exit 1; }
    cmake --build --preset release --target giffilter >"$WORK/native-build.log" 2>&1 ||
        { cat "$WORK/native-build.log"; exit 1; }
fi
c++ -std=c++17 -O2 -Wall -Wextra -Werror -I. -Iinclude windows/giffilter_wintest.cpp testing/gif_writer/*.cpp -ldl \
    -o "$WORK/native_driver"
mkdir -p "$WORK/inputs" "$WORK/native" "$WORK/wine-out"
# The inputs come from the native build of the test GIF writer; both sides
# read the same files.
"$WORK/native_driver" inputs "$WORK/inputs"
"$WORK/native_driver" run "$NATIVE/libgiffilter.so" "$WORK/inputs" "$WORK/native" >/dev/null
(cd "$BIN" && wine giffilter_wintest.exe run giffilter.dll "$(winepath -w "$WORK/inputs")" \
    "$(winepath -w "$WORK/wine-out")") >/dev/null

# The native gifimport program, an independent host application, on the
# same cases where it can express them: name, command, options, input, the
# case whose output it appends to.
GIFIMPORT=$NATIVE/tools/gifimport
GIFIMPORT_CASES=(
    "small_bitmap import - small.gif -"
    "small_embed embed - small.gif -"
    "gradient_ext import - gradient.gif -"
    "gradient_ext_sized import --size=300x0 gradient.gif -"
    "interlaced_ext_embed_flag import --size=20x30 interlaced.gif -"
    "local_only_bitmap import - local_only.gif -"
    "literal_bitmap import - literal.gif -"
    "large_bitmap import - large.gif -"
    "large_embed embed - large.gif -"
    "append_bitmap import - interlaced.gif small_embed"
    "append_embed embed - local_only.gif small_bitmap"
    "append_ext_sized import --size=0x40 small.gif large_embed"
    "no_image import - no_image.gif -"
    "not_gif import - not_gif.gif -"
    "truncated import - truncated.gif -"
    "bad_block import - bad_block.gif -"
)
if [ ! -x "$GIFIMPORT" ]; then
    cmake --build --preset release --target gifimport >"$WORK/gifimport-build.log" 2>&1 ||
        { cat "$WORK/gifimport-build.log"; exit 1; }
fi
mkdir -p "$WORK/gifimport"
for sCase in "${GIFIMPORT_CASES[@]}"; do
    read -r sName sCommand sOptions sInput sAppendTo <<<"$sCase"
    # --keep-partial: what the filter wrote for a failing import is kept, as
    # its contract leaves it, beside the output (NAME.partial) and compared
    # (gifimport removes it otherwise).
    ARGS=("$sCommand" --keep-partial)
    if [ "$sAppendTo" != - ]; then
        [ -e "$WORK/gifimport/$sAppendTo.out" ] && cp "$WORK/gifimport/$sAppendTo.out" "$WORK/gifimport/$sName.out"
        ARGS+=(--append)
    fi
    [ "$sOptions" != - ] && ARGS+=("${sOptions%%=*}" "${sOptions#*=}")
    # Failing imports exit with 1; their output files are compared all the same.
    "$GIFIMPORT" "${ARGS[@]}" "$WORK/inputs/$sInput" "$WORK/gifimport/$sName.out" >/dev/null 2>&1 || true
    if [ -e "$WORK/gifimport/$sName.out.partial" ]; then
        mv "$WORK/gifimport/$sName.out.partial" "$WORK/gifimport/$sName.out"
    fi
done

# The conformance corpus beside the repository, when it is there: a bitmap
# and an embedding import of every file on both platforms.
CORPUS=${GIFFILTER_CORPUS_DIR:-../shared/corpus}
if [ -d "$CORPUS/gifs" ]; then
    CORPUS=$(cd "$CORPUS" && pwd -P)  # winepath needs the real path
    mkdir -p "$WORK/corpus-native" "$WORK/corpus-wine"
    (cd "$CORPUS" && find gifs -type f -name '*.gif' | LC_ALL=C sort) >"$WORK/corpus.list"
    "$WORK/native_driver" each "$NATIVE/libgiffilter.so" "$CORPUS" "$WORK/corpus.list" "$WORK/corpus-native"
    (cd "$BIN" && wine giffilter_wintest.exe each giffilter.dll "$(winepath -w "$CORPUS")" \
        "$(winepath -w "$WORK/corpus.list")" "$(winepath -w "$WORK/corpus-wine")") >/dev/null
    echo "windows: corpus of $(wc -l <"$WORK/corpus.list") GIFs imported on Linux and under Wine"
else
    echo "windows: no corpus at $CORPUS; its comparison is skipped"
fi

nCompared=0
nDiffering=0
if [ -d "$WORK/corpus-native" ]; then
    for sNative in "$WORK/corpus-native"/*; do
        sName=$(basename "$sNative")
        nCompared=$((nCompared + 1))
        if [ ! -e "$WORK/corpus-wine/$sName" ] || ! cmp -s "$sNative" "$WORK/corpus-wine/$sName"; then
            echo "FAIL: corpus $sName differs between Linux and Wine"
            [ "$sName" = results.txt ] && { diff "$sNative" "$WORK/corpus-wine/$sName" || true; }
            nDiffering=$((nDiffering + 1))
        fi
    done
    if [ "$(ls "$WORK/corpus-wine" | wc -l)" != "$(ls "$WORK/corpus-native" | wc -l)" ]; then
        echo "FAIL: corpus: Wine wrote $(ls "$WORK/corpus-wine" | wc -l) files, Linux $(ls "$WORK/corpus-native" | wc -l)"
        nDiffering=$((nDiffering + 1))
    fi
fi
for sCase in "${GIFIMPORT_CASES[@]}"; do
    read -r sName _ <<<"$sCase"
    nCompared=$((nCompared + 1))
    sOurs=$WORK/gifimport/$sName.out
    sWine=$WORK/wine-out/$sName.out
    if [ -e "$sOurs" ] && [ -e "$sWine" ]; then
        if ! cmp -s "$sOurs" "$sWine"; then
            echo "FAIL: $sName: gifimport on Linux and the Windows program differ: $(cmp "$sOurs" "$sWine" 2>&1 | head -1)"
            nDiffering=$((nDiffering + 1))
        fi
    elif [ -e "$sOurs" ] || [ -e "$sWine" ]; then
        echo "FAIL: $sName: output written by only one of gifimport on Linux and the Windows program"
        nDiffering=$((nDiffering + 1))
    fi
done

for sNative in "$WORK/native"/*; do
    sName=$(basename "$sNative")
    sWine=$WORK/wine-out/$sName
    nCompared=$((nCompared + 1))
    if [ ! -e "$sWine" ]; then
        echo "FAIL: $sName: written on Linux, not under Wine"
        nDiffering=$((nDiffering + 1))
    elif ! cmp -s "$sNative" "$sWine"; then
        echo "FAIL: $sName differs: $(cmp "$sNative" "$sWine" 2>&1 | head -1)"
        if [ "$sName" = results.txt ]; then
            diff "$sNative" "$sWine" || true
        fi
        nDiffering=$((nDiffering + 1))
    fi
done
for sWine in "$WORK/wine-out"/*; do
    if [ ! -e "$WORK/native/$(basename "$sWine")" ]; then
        echo "FAIL: $(basename "$sWine"): written under Wine, not on Linux"
        nDiffering=$((nDiffering + 1))
    fi
done
cat "$WORK/native/results.txt"
echo "windows: $((nCompared - nDiffering)) passed, $nDiffering failed (output files identical on Linux and under Wine)"
[ "$nDiffering" -eq 0 ]
echo "windows: passed"
