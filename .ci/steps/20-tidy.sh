#!/usr/bin/env bash
# clang-tidy over the library sources (filter gif lzw records), the
# stand-in host (velmora) and the program (tools) with the checks in
# .clang-tidy, against the compile database of the release build; any
# finding fails. To run one file by hand:
#   clang-tidy -p build/release filter/import_gif.cpp
set -euo pipefail
cd "$(dirname "$0")/../.."

CLANG_TIDY=${CLANG_TIDY:-clang-tidy}
BUILD=build/release
cmake --preset release >/dev/null
[ -f "$BUILD/compile_commands.json" ] || { echo "tidy: no compile database in $BUILD"; exit 1; }

mapfile -t FILES < <(find filter gif lzw records velmora tools -type f -name '*.cpp' ! -name 'dll_main.cpp' | sort)
echo "tidy: ${#FILES[@]} files, $("$CLANG_TIDY" --version | grep -m1 -i version)"
# dll_main.cpp is built on Windows only, so it is not in the database.
# Findings are printed; the "N warnings generated" counts (of system
# headers, suppressed) are not.
export CLANG_TIDY BUILD
if ! printf '%s\0' "${FILES[@]}" | xargs -0 -P "$(nproc)" -n 1 bash -c \
        'set -o pipefail; "$CLANG_TIDY" -p "$BUILD" --quiet --extra-arg=-Wno-unknown-warning-option "$0" 2>&1 \
            | { grep -v "warnings\? generated\.$" || true; }'; then
    echo "tidy: findings above (checks and reasons: docs/development.md)"
    exit 1
fi
echo "tidy: passed"
