#!/usr/bin/env bash
# The import benchmark: what users run (gifimport import, gifimport batch)
# and the filter through its exports alone (bench_import), each against
# giflib decoding the first image to an index file; the embedding import
# against cp; instructions a pixel; peak memory. Every timed row is run on
# the ordinary disk and on a memory file system, with the outputs and
# TMPDIR there. Prints markdown tables; see docs/benchmarks.md for what
# each row means.
#
#   bench/run.sh [--rounds N] [--kinds "photo text ..."] [--fs "disk memory"]
#                [--disk-dir DIR] [--no-build] [--bin-dir DIR]
#                [--gifimport PATH] [--no-callgrind] [--keep] [--smoke]
#
# By default it builds the release preset into build/release and uses the
# programs in build/release/bench and build/release/tools/gifimport. The
# disk's folder is made under build/ (--disk-dir chooses another place),
# the memory one under /dev/shm. --smoke: tiny pictures, one round, no
# callgrind; checks that every program works, on both file systems, and
# that giflib reads back exactly the indices the generator encoded (the
# CTest pass).
set -euo pipefail
export LC_ALL=C

SOURCE_DIR="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
ROUNDS=7
KINDS="photo photo-interlaced screenshot text dither2 small"
FS_LIST="disk memory"
DISK_BASE=""
BUILD=1
BIN_DIR=""
GIFIMPORT=""
CALLGRIND=1
KEEP=0
SMOKE=0
EMBED_MB=200
JOBS=8

while [ $# -gt 0 ]; do
    case "$1" in
    --rounds) ROUNDS="$2"; shift ;;
    --kinds) KINDS="$2"; shift ;;
    --fs) FS_LIST="$2"; shift ;;
    --disk-dir) DISK_BASE="$2"; shift ;;
    --no-build) BUILD=0 ;;
    --bin-dir) BIN_DIR="$2"; BUILD=0; shift ;;
    --gifimport) GIFIMPORT="$2"; shift ;;
    --no-callgrind) CALLGRIND=0 ;;
    --keep) KEEP=1 ;;
    --smoke) SMOKE=1 ;;
    -h | --help) sed -n '2,20p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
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
        cmake --build --preset release --target bench_gen bench_import bench_outputs gifimport $(
            grep -q '^GIF_LIBRARY:.*-NOTFOUND' build/release/CMakeCache.txt 2>/dev/null || echo bench_giflib
        ) >/dev/null)
fi
BIN_DIR="${BIN_DIR:-$SOURCE_DIR/build/release/bench}"
GIFIMPORT="${GIFIMPORT:-$BIN_DIR/../tools/gifimport}"
GEN="$BIN_DIR/bench_gen"
OURS="$BIN_DIR/bench_import"
PEER="$BIN_DIR/bench_giflib"
OUTPUTS="$BIN_DIR/bench_outputs"
[ -x "$GEN" ] && [ -x "$OURS" ] || { echo "run.sh: no bench_gen or bench_import in $BIN_DIR" >&2; exit 1; }
HAVE_PEER=0
[ -x "$PEER" ] && HAVE_PEER=1
HAVE_GI=0
[ -x "$GIFIMPORT" ] && HAVE_GI=1
HAVE_OUTPUTS=0
[ -x "$OUTPUTS" ] && HAVE_OUTPUTS=1
[ "$HAVE_GI" = 1 ] || echo "run.sh: no gifimport at $GIFIMPORT; its rows show -" >&2
HAVE_VALGRIND=0
[ "$CALLGRIND" = 1 ] && command -v valgrind >/dev/null && HAVE_VALGRIND=1
TIME_BIN=""
[ -x /usr/bin/time ] && TIME_BIN=/usr/bin/time

fail() { echo "run.sh: $*" >&2; exit 1; }

# ---- folders ------------------------------------------------------------------
# WORK: the pictures and callgrind's files. Each file system gets a folder
# of its own for the outputs and the temporary files (TMPDIR).
WORK="$(mktemp -d)"
declare -A FS_DIR FS_TYPE
CREATED=()
cleanup() {
    if [ "$KEEP" = 1 ]; then
        echo "files kept in $WORK ${CREATED[*]}" >&2
    else
        rm -rf "$WORK" "${CREATED[@]}"
    fi
}
trap cleanup EXIT
FS_USED=""
for fs in $FS_LIST; do
    case "$fs" in
    disk)
        base="${DISK_BASE:-$SOURCE_DIR/build}"
        mkdir -p "$base" 2>/dev/null || true
        [ -w "$base" ] || base="${TMPDIR:-/tmp}"
        ;;
    memory)
        base=/dev/shm
        if ! [ -d "$base" ] || ! [ -w "$base" ]; then
            echo "run.sh: no writable /dev/shm; the memory file system's columns are left out" >&2
            continue
        fi
        ;;
    *) fail "unknown file system $fs (disk or memory)" ;;
    esac
    dir="$(mktemp -d "$base/giffilter-bench.XXXXXX")"
    CREATED+=("$dir")
    mkdir -p "$dir/tmp"
    FS_DIR[$fs]="$dir"
    FS_TYPE[$fs]="$(stat -f -c %T "$dir")"
    FS_USED="$FS_USED $fs"
done
FS_USED="${FS_USED# }"
[ -n "$FS_USED" ] || fail "no file system to measure on"
if [[ " $FS_USED " == *" disk "* ]] && [ "${FS_TYPE[disk]}" = tmpfs ]; then
    echo "run.sh: the disk folder ${FS_DIR[disk]} is on tmpfs; give --disk-dir a folder on a disk" >&2
fi

# ---- measuring ------------------------------------------------------------------
# Seconds taken by a command, as a decimal; its output goes to $WORK/log.
timed() {
    local t0=$EPOCHREALTIME
    "$@" >"$WORK/log" 2>&1 || { cat "$WORK/log" >&2; fail "failed: $*"; }
    local t1=$EPOCHREALTIME
    awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.6f\n", b - a }'
}

median() { sort -g | awk '{ a[NR] = $1 } END { if (NR == 0) print "nan"; else if (NR % 2) print a[(NR + 1) / 2]; else print (a[NR / 2] + a[NR / 2 + 1]) / 2 }'; }
ratio2() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.6f\n", a / b }'; }
fmt2() { awk '{ printf "%.2f", $1 }'; }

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
    awk '/^summary:/ { print $2 }' "$out" >"$out.ir"
}

peak_kb() {
    "$TIME_BIN" -f %M -o "$WORK/peak" "$@" >/dev/null 2>"$WORK/log" || { cat "$WORK/log" >&2; fail "failed: $*"; }
    tail -1 "$WORK/peak"
}

# The programs as the rows run them. $OUT is the current file system's
# output folder; giflib and bench_import create their output anew, the
# others' outputs are removed before each run (outside the timing).
run_ours() { "$OURS" "$OUT/ours.rec" "$@"; }
run_peer() { "$PEER" "$OUT/peer.idx" "$@"; }
run_gi_import() { "$GIFIMPORT" import "$1" "$OUT/gi.rec"; }
run_batch() { "$GIFIMPORT" batch --jobs "$1" --quiet --out "$OUT/batch" "${@:2}"; }
# JOBS independent giflib processes, each over its share of the files.
run_peer_jobs() {
    local pids=() g
    for ((g = 0; g < JOBS; g++)); do
        # shellcheck disable=SC2086
        [ -n "${PEER_GROUP[$g]:-}" ] && { "$PEER" "$OUT/peer$g.idx" ${PEER_GROUP[$g]} & pids+=($!); }
    done
    for g in "${pids[@]}"; do
        wait "$g" || return 1
    done
}
# The batch's file work alone: as many new files as it writes, of the size
# of its outputs on average (OUTPUT_SIZE, from the warm-up batch).
run_outputs() { mkdir -p "$OUT/outputs" && "$OUTPUTS" "$OUT/outputs" "$NSMALL" "$OUTPUT_SIZE"; }
reset_outputs() { rm -rf "$OUT/gi.rec" "$OUT/batch" "$OUT/outputs" "$OUT/embed.out" "$OUT/embed.cp" "$OUT/gi-embed.rec"; }

# ---- pictures ---------------------------------------------------------------
declare -A FILES PIXELS SIZE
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
    if [ "$SMOKE" = 1 ]; then
        SIZE[$kind]="$(size_arg "$kind" | awk '{ print $2 }')"
    else
        SIZE[$kind]="$("$GEN" --list | awk -v k="$kind" '$1 == k { print $2 "x" $4 }')"
    fi
done
set -- ${FILES[small]:-}
NSMALL=$#
declare -a PEER_GROUP
g=0
for f in ${FILES[small]:-}; do
    PEER_GROUP[$((g % JOBS))]+="$f "
    g=$((g + 1))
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

# ---- timed rows, alternated, on each file system -------------------------------
# R[fs,row] is the median of the per-round ratios (giflib's time / ours,
# cp's / ours): above 1, ours is faster. T[fs,row] are median times.
declare -A R T
EMBED_BYTES=$((EMBED_MB * 1000 * 1000))
[ "$SMOKE" = 1 ] && EMBED_BYTES=100000
"$GEN" fill "$WORK/embed.gif" "$EMBED_BYTES" >/dev/null || fail "bench_gen fill"

for fs in $FS_USED; do
    OUT="${FS_DIR[$fs]}"
    export TMPDIR="$OUT/tmp"
    echo "timing on $fs ($OUT, ${FS_TYPE[$fs]}) ..." >&2
    for kind in $KINDS; do
        # shellcheck disable=SC2086
        set -- ${FILES[$kind]}
        rm -f "$WORK"/r.*
        if [ "$kind" = small ]; then
            # One process over all the files: bench_import, giflib, batch
            # --jobs 1; then batch --jobs 8 against 8 giflib processes.
            reset_outputs
            timed run_ours "$@" >/dev/null  # warm-up
            [ "$HAVE_PEER" = 1 ] && timed run_peer "$@" >/dev/null
            [ "$HAVE_GI" = 1 ] && timed run_batch 1 "$@" >/dev/null
            OUTPUT_SIZE=0
            [ "$HAVE_GI" = 1 ] && OUTPUT_SIZE="$(cat "$OUT"/batch/*.rec | wc -c | awk -v n="$NSMALL" '{ printf "%d", $1 / n }')"
            for ((r = 0; r < ROUNDS; r++)); do
                t_ours="$(timed run_ours "$@")"
                echo "$t_ours" >>"$WORK/r.t_ours"
                t_peer=""
                if [ "$HAVE_PEER" = 1 ]; then
                    t_peer="$(timed run_peer "$@")"
                    echo "$t_peer" >>"$WORK/r.t_peer"
                    ratio2 "$t_peer" "$t_ours" >>"$WORK/r.ours"
                    t_peer8="$(timed run_peer_jobs)"
                    echo "$t_peer8" >>"$WORK/r.t_peer8"
                fi
                if [ "$HAVE_GI" = 1 ]; then
                    reset_outputs
                    t_b1="$(timed run_batch 1 "$@")"
                    reset_outputs
                    t_b8="$(timed run_batch "$JOBS" "$@")"
                    [ "$(ls "$OUT/batch" | wc -l)" = "$NSMALL" ] || fail "batch wrote $(ls "$OUT/batch" | wc -l) files for $NSMALL"
                    echo "$t_b1" >>"$WORK/r.t_b1"
                    echo "$t_b8" >>"$WORK/r.t_b8"
                    if [ "$HAVE_OUTPUTS" = 1 ]; then
                        reset_outputs
                        t_files="$(timed run_outputs)"
                        echo "$t_files" >>"$WORK/r.t_files"
                        [ -n "$t_peer" ] && ratio2 "$t_peer" "$t_files" >>"$WORK/r.files"
                    fi
                    if [ -n "$t_peer" ]; then
                        ratio2 "$t_peer" "$t_b1" >>"$WORK/r.b1"
                        ratio2 "$t_peer8" "$t_b8" >>"$WORK/r.b8"
                        # batch's speed-up from 1 to 8 jobs over giflib's
                        # from 1 to 8 processes.
                        awk -v b1="$t_b1" -v b8="$t_b8" -v p1="$t_peer" -v p8="$t_peer8" \
                            'BEGIN { printf "%.6f\n", (b1 / b8) / (p1 / p8) }' >>"$WORK/r.scale"
                    fi
                fi
            done
            for key in ours b1 b8 scale files; do
                [ -s "$WORK/r.$key" ] && R[$fs,small.$key]="$(median <"$WORK/r.$key" | fmt2)"
            done
            for key in t_ours t_peer t_peer8 t_b1 t_b8 t_files; do
                [ -s "$WORK/r.$key" ] && T[$fs,small.$key]="$(median <"$WORK/r.$key")"
            done
            continue
        fi
        # One picture: bench_import, giflib, gifimport import, alternated.
        reset_outputs
        timed run_ours "$@" >/dev/null  # warm-up
        [ "$HAVE_PEER" = 1 ] && timed run_peer "$@" >/dev/null
        [ "$HAVE_GI" = 1 ] && timed run_gi_import "$1" >/dev/null
        for ((r = 0; r < ROUNDS; r++)); do
            t_ours="$(timed run_ours "$@")"
            echo "$t_ours" >>"$WORK/r.t_ours"
            t_peer=""
            if [ "$HAVE_PEER" = 1 ]; then
                t_peer="$(timed run_peer "$@")"
                echo "$t_peer" >>"$WORK/r.t_peer"
                ratio2 "$t_peer" "$t_ours" >>"$WORK/r.ours"
            fi
            if [ "$HAVE_GI" = 1 ]; then
                reset_outputs
                t_gi="$(timed run_gi_import "$1")"
                [ -s "$OUT/gi.rec" ] || fail "gifimport import wrote nothing for $1"
                echo "$t_gi" >>"$WORK/r.t_gi"
                [ -n "$t_peer" ] && ratio2 "$t_peer" "$t_gi" >>"$WORK/r.gi"
            fi
        done
        for key in ours gi; do
            [ -s "$WORK/r.$key" ] && R[$fs,$kind.$key]="$(median <"$WORK/r.$key" | fmt2)"
        done
        for key in t_ours t_peer t_gi; do
            [ -s "$WORK/r.$key" ] && T[$fs,$kind.$key]="$(median <"$WORK/r.$key")"
        done
    done

    # Embedding against cp: bench_import --embed and gifimport embed.
    rm -f "$WORK"/r.*
    reset_outputs
    timed "$OURS" --embed "$OUT/embed.out" "$WORK/embed.gif" >/dev/null  # warm-up
    timed cp "$WORK/embed.gif" "$OUT/embed.cp" >/dev/null
    for ((r = 0; r < ROUNDS; r++)); do
        reset_outputs
        t_ours="$(timed "$OURS" --embed "$OUT/embed.out" "$WORK/embed.gif")"
        t_cp="$(timed cp "$WORK/embed.gif" "$OUT/embed.cp")"
        ratio2 "$t_cp" "$t_ours" >>"$WORK/r.embed"
        echo "$t_ours" >>"$WORK/r.t_embed"
        echo "$t_cp" >>"$WORK/r.t_cp"
        if [ "$HAVE_GI" = 1 ]; then
            t_gi="$(timed "$GIFIMPORT" embed "$WORK/embed.gif" "$OUT/gi-embed.rec")"
            ratio2 "$t_cp" "$t_gi" >>"$WORK/r.gi_embed"
        fi
    done
    if [ "$SMOKE" = 1 ]; then
        # The records hold the file's bytes: the output is larger than the input.
        [ "$(stat -c %s "$OUT/embed.out")" -gt "$EMBED_BYTES" ] || fail "embedding wrote too little"
    fi
    for key in embed gi_embed; do
        [ -s "$WORK/r.$key" ] && R[$fs,$key]="$(median <"$WORK/r.$key" | fmt2)"
    done
    T[$fs,embed]="$(median <"$WORK/r.t_embed")"
    T[$fs,cp]="$(median <"$WORK/r.t_cp")"
    reset_outputs
done
rm -f "$WORK/embed.gif"
export TMPDIR="${FS_DIR[${FS_USED%% *}]}/tmp"
OUT="${FS_DIR[${FS_USED%% *}]}"

# ---- instructions a pixel ------------------------------------------------------
declare -A IPP STARTUP
if [ "$HAVE_VALGRIND" = 1 ]; then
    echo "counting instructions with callgrind ..." >&2
    mkdir -p "$WORK/cg"
    # At most a few at once: others share the machine. Each writes its
    # count to OUT.ir when it succeeds.
    EXPECTED=()
    cg() {
        while [ "$(jobs -rp | wc -l)" -ge 6 ]; do wait -n || true; done
        instructions "$@" &
        EXPECTED+=("$1.ir")
    }
    for kind in tiny $KINDS; do
        # shellcheck disable=SC2086
        cg "$WORK/cg/ours.$kind" "$OURS" "$WORK/cg/out.ours.$kind.rec" ${FILES[$kind]}
        # shellcheck disable=SC2086
        [ "$HAVE_PEER" = 1 ] && cg "$WORK/cg/peer.$kind" "$PEER" "$WORK/cg/out.peer.$kind.idx" ${FILES[$kind]}
        if [ "$HAVE_GI" = 1 ]; then
            if [ "$kind" = small ]; then
                # shellcheck disable=SC2086
                cg "$WORK/cg/gi.$kind" "$GIFIMPORT" batch --jobs 1 --quiet --out "$WORK/cg/out.batch" ${FILES[$kind]}
            else
                cg "$WORK/cg/gi.$kind" "$GIFIMPORT" import "${FILES[$kind]}" "$WORK/cg/out.gi.$kind.rec"
            fi
        fi
    done
    wait || true
    for f in "${EXPECTED[@]}"; do
        [ -s "$f" ] || fail "an instruction count failed: ${f%.ir}.log"
    done
    for prog in ours peer gi; do
        [ -f "$WORK/cg/$prog.tiny.ir" ] || continue
        STARTUP[$prog]="$(awk -v a="$(cat "$WORK/cg/$prog.tiny.ir")" 'BEGIN { printf "%.2f", a / 1e6 }')"
        for kind in $KINDS; do
            [ -f "$WORK/cg/$prog.$kind.ir" ] || continue
            # batch has one start-up, the tiny import of gifimport import
            # stands for it.
            IPP[$prog.$kind]="$(awk -v a="$(cat "$WORK/cg/$prog.$kind.ir")" -v b="$(cat "$WORK/cg/$prog.tiny.ir")" \
                -v n="${PIXELS[$kind]}" 'BEGIN { printf "%.1f", (a - b) / n }')"
        done
    done
    if [[ " $KINDS " == *" photo "* ]] && command -v callgrind_annotate >/dev/null; then
        ANNOTATE="$BIN_DIR/callgrind-photo.txt"
        [ -w "$BIN_DIR" ] || ANNOTATE="$WORK/callgrind-photo.txt"
        callgrind_annotate --inclusive=no --auto=no "$WORK/cg/ours.photo" >"$ANNOTATE" 2>/dev/null || true
        [ "$HAVE_PEER" = 1 ] && callgrind_annotate --inclusive=no --auto=no "$WORK/cg/peer.photo" >"${ANNOTATE%.txt}-giflib.txt" 2>/dev/null || true
        [ "$HAVE_GI" = 1 ] && callgrind_annotate --inclusive=no --auto=no "$WORK/cg/gi.photo" >"${ANNOTATE%.txt}-gifimport.txt" 2>/dev/null || true
    fi
    rm -rf "$WORK/cg/out.batch" "$WORK"/cg/out.*
fi

# ---- peak memory ------------------------------------------------------------------
# On the first file system measured; the declared 65535 x 65535 picture is
# the fuzzing regression whose end codes each end a row.
declare -A PEAK
DECLARED="$SOURCE_DIR/fuzz/regressions/code-size-1-end-codes-each-end-a-65535-pixel-row.gif"
if [ -n "$TIME_BIN" ]; then
    if [ "$SMOKE" = 1 ]; then
        MEM_SIZES="1:31x32 16:128x128"
    else
        MEM_SIZES="1:1000x1000 16:4000x4000"
    fi
    for entry in $MEM_SIZES; do
        mp="${entry%%:*}"
        "$GEN" photo "$WORK/mem$mp.gif" --size "${entry#*:}" >/dev/null || fail "bench_gen photo"
        PEAK[ours$mp]="$(peak_kb "$OURS" "$OUT/mem.rec" "$WORK/mem$mp.gif")"
        PEAK[peer$mp]="-"
        [ "$HAVE_PEER" = 1 ] && PEAK[peer$mp]="$(peak_kb "$PEER" "$OUT/mem.idx" "$WORK/mem$mp.gif")"
        PEAK[gi$mp]="-"
        [ "$HAVE_GI" = 1 ] && PEAK[gi$mp]="$(rm -f "$OUT/mem.rec"; peak_kb "$GIFIMPORT" import "$WORK/mem$mp.gif" "$OUT/mem.rec")"
        rm -f "$WORK/mem$mp.gif" "$OUT/mem.rec" "$OUT/mem.idx"
    done
    PEAK[declared]="-"
    if [ "$HAVE_GI" = 1 ] && [ -f "$DECLARED" ]; then
        # It fails (bad data at its end); the peak is what counts.
        "$TIME_BIN" -f %M -o "$WORK/peak" "$GIFIMPORT" import "$DECLARED" "$OUT/mem.rec" >/dev/null 2>&1 || true
        PEAK[declared]="$(tail -1 "$WORK/peak")"
        rm -f "$OUT/mem.rec"
    fi
    SMALL_EMBED=$((1000 * 1000))
    [ "$SMOKE" = 1 ] && SMALL_EMBED=1000
    "$GEN" fill "$WORK/embed1.gif" "$SMALL_EMBED" >/dev/null || fail "bench_gen fill"
    "$GEN" fill "$WORK/embed.gif" "$EMBED_BYTES" >/dev/null || fail "bench_gen fill"
    PEAK[embed1]="$(peak_kb "$OURS" --embed "$OUT/embed.out" "$WORK/embed1.gif")"
    rm -f "$OUT/embed.out"
    PEAK[embedbig]="$(peak_kb "$OURS" --embed "$OUT/embed.out" "$WORK/embed.gif")"
    rm -f "$OUT/embed.out" "$WORK/embed1.gif" "$WORK/embed.gif"
fi

# ---- the tables -----------------------------------------------------------------------
v() { echo "${R[$1]:--}"; }
label() {
    case "$1" in
    photo-interlaced) echo "photo ${SIZE[$1]}, interlaced" ;;
    screenshot) echo "screen ${SIZE[$1]}, 16 colours" ;;
    text | dither2) echo "${1%2} ${SIZE[$1]}, 2 colours" ;;
    *) echo "$1 ${SIZE[$1]}" ;;
    esac
}
echo
printf "Against giflib: median of %d per-round ratios (giflib's time / ours), whole processes alternated;\n" "$ROUNDS"
printf "outputs and TMPDIR on:"
for fs in $FS_USED; do printf " %s (%s)" "$fs" "${FS_TYPE[$fs]}"; done
echo
echo
printf "| kind |"
for fs in $FS_USED; do printf " \`gifimport import\` / giflib, %s | \`bench_import\` / giflib, %s |" "$fs" "$fs"; done
echo
printf "|---|"
for fs in $FS_USED; do printf -- "---:|---:|"; done
echo
for kind in $KINDS; do
    [ "$kind" = small ] && continue
    printf "| %s |" "$(label "$kind")"
    for fs in $FS_USED; do printf " %s | %s |" "$(v "$fs,$kind.gi")" "$(v "$fs,$kind.ours")"; done
    echo
done
if [[ " $KINDS " == *" small "* ]]; then
    printf "| %s small files, \`batch --jobs 1\` |" "$NSMALL"
    for fs in $FS_USED; do printf " %s | %s |" "$(v "$fs,small.b1")" "$(v "$fs,small.ours")"; done
    echo
    printf "| %s small files, \`batch --jobs %d\` / %d giflib processes |" "$NSMALL" "$JOBS" "$JOBS"
    for fs in $FS_USED; do printf " %s | - |" "$(v "$fs,small.b8")"; done
    echo
    printf "| \`batch\` speed-up 1 to %d jobs / giflib's 1 to %d processes |" "$JOBS" "$JOBS"
    for fs in $FS_USED; do printf " %s | - |" "$(v "$fs,small.scale")"; done
    echo
    printf "| %s new outputs alone, no decoding (\`bench_outputs\`): giflib's time / theirs |" "$NSMALL"
    for fs in $FS_USED; do printf " %s | - |" "$(v "$fs,small.files")"; done
    echo
fi
printf "| embedding %s MB / cp (\`gifimport embed\`, \`bench_import --embed\`) |" \
    "$(awk -v b="$EMBED_BYTES" 'BEGIN { print b / 1e6 }')"
for fs in $FS_USED; do printf " %s | %s |" "$(v "$fs,gi_embed")" "$(v "$fs,embed")"; done
echo
echo
# Milliseconds of a median time, or -.
ms() { awk -v t="${T[$1]:-}" 'BEGIN { if (t == "") print "-"; else printf "%.1f", t * 1000 }'; }
echo "Median times (ms): giflib, bench_import, gifimport (small: import, batch; 8 jobs: giflib, batch; the outputs alone; embedding: bench_import, cp)"
for fs in $FS_USED; do
    printf "  %s:" "$fs"
    for kind in $KINDS; do
        if [ "$kind" = small ]; then
            printf " small %s %s %s, 8 jobs %s %s, outputs alone %s;" "$(ms "$fs,small.t_peer")" "$(ms "$fs,small.t_ours")" \
                "$(ms "$fs,small.t_b1")" "$(ms "$fs,small.t_peer8")" "$(ms "$fs,small.t_b8")" "$(ms "$fs,small.t_files")"
        else
            printf " %s %s %s %s;" "$kind" "$(ms "$fs,$kind.t_peer")" "$(ms "$fs,$kind.t_ours")" "$(ms "$fs,$kind.t_gi")"
        fi
    done
    printf " embedding %s %s\n" "$(ms "$fs,embed")" "$(ms "$fs,cp")"
done

if [ "$HAVE_VALGRIND" = 1 ]; then
    echo
    echo "Instructions a pixel (callgrind, less the same program's 1 x 1 import; small: batch --jobs 1 for gifimport)"
    echo
    echo "| kind | megapixels | \`gifimport\` i/px | \`bench_import\` i/px | giflib i/px |"
    echo "|---|---:|---:|---:|---:|"
    for kind in $KINDS; do
        printf "| %s | %s | %s | %s | %s |\n" "$(label "$kind")" \
            "$(awk -v n="${PIXELS[$kind]}" 'BEGIN { printf "%.2f", n / 1e6 }')" \
            "${IPP[gi.$kind]:--}" "${IPP[ours.$kind]:--}" "${IPP[peer.$kind]:--}"
    done
    printf "| start-up (1 x 1 import), million instructions | | %s | %s | %s |\n" \
        "${STARTUP[gi]:--}" "${STARTUP[ours]:--}" "${STARTUP[peer]:--}"
fi
if [ -n "$TIME_BIN" ]; then
    echo
    echo "Peak memory (maximum resident set, KB; on $(echo "$FS_USED" | awk '{ print $1 }'))"
    echo
    echo "| import | \`gifimport import\` | \`bench_import\` | giflib |"
    echo "|---|---:|---:|---:|"
    for entry in $MEM_SIZES; do
        mp="${entry%%:*}"
        size="${entry#*:}"
        printf "| photo %s (%s MP) | %s | %s | %s |\n" "$size" \
            "$(awk -v w="${size%x*}" -v h="${size#*x}" 'BEGIN { printf "%.2f", w * h / 1e6 }')" \
            "${PEAK[gi$mp]}" "${PEAK[ours$mp]}" "${PEAK[peer$mp]}"
    done
    printf "| declared 65535 x 65535, 1024 rows of end codes | %s | | |\n" "${PEAK[declared]}"
    printf "| embedding, %s KB file | | %s | |\n" "$((SMALL_EMBED / 1000))" "${PEAK[embed1]}"
    printf "| embedding, %s KB file | | %s | |\n" "$((EMBED_BYTES / 1000))" "${PEAK[embedbig]}"
fi

# ---- the goals ------------------------------------------------------------------------
goal() { printf "%-72s %s\n" "$1" "$2"; }
check() { awk -v a="$1" -v op="$2" -v b="$3" 'BEGIN { if (a == "-" || a == "") { print "not measured"; exit }
    ok = (op == ">=") ? (a + 0 >= b + 0) : (a + 0 <= b + 0); print (ok ? "met" : "MISSED") " (" a ")" }'; }
echo
if [ "$SMOKE" = 1 ]; then
    echo "Smoke pass: every program ran on $FS_USED; tiny pictures, so the figures above mean nothing."
    exit 0
fi
echo "Goals"
for fs in $FS_USED; do
    for kind in $KINDS; do
        [ "$kind" = small ] && continue
        goal "gifimport import >= 2.0 x giflib, $kind, $fs" "$(check "$(v "$fs,$kind.gi")" ">=" 2.0)"
    done
    if [[ " $KINDS " == *" small "* ]]; then
        goal "batch --jobs 1 >= 1.5 x giflib in one process, $fs" "$(check "$(v "$fs,small.b1")" ">=" 1.5)"
        goal "batch --jobs $JOBS speed-up >= 0.8 of $JOBS giflib processes', $fs" "$(check "$(v "$fs,small.scale")" ">=" 0.8)"
    fi
    goal "embedding >= 0.5 x cp (bench_import --embed), $fs" "$(check "$(v "$fs,embed")" ">=" 0.5)"
    goal "embedding >= 0.5 x cp (gifimport embed), $fs" "$(check "$(v "$fs,gi_embed")" ">=" 0.5)"
done
for kind in $KINDS; do
    case "$kind" in
    photo | photo-interlaced) limit=16 ;;
    screenshot | text | dither2) limit=4 ;;
    *) continue ;;
    esac
    goal "<= $limit instructions a pixel, $kind (gifimport import)" "$(check "${IPP[gi.$kind]:--}" "<=" "$limit")"
    goal "<= $limit instructions a pixel, $kind (bench_import)" "$(check "${IPP[ours.$kind]:--}" "<=" "$limit")"
done
if [ -n "$TIME_BIN" ]; then
    # width x height + 16 MiB, in KB.
    limit=$((4000 * 4000 / 1024 + 16 * 1024))
    goal "peak memory <= width x height + 16 MiB, photo 4000x4000 (gifimport import)" "$(check "${PEAK[gi16]}" "<=" "$limit")"
    goal "peak memory <= width x height + 16 MiB, photo 4000x4000 (bench_import)" "$(check "${PEAK[ours16]}" "<=" "$limit")"
    goal "peak memory <= a row + 16 MiB, declared 65535 x 65535 (gifimport import)" "$(check "${PEAK[declared]}" "<=" $((64 + 16 * 1024)))"
fi

if [ -n "${ANNOTATE:-}" ]; then
    echo
    echo "Where the instructions go (photo, bench_import; full listing in $ANNOTATE, gifimport's beside it):"
    awk '/file:function/ { f = 1; getline; next } f && NF == 0 { exit } f { print; if (++k == 15) exit }' "$ANNOTATE"
fi
