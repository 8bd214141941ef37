# Source this file: chooses the Windows build to test, gives it a Wine
# prefix of its own and runs one persistent Wine session around the tests.
#   wine_choose_build    sets WINDOWS_BUILD (build-win32 or build-win64) and
#                        the Wine loader, server and prefix that run it
#   wine_session_start   creates the prefix on first use, then starts the session
#   wine_session_stop    ends the session and every Wine process in it
#   wine_display_start   an X server (Xvfb) for runs that show a window
#   wine_display_stop    ends it again (after wine_session_stop)
# The delivered programs are 32-bit, so they are tested under 32-bit Wine
# wherever this machine can run 32-bit code. Some kernels have 32-bit
# emulation switched off; there, and only there, the same tests run on the
# 64-bit build under 64-bit Wine. A probe decides at run time.
# The loaders and servers are named directly: /usr/bin/wine and the wine-*
# helpers pick the 32-bit loader whenever it is installed, even where the
# kernel cannot start it.
WINE_SESSION_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
# Wine takes its code pages from LC_CTYPE: ru_RU gives ANSI 1251 and OEM 866.
# Not LANG: that would localise every Linux tool of the script too.
export LC_CTYPE=ru_RU.UTF-8
# Windows are created by Wine's null driver unless a display is started.
unset DISPLAY

wine_use_build() {
  if [ "$1" = build-win32 ]; then
    export WINE=/usr/lib/wine/wine WINESERVER=/usr/lib/wine/wineserver32 WINEARCH=win32
  else
    export WINE=/usr/lib/wine/wine64 WINESERVER=/usr/lib/wine/wineserver64 WINEARCH=win64
  fi
  export WINDOWS_BUILD="$1" WINELOADER="$WINE" WINEPREFIX="$WINE_SESSION_ROOT/$1/wineprefix"
}

# True only when 32-bit Wine really starts the 32-bit console program and it
# prints its help text. Its output goes to a file, not a pipe: the Wine
# server started by this first run would hold a pipe open.
wine_probe_32bit() {
  local exe="$WINE_SESSION_ROOT/build-win32/console/ostrel.exe"
  [ -x /usr/lib/wine/wine ] && [ -x /usr/lib/wine/wineserver32 ] && [ -f "$exe" ] || return 1
  local out ok=1
  out="$(mktemp)"
  # Every step may fail here (that is what the probe is for); none of them
  # may end the calling script, and the probe's session always goes.
  (
    set +e
    wine_use_build build-win32
    mkdir -p "$WINEPREFIX"
    timeout 300 "$WINE" "$exe" -h </dev/null >"$out" 2>/dev/null
    "$WINESERVER" -k </dev/null >/dev/null 2>&1
    timeout 60 "$WINESERVER" -w </dev/null >/dev/null 2>&1
    true
  ) || true
  grep -q -- '-mode' "$out" && grep -q -- '-unit, -u' "$out" && ok=0
  rm -f "$out"
  return "$ok"
}

wine_choose_build() {
  if wine_probe_32bit; then
    wine_use_build build-win32
    echo "== Windows tests on build-win32 (32-bit) under 32-bit Wine"
  else
    wine_use_build build-win64
    echo "== Windows tests on build-win64 (64-bit) under 64-bit Wine:" \
         "32-bit Windows programs do not start on this machine"
  fi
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
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    mkdir -p "$WINEPREFIX"
    timeout 300 "$WINE" wineboot -i </dev/null >/dev/null 2>&1
  fi
  if [ ! -f "$WINEPREFIX/ostrel-settings-1" ]; then
    wine_prefix_settings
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
