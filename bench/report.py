"""Prints bench/run.sh's measurements as the README's tables (Markdown).

Usage: report.py MATRIX PIPE RAW_PIPE SLOW RAW_SLOW SMALL SMALL_C RSS_2^32 RSS_1E10 RSS_1E11
                 RSS_1E11_PIPE RSS_1E11_ONE RSS_HEAD CPUS
MATRIX has a line "N C PRIMESIEVE_SECONDS OURS_SECONDS" for each bound and number of cores;
the RSS figures are in KiB.
"""
import sys

rows = [line.split() for line in open(sys.argv[1]) if line.strip()]
pipe, raw, slow, raw_slow, small, small_c = map(float, sys.argv[2:8])
rss = [int(x) / 1024 for x in sys.argv[8:14]]
cpus = int(sys.argv[14])
cores = [1, 2, 4, cpus]

print("Listing to /dev/null against `primesieve N -c -q -tC` counting, both pinned to cores")
print("0..C-1: ours / primesieve (ours, primesieve). Target at most 2.0, aim 1.5.")
print()
print("| N | " + " | ".join(f"{c} core{'s' if c > 1 else ''}" for c in cores) + " |")
print("| --- |" + " ---: |" * len(cores))
for n in sorted({int(r[0]) for r in rows}):
    cells = []
    for c in cores:
        match = [r for r in rows if int(r[0]) == n and int(r[1]) == c]
        if match:
            ps, ours = float(match[0][2]), float(match[0][3])
            cells.append(f"{ours / ps:.2f} ({ours:.2f} s, {ps:.2f} s)")
        else:
            cells.append("")
    print(f"| {n} | " + " | ".join(cells) + " |")
print()
print("| case | ours | against | ratio | target |")
print("| --- | ---: | ---: | ---: | --- |")
print(f"| N = 2147483520 through a pipe into cat, against 1 MiB writes of as many bytes by a "
      f"writer that asks for the same 1 MiB pipe buffer | {pipe * 1000:.0f} ms | "
      f"{raw * 1000:.0f} ms | {pipe / raw:.2f} | <= 1.15 |")
print(f"| N = 10^9 through `tr '\\t' '\\n' \\| tail -c 20`, a slow reader, against the plain "
      f"writer's bytes through the same | {slow * 1000:.0f} ms | {raw_slow * 1000:.0f} ms | "
      f"{slow / raw_slow:.2f} | (reported) |")
print(f"| N = 1000, whole process, against a plain C sieve process | {small * 1000:.2f} ms | "
      f"{small_c * 1000:.2f} ms | {small / small_c:.2f} | <= 1.25 |")
print()
print("| peak resident memory (/usr/bin/time -f %M) | MiB | target |")
print("| --- | ---: | --- |")
print(f"| N = 2^32 - 1, every core ({cpus}) | {rss[0]:.1f} | <= 24 |")
print(f"| N = 10^10, every core ({cpus}) | {rss[1]:.1f} | <= 24 |")
print(f"| N = 10^11, every core ({cpus}) | {rss[2]:.1f} | <= 24 |")
print(f"| N = 10^11 into `cat`, every core ({cpus}) | {rss[3]:.1f} | <= 24 |")
print(f"| N = 10^11, one core | {rss[4]:.1f} | <= 24 |")
print(f"| `primes 1.8e19 \\| head -c 1000`, every core | {rss[5]:.1f} | <= 16 |")
