#!/usr/bin/env bash
# Cross-builds the Windows programs and tests (mingw-w64, static) from this tree:
#   build-win32/  32-bit: the programs that are delivered (console/ostrel.exe,
#                 gui/ostrelw.exe)
#   build-win64/  64-bit: the same sources, for running the tests under 64-bit
#                 Wine where 32-bit code cannot run (scripts/test-windows.sh)
# libbz2 is compiled from Debian's source package, fetched once into deps/.
# Then checks that the delivered programs are 32-bit and import only system
# DLLs. Run scripts/install-wintools.sh first. JOBS limits parallel jobs.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs="${JOBS:-$(nproc)}"

bash scripts/fetch-bzip2.sh

for arch in win32:i686 win64:x86_64; do
  dir="build-${arch%%:*}"
  toolchain="$PWD/cmake/${arch##*:}-w64-mingw32.cmake"
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DBZIP2_SRC_DIR="$PWD/deps/bzip2-src" >/dev/null
  cmake --build "$dir" -j "$jobs"
done

# A static build needs nothing beyond the system's DLLs; a missing DLL would
# only show on the operator's machine (under Wine, silently: exit code 53).
# The console program needs the kernel and the C runtime; the dialog program
# also the window, control, dialog, shell and COM libraries.
console_dlls="KERNEL32.dll msvcrt.dll"
gui_dlls="$console_dlls USER32.dll COMCTL32.dll COMDLG32.dll SHELL32.dll SHLWAPI.dll ole32.dll"
check_program() {
  local exe="$1" allowed="$2"
  [ -f "$exe" ] || { echo "$exe was not built" >&2; exit 1; }
  i686-w64-mingw32-objdump -f "$exe" | grep -q 'file format pei-i386' ||
    { echo "$exe: not a 32-bit Windows program" >&2; exit 1; }
  for dll in $(i686-w64-mingw32-objdump -p "$exe" | sed -n 's/^[[:space:]]*DLL Name: //p'); do
    case " ${allowed,,} " in
      *" ${dll,,} "*) ;;
      *) echo "$exe imports $dll, which is not a system DLL of the allowed set" >&2; exit 1 ;;
    esac
  done
  echo "Windows program: $exe (imports within: $allowed)"
}
check_program build-win32/console/ostrel.exe "$console_dlls"
check_program build-win32/gui/ostrelw.exe "$gui_dlls"
