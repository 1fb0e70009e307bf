#!/usr/bin/env bash
# The import benchmark: our whole import (GIF file to record file through the
# stand-in host) against giflib decoding the first image to an index file,
# the embedding import against cp, and peak memory. Prints a table; see
# docs/benchmarks.md for what each row means.
#
#   bench/run.sh [--rounds N] [--kinds "photo text ..."] [--no-build]
#                [--bin-dir DIR] [--no-callgrind] [--keep] [--smoke]
#
# By default it builds the release preset into build/release and uses the
# programs in build/release/bench. --smoke: tiny pictures, one round, no
# callgrind; checks that every program works and that giflib reads back
# exactly the indices the generator encoded (the CTest pass).
set -euo pipefail
export LC_ALL=C

SOURCE_DIR="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
ROUNDS=7
KINDS="photo photo-interlaced screenshot text dither2 small"
BUILD=1
BIN_DIR=""
CALLGRIND=1
KEEP=0
SMOKE=0
EMBED_MB=200

while [ $# -gt 0 ]; do
    case "$1" in
    --rounds) ROUNDS="$2"; shift ;;
    --kinds) KINDS="$2"; shift ;;
    --no-build) BUILD=0 ;;
    --bin-dir) BIN_DIR="$2"; BUILD=0; shift ;;
    --no-callgrind) CALLGRIND=0 ;;
    --keep) KEEP=1 ;;
    --smoke) SMOKE=1 ;;
    -h | --help) sed -n '2,13p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "run.sh: unknown option $1" >&2; exit 2 ;;
    esac
    shift
done

if [ "$SMOKE" = 1 ]; then
    ROUNDS=1
    CALLGRIND=0
fi
if [ "$BUILD" = 1 ]; then
    echo "building the release preset into build/release ..." >&2
    (cd "$SOURCE_DIR" && cmake --preset release >/dev/null &&
        cmake --build --preset release --target bench_gen bench_import $(
            grep -q '^GIF_LIBRARY:.*-NOTFOUND' build/release/CMakeCache.txt 2>/dev/null || echo bench_giflib
        ) >/dev/null)
fi
BIN_DIR="${BIN_DIR:-$SOURCE_DIR/build/release/bench}"
GEN="$BIN_DIR/bench_gen"
OURS="$BIN_DIR/bench_import"
PEER="$BIN_DIR/bench_giflib"
[ -x "$GEN" ] && [ -x "$OURS" ] || { echo "run.sh: no bench_gen or bench_import in $BIN_DIR" >&2; exit 1; }
HAVE_PEER=0
[ -x "$PEER" ] && HAVE_PEER=1
HAVE_VALGRIND=0
[ "$CALLGRIND" = 1 ] && command -v valgrind >/dev/null && HAVE_VALGRIND=1
TIME_BIN=""
[ -x /usr/bin/time ] && TIME_BIN=/usr/bin/time

WORK="$(mktemp -d)"
cleanup() { if [ "$KEEP" = 1 ]; then echo "files kept in $WORK" >&2; else rm -rf "$WORK"; fi; }
trap cleanup EXIT

fail() { echo "run.sh: $*" >&2; exit 1; }

# Seconds taken by a command, as a decimal; its output goes to $WORK/log.
timed() {
    local t0=$EPOCHREALTIME
    "$@" >"$WORK/log" 2>&1 || { cat "$WORK/log" >&2; fail "failed: $*"; }
    local t1=$EPOCHREALTIME
    awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.6f\n", b - a }'
}

median() { sort -g | awk '{ a[NR] = $1 } END { if (NR == 0) print "nan"; else if (NR % 2) print a[(NR + 1) / 2]; else print (a[NR / 2] + a[NR / 2 + 1]) / 2 }'; }

# User-space instructions of a whole process, counted by callgrind. Callgrind
# counts every byte a "rep movsb" moves as one instruction, and glibc copies
# blocks above a few KB that way; the tunable keeps glibc on its vector loop
# (what it does on machines without fast rep movsb), whose instructions are
# a truer measure of the work. docs/benchmarks.md shows both counts.
CALLGRIND_TUNABLES="glibc.cpu.x86_rep_movsb_threshold=4294967295:glibc.cpu.x86_rep_stosb_threshold=4294967295"
[ "${RAW_MEMCPY:-0}" = 1 ] && CALLGRIND_TUNABLES=""
instructions() {
    local out="$1"
    shift
    GLIBC_TUNABLES="$CALLGRIND_TUNABLES" valgrind --tool=callgrind --callgrind-out-file="$out" "$@" >/dev/null 2>"$out.log" ||
        { cat "$out.log" >&2; fail "callgrind failed: $*"; }
    awk '/^summary:/ { print $2 }' "$out"
}

peak_kb() {
    "$TIME_BIN" -f %M -o "$WORK/peak" "$@" >/dev/null 2>"$WORK/log" || { cat "$WORK/log" >&2; fail "failed: $*"; }
    tail -1 "$WORK/peak"
}

# ---- pictures ---------------------------------------------------------------
declare -A FILES PIXELS
size_arg() {
    if [ "$SMOKE" = 1 ]; then
        case "$1" in
        small) echo "--size 13x11 --count 5" ;;
        tiny) echo "" ;;
        *) echo "--size 97x61" ;;
        esac
    fi
}
echo "generating pictures in $WORK ..." >&2
for kind in $KINDS tiny; do
    mkdir -p "$WORK/$kind"
    extra=""
    [ "$SMOKE" = 1 ] && extra="--indices"
    out="$WORK/$kind/$kind.gif"
    [ "$kind" = small ] && out="$WORK/$kind/$kind"  # a prefix: small000.gif, ...
    # shellcheck disable=SC2046
    line="$("$GEN" "$kind" "$out" $(size_arg "$kind") $extra)" || fail "bench_gen $kind"
    PIXELS[$kind]="$(echo "$line" | sed -n 's/.*pixels=\([0-9]*\).*/\1/p')"
    FILES[$kind]="$(ls "$WORK/$kind"/*.gif | paste -sd ' ')"
done

if [ "$SMOKE" = 1 ] && [ "$HAVE_PEER" = 1 ]; then
    # giflib must read back exactly what was encoded.
    for kind in $KINDS tiny; do
        for f in ${FILES[$kind]}; do
            "$PEER" "$WORK/check.idx" "$f" || fail "giflib cannot decode $f"
            cmp -s "$WORK/check.idx" "$f.idx" || fail "giflib decodes $f to other indices than were encoded"
        done
    done
fi

# ---- whole import: ours against giflib ----------------------------------------
declare -A RATIO OURS_MPS PEER_MPS OURS_IPP PEER_IPP
for kind in $KINDS; do
    # shellcheck disable=SC2086
    set -- ${FILES[$kind]}
    timed "$OURS" "$WORK/out.rec" "$@" >/dev/null  # warm-up
    [ "$HAVE_PEER" = 1 ] && timed "$PEER" "$WORK/out.idx" "$@" >/dev/null
    : >"$WORK/ratios"
    : >"$WORK/t_ours"
    : >"$WORK/t_peer"
    for ((r = 0; r < ROUNDS; r++)); do
        t_ours="$(timed "$OURS" "$WORK/out.rec" "$@")"
        echo "$t_ours" >>"$WORK/t_ours"
        if [ "$HAVE_PEER" = 1 ]; then
            t_peer="$(timed "$PEER" "$WORK/out.idx" "$@")"
            echo "$t_peer" >>"$WORK/t_peer"
            awk -v o="$t_ours" -v p="$t_peer" 'BEGIN { printf "%.6f\n", p / o }' >>"$WORK/ratios"
        fi
    done
    mp="$(awk -v n="${PIXELS[$kind]}" 'BEGIN { print n / 1e6 }')"
    OURS_MPS[$kind]="$(awk -v mp="$mp" -v t="$(median <"$WORK/t_ours")" 'BEGIN { printf "%.1f", mp / t }')"
    PEER_MPS[$kind]="-"
    RATIO[$kind]="-"
    if [ "$HAVE_PEER" = 1 ]; then
        PEER_MPS[$kind]="$(awk -v mp="$mp" -v t="$(median <"$WORK/t_peer")" 'BEGIN { printf "%.1f", mp / t }')"
        RATIO[$kind]="$(median <"$WORK/ratios" | awk '{ printf "%.2f", $1 }')"
    fi
done

OURS_IPP_TINY=0
PEER_IPP_TINY=0
if [ "$HAVE_VALGRIND" = 1 ]; then
    echo "counting instructions with callgrind ..." >&2
    mkdir -p "$WORK/cg"
    PIDS=()
    # The start-up cost: one 1 x 1 picture.
    instructions "$WORK/cg/ours.tiny" "$OURS" "$WORK/cg/out.tiny.rec" "${FILES[tiny]}" >"$WORK/cg/ours.tiny.ir" &
    PIDS+=($!)
    if [ "$HAVE_PEER" = 1 ]; then
        instructions "$WORK/cg/peer.tiny" "$PEER" "$WORK/cg/out.tiny.idx" "${FILES[tiny]}" >"$WORK/cg/peer.tiny.ir" &
        PIDS+=($!)
    fi
    for kind in $KINDS; do
        # shellcheck disable=SC2086
        instructions "$WORK/cg/ours.$kind" "$OURS" "$WORK/cg/out.$kind.rec" ${FILES[$kind]} >"$WORK/cg/ours.$kind.ir" &
        PIDS+=($!)
        if [ "$HAVE_PEER" = 1 ]; then
            # shellcheck disable=SC2086
            instructions "$WORK/cg/peer.$kind" "$PEER" "$WORK/cg/out.$kind.idx" ${FILES[$kind]} \
                >"$WORK/cg/peer.$kind.ir" &
            PIDS+=($!)
        fi
    done
    for pid in "${PIDS[@]}"; do
        wait "$pid" || fail "an instruction count failed"
    done
    for kind in $KINDS; do
        OURS_IPP[$kind]="$(awk -v a="$(cat "$WORK/cg/ours.$kind.ir")" -v b="$(cat "$WORK/cg/ours.tiny.ir")" \
            -v n="${PIXELS[$kind]}" 'BEGIN { printf "%.1f", (a - b) / n }')"
        PEER_IPP[$kind]="-"
        [ "$HAVE_PEER" = 1 ] &&
            PEER_IPP[$kind]="$(awk -v a="$(cat "$WORK/cg/peer.$kind.ir")" -v b="$(cat "$WORK/cg/peer.tiny.ir")" \
                -v n="${PIXELS[$kind]}" 'BEGIN { printf "%.1f", (a - b) / n }')"
    done
    if [[ " $KINDS " == *" photo "* ]] && command -v callgrind_annotate >/dev/null; then
        ANNOTATE="$BIN_DIR/callgrind-photo.txt"
        [ -w "$BIN_DIR" ] || ANNOTATE="$WORK/callgrind-photo.txt"
        callgrind_annotate --inclusive=no --auto=no "$WORK/cg/ours.photo" >"$ANNOTATE" 2>/dev/null || true
        [ "$HAVE_PEER" = 1 ] && callgrind_annotate --inclusive=no --auto=no "$WORK/cg/peer.photo" >"${ANNOTATE%.txt}-giflib.txt" 2>/dev/null || true
    fi
fi

# ---- embedding against cp -------------------------------------------------------
EMBED_BYTES=$((EMBED_MB * 1000 * 1000))
[ "$SMOKE" = 1 ] && EMBED_BYTES=100000
"$GEN" fill "$WORK/embed.gif" "$EMBED_BYTES" >/dev/null || fail "bench_gen fill"
rm -f "$WORK/embed.out" "$WORK/embed.cp"
timed "$OURS" --embed "$WORK/embed.out" "$WORK/embed.gif" >/dev/null  # warm-up
timed cp "$WORK/embed.gif" "$WORK/embed.cp" >/dev/null
: >"$WORK/e_ratios"
: >"$WORK/e_ours"
: >"$WORK/e_cp"
for ((r = 0; r < ROUNDS; r++)); do
    rm -f "$WORK/embed.out" "$WORK/embed.cp"
    t_ours="$(timed "$OURS" --embed "$WORK/embed.out" "$WORK/embed.gif")"
    t_cp="$(timed cp "$WORK/embed.gif" "$WORK/embed.cp")"
    echo "$t_ours" >>"$WORK/e_ours"
    echo "$t_cp" >>"$WORK/e_cp"
    awk -v o="$t_ours" -v c="$t_cp" 'BEGIN { printf "%.6f\n", c / o }' >>"$WORK/e_ratios"
done
if [ "$SMOKE" = 1 ]; then
    # The records hold the file's bytes: the output is larger than the input.
    [ "$(stat -c %s "$WORK/embed.out")" -gt "$EMBED_BYTES" ] || fail "embedding wrote too little"
fi
EMBED_MBPS="$(awk -v b="$EMBED_BYTES" -v t="$(median <"$WORK/e_ours")" 'BEGIN { printf "%.0f", b / 1e6 / t }')"
CP_MBPS="$(awk -v b="$EMBED_BYTES" -v t="$(median <"$WORK/e_cp")" 'BEGIN { printf "%.0f", b / 1e6 / t }')"
EMBED_RATIO="$(median <"$WORK/e_ratios" | awk '{ printf "%.2f", $1 }')"
rm -f "$WORK/embed.out" "$WORK/embed.cp"

# ---- peak memory ------------------------------------------------------------------
declare -A PEAK
if [ -n "$TIME_BIN" ]; then
    if [ "$SMOKE" = 1 ]; then
        MEM_SIZES="1:31x32 16:128x128"
    else
        MEM_SIZES="1:1000x1000 16:4000x4000"
    fi
    for entry in $MEM_SIZES; do
        mp="${entry%%:*}"
        "$GEN" photo "$WORK/mem$mp.gif" --size "${entry#*:}" >/dev/null || fail "bench_gen photo"
        PEAK[ours$mp]="$(peak_kb "$OURS" "$WORK/mem.rec" "$WORK/mem$mp.gif")"
        PEAK[peer$mp]="-"
        [ "$HAVE_PEER" = 1 ] && PEAK[peer$mp]="$(peak_kb "$PEER" "$WORK/mem.idx" "$WORK/mem$mp.gif")"
        rm -f "$WORK/mem$mp.gif" "$WORK/mem.rec" "$WORK/mem.idx"
    done
    SMALL_EMBED=$((1000 * 1000))
    [ "$SMOKE" = 1 ] && SMALL_EMBED=1000
    "$GEN" fill "$WORK/embed1.gif" "$SMALL_EMBED" >/dev/null || fail "bench_gen fill"
    PEAK[embed1]="$(peak_kb "$OURS" --embed "$WORK/embed.out" "$WORK/embed1.gif")"
    rm -f "$WORK/embed.out"
    PEAK[embedbig]="$(peak_kb "$OURS" --embed "$WORK/embed.out" "$WORK/embed.gif")"
    rm -f "$WORK/embed.out" "$WORK/embed1.gif"
fi
rm -f "$WORK/embed.gif"

# ---- the table ----------------------------------------------------------------------
echo
printf "Whole import, GIF file to record file (ours) against giflib to an index file; %d rounds, median\n" "$ROUNDS"
printf "%-18s %9s %10s %10s %7s %9s %9s\n" kind megapixels "ours MP/s" "giflib MP/s" ratio "ours i/px" "giflib i/px"
for kind in $KINDS; do
    mp="$(awk -v n="${PIXELS[$kind]}" 'BEGIN { printf "%.2f", n / 1e6 }')"
    printf "%-18s %9s %10s %10s %7s %9s %9s\n" "$kind" "$mp" "${OURS_MPS[$kind]}" "${PEER_MPS[$kind]}" \
        "${RATIO[$kind]}" "${OURS_IPP[$kind]:--}" "${PEER_IPP[$kind]:--}"
done
echo
printf "Embedding import of a %s MB file against cp\n" "$(awk -v b="$EMBED_BYTES" 'BEGIN { print b / 1e6 }')"
printf "%-18s %10s %10s %7s\n" "" "ours MB/s" "cp MB/s" ratio
printf "%-18s %10s %10s %7s\n" embed "$EMBED_MBPS" "$CP_MBPS" "$EMBED_RATIO"
if [ -n "$TIME_BIN" ]; then
    echo
    echo "Peak memory (maximum resident set, KB)"
    for entry in $MEM_SIZES; do
        mp="${entry%%:*}"
        size="${entry#*:}"
        label="$(awk -v w="${size%x*}" -v h="${size#*x}" 'BEGIN { printf "import, photo %dx%d (%.2f MP)", w, h, w * h / 1e6 }')"
        printf "%-36s %8s   (giflib %s)\n" "$label" "${PEAK[ours$mp]}" "${PEAK[peer$mp]}"
    done
    printf "%-36s %8s\n" "embedding, $((SMALL_EMBED / 1000)) KB file" "${PEAK[embed1]}"
    printf "%-36s %8s\n" "embedding, $((EMBED_BYTES / 1000)) KB file" "${PEAK[embedbig]}"
fi

# ---- the goals ------------------------------------------------------------------------
goal() { printf "%-66s %s\n" "$1" "$2"; }
check() { awk -v a="$1" -v op="$2" -v b="$3" 'BEGIN { if (a == "-" || a == "") { print "not measured"; exit }
    ok = (op == ">=") ? (a + 0 >= b + 0) : (a + 0 <= b + 0); print (ok ? "met" : "MISSED") " (" a ")" }'; }
echo
if [ "$SMOKE" = 1 ]; then
    echo "Smoke pass: every program ran; tiny pictures, so the figures above mean nothing."
    exit 0
fi
echo "Goals"
for kind in $KINDS; do
    goal "whole import >= 1.5 x giflib, $kind" "$(check "${RATIO[$kind]}" ">=" 1.5)"
done
for kind in $KINDS; do
    case "$kind" in
    photo) limit=20 ;;
    screenshot | text | dither2) limit=10 ;;
    *) continue ;;
    esac
    goal "<= $limit instructions a pixel, $kind" "$(check "${OURS_IPP[$kind]:--}" "<=" "$limit")"
done
goal "embedding >= 0.5 x cp" "$(check "$EMBED_RATIO" ">=" 0.5)"
if [ -n "$TIME_BIN" ]; then
    # The pixel file of a picture of up to 64 MiB lives in memory (past
    # that on disk): at most width x height + 16 MiB.
    goal "peak memory <= width x height + 16 MiB (16 MP, KB)" "$(check "${PEAK[ours16]}" "<=" $((16000000 / 1024 + 16384)))"
    growth=$(( ${PEAK[embedbig]} - ${PEAK[embed1]} ))
    goal "embedding memory independent of the file's size (KB)" "$(check "$growth" "<=" 256)"
fi

if [ -n "${ANNOTATE:-}" ]; then
    echo
    echo "Where the instructions go (photo, ours; full listing in $ANNOTATE):"
    awk '/file:function/ { f = 1; getline; next } f && NF == 0 { exit } f { print; if (++k == 15) exit }' "$ANNOTATE"
fi
