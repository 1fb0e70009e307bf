#!/usr/bin/env bash
# Fuzzing, bounded: build the fuzz preset (clang, libFuzzer, ASan, UBSan),
# replay the generated seeds and fuzz/regressions/ through CTest, then fuzz
# each target for FUZZ_SECONDS (default 45): fuzz_import from the generated
# seeds and the conformance corpus beside the repository (../shared/corpus,
# when present), fuzz_import_faults from the generated fault seeds. A
# crash, a leak, a held resource or an undefined status fails the step and
# leaves the input under build/fuzz/artifacts/.
set -euo pipefail
cd "$(dirname "$0")/../.."

SECONDS_TO_RUN=${FUZZ_SECONDS:-45}
CORPUS_GIFS=${GIFFILTER_CORPUS:-../shared/corpus}/gifs

cmake --preset fuzz >/dev/null
if ! grep -q '^GIFFILTER_LIBFUZZER_LINKS:INTERNAL=1$' build/fuzz/CMakeCache.txt; then
    echo "fuzz: clang cannot link libFuzzer here (is libclang-rt-14-dev installed?)"
    exit 1
fi
cmake --build --preset fuzz
ctest --preset fuzz

BUILD=build/fuzz
# The host's temporary files and the harness's scratch files go to a
# folder of this run. Not to memory: a small GIF can make the import write
# a temporary pixel file of up to 4 GiB (a 65535 x 65535 image whose rows
# each end at a 2-bit end code), which the host refuses only at its 4 GiB
# limit.
export TMPDIR
TMPDIR=$(mktemp -d "${TMPDIR:-/tmp}/giffilter-fuzz.XXXXXX")
trap 'rm -rf "$TMPDIR"' EXIT

rm -rf "$BUILD/seeds" "$BUILD/fault-seeds" "$BUILD/corpus-ci" "$BUILD/corpus-ci-faults"
mkdir -p "$BUILD/corpus-ci" "$BUILD/corpus-ci-faults" "$BUILD/artifacts"
"$BUILD/fuzz/fuzz_seeds" "$BUILD/seeds"
"$BUILD/fuzz/fuzz_seeds" "$BUILD/fault-seeds" --faults
INPUTS=("$BUILD/corpus-ci" "$BUILD/seeds")
if [ -d "$CORPUS_GIFS" ]; then
    INPUTS+=("$CORPUS_GIFS")
else
    echo "fuzz: no conformance corpus at $CORPUS_GIFS; generated seeds only"
fi

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# Fuzz one target: fuzz <name> <input folder>...
fuzz() {
    local name=$1
    shift
    echo "fuzz: $name for ${SECONDS_TO_RUN}s"
    if ! "$BUILD/fuzz/$name" -max_total_time="$SECONDS_TO_RUN" -timeout=60 -rss_limit_mb=2048 -max_len=65536 \
            -print_final_stats=1 -dict=fuzz/gif.dict -artifact_prefix="$BUILD/artifacts/$name-" "$@" 2>"$BUILD/$name.log"; then
        tail -n 60 "$BUILD/$name.log"
        echo "fuzz: $name found a fault; input(s):"
        for f in "$BUILD"/artifacts/"$name"-*; do
            [ -f "$f" ] && { echo "$f:"; od -A d -t x1 "$f" | head -n 16; }
        done
        echo "fuzz: once fixed, keep the input in fuzz/regressions/ (faults/ for fuzz_import_faults), named for" \
            "what it shows, with a line in its README; every build with tests replays it"
        exit 1
    fi
    grep -E '^#[0-9]+.*DONE|stat::number_of_executed_units|stat::peak_rss' "$BUILD/$name.log" || true
}
fuzz fuzz_import "${INPUTS[@]}"
fuzz fuzz_import_faults "$BUILD/corpus-ci-faults" "$BUILD/fault-seeds"
echo "fuzz: passed"
