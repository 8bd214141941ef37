# Source this file: a 64-bit Wine prefix for the tests and one persistent Wine
# session around them.
#   wine_session_start   creates the prefix on first use, then starts the session
#   wine_session_stop    ends the session and every Wine process in it
# 64-bit Wine only: /usr/bin/wine and the wine-* helpers pick the 32-bit loader
# whenever it is installed, even on machines whose kernel cannot run it, so the
# loader and the server are named directly.
export WINE=/usr/lib/wine/wine64
export WINESERVER=/usr/lib/wine/wineserver64
export WINELOADER="$WINE"
export WINEPREFIX="${WINEPREFIX:-$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/build-win64/wineprefix}"
export WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
# Wine takes its code pages from LC_CTYPE: ru_RU gives ANSI 1251 and OEM 866.
# Not LANG: that would localise every Linux tool of the script too.
export LC_CTYPE=ru_RU.UTF-8
# Console programs only: no display, so nothing can open a window and wait.
unset DISPLAY

wine_session_start() {
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    mkdir -p "$WINEPREFIX"
    timeout 300 "$WINE" wineboot -i </dev/null >/dev/null 2>&1
  fi
  # One persistent server for all runs. It and Wine's helper services inherit
  # the stdio of whoever starts them, so they get /dev/null: otherwise they
  # hold the pipes of the first test open and its reader never sees the end.
  # A session left over in this prefix may hold such pipes: it goes first.
  wine_session_stop
  "$WINESERVER" -p </dev/null >/dev/null 2>&1
  timeout 120 "$WINE" wineboot </dev/null >/dev/null 2>&1
}

wine_session_stop() {
  "$WINESERVER" -k </dev/null >/dev/null 2>&1 || true
  timeout 60 "$WINESERVER" -w </dev/null >/dev/null 2>&1 || true
}
