#!/usr/bin/env bash
# Takes the README's picture of the dialog program (docs/ostrelw.png): the
# dialog under Xvfb and Wine, with a few filter fields given on the command
# line. Needs scripts/install-wintools.sh and scripts/build-windows.sh.
# Usage: scripts/gui-screenshot.sh [output.png]
set -euo pipefail
cd "$(dirname "$0")/.."
out="${1:-docs/ostrelw.png}"
source scripts/wine-session.sh
wine_choose_build
trap 'wine_session_stop; wine_display_stop' EXIT
wine_display_start
wine_session_start
shot="$(mktemp -d)"
(cd "$shot" && exec timeout 120 "$WINE" "$OLDPWD/$WINDOWS_BUILD/gui/ostrelw.exe" -a=1001 -pr=tcp \
  "-bp=01.03.2008 00:00:00" "-ep=01.04.2008 00:00:00" </dev/null >/dev/null 2>&1) &
program=$!
# The dialog is drawn inside Wine's virtual desktop; wait until it shows.
sleep 1
for _ in $(seq 100); do
  if import -window root -crop 1024x768+0+0 "$shot/screen.png" 2>/dev/null &&
     [ "$(convert "$shot/screen.png" -format '%k' info:)" -gt 8 ]; then
    break
  fi
  sleep 0.2
done
sleep 2
import -window root "$shot/screen.png"
# The dialog without the empty desktop around it.
mkdir -p "$(dirname "$out")"
convert "$shot/screen.png" -trim +repage "$out"
kill "$program" 2>/dev/null || true
rm -rf "$shot"
echo "Screenshot: $out"
