#!/usr/bin/env bash
# Times the command against its peers, side by side in one run, and prints medians and ratios.
# Usage: bench/run.sh [--quick] [--plot]
#   --quick  fewer runs, for a first look
#   --plot   also time every lister over bounds from 10^3 to 10^11 and draw doc/speed.png
# Absolute times vary from machine to machine and minute to minute; the ratios are what counts.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
out=$root/bench/out
mkdir -p "$out"

runs=10
plot=false
for option in "$@"; do
  case $option in
    --quick) runs=3 ;;
    --plot) plot=true ;;
    *) echo "usage: bench/run.sh [--quick] [--plot]" >&2; exit 2 ;;
  esac
done

need=()
command -v hyperfine >/dev/null || need+=(hyperfine)
command -v primesieve >/dev/null || need+=(primesieve)
command -v taskset >/dev/null || need+=(util-linux)
[ -x /usr/bin/time ] || need+=(time)
command -v python3 >/dev/null || need+=(python3)
command -v cc >/dev/null || need+=(gcc)
if $plot; then
  command -v gnuplot >/dev/null || need+=(gnuplot-nox)
  [ -x /usr/games/primes ] || need+=(bsdgames)
fi
if [ ${#need[@]} -gt 0 ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "bench/run.sh needs: ${need[*]} (apt-get install them, or run as root)" >&2
    exit 1
  fi
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${need[@]}" >/dev/null
fi

cmake -S . -B "$out/build" -DCMAKE_BUILD_TYPE=Release -DPRIMES_TESTS=OFF >/dev/null
cmake --build "$out/build" -j >/dev/null
cc -O2 -o "$out/baseline" bench/baseline.c -lm
cc -O2 -o "$out/raw_write" bench/raw_write.c
primes=$out/build/primes

N=2147483520
cpus=$(nproc)
bytes=$("$primes" $N | wc -c)

# time_of NAME RUNS COMMAND...: the median seconds of each COMMAND over RUNS runs, side by side in
# one hyperfine run, one line each. Commands run without a shell, their output sent to
# /dev/null, unless one holds a pipe.
time_of() {
  local name=$1 count=$2
  shift 2
  local shell=(-N)
  case "$*" in *'|'*) shell=() ;; esac
  hyperfine "${shell[@]}" --style none --warmup 1 --runs "$count" \
    --export-json "$out/$name.json" "$@" >/dev/null
  python3 -c 'import json, sys
for r in json.load(open(sys.argv[1]))["results"]: print(r["median"])' "$out/$name.json"
}

# rss_of COMMAND: the peak resident KiB of a shell command line, from /usr/bin/time.
rss_of() { /usr/bin/time -f %M sh -c "$1" 2>&1 >/dev/null | tail -n 1; }

echo "Timing (median of $runs runs each; $cpus processors)..." >&2

# The matrix: ours listing against primesieve counting, both pinned to the same C cores.
: >"$out/matrix.dat"
for n in 2147483520 10000000000 100000000000; do
  for c in 1 2 4 "$cpus"; do
    if [ "$n" -eq 100000000000 ] && [ "$c" -lt 4 ]; then continue; fi
    count=$runs
    if [ "$n" -eq 100000000000 ] && [ "$runs" -gt 5 ]; then count=5; fi
    pin="taskset -c 0-$((c - 1))"
    echo "$n $c $(time_of "m_${n}_$c" "$count" "$pin primesieve $n -c -q -t$c" "$pin $primes $n" |
      tr '\n' ' ')" >>"$out/matrix.dat"
  done
done

pipes=$(time_of pipe "$runs" "$primes $N | cat >/dev/null" "$out/raw_write $bytes | cat >/dev/null" |
  tr '\n' ' ')
# A slow reader, where the reader's own work is what takes the time: ours should add nothing.
bytes_9=$("$primes" 1000000000 | wc -c)
slows=$(time_of slow "$runs" "$primes 1000000000 | tr '\t' '\n' | tail -c 20 >/dev/null" \
  "$out/raw_write $bytes_9 | tr '\t' '\n' | tail -c 20 >/dev/null" | tr '\n' ' ')
smalls=$(time_of small 200 "$primes 1000" "$out/baseline 1000" | tr '\n' ' ')

rss_32=$(rss_of "$primes 4294967295")
rss_10=$(rss_of "$primes 1e10")
rss_11=$(rss_of "$primes 1e11")
rss_11_pipe=$(rss_of "$primes 1e11 | cat >/dev/null")
rss_11_one=$(rss_of "taskset -c 0 $primes 1e11")
rss_head=$(rss_of "$primes 1.8e19 | head -c 1000")

# shellcheck disable=SC2086
python3 "$root/bench/report.py" "$out/matrix.dat" $pipes $slows $smalls "$rss_32" "$rss_10" \
  "$rss_11" "$rss_11_pipe" "$rss_11_one" "$rss_head" "$cpus"

$plot || exit 0

# Time against the bound, for each lister, on a log scale. The peers print far more slowly, so
# they stop earlier: primesieve -p at 2^31, bsdgames primes and the byte-per-integer baseline
# (which needs a byte of memory per integer) at 10^9; one core stops at 10^10.
echo "Timing every lister over bounds from 10^3 to 10^11 for the plot..." >&2
: >"$out/speed.dat"
for bound in 1000 10000 100000 1000000 10000000 100000000 1000000000 $N 10000000000 \
  100000000000; do
  count=$runs
  if [ "$bound" -ge 1000000000 ]; then count=3; fi
  row="$bound $(time_of "p_all_$bound" "$count" "$primes $bound")"
  if [ "$bound" -le 10000000000 ]; then
    row+=" $(time_of "p_one_$bound" "$count" "taskset -c 0 $primes $bound")"
  else
    row+=" NaN"
  fi
  if [ "$bound" -le $N ]; then
    row+=" $(time_of "ps_$bound" "$count" "primesieve $bound -p")"
  else
    row+=" NaN"
  fi
  if [ "$bound" -le 1000000000 ]; then
    row+=" $(time_of "bsd_$bound" "$count" "/usr/games/primes 1 $bound")"
    row+=" $(time_of "base_$bound" 1 "$out/baseline $bound")"
  else
    row+=" NaN NaN"
  fi
  row+=" $(time_of "psc_$bound" "$count" "primesieve $bound -c -q")"
  echo "$row" >>"$out/speed.dat"
done
mkdir -p doc
gnuplot <<GP
set terminal pngcairo size 900,560 font "sans,11"
set output "doc/speed.png"
set title "Listing every prime up to N to /dev/null ($cpus processors, median of runs)"
set logscale xy
set xlabel "N"
set ylabel "seconds"
set format x "10^{%L}"
set key top left
set grid
set datafile missing "NaN"
plot "$out/speed.dat" using 1:2 with linespoints lw 2 title "primes, every core", \
     "" using 1:3 with linespoints lw 2 title "primes, one core (through taskset)", \
     "" using 1:7 with linespoints dt 2 title "primesieve -c, counting only, every core", \
     "" using 1:4 with linespoints title "primesieve -p", \
     "" using 1:5 with linespoints title "bsdgames primes", \
     "" using 1:6 with linespoints title "byte-per-integer sieve + printf"
GP
echo "wrote doc/speed.png" >&2
