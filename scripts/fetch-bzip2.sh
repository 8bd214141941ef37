#!/usr/bin/env bash
# Fetches bzip2's Debian source package once into deps/bzip2-src, for the
# builds that compile libbz2 themselves (Windows, 32-bit Linux; passed to
# CMake as BZIP2_SRC_DIR). Needs the deb-src entry that
# scripts/install-wintools.sh adds.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ ! -f deps/bzip2-src/bzlib.c ]; then
  rm -rf deps/bzip2-src deps/fetch && mkdir -p deps/fetch
  (cd deps/fetch && apt-get source -qq bzip2 >/dev/null 2>&1) ||
    { echo "apt-get source bzip2 failed: run scripts/install-wintools.sh first" >&2; exit 1; }
  mv "$(find deps/fetch -maxdepth 1 -type d -name 'bzip2-*' | head -n 1)" deps/bzip2-src
  rm -rf deps/fetch
fi
