#!/usr/bin/env bash
# The installed package works for an application: build and install the
# project into a temporary prefix, then build tests/consumer/ against it
# with CMake's find_package and, separately, with pkg-config, and run each
# on a tiny GIF.
set -euo pipefail
cd "$(dirname "$0")/../.."

WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
PREFIX=$WORK/prefix

echo "consumer: build and install into a temporary prefix"
cmake -S . -B "$WORK/build" -DCMAKE_BUILD_TYPE=Release -DGIFFILTER_BUILD_TESTS=OFF -DGIFFILTER_BUILD_BENCH=OFF \
    -DGIFFILTER_WERROR=ON >"$WORK/configure.log" || { cat "$WORK/configure.log"; exit 1; }
cmake --build "$WORK/build" -j 8 >"$WORK/build.log" || { cat "$WORK/build.log"; exit 1; }
cmake --install "$WORK/build" --prefix "$PREFIX" >"$WORK/install.log" || { cat "$WORK/install.log"; exit 1; }
for f in lib/libgiffilter.so lib/libvelmora.so include/giffilter/giffilter.h include/giffilter/host/host.h \
    include/giffilter/velmora/velmora_control.h lib/cmake/giffilter/giffilterConfig.cmake \
    lib/cmake/giffilter/giffilterConfigVersion.cmake lib/pkgconfig/giffilter.pc bin/gifimport; do
    [ -e "$PREFIX/$f" ] || { echo "consumer: $f not installed"; exit 1; }
done
if [ -f tools/gifimport/gifimport.1 ] && [ ! -e "$PREFIX/share/man/man1/gifimport.1" ]; then
    echo "consumer: the manual page is not installed"
    exit 1
fi
"$PREFIX/bin/gifimport" --version >/dev/null || { echo "consumer: the installed gifimport does not run"; exit 1; }
# The filter exports its two routines and nothing else.
EXPORTS=$(nm -D --defined-only "$PREFIX/lib/libgiffilter.so" | awk '$2 ~ /^[TW]$/ {print $3}' | sort | tr '\n' ' ')
[ "$EXPORTS" = "ImportGIF ImportGIFExt " ] || { echo "consumer: unexpected exports: $EXPORTS"; exit 1; }
# Nothing in the package names the internal static library.
if grep -rq giffilter_core "$PREFIX/lib/cmake" "$PREFIX/lib/pkgconfig"; then
    echo "consumer: the package refers to giffilter_core"
    exit 1
fi

# The import must succeed; GIFFILTER_CONSUMER_LENIENT=1 accepts any defined
# status instead (for a tree whose decoder is not in yet).
REQUIRE=()
[ "${GIFFILTER_CONSUMER_LENIENT:-0}" = 1 ] || REQUIRE=(--require-success)

echo "consumer: CMake find_package"
cmake -S tests/consumer -B "$WORK/consumer-cmake" -DCMAKE_PREFIX_PATH="$PREFIX" >"$WORK/consumer.log" \
    || { cat "$WORK/consumer.log"; exit 1; }
cmake --build "$WORK/consumer-cmake" >>"$WORK/consumer.log" || { cat "$WORK/consumer.log"; exit 1; }
mkdir -p "$WORK/run-cmake"
"$WORK/consumer-cmake/consumer" "$WORK/run-cmake" "${REQUIRE[@]}"

echo "consumer: pkg-config"
export PKG_CONFIG_PATH="$PREFIX/lib/pkgconfig"
LIBDIR=$(pkg-config --variable=libdir giffilter)
mkdir -p "$WORK/consumer-pc" "$WORK/run-pc"
cc -std=c99 -Wall -Wextra -Werror $(pkg-config --cflags giffilter) -c tests/consumer/consumer.c \
    -o "$WORK/consumer-pc/consumer.o"
c++ -std=c++17 -Wall -Wextra -Werror $(pkg-config --cflags giffilter) -c tests/consumer/status_name.cpp \
    -o "$WORK/consumer-pc/status_name.o"
c++ "$WORK/consumer-pc/consumer.o" "$WORK/consumer-pc/status_name.o" -o "$WORK/consumer-pc/consumer" \
    $(pkg-config --libs giffilter) -Wl,-rpath,"$LIBDIR"
"$WORK/consumer-pc/consumer" "$WORK/run-pc" "${REQUIRE[@]}"

echo "consumer: passed"
