#!/usr/bin/env bash
# The library takes memory from the host only: its archive must reference
# no global operator new/delete and no C allocator.
set -euo pipefail
cd "$(dirname "$0")/../.."
lib=build/release/libgiffilter_core.a
[ -f "$lib" ] || { echo "no-runtime-allocation: $lib missing (release build first)"; exit 1; }
found=$(nm -C --undefined-only "$lib" | grep -E ' U (operator new|operator delete|malloc|calloc|realloc|free)\b' || true)
if [ -n "$found" ]; then
    echo "no-runtime-allocation: the library references runtime allocation:"
    echo "$found"
    exit 1
fi
echo "no-runtime-allocation: none referenced"
