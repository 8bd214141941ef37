#!/usr/bin/env bash
# Installs what the Windows cross builds and their Wine tests need on Debian 12
# (root, or sudo): the mingw-w64 compilers with posix threads (32-bit for the
# programs, 64-bit for the test build), 64-bit Wine, the deb-src entry through
# which the build fetches bzip2's sources, and the Russian locale that gives
# Wine its Windows code pages (ANSI 1251, OEM 866). Safe to run again.
# No 32-bit Wine: these machines cannot run 32-bit code at all (the kernel has
# its 32-bit emulation switched off), so the tests run on the 64-bit build.
set -euo pipefail
export DEBIAN_FRONTEND=noninteractive
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

src=/etc/apt/sources.list.d/debian-src.sources
if [ ! -f "$src" ] && [ -f /etc/apt/sources.list.d/debian.sources ]; then
  sed 's/^Types: deb$/Types: deb-src/' /etc/apt/sources.list.d/debian.sources | $SUDO tee "$src" >/dev/null
fi

# wine64-preloader reserves Wine's fixed addresses before anything else is
# mapped; without it about one start in a thousand fails ("failed to map the
# shared user data").
packages="g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix wine64 wine64-preloader dpkg-dev locales"
missing=""
for p in $packages; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
if [ -n "$missing" ] || ! apt-cache showsrc bzip2 2>/dev/null | grep -q '^Package: bzip2'; then
  $SUDO apt-get update -qq
fi
if [ -n "$missing" ]; then
  $SUDO apt-get install -y -qq --no-install-recommends $missing </dev/null >/dev/null
fi

if ! locale -a | grep -qx 'ru_RU.utf8'; then
  $SUDO localedef -i ru_RU -f UTF-8 ru_RU.UTF-8
fi
