#!/usr/bin/env bash
# Runs the Windows tests under Wine, in one persistent Wine session with its
# own prefix, on the 32-bit build (build-win32) under 32-bit Wine where this
# machine runs 32-bit code, else on the 64-bit build (build-win64) under
# 64-bit Wine; the log says which (scripts/wine-session.sh). First, for both
# builds, that the Wine loader each one's ctest uses is installed; then:
#   1. the unit tests of that build, each .exe run through Wine by ctest,
#      the dialog program's tests included (Wine's null display driver);
#   2. the end-to-end suite of the native build against its ostrel.exe,
#      which must write its console texts in code page 866;
#   3. the Linux and the Windows programs over one generated data directory,
#      every report type and the dump: the files of ostrel.exe and of the
#      unattended ostrelw.exe must be byte-identical to the Linux program's;
#   4. the dialog program's unattended runs: its log file, its exit code,
#      and a run with its window shown under Xvfb.
# Usage: scripts/test-windows.sh [native-build-dir]   (default: build)
# Needs scripts/build-windows.sh and the native build (e2e_tests,
# ostrel_datagen) first. JOBS limits parallel tests.
set -euo pipefail
cd "$(dirname "$0")/.."
native="${1:-build}"
jobs="${JOBS:-$(nproc)}"
source scripts/wine-session.sh
source scripts/same-reports.sh
wine_choose_build
wine_check_launchers
wine_session_start
trap wine_session_stop EXIT

step() { echo "== $1"; }

step "unit tests under Wine"
timeout 1800 ctest --test-dir "$WINDOWS_BUILD" --output-on-failure --no-tests=error -j "$jobs" \
  --timeout 300

step "end-to-end tests of ostrel.exe under Wine"
OSTREL_PROGRAM="$PWD/$WINDOWS_BUILD/console/ostrel.exe" OSTREL_RUNNER="$WINE" OSTREL_CONSOLE_CP=866 \
  OSTREL_FILE_HOLDER="$PWD/$WINDOWS_BUILD/tests/hold_for_writing.exe" \
  timeout 1800 ctest --test-dir "$native" -L '^e2e_tests$' --output-on-failure --no-tests=error \
  -j "$jobs" --timeout 300

step "same files from the Linux and the Windows program"
work="$(mktemp -d)"
trap 'rm -rf "$work"; wine_session_stop; wine_display_stop' EXIT
reports_data "$work" "$native"
reports_side "$work" linux
reports_side "$work" windows
cp "$native/console/ostrel" "$work/linux/bin/"
cp "$WINDOWS_BUILD/console/ostrel.exe" "$WINDOWS_BUILD/gui/ostrelw.exe" "$work/windows/bin/"
failed=0
linux() { (cd "$work/linux" && timeout 300 ./bin/ostrel -noi -q -path=../data "$@" </dev/null); }
windows() {
  (cd "$work/windows" && timeout 300 "$WINE" ./bin/ostrel.exe -noi -q -path=../data "$@" </dev/null)
}
# The dialog program, unattended and hidden; it must end by itself with 0.
dialog() {
  local code=0
  (cd "$work/windows" && timeout 300 "$WINE" ./bin/ostrelw.exe -noi -q -path=../data "$@" \
    </dev/null >/dev/null 2>&1) || code=$?
  if [ "$code" != 0 ]; then
    echo "  ostrelw.exe $*: exit code $code" >&2
    failed=1
  fi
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
  rm -f "$work/windows/$out"
  dialog -out="$out" "$@"
  if cmp -s "$work/linux/$out" "$work/windows/$out" && [ ! -s "$work/windows/ostrel.log" ]; then
    echo "  $out from ostrelw.exe: identical"
  else
    echo "  $out from ostrelw.exe: DIFFERENT or logged an error ($*)" >&2
    failed=1
  fi
}
reports_cases same_file
# Standard output: the same record lines; the Windows console ends them with CR LF.
linux -pr=icmp -stdout >"$work/linux/stdout.txt"
windows -pr=icmp -stdout | tr -d '\r' >"$work/windows/stdout.txt"
if cmp -s "$work/linux/stdout.txt" "$work/windows/stdout.txt"; then
  echo "  -stdout: identical, $(wc -l <"$work/linux/stdout.txt") lines"
else
  echo "  -stdout: DIFFERENT" >&2
  failed=1
fi
step "unattended runs of the dialog program"
# The log file holds the refusal texts as the string table gives them, in
# code page 1251, without a line end; a line feed inside a text is written
# as CR LF, since the log is a text file.
expect_log() {
  local expected="$1"
  shift
  rm -f "$work/windows/ostrel.log"
  dialog "$@"
  if [ "$(iconv -f cp1251 -t utf-8 "$work/windows/ostrel.log" 2>/dev/null)" = "$(printf '%b' "$expected")" ] &&
     [ "$(tail -c 1 "$work/windows/ostrel.log" | od -An -tx1)" != " 0a" ]; then
    echo "  log: $(printf '%b' "$expected" | head -n 1)"
  else
    echo "  log of ostrelw.exe $*: unexpected: $(iconv -f cp1251 -t utf-8 "$work/windows/ostrel.log" 2>&1)" >&2
    failed=1
  fi
}
expect_log 'Недостаточно данных для фильтрации'
expect_log 'Агрегация невозможна\r\nНужно задать обе границы периода' -a=17 -rep=2 -bt=1200002400
expect_log 'Суммирование невозможно\r\nНужно задать начало периода' -a=17 -rep=3 -et=1200024000
expect_log 'Агрегация невозможна, неверный шаг агрегации' -a=17 -rep=2 -bt=1200002400 \
  -et=1200024000 -aggstep=0
expect_log 'Не могу открыть файл с выходными данными' -a=17 -out=no-such-dir/out.csv
# A log file that cannot be created drops the messages; the run goes on.
mkdir -p "$work/windows/nolog/ostrel.log"
if (cd "$work/windows/nolog" && timeout 300 "$WINE" ../bin/ostrelw.exe -noi -q -path=../../data \
      -a=17 -u=b -out=raw.csv </dev/null >/dev/null 2>&1) &&
   cmp -s "$work/linux/raw.csv" "$work/windows/nolog/raw.csv"; then
  echo "  no log file possible: same report, ended by itself"
else
  echo "  no log file possible: run failed or DIFFERENT report" >&2
  failed=1
fi
# A refusal there is dropped too: no message box waits, the program ends.
if ! (cd "$work/windows/nolog" && timeout 120 "$WINE" ../bin/ostrelw.exe -noi -q \
        </dev/null >/dev/null 2>&1); then
  echo "  no log file possible: a refused run did not end by itself" >&2
  failed=1
fi

# The window shown (-noi without -q): under Wine's null driver, and under
# Xvfb, where a refused run's message box is closed with a key press.
rm -f "$work/windows/shown.csv"
(cd "$work/windows" && timeout 300 "$WINE" ./bin/ostrelw.exe -noi -path=../data -a=17 -u=b \
  -out=shown.csv </dev/null >/dev/null 2>&1) || { echo "  shown window run failed" >&2; failed=1; }
if cmp -s "$work/linux/raw.csv" "$work/windows/shown.csv"; then
  echo "  -noi with a window (null driver): same report, ended by itself"
else
  echo "  -noi with a window (null driver): DIFFERENT report" >&2
  failed=1
fi
wine_session_stop
wine_display_start
wine_session_start
(cd "$work/windows" && exec timeout 120 "$WINE" ./bin/ostrelw.exe -noi -path=../data \
  </dev/null >/dev/null 2>&1) &
shown=$!
box="$(timeout 60 xdotool search --sync --name '^Ошибка$' 2>/dev/null | head -n 1 || true)"
if [ -n "$box" ]; then
  xdotool windowfocus --sync "$box" key Return 2>/dev/null || true
fi
code=0
wait "$shown" || code=$?
if [ -n "$box" ] && [ "$code" = 0 ]; then
  echo "  -noi with a window (Xvfb): refusal shown in a message box, program ended with 0"
else
  echo "  -noi with a window (Xvfb): message box ${box:-not found}, exit code $code" >&2
  failed=1
fi
wine_session_stop
wine_display_stop

for side in linux windows; do
  if [ -n "$(ls -A "$work/$side/temp")" ]; then
    echo "  $side: temporary files left behind" >&2
    failed=1
  fi
done
if [ "$failed" = 0 ]; then
  if [ "$WINDOWS_BUILD" = build-win32 ]; then
    echo "== the delivered 32-bit programs (build-win32) passed their tests under 32-bit Wine ($WINE)"
  else
    echo "== $WINDOWS_BUILD passed its tests under $WINE; the delivered 32-bit programs" \
         "(build-win32) were built and checked, not run: this machine runs no 32-bit code"
  fi
fi
exit "$failed"
