#!/usr/bin/env bash
# Every C and C++ file is formatted as .clang-format says. To fix:
#   clang-format -i <files>
set -euo pipefail
cd "$(dirname "$0")/../.."

CLANG_FORMAT=${CLANG_FORMAT:-clang-format}
DIRS=()
for d in include filter gif lzw records resources velmora tools tests bench fuzz windows; do
    [ -d "$d" ] && DIRS+=("$d")
done
mapfile -t FILES < <(find "${DIRS[@]}" -type f \( -name '*.c' -o -name '*.h' -o -name '*.cpp' -o -name '*.hpp' -o -name '*.cc' \) | sort)
echo "format: ${#FILES[@]} files, $("$CLANG_FORMAT" --version)"
if ! "$CLANG_FORMAT" --dry-run -Werror "${FILES[@]}"; then
    echo "format: files above are not formatted; run: clang-format -i <file>"
    exit 1
fi
echo "format: passed"
