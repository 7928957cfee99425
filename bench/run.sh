#!/usr/bin/env bash
# Times the command against its peers, side by side in one run, and prints medians and ratios.
# Usage: bench/run.sh [--quick] [--plot]
#   --quick  fewer runs, for a first look
#   --plot   also time every lister over bounds from 10^3 to 2^31 and draw doc/speed.png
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

# time NAME RUNS COMMAND: median seconds over RUNS runs, from hyperfine. A command is run without
# a shell, its output sent to /dev/null, unless it holds a pipe.
time_of() {
  local name=$1 count=$2 command=$3
  local shell=(-N)
  case $command in *'|'*) shell=() ;; esac
  hyperfine "${shell[@]}" --style none --warmup 1 --runs "$count" \
    --export-json "$out/$name.json" "$command" >/dev/null
  python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["results"][0]["median"])' \
    "$out/$name.json"
}

echo "Timing (median of $runs runs each; N = $N, $bytes bytes of output; $cpus processors)..." >&2

reference=$(time_of reference "$runs" "taskset -c 0 primesieve $N -c -t1 -q")
one_core=$(time_of one_core "$runs" "taskset -c 0 $primes $N")
two_cores=$(time_of two_cores "$runs" "taskset -c 0,1 $primes $N")
all_cores=$(time_of all_cores "$runs" "$primes $N")
peer_print=$(time_of peer_print 3 "primesieve $N -p")
baseline=$(time_of baseline 1 "$out/baseline $N")
pipe=$(time_of pipe "$runs" "$primes $N | cat >/dev/null")
raw_pipe=$(time_of raw_pipe "$runs" "$out/raw_write $bytes | cat >/dev/null")
small=$(time_of small 200 "$primes 1000")  # whole processes, as a user starts them
small_c=$(time_of small_c 200 "$out/baseline 1000")
rss_kib=$(/usr/bin/time -f %M "$primes" 4294967295 2>&1 >/dev/null | tail -n 1)

python3 - "$reference" "$one_core" "$two_cores" "$all_cores" "$peer_print" "$baseline" "$pipe" \
  "$raw_pipe" "$small" "$small_c" "$rss_kib" "$cpus" <<'PY'
import sys
(ref, one, two, every, peer, base, pipe, raw, small, small_c) = map(float, sys.argv[1:11])
rss, cpus = int(sys.argv[11]), int(sys.argv[12])
rows = [
    ("N = 2147483520 to /dev/null, one core", one, ref, "primesieve -c -t1", "<= 2.0"),
    ("the same, two cores", two, ref, "primesieve -c -t1", ""),
    (f"the same, every core ({cpus})", every, ref, "primesieve -c -t1", "<= 0.6 on 15 cores"),
    ("peer: primesieve -p to /dev/null, every core", peer, ref, "primesieve -c -t1", ""),
    ("baseline: byte-per-integer sieve + printf", base, ref, "primesieve -c -t1", ""),
    ("N = 2147483520 through a pipe into cat", pipe, raw, "1 MiB writes into cat", "<= 1.15"),
    ("N = 1000, whole process", small, small_c, "plain C sieve process", "<= 1.25"),
]
print("| case | median | against | its median | ratio | target |")
print("| --- | ---: | --- | ---: | ---: | --- |")
for name, t, against, against_name, target in rows:
    print(f"| {name} | {t * 1000:.1f} ms | {against_name} | {against * 1000:.1f} ms | "
          f"{t / against:.2f} | {target} |")
print(f"| peak resident memory, N = 2^32, every core | {rss / 1024:.1f} MiB | | | | <= 24 MiB |")
PY

$plot || exit 0

# Time against the bound, for each lister, on a log scale.
echo "Timing every lister over bounds from 10^3 to $N for the plot..." >&2
: >"$out/speed.dat"
for bound in 1000 10000 100000 1000000 10000000 100000000 1000000000 $N; do
  count=$runs
  [ "$bound" -ge 1000000000 ] && count=3
  row="$bound"
  row+=" $(time_of "p_all_$bound" "$count" "$primes $bound")"
  row+=" $(time_of "p_one_$bound" "$count" "taskset -c 0 $primes $bound")"
  row+=" $(time_of "ps_$bound" "$count" "primesieve $bound -p")"
  row+=" $(time_of "bsd_$bound" "$count" "/usr/games/primes 1 $bound")"
  row+=" $(time_of "base_$bound" 1 "$out/baseline $bound")"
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
plot "$out/speed.dat" using 1:2 with linespoints lw 2 title "primes, every core", \
     "" using 1:3 with linespoints lw 2 title "primes, one core (through taskset)", \
     "" using 1:4 with linespoints title "primesieve -p", \
     "" using 1:5 with linespoints title "bsdgames primes", \
     "" using 1:6 with linespoints title "byte-per-integer sieve + printf"
GP
echo "wrote doc/speed.png" >&2
