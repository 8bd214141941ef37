#!/usr/bin/env bash
# Sets up, builds, generates a small sample data directory (six hours of
# traffic: raw files, some compressed, one database file) and runs one
# aggregated report on it. Prints where the report is.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/bootstrap.sh
build=build
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target ostrel ostrel_datagen
rm -rf sample
mkdir -p sample/data sample/tmp
"$build/bench/ostrel_datagen" --out sample/data --hours 6 --records 60000 --compress 3 --dbs-every 4
# Account 1, per-hour traffic in megabytes over the six hours.
TEMP="$PWD/sample/tmp" TZ=UTC "$build/console/ostrel" -noi -path=sample/data -a=1 \
  -bt=1200002400 -et=1200024000 -report=2 -aggstep=1 -unit=m -out=sample/report.csv
echo "Report: $PWD/sample/report.csv (semicolon-separated, code page 1251)"
