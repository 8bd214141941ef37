#!/usr/bin/env bash
# Runs the Windows tests under 64-bit Wine (this machine cannot run 32-bit
# code), in one persistent Wine session with its own prefix:
#   1. the unit tests of build-win64, each .exe run through wine64 by ctest;
#   2. the end-to-end suite of the native build against build-win64's
#      ostrel.exe, which must write its console texts in code page 866;
#   3. the Linux and the Windows program over one generated data directory,
#      every report type and the dump: the files must be byte-identical.
# Usage: scripts/test-windows.sh [native-build-dir]   (default: build)
# Needs scripts/build-windows.sh and the native build (e2e_tests,
# ostrel_datagen) first. JOBS limits parallel tests.
set -euo pipefail
cd "$(dirname "$0")/.."
native="${1:-build}"
jobs="${JOBS:-$(nproc)}"
source scripts/wine-session.sh
wine_session_start
trap wine_session_stop EXIT

step() { echo "== $1"; }

step "unit tests under Wine"
timeout 1800 ctest --test-dir build-win64 --output-on-failure --no-tests=error -j "$jobs" \
  --timeout 300

step "end-to-end tests of ostrel.exe under Wine"
OSTREL_PROGRAM="$PWD/build-win64/console/ostrel.exe" OSTREL_RUNNER="$WINE" OSTREL_CONSOLE_CP=866 \
  OSTREL_FILE_HOLDER="$PWD/build-win64/tests/hold_for_writing.exe" \
  timeout 1800 ctest --test-dir "$native" -L '^e2e_tests$' --output-on-failure --no-tests=error \
  -j "$jobs" --timeout 300

step "same files from the Linux and the Windows program"
work="$(mktemp -d)"
trap 'rm -rf "$work"; wine_session_stop' EXIT
mkdir "$work/data"
"$native/bench/ostrel_datagen" --out "$work/data" --hours 6 --records 300000 --seed 7 \
  --compress 2 --dbs-every 3 >/dev/null
for side in linux windows; do
  mkdir -p "$work/$side/bin" "$work/$side/temp"
  # Classes for the class filter; the working databases in a directory of their own.
  printf 'incoming_classes=1\noutgoing_classes=2\npaid_classes=2-5\ntemp_path=%s\n' \
    "$work/$side/temp" >"$work/$side/bin/ostrel.cnf"
done
cp "$native/console/ostrel" "$work/linux/bin/"
cp build-win64/console/ostrel.exe "$work/windows/bin/"
# Local time east of UTC, so that times shown and dates given are converted.
export TZ=MSK-3
failed=0
linux() { (cd "$work/linux" && timeout 300 ./bin/ostrel -noi -q -path=../data "$@" </dev/null); }
windows() {
  (cd "$work/windows" && timeout 300 "$WINE" ./bin/ostrel.exe -noi -q -path=../data "$@" </dev/null)
}
same_file() {
  local out="$1"
  shift
  linux -out="$out" "$@"
  windows -out="$out" "$@"
  if cmp -s "$work/linux/$out" "$work/windows/$out"; then
    echo "  $out: identical, $(wc -c <"$work/linux/$out") bytes"
  else
    echo "  $out: DIFFERENT ($*)" >&2
    failed=1
  fi
}
same_file raw.csv -a=17 -u=b
same_file raw-period.csv -pr=udp "-bp=11.01.2008 02:30:00" "-ep=11.01.2008 05:00:00" -u=k
same_file paid.csv -pr=tcp -cf=p -dp=443 -u=m
same_file hourly.csv -pr=tcp -rep=2 -bt=1200002400 -et=1200024000 -aggstep=2 -u=k
same_file summary.csv -pr=icmp -rep=3 "-bp=11.01.2008 01:00:00" -u=b
same_file dump.sql -mode=c -pr=udp -cf=i
# Standard output: the same record lines; the Windows console ends them with CR LF.
linux -pr=icmp -stdout >"$work/linux/stdout.txt"
windows -pr=icmp -stdout | tr -d '\r' >"$work/windows/stdout.txt"
if cmp -s "$work/linux/stdout.txt" "$work/windows/stdout.txt"; then
  echo "  -stdout: identical, $(wc -l <"$work/linux/stdout.txt") lines"
else
  echo "  -stdout: DIFFERENT" >&2
  failed=1
fi
for side in linux windows; do
  if [ -n "$(ls -A "$work/$side/temp")" ]; then
    echo "  $side: temporary files left behind" >&2
    failed=1
  fi
done
exit "$failed"
