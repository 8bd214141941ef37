#!/usr/bin/env bash
# Installs what the Windows cross builds and their Wine tests need on Debian 12
# (root, or sudo): the mingw-w64 compilers with posix threads (32-bit for the
# programs, 64-bit for the test build), 32-bit and 64-bit Wine, the deb-src
# entry through which the build fetches bzip2's sources, and the Russian
# locale that gives Wine its Windows code pages (ANSI 1251, OEM 866); Xvfb,
# xdotool and ImageMagick for the dialog program's runs with a window and its
# screenshot. Also what the 32-bit Linux build and its tests need
# (scripts/test-linux32.sh): g++-multilib, and qemu-user to run 32-bit
# programs where the kernel does not. Safe to run again.
# The tests use 32-bit Wine where the kernel runs 32-bit code and the 64-bit
# build elsewhere (scripts/wine-session.sh probes that at run time).
set -euo pipefail
export DEBIAN_FRONTEND=noninteractive
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

if ! dpkg --print-foreign-architectures | grep -qx i386; then
  $SUDO dpkg --add-architecture i386
  added_i386=1
fi
src=/etc/apt/sources.list.d/debian-src.sources
if [ ! -f "$src" ] && [ -f /etc/apt/sources.list.d/debian.sources ]; then
  sed 's/^Types: deb$/Types: deb-src/' /etc/apt/sources.list.d/debian.sources | $SUDO tee "$src" >/dev/null
fi

# The preloaders (wine64-preloader, wine32-preloader) reserve Wine's fixed
# addresses before anything else is mapped; without them about one start in a
# thousand fails ("failed to map the shared user data").
packages="g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix wine64 wine64-preloader dpkg-dev locales
  wine32:i386 wine32-preloader:i386 xvfb xauth x11-utils xdotool imagemagick fonts-wine g++-multilib qemu-user"
missing=""
for p in $packages; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
if [ -n "$missing" ] || [ -n "${added_i386:-}" ] || ! apt-cache showsrc bzip2 2>/dev/null | grep -q '^Package: bzip2'; then
  $SUDO apt-get update -qq
fi
if [ -n "$missing" ]; then
  $SUDO apt-get install -y -qq --no-install-recommends $missing </dev/null >/dev/null
fi

if ! locale -a | grep -qx 'ru_RU.utf8'; then
  $SUDO localedef -i ru_RU -f UTF-8 ru_RU.UTF-8
fi
