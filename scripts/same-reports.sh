# Source this file: what the byte-for-byte comparisons of two programs over
# one generated data directory share (scripts/test-windows.sh: the Linux and
# the Windows program; scripts/test-linux32.sh: the 64-bit and the 32-bit
# Linux program).
#   reports_data WORK NATIVE   generates WORK/data with NATIVE's ostrel_datagen
#                              and sets the local time of the runs (TZ)
#   reports_side WORK SIDE     makes WORK/SIDE/bin (its ostrel.cnf written)
#                              and WORK/SIDE/temp (its working databases)
#   reports_cases FUNCTION     calls FUNCTION OUTPUT-FILE OPTIONS... once per
#                              case: every report type and the dump
# Each side runs its program from WORK/SIDE as ./bin/<program> with
# -noi -q -path=../data and the case's options.

reports_data() {
  # Local time east of UTC, so that times shown and dates given are converted.
  export TZ=MSK-3
  mkdir "$1/data"
  "$2/bench/ostrel_datagen" --out "$1/data" --hours 6 --records 300000 --seed 7 \
    --compress 2 --dbs-every 3 >/dev/null
}

reports_side() {
  mkdir -p "$1/$2/bin" "$1/$2/temp"
  # Classes for the class filter; the working databases in a directory of their own.
  printf 'incoming_classes=1\noutgoing_classes=2\npaid_classes=2-5\ntemp_path=%s\n' \
    "$1/$2/temp" >"$1/$2/bin/ostrel.cnf"
}

reports_cases() {
  "$1" raw.csv -a=17 -u=b
  "$1" raw-period.csv -pr=udp "-bp=11.01.2008 02:30:00" "-ep=11.01.2008 05:00:00" -u=k
  "$1" paid.csv -pr=tcp -cf=p -dp=443 -u=m
  "$1" hourly.csv -pr=tcp -rep=2 -bt=1200002400 -et=1200024000 -aggstep=2 -u=k
  "$1" summary.csv -pr=icmp -rep=3 "-bp=11.01.2008 01:00:00" -u=b
  "$1" dump.sql -mode=c -pr=udp -cf=i
}
