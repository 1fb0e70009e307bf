#!/usr/bin/env bash
# The package works for an application: build and install the project into
# a temporary prefix, check what is installed (files, versions, exports,
# include folders), then build tests/consumer/ against it with CMake's
# find_package and, separately, with pkg-config, and once more together
# with the project's sources (FetchContent); run each on a tiny GIF.
set -euo pipefail
cd "$(dirname "$0")/../.."

WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
PREFIX=$WORK/prefix
fail() {
    echo "consumer: $*"
    exit 1
}

echo "consumer: build and install into a temporary prefix"
cmake -S . -B "$WORK/build" -DCMAKE_BUILD_TYPE=Release -DGIFFILTER_BUILD_TESTS=OFF -DGIFFILTER_BUILD_BENCH=OFF \
    -DGIFFILTER_WERROR=ON >"$WORK/configure.log" || { cat "$WORK/configure.log"; exit 1; }
cmake --build "$WORK/build" --parallel "$(nproc)" >"$WORK/build.log" || { cat "$WORK/build.log"; exit 1; }
cmake --install "$WORK/build" --prefix "$PREFIX" >"$WORK/install.log" || { cat "$WORK/install.log"; exit 1; }

# The version, set once in CMakeLists.txt, everywhere it is shown.
VERSION=$(sed -n 's/^project(giffilter VERSION \([0-9]*\.[0-9]*\.[0-9]*\).*/\1/p' CMakeLists.txt)
[ -n "$VERSION" ] || fail "no version in CMakeLists.txt"
MAJOR=${VERSION%%.*}
for f in "lib/libgiffilter.so.$VERSION" "lib/libvelmora.so.$VERSION" "lib/libgiffilter.so.$MAJOR" \
    lib/libgiffilter.so lib/libvelmora.so include/giffilter/giffilter.h include/giffilter/host/host.h \
    include/giffilter/host/host_call.h include/giffilter/host/host_status.h include/giffilter/velmora/velmora.h \
    include/giffilter/velmora/velmora_status.h include/giffilter/velmora/velmora_control.h \
    lib/cmake/giffilter/giffilterConfig.cmake lib/cmake/giffilter/giffilterConfigVersion.cmake \
    lib/pkgconfig/giffilter.pc bin/gifimport share/man/man1/gifimport.1 share/bash-completion/completions/gifimport share/doc/giffilter/README.md \
    share/doc/giffilter/LICENSE share/doc/giffilter/CHANGELOG.md share/doc/giffilter/docs/gifimport.md; do
    [ -e "$PREFIX/$f" ] || fail "$f not installed"
done
[ "$("$PREFIX/bin/gifimport" --version)" = "gifimport $VERSION" ] ||
    fail "gifimport --version says \"$("$PREFIX/bin/gifimport" --version)\", not gifimport $VERSION"
grep -q "^## $VERSION\b" CHANGELOG.md || fail "CHANGELOG.md has no section for $VERSION"
grep -q "^\.TH .*\"giffilter $VERSION\"" "$PREFIX/share/man/man1/gifimport.1" ||
    fail "the installed manual page's title does not name giffilter $VERSION"
export PKG_CONFIG_PATH="$PREFIX/lib/pkgconfig"
[ "$(pkg-config --modversion giffilter)" = "$VERSION" ] || fail "pkg-config gives version $(pkg-config --modversion giffilter)"

# pkg-config puts the headers' root on the include path and nothing below
# it that would bring generic names (host/) with it.
for flag in $(pkg-config --cflags-only-I giffilter); do
    dir=${flag#-I}
    [ -d "$dir/giffilter" ] && [ ! -e "$dir/host" ] && [ ! -e "$dir/velmora" ] ||
        fail "pkg-config --cflags adds $dir"
done

# The filter exports its two routines and nothing else.
EXPORTS=$(nm -D --defined-only "$PREFIX/lib/libgiffilter.so" | awk '$2 ~ /^[TW]$/ {print $3}' | sort | tr '\n' ' ')
[ "$EXPORTS" = "ImportGIF ImportGIFExt " ] || fail "libgiffilter.so exports: $EXPORTS"
# The host library exports C symbols only, so that its interface ties no
# program to one C++ runtime: exactly the C functions its installed
# headers declare (the host services, the application's interface, the
# test control), not the test control's inline C++ conveniences.
nm -D --defined-only "$PREFIX/lib/libvelmora.so" | awk '$2 != "A" {print $3}' >"$WORK/velmora-symbols"
if grep -q '^_Z' "$WORK/velmora-symbols"; then
    echo "consumer: libvelmora.so exports C++ symbols:"
    grep '^_Z' "$WORK/velmora-symbols" | c++filt
    exit 1
fi
sort -u "$WORK/velmora-symbols" >"$WORK/velmora-exported"
{
    cat "$PREFIX"/include/giffilter/host/host.h "$PREFIX"/include/giffilter/velmora/velmora.h
    sed -e '/^\/\/ ---- C++ only/,$d' "$PREFIX"/include/giffilter/velmora/velmora_control.h
} | sed -e 's://.*$::' | grep -oE '\b(Host|Vm)[A-Za-z0-9_]*\(' | tr -d '(' | sort -u >"$WORK/velmora-declared"
if ! diff "$WORK/velmora-declared" "$WORK/velmora-exported" >"$WORK/velmora-exports.diff"; then
    echo "consumer: libvelmora.so's exports differ from its headers' functions (<: declared only, >: exported only):"
    grep '^[<>]' "$WORK/velmora-exports.diff"
    exit 1
fi
# Nothing in the package names the internal static library.
if grep -rq giffilter_core "$PREFIX/lib/cmake" "$PREFIX/lib/pkgconfig"; then
    fail "the package refers to giffilter_core"
fi

echo "consumer: CMake find_package"
cmake -S tests/consumer -B "$WORK/consumer-cmake" -DCMAKE_PREFIX_PATH="$PREFIX" >"$WORK/consumer.log" ||
    { cat "$WORK/consumer.log"; exit 1; }
grep -q "giffilter package version $VERSION\$" "$WORK/consumer.log" || fail "the CMake package is not version $VERSION"
cmake --build "$WORK/consumer-cmake" >>"$WORK/consumer.log" || { cat "$WORK/consumer.log"; exit 1; }
mkdir -p "$WORK/run-cmake"
"$WORK/consumer-cmake/consumer" "$WORK/run-cmake"

echo "consumer: pkg-config"
LIBDIR=$(pkg-config --variable=libdir giffilter)
mkdir -p "$WORK/consumer-pc" "$WORK/run-pc"
OBJECTS=()
for src in tests/consumer/*.c tests/consumer/*.cpp; do
    obj=$WORK/consumer-pc/$(basename "$src").o
    case $src in
    *.c) cc -std=c99 -Wall -Wextra -Werror $(pkg-config --cflags giffilter) -c "$src" -o "$obj" ;;
    *) c++ -std=c++17 -Wall -Wextra -Werror $(pkg-config --cflags giffilter) -c "$src" -o "$obj" ;;
    esac
    OBJECTS+=("$obj")
done
# The prefix is not a system one: the program finds the libraries through
# its run path.
c++ "${OBJECTS[@]}" -o "$WORK/consumer-pc/consumer" $(pkg-config --libs giffilter) -Wl,-rpath,"$LIBDIR"
"$WORK/consumer-pc/consumer" "$WORK/run-pc"

echo "consumer: the README's pkg-config lines, as they stand"
# Its C example made a program, built by the README's own commands with
# PREFIX replaced, in a shell that has no PKG_CONFIG_PATH of its own.
mkdir -p "$WORK/readme"
{
    echo '#include <stdio.h>'
    sed -n '/^```c$/,/^```$/p' README.md | sed '1d;$d' | sed -n '/^#include/p'
    echo 'int main(void)'
    echo '{'
    sed -n '/^```c$/,/^```$/p' README.md | sed '1d;$d' | sed '/^#include/d'
    echo '    printf("%d %d %d\n", (int)nStatus, (int)nWidth, (int)nHeight);'
    echo '    return nStatus == 0 ? 0 : 1;'
    echo '}'
} >"$WORK/readme/app.c"
README_SH=$(sed -n '/^## Use it from your program/,/^## /p' README.md | sed -n '/^```sh$/,/^```$/p' | sed '1d;$d')
[ -n "$README_SH" ] || fail "no sh block under the README's section on using the library"
cp samples/sample.gif "$WORK/readme/in.gif"
(cd "$WORK/readme" && env -u PKG_CONFIG_PATH bash -euo pipefail -c "${README_SH//PREFIX/$PREFIX}") ||
    fail "the README's pkg-config commands fail as written"
(cd "$WORK/readme" && ./a.out >run.log) || fail "the program built by the README's commands fails: $(cat "$WORK/readme/run.log")"
[ -s "$WORK/readme/out.rec" ] || fail "the program built by the README's commands wrote no out.rec"

echo "consumer: built together with the sources (FetchContent)"
cmake -S tests/consumer -B "$WORK/consumer-tree" -DGIFFILTER_CONSUMER_SOURCE="$PWD" -DCMAKE_BUILD_TYPE=Release \
    >"$WORK/consumer-tree.log" || { cat "$WORK/consumer-tree.log"; exit 1; }
cmake --build "$WORK/consumer-tree" --parallel "$(nproc)" >>"$WORK/consumer-tree.log" || { cat "$WORK/consumer-tree.log"; exit 1; }
mkdir -p "$WORK/run-tree"
"$WORK/consumer-tree/consumer" "$WORK/run-tree"

echo "consumer: passed"
