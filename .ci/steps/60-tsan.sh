#!/usr/bin/env bash
# ThreadSanitizer: build the tsan preset and run the tests that import or
# use the host from several threads at once (ParallelImport, the host's
# thread tests).
set -euo pipefail
cd "$(dirname "$0")/../.."

cmake --preset tsan >/dev/null
cmake --build --preset tsan
# The ThreadSanitizer runtime of this compiler cannot map its shadow
# memory when the kernel randomises addresses with more than 28 bits;
# run without address randomisation then.
RUN=()
BITS=$(cat /proc/sys/vm/mmap_rnd_bits 2>/dev/null || echo 0)
if [ "$BITS" -gt 28 ] && setarch "$(uname -m)" -R true 2>/dev/null; then
    RUN=(setarch "$(uname -m)" -R)
fi
# The parallel import suite must be among them, so the step cannot pass
# on nothing.
ctest --preset tsan -N | grep -q 'ParallelImport\.' || { echo "tsan: no ParallelImport tests found"; exit 1; }
"${RUN[@]}" ctest --preset tsan
echo "tsan: passed"
