# Source this file: chooses the Windows build to test, gives it a Wine
# prefix of its own and runs one persistent Wine session around the tests.
#   wine_choose_build    sets WINDOWS_BUILD (build-win32 or build-win64) and
#                        the Wine loader, server and prefix that run it
#   wine_check_launchers checks, for each Windows build there is, that the
#                        loader its ctest uses is the one chosen here and that
#                        the loader and its server are installed
#   wine_session_start   creates the prefix on first use, then starts the session
#   wine_session_stop    ends the session and every Wine process in it
#   wine_display_start   an X server (Xvfb) for runs that show a window
#   wine_display_stop    ends it again (after wine_session_stop)
# The delivered programs are 32-bit, so they are tested under 32-bit Wine
# wherever this machine can run 32-bit code. Some kernels have 32-bit
# emulation switched off; there, and only there, the same tests run on the
# 64-bit build under 64-bit Wine. A probe decides at run time;
# OSTREL_WINDOWS_BUILD=build-win32 or build-win64 takes its place (to test
# the other build by hand, or to see what the other kind of machine does).
# The loaders and servers are named directly: /usr/bin/wine and the wine-*
# helpers pick the 32-bit loader whenever it is installed, even where the
# kernel cannot start it. The toolchain files (cmake/*-w64-mingw32.cmake)
# name the same loaders.
WINE_SESSION_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
# Wine takes its code pages from LC_CTYPE: ru_RU gives ANSI 1251 and OEM 866.
# Not LANG: that would localise every Linux tool of the script too.
export LC_CTYPE=ru_RU.UTF-8
# Windows are created by Wine's null driver unless a display is started.
unset DISPLAY


# Wine loader and server of a build.
wine_loader_of() { [ "$1" = build-win32 ] && echo /usr/lib/wine/wine || echo /usr/lib/wine/wine64; }
wine_server_of() { [ "$1" = build-win32 ] && echo /usr/lib/wine/wineserver32 || echo /usr/lib/wine/wineserver64; }

wine_use_build() {
  if [ "$1" = build-win32 ]; then
    export WINEARCH=win32
  else
    export WINEARCH=win64
  fi
  WINE="$(wine_loader_of "$1")"
  WINESERVER="$(wine_server_of "$1")"
  export WINE WINESERVER WINDOWS_BUILD="$1" WINELOADER="$WINE"
  export WINEPREFIX="$WINE_SESSION_ROOT/$1/wineprefix"
}

# Creates the prefix of the chosen build and waits until its set-up has
# ended: wineboot returns while the programs it started still write the
# prefix, and a program run (or a session killed) before they end finds a
# half-made prefix. No server is running yet, so -w waits for all of them.
wine_prefix_create() {
  [ -f "$WINEPREFIX/system.reg" ] && [ -f "$WINEPREFIX/ostrel-prefix-ready" ] && return 0
  mkdir -p "$WINEPREFIX"
  timeout 300 "$WINE" wineboot -i </dev/null >/dev/null 2>&1 || return 1
  timeout 300 "$WINESERVER" -w </dev/null >/dev/null 2>&1 || return 1
  [ -f "$WINEPREFIX/system.reg" ] || return 1
  touch "$WINEPREFIX/ostrel-prefix-ready"
}

# True only when 32-bit Wine really starts the 32-bit console program and it
# prints its help text. Its output goes to a file, not a pipe: the Wine
# server started by this first run would hold a pipe open. The prefix is
# made first and whole, so that the tests find it ready.
wine_probe_32bit() {
  local exe="$WINE_SESSION_ROOT/build-win32/console/ostrel.exe"
  [ -x /usr/lib/wine/wine ] && [ -x /usr/lib/wine/wineserver32 ] && [ -f "$exe" ] || return 1
  local out ok=1
  out="$(mktemp)"
  # Every step may fail here (that is what the probe is for); none of them
  # may end the calling script, and the probe's session always ends.
  (
    set +e
    wine_use_build build-win32
    wine_prefix_create && timeout 300 "$WINE" "$exe" -h </dev/null >"$out" 2>/dev/null
    "$WINESERVER" -k </dev/null >/dev/null 2>&1
    timeout 60 "$WINESERVER" -w </dev/null >/dev/null 2>&1
    true
  ) || true
  grep -q -- '-mode' "$out" && grep -q -- '-unit, -u' "$out" && ok=0
  rm -f "$out"
  return "$ok"
}

wine_choose_build() {
  case "${OSTREL_WINDOWS_BUILD:-}" in
    build-win32|build-win64)
      wine_use_build "$OSTREL_WINDOWS_BUILD"
      echo "== Windows tests on $WINDOWS_BUILD under $WINE, as OSTREL_WINDOWS_BUILD asks (no probe)"
      return 0 ;;
    "") ;;
    *) echo "OSTREL_WINDOWS_BUILD must be build-win32 or build-win64" >&2; return 1 ;;
  esac
  if wine_probe_32bit; then
    wine_use_build build-win32
    echo "== Windows tests on build-win32 (32-bit) under 32-bit Wine:" \
         "the delivered programs are tested as delivered"
  else
    wine_use_build build-win64
    echo "== Windows tests on build-win64 (64-bit) under 64-bit Wine:" \
         "32-bit Windows programs do not start on this machine"
  fi
}

# Each Windows build that is configured must run its tests through the
# loader this file chooses for it, and that loader and its server must be
# installed; also the build that this machine does not test, so that the
# other kind of machine does not find a broken path first.
wine_check_launchers() {
  local build cache configured loader server failed=0
  for build in build-win32 build-win64; do
    cache="$WINE_SESSION_ROOT/$build/CMakeCache.txt"
    [ -f "$cache" ] || continue
    configured="$(sed -n 's/^CMAKE_CROSSCOMPILING_EMULATOR:[A-Z]*=//p' "$cache")"
    loader="$(wine_loader_of "$build")"
    server="$(wine_server_of "$build")"
    if [ "$configured" != "$loader" ]; then
      echo "$build: ctest runs its tests through '$configured', the tests' session through $loader" >&2
      failed=1
    elif [ ! -x "$loader" ] || [ ! -x "$server" ]; then
      echo "$build: Wine loader $loader or server $server is not installed" >&2
      failed=1
    else
      echo "== $build: tests run through $loader, server $server: both installed"
    fi
  done
  return "$failed"
}

# Settings of the test prefix: windows through X when there is a display,
# else through the null driver; a virtual desktop, so that windows get
# frames without a window manager; no crash dialog that would wait forever.
wine_prefix_settings() {
  local reg="$WINEPREFIX/drive_c/ostrel-tests.reg"
  cat >"$reg" <<'REG'
REGEDIT4

[HKEY_CURRENT_USER\Software\Wine\Drivers]
"Graphics"="x11,null"

[HKEY_CURRENT_USER\Software\Wine\Explorer]
"Desktop"="Default"

[HKEY_CURRENT_USER\Software\Wine\Explorer\Desktops]
"Default"="1024x768"

[HKEY_CURRENT_USER\Software\Wine\WineDbg]
"ShowCrashDialog"=dword:00000000
REG
  timeout 120 "$WINE" regedit /S 'C:\ostrel-tests.reg' </dev/null >/dev/null 2>&1
  # Wine's own fonts (Tahoma, Marlett) give dialogs their usual metrics.
  cp /usr/share/wine/fonts/*.ttf "$WINEPREFIX/drive_c/windows/Fonts/" 2>/dev/null || true
}

wine_session_start() {
  [ -n "${WINDOWS_BUILD:-}" ] || wine_choose_build
  wine_prefix_create || { echo "Wine prefix $WINEPREFIX could not be made" >&2; return 1; }
  if [ ! -f "$WINEPREFIX/ostrel-settings-1" ]; then
    wine_prefix_settings
    timeout 300 "$WINESERVER" -w </dev/null >/dev/null 2>&1
    touch "$WINEPREFIX/ostrel-settings-1"
  fi
  # One persistent server for all runs. It and Wine's helper services inherit
  # the stdio of whoever starts them, so they get /dev/null: otherwise they
  # hold the pipes of the first test open and its reader never sees the end.
  # A session left over in this prefix may hold such pipes, and the display
  # driver is chosen once per session: it goes first.
  wine_session_stop
  "$WINESERVER" -p </dev/null >/dev/null 2>&1
  timeout 120 "$WINE" wineboot </dev/null >/dev/null 2>&1
}

wine_session_stop() {
  "$WINESERVER" -k </dev/null >/dev/null 2>&1 || true
  timeout 60 "$WINESERVER" -w </dev/null >/dev/null 2>&1 || true
}

wine_display_start() {
  # Xvfb picks a free display number itself and writes it to descriptor 3.
  local number
  number="$(mktemp)"
  Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$number" </dev/null >/dev/null 2>&1 &
  XVFB_PID=$!
  for _ in $(seq 100); do
    if [ -s "$number" ]; then
      export DISPLAY=":$(head -n 1 "$number")"
      rm -f "$number"
      xdpyinfo >/dev/null 2>&1 && return 0
      break
    fi
    sleep 0.1
  done
  rm -f "$number"
  echo "Xvfb did not start" >&2
  return 1
}

wine_display_stop() {
  if [ -n "${XVFB_PID:-}" ]; then
    kill "$XVFB_PID" 2>/dev/null || true
    wait "$XVFB_PID" 2>/dev/null || true
    unset XVFB_PID
  fi
  unset DISPLAY
}
