#!/usr/bin/env bash
# Benchmark of the report road on a large generated period. Run by hand (it is
# not a test):
#
#   bench/run_bench.sh [WORKDIR]          (default /tmp/ostrel-bench)
#
# Generates, or reuses when present, a data directory of 24 hourly raw files
# with 10 million records (WORKDIR/plain) and its bzip2-compressed copy
# (WORKDIR/bz2), builds the Release configuration (build-rel), and runs
# ostrel on each case. For each case it prints the best wall time of REPEAT
# runs, input records per second, the largest peak RSS of those runs, and the
# floor measured in the same session: `cat` of the same files to /dev/null,
# or for the compressed case one `bzip2 -dc` process per core over all the
# files. The files are read once first so that they are in the page cache.
#
# Environment: REPEAT (default 3), RECORDS (default 10000000), HOURS
# (default 24), BUILD_DIR (default build-rel of this tree), JOBS (build
# parallelism, default 4), SKIP_BUILD=1 to use the build as it is.
#
# Then every case runs again confined to two processors (taskset -c 0,1) and
# to one (taskset -c 0); goal: no case slower on two processors than on one.
# FEW_CORES=0 leaves these runs out.
#
# One large compressed file: the same records in one hourly raw file, and
# as one database file, each compressed by `lbzip2 -9` (WORKDIR/one-vrx,
# WORKDIR/one-dbs); the selective raw report over each, against the floor
# `lbzip2 -dc -n CORES` of the same file; goal: at most 1.5 x that floor.
# lbzip2 is installed with apt-get when missing and possible; otherwise the
# cases are skipped with a line. ONE_FILE=0 leaves them out.
#
# SCALE=1 adds the scale case: 100 million records in 240 hourly raw files
# (WORKDIR/scale, about 7.6 GB), the broad per-hour and summary reports run
# once each; goal: both complete, peak RSS at most 256 MiB, time per record
# at most 1.2 x that of the same case over the 10 million records above.
# Their working databases need about 40 GB free in WORKDIR/tmp.
# SCALE_RECORDS and SCALE_HOURS change its size.
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
WORK=${1:-/tmp/ostrel-bench}
BUILD=${BUILD_DIR:-$ROOT/build-rel}
REPEAT=${REPEAT:-3}
PIN=""
RECORDS=${RECORDS:-10000000}
HOURS=${HOURS:-24}
JOBS=${JOBS:-4}
SEED=1
START=1200002400
END=$((START + HOURS * 3600))
ACCOUNT=1  # the busiest account: about 5 % of the records
CORES=$(nproc)

if [[ -z ${SKIP_BUILD:-} ]]; then
  cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$BUILD" -j "$JOBS" --target ostrel ostrel_datagen >/dev/null
fi
OSTREL=$BUILD/console/ostrel
DATAGEN=$BUILD/bench/ostrel_datagen

# Data directories, made once per parameter set.
make_data() {  # dir compress
  local dir=$1 compress=$2 stamp="records=$RECORDS hours=$HOURS seed=$SEED start=$START compress=$2"
  if [[ -f $dir/.params && $(cat "$dir/.params") == "$stamp" ]]; then return; fi
  rm -rf "$dir"
  mkdir -p "$dir"
  echo "generating $dir ($stamp) ..."
  "$DATAGEN" --out "$dir" --hours "$HOURS" --records "$RECORDS" --start "$START" --seed "$SEED" \
    --compress "$compress" >/dev/null
  echo "$stamp" >"$dir/.params"
}
mkdir -p "$WORK"
make_data "$WORK/plain" none &
plain_job=$!
make_data "$WORK/bz2" all &
bz2_job=$!
wait "$plain_job"
wait "$bz2_job"

TMPDIR_RUN=$WORK/tmp
OUTDIR=$WORK/out
mkdir -p "$TMPDIR_RUN" "$OUTDIR"
rm -f "$TMPDIR_RUN"/*.tmp "$TMPDIR_RUN"/*.sort

now_ns() { date +%s%N; }

# Best wall time (seconds) of REPEAT runs of a shell command.
best_of() {
  local best="" t0 t1 s
  for ((i = 0; i < REPEAT; i++)); do
    t0=$(now_ns)
    bash -c "$1"
    t1=$(now_ns)
    s=$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.3f", (b - a) / 1e9 }')
    if [[ -z $best ]] || awk -v x="$s" -v y="$best" 'BEGIN { exit !(x < y) }'; then best=$s; fi
  done
  echo "$best"
}

plain_files=("$WORK"/plain/iptraffic_raw_*.vrx)
bz2_files=("$WORK"/bz2/iptraffic_raw_*.vrx.bz2)
cat "${plain_files[@]}" "${bz2_files[@]}" >/dev/null  # into the page cache

floor_cat=$(best_of "cat $WORK/plain/iptraffic_raw_*.vrx >/dev/null")
floor_bz2=$(best_of "printf '%s\0' $WORK/bz2/iptraffic_raw_*.vrx.bz2 | xargs -0 -n 1 -P $CORES bzip2 -dc >/dev/null")

echo
echo "ostrel report road, $RECORDS records in $HOURS hourly files; best of $REPEAT runs"
echo "machine: $CORES cores, load average $(cut -d' ' -f1-3 /proc/loadavg)"
echo "floor: cat of the raw files ${floor_cat} s; bzip2 -dc of the compressed files, $CORES processes, ${floor_bz2} s"
echo
printf '%-34s %8s %10s %9s %9s %8s %7s  %-14s %s\n' case "wall s" "Mrec/s" "RSS MiB" "rows" "floor s" "x floor" goal met
printf '%-34s %8s %10s %9s %9s %8s %7s  %-14s %s\n' ---- ------ ------ ------- ---- ------- ------- ---- ---

# run_case name data-dir floor goal-kind goal-value ostrel-options...
#   goal-kind: ratio (at most value x floor) or seconds (at most value s)
LAST_BEST=""
run_case() {
  local name=$1 data=$2 floor=$3 kind=$4 goal=$5
  shift 5
  local records=${CASE_RECORDS:-$RECORDS} start=${CASE_START:-$START} end=${CASE_END:-$END}
  local out=$OUTDIR/out.txt rssfile=$WORK/rss.txt best="" peak=0 t0 t1 s rss
  for ((i = 0; i < REPEAT; i++)); do
    rm -f "$out"
    t0=$(now_ns)
    (cd "$WORK" && TEMP=$TMPDIR_RUN /usr/bin/time -f '%M' -o "$rssfile" $PIN \
      "$OSTREL" -noi -q "-path=$data/" "-bt=$start" "-et=$end" "-out=$out" "$@" >/dev/null)
    t1=$(now_ns)
    s=$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.3f", (b - a) / 1e9 }')
    rss=$(tail -n 1 "$rssfile")
    ((rss > peak)) && peak=$rss
    if [[ -z $best ]] || awk -v x="$s" -v y="$best" 'BEGIN { exit !(x < y) }'; then best=$s; fi
  done
  local rows left
  rows=$(wc -l <"$out")
  left=$(find "$TMPDIR_RUN" -type f | wc -l)
  LAST_BEST=$best
  LAST_PEAK=$peak
  [[ -n ${QUIET_CASE:-} ]] && return
  awk -v n="$name" -v s="$best" -v r="$records" -v m="$peak" -v rows="$rows" -v f="$floor" \
    -v kind="$kind" -v g="$goal" -v left="$left" 'BEGIN {
      mib = m / 1024
      if (kind == "ratio") { limit = g * f; gtext = sprintf("<= %sx floor", g) }
      else if (kind == "perrec") { limit = g * f; gtext = sprintf("<= %sx 10M", g) }
      else { limit = g; gtext = sprintf("<= %s s", g) }
      ok = (s <= limit && mib <= 256) ? "yes" : "NO"
      if (left > 0) ok = ok " (" left " temporary files left!)"
      printf "%-34s %8.3f %10.2f %9.1f %9d %8.3f %7.2f  %-14s %s\n", n, s, r / s / 1e6, mib, rows, f, s / f, gtext, ok
    }'
}

sel=("-a=$ACCOUNT")
broad=("-pr=tcp")
# name, data directory, floor, goal kind, goal, options: one case per line.
CASES=(
  "selective, raw CSV|plain|cat|ratio|1.5|${sel[*]} -report=1"
  "selective, per-hour aggregated|plain|cat|ratio|1.5|${sel[*]} -report=2 -aggstep=1"
  "selective, summary|plain|cat|ratio|1.5|${sel[*]} -report=3"
  "selective, SQL dump|plain|cat|ratio|1.5|${sel[*]} -mode=2"
  "broad, raw CSV|plain|cat|seconds|1.0|${broad[*]} -report=1"
  "broad, per-hour aggregated|plain|cat|seconds|2.0|${broad[*]} -report=2 -aggstep=1"
  "broad, summary|plain|cat|seconds|2.0|${broad[*]} -report=3"
  "selective, raw CSV, bzip2 input|bz2|bz2|ratio|1.1|${sel[*]} -report=1"
)
for c in "${CASES[@]}"; do
  IFS='|' read -r name dir floor kind goal opts <<<"$c"
  floor_value=$floor_cat
  [[ $floor == bz2 ]] && floor_value=$floor_bz2
  # shellcheck disable=SC2086
  run_case "$name" "$WORK/$dir" "$floor_value" "$kind" "$goal" $opts
  [[ $name == "broad, per-hour aggregated" ]] && broad_hourly=$LAST_BEST
  [[ $name == "broad, summary" ]] && broad_summary=$LAST_BEST
done

# One large compressed file, unpacked on every core.
ONE_CASES=()
if [[ ${ONE_FILE:-1} != 0 ]]; then
  if ! command -v lbzip2 >/dev/null && [[ $(id -u) == 0 ]] && command -v apt-get >/dev/null; then
    apt-get install -y lbzip2 >/dev/null 2>&1 || true
  fi
  if ! command -v lbzip2 >/dev/null; then
    echo
    echo "one large compressed file: skipped, lbzip2 is not installed"
  else
    make_one() {  # dir kind(vrx|dbs)
      local dir=$1 kind=$2 stamp="records=$RECORDS seed=$SEED start=$START kind=$2 lbzip2 -9"
      if [[ -f $dir/.params && $(cat "$dir/.params") == "$stamp" ]]; then return; fi
      rm -rf "$dir"
      mkdir -p "$dir"
      echo "generating $dir ($stamp) ..."
      local dbs=()
      [[ $kind == dbs ]] && dbs=(--dbs-every 1)
      "$DATAGEN" --out "$dir" --hours 1 --records "$RECORDS" --start "$START" --seed "$SEED" \
        --compress none "${dbs[@]}" >/dev/null
      lbzip2 -9 -n "$CORES" "$dir"/iptraffic_raw_*
      echo "$stamp" >"$dir/.params"
    }
    make_one "$WORK/one-vrx" vrx
    make_one "$WORK/one-dbs" dbs
    echo
    echo "one large compressed file ($RECORDS records, lbzip2 -9), floor: lbzip2 -dc -n $CORES of the file"
    printf '%-34s %8s %10s %9s %9s %8s %7s  %-14s %s\n' case "wall s" "Mrec/s" "RSS MiB" "rows" "floor s" "x floor" goal met
    printf '%-34s %8s %10s %9s %9s %8s %7s  %-14s %s\n' ---- ------ ------ ------- ---- ------- ------- ---- ---
    for kind in vrx dbs; do
      file=$(ls "$WORK/one-$kind"/iptraffic_raw_*.bz2)
      cat "$file" >/dev/null
      floor_one=$(best_of "lbzip2 -dc -n $CORES $file >/dev/null")
      CASE_END=$((START + 3600)) run_case "one .$kind.bz2, selective, raw CSV" "$WORK/one-$kind" \
        "$floor_one" ratio 1.5 "${sel[@]}" -report=1
      ONE_CASES+=("one .$kind.bz2, selective, raw CSV|one-$kind|$((START + 3600))")
    done
  fi
fi

if [[ ${FEW_CORES:-1} != 0 ]]; then
  echo
  echo "few processors: each case confined to processor 0 (1 core) and to processors 0 and 1 (2 cores);"
  echo "goal: 2 cores no slower than 1 core"
  printf '%-34s %9s %9s %9s %9s  %s\n' case "1 core s" "2 cores s" "ratio" "RSS MiB" met
  printf '%-34s %9s %9s %9s %9s  %s\n' ---- -------- --------- ----- ------- ---
  for c in "${CASES[@]}"; do
    IFS='|' read -r name dir floor kind goal opts <<<"$c"
    # shellcheck disable=SC2086
    PIN="taskset -c 0" QUIET_CASE=1 run_case "$name" "$WORK/$dir" 1 seconds 1 $opts
    one=$LAST_BEST
    # shellcheck disable=SC2086
    PIN="taskset -c 0,1" QUIET_CASE=1 run_case "$name" "$WORK/$dir" 1 seconds 1 $opts
    two=$LAST_BEST
    awk -v n="$name" -v a="$one" -v b="$two" -v m="$LAST_PEAK" 'BEGIN {
      printf "%-34s %9.3f %9.3f %9.2f %9.1f  %s\n", n, a, b, b / a, m / 1024, (b <= a ? "yes" : "NO")
    }'
  done
  for c in "${ONE_CASES[@]}"; do
    IFS='|' read -r name dir end <<<"$c"
    PIN="taskset -c 0" QUIET_CASE=1 CASE_END=$end run_case "$name" "$WORK/$dir" 1 seconds 1 "${sel[@]}" -report=1
    one=$LAST_BEST
    PIN="taskset -c 0,1" QUIET_CASE=1 CASE_END=$end run_case "$name" "$WORK/$dir" 1 seconds 1 "${sel[@]}" -report=1
    two=$LAST_BEST
    awk -v n="$name" -v a="$one" -v b="$two" -v m="$LAST_PEAK" 'BEGIN {
      printf "%-34s %9.3f %9.3f %9.2f %9.1f  %s\n", n, a, b, b / a, m / 1024, (b <= a ? "yes" : "NO")
    }'
  done
fi

if [[ -n ${SCALE:-} ]]; then
  # The same broad cases over ten times the records. "floor" is here the
  # 10-million-record run's time scaled to this many records, so "x floor"
  # is the ratio of the times per record.
  SCALE_RECORDS=${SCALE_RECORDS:-100000000}
  SCALE_HOURS=${SCALE_HOURS:-240}
  stamp="records=$SCALE_RECORDS hours=$SCALE_HOURS seed=$SEED start=$START compress=none"
  if [[ ! -f $WORK/scale/.params || $(cat "$WORK/scale/.params") != "$stamp" ]]; then
    rm -rf "$WORK/scale"
    mkdir -p "$WORK/scale"
    echo "generating $WORK/scale ($stamp) ..."
    "$DATAGEN" --out "$WORK/scale" --hours "$SCALE_HOURS" --records "$SCALE_RECORDS" --start "$START" \
      --seed "$SEED" --compress none >/dev/null
    echo "$stamp" >"$WORK/scale/.params"
  fi
  echo
  echo "scale: $SCALE_RECORDS records in $SCALE_HOURS hourly files ($(du -sh "$WORK/scale" | cut -f1)), one run each;"
  echo "free space for working databases: $(df -h "$TMPDIR_RUN" | awk 'NR == 2 { print $4 }')"
  factor=$(awk -v a="$SCALE_RECORDS" -v b="$RECORDS" 'BEGIN { printf "%.6f", a / b }')
  scaled() { awk -v t="$1" -v f="$factor" 'BEGIN { printf "%.3f", t * f }'; }
  saved_repeat=$REPEAT
  REPEAT=1
  CASE_RECORDS=$SCALE_RECORDS CASE_END=$((START + SCALE_HOURS * 3600)) \
    run_case "scale, broad, per-hour aggregated" "$WORK/scale" "$(scaled "$broad_hourly")" perrec 1.2 \
    "${broad[@]}" -report=2 -aggstep=1
  CASE_RECORDS=$SCALE_RECORDS CASE_END=$((START + SCALE_HOURS * 3600)) \
    run_case "scale, broad, summary" "$WORK/scale" "$(scaled "$broad_summary")" perrec 1.2 \
    "${broad[@]}" -report=3
  REPEAT=$saved_repeat
fi
echo
echo "rows: lines of the output file; RSS goal: at most 256 MiB in every run."
rm -f "$OUTDIR/out.txt" "$WORK/rss.txt"
