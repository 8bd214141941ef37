#!/usr/bin/env bash
# Builds this tree for 32-bit Linux (g++ -m32, cmake/i686-linux-gnu.cmake,
# libbz2 from bzip2's sources as in the Windows build) and runs that 32-bit
# code: natively where this machine runs 32-bit programs, else under
# qemu-i386 (user-mode emulation); the 32-bit Windows programs share this
# code, and where 32-bit Wine cannot start this is what runs it. The log
# says how it ran:
#   1. the unit tests of the 32-bit build, the store's tests that move its
#      switch to 8-byte offsets down to a few MiB included (ctest starts
#      them through the emulator the toolchain chose);
#   2. the end-to-end suite of the native build against the 32-bit ostrel,
#      started through the same emulator (under which the tests of the
#      signal handlers are skipped: see tests/e2e/e2e_support.h);
#   3. the 64-bit and the 32-bit program over one generated data directory:
#      every report type, the dump and standard output must be byte-identical.
# Usage: scripts/test-linux32.sh [native-build-dir] [32-bit-build-dir]
#        (defaults: build, build-linux32)
# Needs scripts/install-wintools.sh (g++-multilib, qemu-user, the deb-src
# entry for bzip2's sources) and the native build (e2e_tests,
# ostrel_datagen) first. JOBS limits parallel jobs.
set -euo pipefail
cd "$(dirname "$0")/.."
native="${1:-build}"
build="${2:-build-linux32}"
jobs="${JOBS:-$(nproc)}"
source scripts/same-reports.sh

step() { echo "== $1"; }

bash scripts/fetch-bzip2.sh
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/i686-linux-gnu.cmake" -DBZIP2_SRC_DIR="$PWD/deps/bzip2-src" >/dev/null
cmake --build "$build" -j "$jobs"

program="$build/console/ostrel"
readelf -h "$program" | grep -q 'Class:[[:space:]]*ELF32' &&
  readelf -h "$program" | grep -q 'Machine:[[:space:]]*Intel 80386' ||
  { echo "$program: not a 32-bit x86 Linux program" >&2; exit 1; }
# The toolchain's probe chose the emulator (empty: the kernel runs 32-bit programs).
emulator="$(sed -n 's/^CMAKE_CROSSCOMPILING_EMULATOR:[A-Z]*=//p' "$build/CMakeCache.txt")"
if [ -n "$emulator" ]; then
  how="under $emulator (user-mode emulation): this kernel does not run 32-bit programs"
elif grep -qsx enabled /proc/sys/fs/binfmt_misc/qemu-i386; then
  how="under qemu-i386, which this kernel starts for 32-bit programs (binfmt_misc)"
else
  how="natively"
fi
# It must really start: the help text, from the 32-bit program.
$emulator "$program" -h </dev/null | grep -q -- '-unit, -u' ||
  { echo "$program does not start $how" >&2; exit 1; }
echo "== 32-bit Linux tests on $build (i386) $how"

step "unit tests of the 32-bit build"
# A test that the emulator cannot carry out asks for it by this name.
OSTREL_TEST_EMULATOR="$emulator" timeout 1800 ctest --test-dir "$build" --output-on-failure --no-tests=error -j "$jobs" --timeout 600

step "end-to-end tests of the 32-bit ostrel"
OSTREL_PROGRAM="$PWD/$program" OSTREL_RUNNER="$emulator" \
  timeout 1800 ctest --test-dir "$native" -L '^e2e_tests$' --output-on-failure --no-tests=error \
  -j "$jobs" --timeout 600

step "same files from the 64-bit and the 32-bit program"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
reports_data "$work" "$native"
reports_side "$work" linux64
reports_side "$work" linux32
cp "$native/console/ostrel" "$work/linux64/bin/"
cp "$program" "$work/linux32/bin/"
failed=0
linux64() { (cd "$work/linux64" && timeout 300 ./bin/ostrel -noi -q -path=../data "$@" </dev/null); }
linux32() {
  (cd "$work/linux32" && timeout 600 $emulator ./bin/ostrel -noi -q -path=../data "$@" </dev/null)
}
same_file() {
  local out="$1"
  shift
  linux64 -out="$out" "$@"
  linux32 -out="$out" "$@"
  if cmp -s "$work/linux64/$out" "$work/linux32/$out"; then
    echo "  $out: identical, $(wc -c <"$work/linux64/$out") bytes"
  else
    echo "  $out: DIFFERENT ($*)" >&2
    failed=1
  fi
}
reports_cases same_file
linux64 -pr=icmp -stdout >"$work/linux64/stdout.txt"
linux32 -pr=icmp -stdout >"$work/linux32/stdout.txt"
if cmp -s "$work/linux64/stdout.txt" "$work/linux32/stdout.txt"; then
  echo "  -stdout: identical, $(wc -l <"$work/linux64/stdout.txt") lines"
else
  echo "  -stdout: DIFFERENT" >&2
  failed=1
fi
for side in linux64 linux32; do
  if [ -n "$(ls -A "$work/$side/temp")" ]; then
    echo "  $side: temporary files left behind" >&2
    failed=1
  fi
done
exit "$failed"
