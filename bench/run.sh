#!/usr/bin/env bash
# Times the command against its peers, side by side in one run, and prints medians and ratios.
# Usage: bench/run.sh [--quick]   (--quick: fewer runs, for a first look)
# Absolute times vary from machine to machine and minute to minute; the ratios are what counts.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
out=$root/bench/out
mkdir -p "$out"

runs=10
[ "${1:-}" = --quick ] && runs=3

need=()
command -v hyperfine >/dev/null || need+=(hyperfine)
command -v primesieve >/dev/null || need+=(primesieve)
command -v taskset >/dev/null || need+=(util-linux)
[ -x /usr/bin/time ] || need+=(time)
command -v python3 >/dev/null || need+=(python3)
command -v cc >/dev/null || need+=(gcc)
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

# time NAME RUNS COMMAND: median seconds over RUNS runs, from hyperfine.
time_of() {
  local name=$1 count=$2
  shift 2
  hyperfine -N --style none --warmup 1 --runs "$count" --export-json "$out/$name.json" "$@" \
    >/dev/null 2>&1 ||
    hyperfine --style none --warmup 1 --runs "$count" --export-json "$out/$name.json" "$@" >/dev/null
  python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["results"][0]["median"])' \
    "$out/$name.json"
}

echo "Timing (median of $runs runs each; N = $N, $bytes bytes of output; $cpus processors)..." >&2

reference=$(time_of reference "$runs" "taskset -c 0 primesieve $N -c -t1 -q")
one_core=$(time_of one_core "$runs" "sh -c 'taskset -c 0 $primes $N >/dev/null'")
two_cores=$(time_of two_cores "$runs" "sh -c 'taskset -c 0,1 $primes $N >/dev/null'")
all_cores=$(time_of all_cores "$runs" "sh -c '$primes $N >/dev/null'")
peer_print=$(time_of peer_print 3 "sh -c 'primesieve $N -p >/dev/null'")
baseline=$(time_of baseline 1 "sh -c '$out/baseline $N >/dev/null'")
pipe=$(time_of pipe "$runs" "sh -c '$primes $N | cat >/dev/null'")
raw_pipe=$(time_of raw_pipe "$runs" "sh -c '$out/raw_write $bytes | cat >/dev/null'")
small=$(time_of small 200 "$primes 1000")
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
