#!/usr/bin/env bash
# The import benchmark: what users run (gifimport import, gifimport batch)
# and the filter through its exports alone (bench_import), each against
# giflib and Wuffs decoding the first image to an index file; the embedding
# import against cp; outputs made new and written over; a busy disk; time a
# pixel at 72 against 16 megapixels; system calls a small file;
# instructions a pixel; peak memory. Every timed row is run on the ordinary
# disk and on a memory file system, with the outputs and TMPDIR there; the
# busy rows on the disk only. Prints markdown tables; see
# docs/benchmarks.md for what each row means.
#
#   bench/run.sh [--rounds N] [--kinds "photo text ..."] [--fs "disk memory"]
#                [--disk-dir DIR] [--no-build] [--bin-dir DIR]
#                [--gifimport PATH] [--no-callgrind] [--no-busy]
#                [--busy-rate RATE] [--keep] [--smoke]
#
# By default it builds the release preset into build/release and uses the
# programs in build/release/bench and build/release/tools/gifimport. The
# disk's folder is made under build/ (--disk-dir chooses another place),
# the memory one under /dev/shm. The busy disk is fio writing to the
# disk's folder (direct writes of RATE bytes a second, default 800m, into
# one file of 1 GiB at most), started and stopped by this script; without
# fio those rows are skipped. --smoke: tiny pictures, one round, no
# callgrind and no busy disk; checks that every program works, on both
# file systems, and that giflib and Wuffs read back exactly the indices
# the generator encoded (the CTest pass).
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
BUSY=1
BUSY_RATE=800m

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
    --no-busy) BUSY=0 ;;
    --busy-rate) BUSY_RATE="$2"; shift ;;
    --keep) KEEP=1 ;;
    --smoke) SMOKE=1 ;;
    -h | --help) sed -n '2,26p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "run.sh: unknown option $1" >&2; exit 2 ;;
    esac
    shift
done

if [ "$SMOKE" = 1 ]; then
    ROUNDS=1
    CALLGRIND=0
    BUSY=0
fi
if [ "$BUILD" = 1 ]; then
    echo "building the release preset into build/release ..." >&2
    (cd "$SOURCE_DIR" && cmake --preset release >/dev/null &&
        cmake --build --preset release --target bench_gen bench_import bench_outputs gifimport $(
            grep -q '^GIF_LIBRARY:.*-NOTFOUND' build/release/CMakeCache.txt 2>/dev/null || echo bench_giflib
        ) $(
            wuffs="$(sed -n 's/^GIFFILTER_WUFFS_SOURCE:FILEPATH=//p' build/release/CMakeCache.txt 2>/dev/null)"
            [ -n "$wuffs" ] && [ -f "$wuffs" ] && echo bench_wuffs
        ) >/dev/null)
fi
BIN_DIR="${BIN_DIR:-$SOURCE_DIR/build/release/bench}"
GIFIMPORT="${GIFIMPORT:-$BIN_DIR/../tools/gifimport}"
GEN="$BIN_DIR/bench_gen"
OURS="$BIN_DIR/bench_import"
PEER="$BIN_DIR/bench_giflib"
WUFFS="$BIN_DIR/bench_wuffs"
OUTPUTS="$BIN_DIR/bench_outputs"
[ -x "$GEN" ] && [ -x "$OURS" ] || { echo "run.sh: no bench_gen or bench_import in $BIN_DIR" >&2; exit 1; }
HAVE_PEER=0
[ -x "$PEER" ] && HAVE_PEER=1
HAVE_WUFFS=0
[ -x "$WUFFS" ] && HAVE_WUFFS=1
[ "$HAVE_WUFFS" = 1 ] ||
    echo "run.sh: no bench_wuffs in $BIN_DIR (Wuffs's single-file release, ../shared/peers/wuffs-v0.4.c, was not there when the build was configured); the Wuffs rows are skipped" >&2
HAVE_GI=0
[ -x "$GIFIMPORT" ] && HAVE_GI=1
HAVE_OUTPUTS=0
[ -x "$OUTPUTS" ] && HAVE_OUTPUTS=1
[ "$HAVE_GI" = 1 ] || echo "run.sh: no gifimport at $GIFIMPORT; its rows show -" >&2
HAVE_VALGRIND=0
[ "$CALLGRIND" = 1 ] && command -v valgrind >/dev/null && HAVE_VALGRIND=1
TIME_BIN=""
[ -x /usr/bin/time ] && TIME_BIN=/usr/bin/time
HAVE_STRACE=0
if command -v strace >/dev/null; then
    HAVE_STRACE=1
else
    echo "run.sh: no strace; the system calls a small file are skipped" >&2
fi
HAVE_FIO=0
if [ "$BUSY" = 1 ]; then
    if command -v fio >/dev/null; then
        HAVE_FIO=1
    else
        echo "run.sh: no fio (Debian's package fio); the busy-disk rows are skipped" >&2
    fi
fi

fail() { echo "run.sh: $*" >&2; exit 1; }

# ---- folders ------------------------------------------------------------------
# WORK: the pictures and callgrind's files. Each file system gets a folder
# of its own for the outputs and the temporary files (TMPDIR).
WORK="$(mktemp -d)"
declare -A FS_DIR FS_TYPE
CREATED=()
cleanup() {
    stop_busy
    if [ "$KEEP" = 1 ]; then
        echo "files kept in $WORK ${CREATED[*]}" >&2
    else
        rm -rf "$WORK" "${CREATED[@]}"
    fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM HUP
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
    # df names ext4 (stat -f says ext2/ext3 for each of the three).
    FS_TYPE[$fs]="$(df --output=fstype "$dir" 2>/dev/null | tail -1)"
    [ -n "${FS_TYPE[$fs]}" ] || FS_TYPE[$fs]="$(stat -f -c %T "$dir")"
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
# output folder. bench_import and the peers create their one output anew
# (--over: write over it); the peers' --dir makes a file for each input in
# a folder that reset_outputs empties; the others' outputs are removed
# before each run (outside the timing), but where a row writes over them.
run_ours() { "$OURS" "$OUT/ours.rec" "$@"; }
run_peer() { "$PEER" "$OUT/peer.idx" "$@"; }
run_peer_over() { "$PEER" --over "$OUT/peer.idx" "$@"; }
run_peer_dir() { "$PEER" --dir "$OUT/peer.dir" "$@"; }
run_wuffs() { "$WUFFS" "$OUT/wuffs.idx" "$@"; }
run_wuffs_over() { "$WUFFS" --over "$OUT/wuffs.idx" "$@"; }
run_wuffs_dir() { "$WUFFS" --dir "$OUT/wuffs.dir" "$@"; }
run_gi_import() { "$GIFIMPORT" import "$1" "$OUT/gi.rec"; }
run_batch() { "$GIFIMPORT" batch --jobs "$1" --quiet --out "$OUT/batch" "${@:2}"; }
# JOBS independent giflib processes, each over its share of the files,
# each writing one output over and over, or (new) a file for each input in
# one folder.
run_peer_jobs() {
    local pids=() g dir=""
    [ "${1:-}" = new ] && dir="--dir"
    for ((g = 0; g < JOBS; g++)); do
        if [ -n "${PEER_GROUP[$g]:-}" ]; then
            if [ -n "$dir" ]; then
                # shellcheck disable=SC2086
                "$PEER" --dir "$OUT/peer.dir" ${PEER_GROUP[$g]} &
            else
                # shellcheck disable=SC2086
                "$PEER" "$OUT/peer$g.idx" ${PEER_GROUP[$g]} &
            fi
            pids+=($!)
        fi
    done
    for g in "${pids[@]}"; do
        wait "$g" || return 1
    done
}
# The batch's file work alone: as many new files as it writes, of the size
# of its outputs on average (OUTPUT_SIZE, from the warm-up batch).
run_outputs() { mkdir -p "$OUT/outputs" && "$OUTPUTS" "$OUT/outputs" "$NSMALL" "$OUTPUT_SIZE"; }
reset_outputs() {
    rm -rf "$OUT/gi.rec" "$OUT/batch" "$OUT/outputs" "$OUT/embed.out" "$OUT/embed.cp" "$OUT/gi-embed.rec" \
        "$OUT/peer.dir" "$OUT/wuffs.dir" "$OUT/knee.rec"
    mkdir "$OUT/peer.dir" "$OUT/wuffs.dir"
}

# ---- the busy disk ----------------------------------------------------------------
# fio writing to the disk's folder, past the page cache (direct I/O, which
# tmpfs does not take: the busy rows are on the disk only), RATE bytes a
# second into one file of 1 GiB at most, for at most BUSY_SECONDS; stopped
# by stop_busy or, whatever happens, on exit.
BUSY_PID=""
BUSY_SECONDS=900
start_busy() {
    mkdir -p "$1/busy"
    fio --name=busy --directory="$1/busy" --rw=write --bs=1M --direct=1 --ioengine=psync --size=1g \
        --fallocate=none --rate="$BUSY_RATE" --time_based --runtime="$BUSY_SECONDS" >"$WORK/fio.log" 2>&1 &
    BUSY_PID=$!
    sleep 2  # past fio's start, writing
    if ! kill -0 "$BUSY_PID" 2>/dev/null; then
        cat "$WORK/fio.log" >&2
        BUSY_PID=""
        echo "run.sh: fio did not start; the busy-disk rows are skipped" >&2
        return 1
    fi
}
stop_busy() {
    [ -n "$BUSY_PID" ] || return 0
    kill "$BUSY_PID" 2>/dev/null || true
    wait "$BUSY_PID" 2>/dev/null || true
    BUSY_PID=""
}
# What the disk under DIR did: "SECTORS_WRITTEN IO_MILLISECONDS" since
# boot, from /proc/diskstats, or nothing (no such device there).
disk_counts() {
    local dev
    dev="$(df --output=source "$1" 2>/dev/null | tail -1)"
    dev="$(basename "$(readlink -f "$dev" 2>/dev/null || echo "$dev")")"
    awk -v d="$dev" '$3 == d { print $10, $13; exit }' /proc/diskstats 2>/dev/null || true
}
# The disk's load between two disk_counts taken at times T0 and T1.
disk_load() {
    awk -v a="$1" -v b="$2" -v t0="$3" -v t1="$4" 'BEGIN { if (a == "" || b == "") { print "-"; exit }
        split(a, x, " "); split(b, y, " ")
        printf "%.0f MB/s written, in use %.0f %% of the time", (y[1] - x[1]) * 512 / 1e6 / (t1 - t0),
            (y[2] - x[2]) / 10 / (t1 - t0) }'
}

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
# Photo-like pictures of 1, 16 and 72 megapixels: the time a pixel at 72
# against 16 (the knee) and peak memory.
if [ "$SMOKE" = 1 ]; then
    MEM_SIZES="1:31x32 16:128x128 72:270x267"
else
    MEM_SIZES="1:1000x1000 16:4000x4000 72:9000x8000"
fi
for entry in $MEM_SIZES; do
    "$GEN" photo "$WORK/mem${entry%%:*}.gif" --size "${entry#*:}" >/dev/null || fail "bench_gen photo"
done
mem_pixels() { local size="${1#*:}"; echo $((${size%x*} * ${size#*x})); }
set -- $MEM_SIZES
PIXELS16="$(mem_pixels "$2")" SIZE16="${2#*:}"
PIXELS72="$(mem_pixels "$3")" SIZE72="${3#*:}"

if [ "$SMOKE" = 1 ]; then
    # The peers must read back exactly what was encoded.
    for kind in $KINDS tiny; do
        for f in ${FILES[$kind]}; do
            if [ "$HAVE_PEER" = 1 ]; then
                "$PEER" "$WORK/check.idx" "$f" || fail "giflib cannot decode $f"
                cmp -s "$WORK/check.idx" "$f.idx" || fail "giflib decodes $f to other indices than were encoded"
            fi
            if [ "$HAVE_WUFFS" = 1 ]; then
                "$WUFFS" "$WORK/check.idx" "$f" || fail "Wuffs cannot decode $f"
                cmp -s "$WORK/check.idx" "$f.idx" || fail "Wuffs decodes $f to other indices than were encoded"
            fi
        done
    done
fi

# ---- timed rows, alternated, on each file system -------------------------------
# R[fs,row] is the median of the per-round ratios (the peer's time / ours,
# cp's / ours: above 1, ours is faster; over an existing output, its time /
# a new one's: above 1, slower). T[fs,row] are median times. SC[fs,prog]
# are system calls a small file.
declare -A R T SC SC_TOP LOAD
EMBED_BYTES=$((EMBED_MB * 1000 * 1000))
[ "$SMOKE" = 1 ] && EMBED_BYTES=100000
"$GEN" fill "$WORK/embed.gif" "$EMBED_BYTES" >/dev/null || fail "bench_gen fill"

# medians KEY... : R[$fs,$prefix.KEY] (ratios) from $WORK/r.KEY, T from
# $WORK/r.t_KEY, for the current file system and PREFIX.
medians() {
    local key
    for key in "$@"; do
        [ -s "$WORK/r.$key" ] && R[$fs,$prefix.$key]="$(median <"$WORK/r.$key" | fmt2)"
        [ -s "$WORK/r.t_$key" ] && T[$fs,$prefix.t_$key]="$(median <"$WORK/r.t_$key")"
    done
    return 0
}
# keep NAME SECONDS: a time of this round.
keep() { echo "$2" >>"$WORK/r.t_$1"; }

# One big picture, rounds alternated: bench_import, giflib, Wuffs, gifimport
# import to a new output and over the one it made, then the peers over
# theirs. busy: the peers and gifimport import to a new output only.
time_picture() {
    local kind="$1" mode="$2" r t_ours t_peer t_wuffs t_gi t_gi_over t_po t_wo
    # shellcheck disable=SC2086
    set -- ${FILES[$kind]}
    rm -f "$WORK"/r.*
    reset_outputs
    timed run_ours "$@" >/dev/null  # warm-up
    [ "$HAVE_PEER" = 1 ] && timed run_peer "$@" >/dev/null
    [ "$HAVE_WUFFS" = 1 ] && timed run_wuffs "$@" >/dev/null
    if [ "$HAVE_PEER" = 1 ] && [ "$HAVE_WUFFS" = 1 ]; then
        cmp -s "$OUT/peer.idx" "$OUT/wuffs.idx" || fail "Wuffs and giflib decode $1 to other indices"
    fi
    [ "$HAVE_GI" = 1 ] && timed run_gi_import "$1" >/dev/null
    for ((r = 0; r < ROUNDS; r++)); do
        t_ours="" t_peer="" t_wuffs=""
        if [ "$mode" = quiet ]; then
            t_ours="$(timed run_ours "$@")"
            keep ours "$t_ours"
        fi
        if [ "$HAVE_PEER" = 1 ]; then
            t_peer="$(timed run_peer "$@")"
            keep peer "$t_peer"
            [ -n "$t_ours" ] && ratio2 "$t_peer" "$t_ours" >>"$WORK/r.ours"
        fi
        if [ "$HAVE_WUFFS" = 1 ]; then
            t_wuffs="$(timed run_wuffs "$@")"
            keep wuffs "$t_wuffs"
        fi
        if [ "$HAVE_GI" = 1 ]; then
            reset_outputs
            t_gi="$(timed run_gi_import "$1")"
            [ -s "$OUT/gi.rec" ] || fail "gifimport import wrote nothing for $1"
            keep gi "$t_gi"
            [ -n "$t_peer" ] && ratio2 "$t_peer" "$t_gi" >>"$WORK/r.gi"
            [ -n "$t_wuffs" ] && ratio2 "$t_wuffs" "$t_gi" >>"$WORK/r.gi_w"
            if [ "$mode" = quiet ]; then
                t_gi_over="$(timed run_gi_import "$1")"
                keep gi_over "$t_gi_over"
                ratio2 "$t_gi_over" "$t_gi" >>"$WORK/r.over"
            fi
        fi
        if [ "$mode" = quiet ] && [ -n "$t_peer" ]; then
            t_po="$(timed run_peer_over "$@")"
            keep peer_over "$t_po"
            ratio2 "$t_po" "$t_peer" >>"$WORK/r.peer_over"
        fi
        if [ "$mode" = quiet ] && [ -n "$t_wuffs" ]; then
            t_wo="$(timed run_wuffs_over "$@")"
            keep wuffs_over "$t_wo"
            ratio2 "$t_wo" "$t_wuffs" >>"$WORK/r.wuffs_over"
        fi
    done
    prefix="$kind"
    [ "$mode" = busy ] && prefix="busy.$kind"
    medians ours peer wuffs gi gi_w gi_over over peer_over wuffs_over
}

# The small files, rounds alternated: one process over all the files
# (bench_import, giflib writing one output over and over, Wuffs and giflib
# writing a new file for each), batch --jobs 1; then batch --jobs 8 against
# 8 giflib processes (one output each, and new files); the outputs alone.
time_small() {
    local r t_ours t_peer t_peer8 t_pn t_pn8 t_wn t_b1 t_b8 t_files
    # shellcheck disable=SC2086
    set -- ${FILES[small]}
    rm -f "$WORK"/r.*
    reset_outputs
    timed run_ours "$@" >/dev/null  # warm-up
    [ "$HAVE_PEER" = 1 ] && timed run_peer "$@" >/dev/null
    [ "$HAVE_PEER" = 1 ] && timed run_peer_dir "$@" >/dev/null
    [ "$HAVE_WUFFS" = 1 ] && timed run_wuffs_dir "$@" >/dev/null
    if [ "$HAVE_PEER" = 1 ] && [ "$HAVE_WUFFS" = 1 ]; then
        for f in "$OUT"/peer.dir/*.idx; do
            cmp -s "$f" "$OUT/wuffs.dir/${f##*/}" || fail "Wuffs and giflib decode ${f##*/} to other indices"
        done
    fi
    [ "$HAVE_GI" = 1 ] && timed run_batch 1 "$@" >/dev/null
    OUTPUT_SIZE=0
    [ "$HAVE_GI" = 1 ] && OUTPUT_SIZE="$(cat "$OUT"/batch/*.rec | wc -c | awk -v n="$NSMALL" '{ printf "%d", $1 / n }')"
    for ((r = 0; r < ROUNDS; r++)); do
        t_peer="" t_pn="" t_wn=""
        t_ours="$(timed run_ours "$@")"
        keep ours "$t_ours"
        reset_outputs
        if [ "$HAVE_PEER" = 1 ]; then
            t_peer="$(timed run_peer "$@")"
            keep peer "$t_peer"
            ratio2 "$t_peer" "$t_ours" >>"$WORK/r.ours"
            t_peer8="$(timed run_peer_jobs)"
            keep peer8 "$t_peer8"
            t_pn="$(timed run_peer_dir "$@")"
            keep peer_new "$t_pn"
            reset_outputs
            t_pn8="$(timed run_peer_jobs new)"
            keep peer8_new "$t_pn8"
            [ "$(ls "$OUT/peer.dir" | wc -l)" = "$NSMALL" ] || fail "8 giflib processes wrote $(ls "$OUT/peer.dir" | wc -l) files for $NSMALL"
        fi
        if [ "$HAVE_WUFFS" = 1 ]; then
            t_wn="$(timed run_wuffs_dir "$@")"
            keep wuffs_new "$t_wn"
        fi
        [ "$HAVE_GI" = 1 ] || continue
        reset_outputs
        t_b1="$(timed run_batch 1 "$@")"
        reset_outputs
        t_b8="$(timed run_batch "$JOBS" "$@")"
        [ "$(ls "$OUT/batch" | wc -l)" = "$NSMALL" ] || fail "batch wrote $(ls "$OUT/batch" | wc -l) files for $NSMALL"
        keep b1 "$t_b1"
        keep b8 "$t_b8"
        if [ "$HAVE_OUTPUTS" = 1 ]; then
            reset_outputs
            t_files="$(timed run_outputs)"
            keep files "$t_files"
            [ -n "$t_peer" ] && ratio2 "$t_peer" "$t_files" >>"$WORK/r.files"
        fi
        if [ -n "$t_peer" ]; then
            ratio2 "$t_peer" "$t_b1" >>"$WORK/r.b1"
            ratio2 "$t_peer8" "$t_b8" >>"$WORK/r.b8"
            ratio2 "$t_pn" "$t_b1" >>"$WORK/r.b1_new"
            ratio2 "$t_pn8" "$t_b8" >>"$WORK/r.b8_new"
            # batch's speed-up from 1 to 8 jobs over giflib's from 1 to 8
            # processes, writing one output each and writing new files.
            awk -v b1="$t_b1" -v b8="$t_b8" -v p1="$t_peer" -v p8="$t_peer8" \
                'BEGIN { printf "%.6f\n", (b1 / b8) / (p1 / p8) }' >>"$WORK/r.scale"
            awk -v b1="$t_b1" -v b8="$t_b8" -v p1="$t_pn" -v p8="$t_pn8" \
                'BEGIN { printf "%.6f\n", (b1 / b8) / (p1 / p8) }' >>"$WORK/r.scale_new"
        fi
        [ -n "$t_wn" ] && ratio2 "$t_wn" "$t_b1" >>"$WORK/r.b1_wuffs"
    done
    prefix=small
    medians ours peer peer8 peer_new peer8_new wuffs_new b1 b8 files scale scale_new b1_new b8_new b1_wuffs
}

# System calls a small file: strace -c -f over the whole run, divided by
# the files; the calls made at least once a file go to SC_TOP.
count_calls() {
    local name="$1" log="$WORK/strace.$fs.$1"
    shift
    # LeakSanitizer (the dev preset's build) stops a traced process.
    if ! ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0" strace -c -f -o "$log" "$@" >/dev/null 2>"$log.err"; then
        cat "$log.err" >&2
        echo "run.sh: $name failed under strace; its system calls are skipped" >&2
        return 0
    fi
    SC[$fs,$name]="$(awk -v n="$NSMALL" '$NF == "total" { printf "%.1f", $4 / n }' "$log")"
    SC_TOP[$fs,$name]="$(awk -v n="$NSMALL" 'NF >= 5 && $1 ~ /^[0-9.]+$/ && $NF != "total" && $4 >= n {
        printf "%s%.0f %s", (k++ ? ", " : ""), $4 / n, $NF }' "$log")"
}
calls_small() {
    # shellcheck disable=SC2086
    set -- ${FILES[small]}
    reset_outputs
    [ "$HAVE_GI" = 1 ] && count_calls batch "$GIFIMPORT" batch --jobs 1 --quiet --out "$OUT/batch" "$@"
    [ "$HAVE_PEER" = 1 ] && count_calls peer "$PEER" --dir "$OUT/peer.dir" "$@"
    [ "$HAVE_WUFFS" = 1 ] && count_calls wuffs "$WUFFS" --dir "$OUT/wuffs.dir" "$@"
    reset_outputs
}

# Embedding against cp: bench_import --embed and gifimport embed to new
# outputs, then gifimport embed and cp over the outputs they made.
time_embed() {
    local r t_ours t_cp t_gi t_gio t_cpo
    rm -f "$WORK"/r.*
    reset_outputs
    timed "$OURS" --embed "$OUT/embed.out" "$WORK/embed.gif" >/dev/null  # warm-up
    timed cp "$WORK/embed.gif" "$OUT/embed.cp" >/dev/null
    for ((r = 0; r < ROUNDS; r++)); do
        reset_outputs
        t_ours="$(timed "$OURS" --embed "$OUT/embed.out" "$WORK/embed.gif")"
        t_cp="$(timed cp "$WORK/embed.gif" "$OUT/embed.cp")"
        ratio2 "$t_cp" "$t_ours" >>"$WORK/r.embed"
        keep embed "$t_ours"
        keep cp "$t_cp"
        if [ "$HAVE_GI" = 1 ]; then
            t_gi="$(timed "$GIFIMPORT" embed "$WORK/embed.gif" "$OUT/gi-embed.rec")"
            ratio2 "$t_cp" "$t_gi" >>"$WORK/r.gi_embed"
            keep gi_embed "$t_gi"
            t_gio="$(timed "$GIFIMPORT" embed "$WORK/embed.gif" "$OUT/gi-embed.rec")"
            t_cpo="$(timed cp "$WORK/embed.gif" "$OUT/embed.cp")"
            ratio2 "$t_cpo" "$t_gio" >>"$WORK/r.gi_embed_over"
            keep gi_embed_over "$t_gio"
            keep cp_over "$t_cpo"
        fi
    done
    if [ "$SMOKE" = 1 ]; then
        # The records hold the file's bytes: the output is larger than the input.
        [ "$(stat -c %s "$OUT/embed.out")" -gt "$EMBED_BYTES" ] || fail "embedding wrote too little"
    fi
    prefix=embedding
    medians embed gi_embed gi_embed_over cp cp_over
    reset_outputs
}

# The time a pixel of gifimport import at 72 megapixels over the time a
# pixel at 16, rounds alternated (above 1: slower a pixel at 72).
time_knee() {
    local r t16 t72
    [ "$HAVE_GI" = 1 ] || return 0
    rm -f "$WORK"/r.*
    reset_outputs
    timed "$GIFIMPORT" import "$WORK/mem72.gif" "$OUT/knee.rec" >/dev/null  # warm-up
    for ((r = 0; r < ROUNDS; r++)); do
        reset_outputs
        t16="$(timed "$GIFIMPORT" import "$WORK/mem16.gif" "$OUT/knee.rec")"
        reset_outputs
        t72="$(timed "$GIFIMPORT" import "$WORK/mem72.gif" "$OUT/knee.rec")"
        keep knee16 "$t16"
        keep knee72 "$t72"
        awk -v a="$t72" -v b="$t16" -v na="$PIXELS72" -v nb="$PIXELS16" \
            'BEGIN { printf "%.6f\n", (a / na) / (b / nb) }' >>"$WORK/r.knee"
    done
    prefix=size
    medians knee knee16 knee72
    reset_outputs
}

BUSY_FS=""
for fs in $FS_USED; do
    OUT="${FS_DIR[$fs]}"
    export TMPDIR="$OUT/tmp"
    echo "timing on $fs ($OUT, ${FS_TYPE[$fs]}) ..." >&2
    load0="$(disk_counts "$OUT")" t0=$EPOCHREALTIME
    for kind in $KINDS; do
        if [ "$kind" = small ]; then
            time_small
            [ "$HAVE_STRACE" = 1 ] && calls_small
        else
            time_picture "$kind" quiet
        fi
    done
    time_embed
    time_knee
    [ "${FS_TYPE[$fs]}" = tmpfs ] || LOAD[$fs]="$(disk_load "$load0" "$(disk_counts "$OUT")" "$t0" "$EPOCHREALTIME")"
    # The busy disk: on the disk's file system only, and not on tmpfs.
    if [ "$fs" = disk ] && [ "$HAVE_FIO" = 1 ] && [ "${FS_TYPE[$fs]}" != tmpfs ]; then
        if start_busy "$OUT"; then
            echo "timing on $fs with fio writing $BUSY_RATE a second beside ..." >&2
            load0="$(disk_counts "$OUT")" t0=$EPOCHREALTIME
            for kind in $KINDS; do
                [ "$kind" = small ] || time_picture "$kind" busy
            done
            LOAD[busy]="$(disk_load "$load0" "$(disk_counts "$OUT")" "$t0" "$EPOCHREALTIME")"
            stop_busy
            rm -rf "$OUT/busy"
            BUSY_FS="$fs"
        fi
    elif [ "$fs" = disk ] && [ "$HAVE_FIO" = 1 ]; then
        echo "run.sh: the disk folder is on tmpfs, which takes no direct I/O; the busy-disk rows are skipped" >&2
    fi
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
        # shellcheck disable=SC2086
        [ "$HAVE_WUFFS" = 1 ] && cg "$WORK/cg/wuffs.$kind" "$WUFFS" "$WORK/cg/out.wuffs.$kind.idx" ${FILES[$kind]}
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
    for prog in ours peer wuffs gi; do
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
    for entry in $MEM_SIZES; do
        mp="${entry%%:*}"
        PEAK[ours$mp]="$(peak_kb "$OURS" "$OUT/mem.rec" "$WORK/mem$mp.gif")"
        PEAK[peer$mp]="-"
        [ "$HAVE_PEER" = 1 ] && PEAK[peer$mp]="$(peak_kb "$PEER" "$OUT/mem.idx" "$WORK/mem$mp.gif")"
        PEAK[wuffs$mp]="-"
        [ "$HAVE_WUFFS" = 1 ] && PEAK[wuffs$mp]="$(peak_kb "$WUFFS" "$OUT/mem.idx" "$WORK/mem$mp.gif")"
        PEAK[gi$mp]="-"
        [ "$HAVE_GI" = 1 ] && PEAK[gi$mp]="$(rm -f "$OUT/mem.rec"; peak_kb "$GIFIMPORT" import "$WORK/mem$mp.gif" "$OUT/mem.rec")"
        rm -f "$OUT/mem.rec" "$OUT/mem.idx"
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
rm -f "$WORK"/mem*.gif
# width x height + 16 MiB, in KB.
mem_limit() { echo $(($(mem_pixels "$1") / 1024 + 16 * 1024)); }

# ---- the tables -----------------------------------------------------------------------
v() { echo "${R[$1]:--}"; }
# A ratio of times over an existing output to a new one, as a percentage
# slower (negative: faster), or -.
pct() { awk -v r="${R[$1]:-}" 'BEGIN { if (r == "") print "-"; else printf "%+.0f %%", (r - 1) * 100 }'; }
label() {
    case "$1" in
    photo-interlaced) echo "photo ${SIZE[$1]}, interlaced" ;;
    screenshot) echo "screen ${SIZE[$1]}, 16 colours" ;;
    text | dither2) echo "${1%2} ${SIZE[$1]}, 2 colours" ;;
    *) echo "$1 ${SIZE[$1]}" ;;
    esac
}
has_small() { [[ " $KINDS " == *" small "* ]]; }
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
if has_small; then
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
for fs in $FS_USED; do printf " %s | %s |" "$(v "$fs,embedding.gi_embed")" "$(v "$fs,embedding.embed")"; done
echo

# The file layer's rows: the peers writing as the program does, outputs
# written over, the busy disk, the knee.
echo
printf "The program against giflib and Wuffs, each writing its outputs as the program does (median of %d per-round\n" "$ROUNDS"
printf "ratios, the peer's time / ours; over an existing output: how much slower than to a new one)"
[ -n "$BUSY_FS" ] && printf "; busy: fio writing %s a second to the %s's file system beside (direct I/O, which tmpfs does not take)" "$BUSY_RATE" "$BUSY_FS"
echo
echo
printf "| kind |"
for fs in $FS_USED; do printf " \`gifimport import\` / Wuffs, %s |" "$fs"; done
printf " busy %s: / giflib | busy %s: / Wuffs |" "${BUSY_FS:-disk}" "${BUSY_FS:-disk}"
for fs in $FS_USED; do printf " over an existing output, %s: ours, giflib, Wuffs |" "$fs"; done
echo
printf "|---|"
for fs in $FS_USED; do printf -- "---:|"; done
printf -- "---:|---:|"
for fs in $FS_USED; do printf -- "---:|"; done
echo
for kind in $KINDS; do
    [ "$kind" = small ] && continue
    printf "| %s |" "$(label "$kind")"
    for fs in $FS_USED; do printf " %s |" "$(v "$fs,$kind.gi_w")"; done
    printf " %s | %s |" "$(v "$BUSY_FS,busy.$kind.gi")" "$(v "$BUSY_FS,busy.$kind.gi_w")"
    for fs in $FS_USED; do
        printf " %s, %s, %s |" "$(pct "$fs,$kind.over")" "$(pct "$fs,$kind.peer_over")" "$(pct "$fs,$kind.wuffs_over")"
    done
    echo
done
echo
printf "| row |"
for fs in $FS_USED; do printf " %s (%s) |" "$fs" "${FS_TYPE[$fs]}"; done
echo
printf "|---|"
for fs in $FS_USED; do printf -- "---:|"; done
echo
row() {
    local text="$1" key="$2" fmt="${3:-v}"
    printf "| %s |" "$text"
    for fs in $FS_USED; do printf " %s |" "$($fmt "$fs,$key")"; done
    echo
}
if has_small; then
    row "\`batch --jobs 1\` / giflib writing $NSMALL new files" small.b1_new
    row "\`batch --jobs 1\` / Wuffs writing $NSMALL new files" small.b1_wuffs
    row "\`batch --jobs $JOBS\` / $JOBS giflib processes writing new files" small.b8_new
    row "\`batch\` speed-up 1 to $JOBS jobs / giflib's 1 to $JOBS processes, writing new files" small.scale_new
    sc() { echo "${SC[$1,batch]:--}, ${SC[$1,peer]:--}, ${SC[$1,wuffs]:--}"; }
    printf "| system calls a small file (strace -c -f): \`batch --jobs 1\`, giflib, Wuffs writing new files |"
    for fs in $FS_USED; do printf " %s |" "$(sc "$fs")"; done
    echo
fi
row "\`gifimport embed\` / cp, over an existing output (both)" embedding.gi_embed_over
row "time a pixel of \`gifimport import\`, photo $SIZE72 against $SIZE16 (how much slower)" size.knee pct
if [ -n "${LOAD[disk]:-}" ]; then
    echo
    echo "The disk's load (the whole device, /proc/diskstats): during the quiet rows ${LOAD[disk]}"
    [ -n "$BUSY_FS" ] && echo "during the busy rows ${LOAD[busy]}"
fi
if has_small && [ "$HAVE_STRACE" = 1 ] && [ "$HAVE_GI" = 1 ]; then
    echo
    echo "System calls a small file of \`batch --jobs 1\` (those made at least once a file):"
    for fs in $FS_USED; do echo "  $fs: ${SC_TOP[$fs,batch]:--}"; done
    [ "$HAVE_PEER" = 1 ] && for fs in $FS_USED; do echo "  giflib, $fs: ${SC_TOP[$fs,peer]:--}"; done
fi
echo
# Milliseconds of a median time, or -.
ms() { awk -v t="${T[$1]:-}" 'BEGIN { if (t == "") print "-"; else printf "%.1f", t * 1000 }'; }
echo "Median times (ms): giflib, Wuffs, bench_import, gifimport import to a new output and over it (small: giflib,"
echo "bench_import, batch; 8 jobs: giflib, batch; new files: giflib, Wuffs, 8 giflib processes; the outputs alone;"
echo "embedding: bench_import, cp, gifimport, and over existing outputs cp, gifimport; 16 and 72 MP imports)"
for fs in $FS_USED; do
    printf "  %s:" "$fs"
    for kind in $KINDS; do
        if [ "$kind" = small ]; then
            printf " small %s %s %s, 8 jobs %s %s, new files %s %s %s, outputs alone %s;" "$(ms "$fs,small.t_peer")" \
                "$(ms "$fs,small.t_ours")" "$(ms "$fs,small.t_b1")" "$(ms "$fs,small.t_peer8")" "$(ms "$fs,small.t_b8")" \
                "$(ms "$fs,small.t_peer_new")" "$(ms "$fs,small.t_wuffs_new")" "$(ms "$fs,small.t_peer8_new")" \
                "$(ms "$fs,small.t_files")"
        else
            printf " %s %s %s %s %s %s;" "$kind" "$(ms "$fs,$kind.t_peer")" "$(ms "$fs,$kind.t_wuffs")" \
                "$(ms "$fs,$kind.t_ours")" "$(ms "$fs,$kind.t_gi")" "$(ms "$fs,$kind.t_gi_over")"
        fi
    done
    printf " embedding %s %s %s, over %s %s;" "$(ms "$fs,embedding.t_embed")" "$(ms "$fs,embedding.t_cp")" \
        "$(ms "$fs,embedding.t_gi_embed")" "$(ms "$fs,embedding.t_cp_over")" "$(ms "$fs,embedding.t_gi_embed_over")"
    printf " 16 and 72 MP %s %s\n" "$(ms "$fs,size.t_knee16")" "$(ms "$fs,size.t_knee72")"
done
if [ -n "$BUSY_FS" ]; then
    printf "  busy %s:" "$BUSY_FS"
    for kind in $KINDS; do
        [ "$kind" = small ] && continue
        printf " %s %s %s %s;" "$kind" "$(ms "$BUSY_FS,busy.$kind.t_peer")" "$(ms "$BUSY_FS,busy.$kind.t_wuffs")" \
            "$(ms "$BUSY_FS,busy.$kind.t_gi")"
    done
    echo
fi

if [ "$HAVE_VALGRIND" = 1 ]; then
    echo
    echo "Instructions a pixel (callgrind, less the same program's 1 x 1 import; small: batch --jobs 1 for gifimport)"
    echo
    echo "| kind | megapixels | \`gifimport\` i/px | \`bench_import\` i/px | giflib i/px | Wuffs i/px |"
    echo "|---|---:|---:|---:|---:|---:|"
    for kind in $KINDS; do
        printf "| %s | %s | %s | %s | %s | %s |\n" "$(label "$kind")" \
            "$(awk -v n="${PIXELS[$kind]}" 'BEGIN { printf "%.2f", n / 1e6 }')" \
            "${IPP[gi.$kind]:--}" "${IPP[ours.$kind]:--}" "${IPP[peer.$kind]:--}" "${IPP[wuffs.$kind]:--}"
    done
    printf "| start-up (1 x 1 import), million instructions | | %s | %s | %s | %s |\n" \
        "${STARTUP[gi]:--}" "${STARTUP[ours]:--}" "${STARTUP[peer]:--}" "${STARTUP[wuffs]:--}"
fi
if [ -n "$TIME_BIN" ]; then
    echo
    echo "Peak memory (maximum resident set, KB; on $(echo "$FS_USED" | awk '{ print $1 }'))"
    echo
    echo "| import | width x height + 16 MiB | \`gifimport import\` | \`bench_import\` | giflib | Wuffs |"
    echo "|---|---:|---:|---:|---:|---:|"
    for entry in $MEM_SIZES; do
        mp="${entry%%:*}"
        size="${entry#*:}"
        printf "| photo %s (%s MP) | %s | %s | %s | %s | %s |\n" "$size" \
            "$(awk -v n="$(mem_pixels "$entry")" 'BEGIN { printf "%.2f", n / 1e6 }')" "$(mem_limit "$entry")" \
            "${PEAK[gi$mp]}" "${PEAK[ours$mp]}" "${PEAK[peer$mp]}" "${PEAK[wuffs$mp]}"
    done
    printf "| declared 65535 x 65535, 1024 rows of end codes | | %s | | | |\n" "${PEAK[declared]}"
    printf "| embedding, %s KB file | | | %s | | |\n" "$((SMALL_EMBED / 1000))" "${PEAK[embed1]}"
    printf "| embedding, %s KB file | | | %s | | |\n" "$((EMBED_BYTES / 1000))" "${PEAK[embedbig]}"
fi

# ---- the goals ------------------------------------------------------------------------
goal() { printf "%-84s %s\n" "$1" "$2"; }
check() { awk -v a="$1" -v op="$2" -v b="$3" 'BEGIN { if (a == "-" || a == "") { print "not measured"; exit }
    ok = (op == ">=") ? (a + 0 >= b + 0) : (a + 0 <= b + 0); print (ok ? "met" : "MISSED") " (" a ")" }'; }
echo
if [ "$SMOKE" = 1 ]; then
    echo "Smoke pass: every program ran on $FS_USED; tiny pictures, so the figures above mean nothing."
    exit 0
fi
echo "Goals"
for kind in $KINDS; do
    [ "$kind" = small ] && continue
    goal "gifimport import >= 2.0 x giflib with a busy disk, $kind, ${BUSY_FS:-disk}" \
        "$(check "$(v "$BUSY_FS,busy.$kind.gi")" ">=" 2.0)"
done
for fs in $FS_USED; do
    for kind in $KINDS; do
        [ "$kind" = small ] && continue
        goal "gifimport import >= 2.0 x giflib, $kind, $fs" "$(check "$(v "$fs,$kind.gi")" ">=" 2.0)"
        goal "gifimport import >= 1.0 x Wuffs, $kind, $fs" "$(check "$(v "$fs,$kind.gi_w")" ">=" 1.0)"
    done
done
for kind in $KINDS; do
    [ "$kind" = small ] && continue
    goal "gifimport import over an existing output <= 1.10 x the time to a new one, $kind, disk" \
        "$(check "$(v "disk,$kind.over")" "<=" 1.10)"
done
for fs in $FS_USED; do
    if has_small; then
        goal "batch --jobs 1 >= 1.5 x giflib in one process, $fs" "$(check "$(v "$fs,small.b1")" ">=" 1.5)"
        goal "batch --jobs 1 >= 1.5 x giflib writing $NSMALL new files, $fs" "$(check "$(v "$fs,small.b1_new")" ">=" 1.5)"
        goal "batch --jobs 1 >= 1.0 x Wuffs writing $NSMALL new files, $fs" "$(check "$(v "$fs,small.b1_wuffs")" ">=" 1.0)"
        goal "batch --jobs $JOBS speed-up >= 0.8 of $JOBS giflib processes', $fs" "$(check "$(v "$fs,small.scale")" ">=" 0.8)"
        goal "batch --jobs $JOBS speed-up >= 0.8 of $JOBS giflib processes' writing new files, $fs" \
            "$(check "$(v "$fs,small.scale_new")" ">=" 0.8)"
        goal "<= 10 system calls a small file (batch --jobs 1), $fs" "$(check "${SC[$fs,batch]:--}" "<=" 10)"
    fi
    goal "embedding >= 0.9 x cp (gifimport embed), new output, $fs" "$(check "$(v "$fs,embedding.gi_embed")" ">=" 0.9)"
    goal "embedding >= 0.9 x cp (gifimport embed), existing output, $fs" \
        "$(check "$(v "$fs,embedding.gi_embed_over")" ">=" 0.9)"
    goal "time a pixel at 72 MP <= 1.10 x at 16 MP (gifimport import), $fs" "$(check "$(v "$fs,size.knee")" "<=" 1.10)"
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
    for entry in $MEM_SIZES; do
        [ "${entry%%:*}" = 1 ] && continue
        goal "peak memory <= width x height + 16 MiB, photo ${entry#*:} (gifimport import)" \
            "$(check "${PEAK[gi${entry%%:*}]}" "<=" "$(mem_limit "$entry")")"
        goal "peak memory <= width x height + 16 MiB, photo ${entry#*:} (bench_import)" \
            "$(check "${PEAK[ours${entry%%:*}]}" "<=" "$(mem_limit "$entry")")"
    done
    # Bounded whatever the picture declares: by the host's bound on temporary
    # files in memory (64 MiB), which such a pixel file fills before it goes
    # to disk.
    goal "peak memory <= 64 MiB + 16 MiB, declared 65535 x 65535 (gifimport import)" "$(check "${PEAK[declared]}" "<=" $(((64 + 16) * 1024)))"
fi

if [ -n "${ANNOTATE:-}" ]; then
    echo
    echo "Where the instructions go (photo, bench_import; full listing in $ANNOTATE, gifimport's beside it):"
    awk '/file:function/ { f = 1; getline; next } f && NF == 0 { exit } f { print; if (++k == 15) exit }' "$ANNOTATE"
fi
