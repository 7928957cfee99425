#!/usr/bin/env python3
"""Times two builds of the command side by side, in interleaved pairs, on the same cores and into
the same output (/dev/null), with the processor time each run took (user and system, from the
kernel's accounting of the finished child), and Debian's `primesieve -c -q` on the same cores in
the same rounds as a yardstick. Prints the medians of the per-pair ratios, new over old: wall
time, processor time; and each build's over primesieve's counting run of the same round.

    bench/team_pairs.py NEW OLD --bounds 1e10 1e11 --cores 6-9 6-13 --pairs 7
"""
import argparse
import os
import shutil
import statistics
import subprocess
import time

from cpu_lists import cpu_list


def timed(command, cores):
    """Wall and processor seconds of one run of `command` pinned to `cores`, output dropped."""
    with open(os.devnull, "wb") as null:
        start = time.perf_counter()
        child = subprocess.Popen(["taskset", "-c", cores, *command], stdout=null)
        _, status, usage = os.wait4(child.pid, 0)
        wall = time.perf_counter() - start
    if status != 0:
        raise SystemExit(f"{command} ended with status {status}")
    return wall, usage.ru_utime + usage.ru_stime


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("new")
    parser.add_argument("old")
    parser.add_argument("--bounds", nargs="+", default=["1e10", "1e11"])
    parser.add_argument("--cores", nargs="+", default=["6-9", "6-13"])
    parser.add_argument("--pairs", type=int, default=7)
    parser.add_argument("--no-peer", action="store_true", help="leave primesieve out")
    args = parser.parse_args()
    peer = None if args.no_peer else shutil.which("primesieve")
    for cores in args.cores:
        threads = len(cpu_list(cores))
        for bound in args.bounds:
            rows = []
            for pair in range(args.pairs):
                # Which build goes first alternates, so that neither always follows the peer.
                order = ["new", "old"] if pair % 2 == 0 else ["old", "new"]
                row = {}
                for side in order:
                    row[side] = timed([getattr(args, side), bound], cores)
                if peer:
                    row["peer"] = timed([peer, bound, "-c", "-q", f"-t{threads}"], cores)
                rows.append(row)

            def median(f):
                return statistics.median(f(r) for r in rows)

            line = (f"{bound} on {cores}: {args.pairs} pairs, new/old wall "
                    f"{median(lambda r: r['new'][0] / r['old'][0]):.3f} "
                    f"cpu {median(lambda r: r['new'][1] / r['old'][1]):.3f}; "
                    f"new {median(lambda r: r['new'][0]):.3f} s ({median(lambda r: r['new'][1]):.2f} "
                    f"cpu), old {median(lambda r: r['old'][0]):.3f} s "
                    f"({median(lambda r: r['old'][1]):.2f} cpu)")
            if peer:
                line += (f"; over primesieve wall new {median(lambda r: r['new'][0] / r['peer'][0]):.3f}"
                         f" old {median(lambda r: r['old'][0] / r['peer'][0]):.3f}, cpu new "
                         f"{median(lambda r: r['new'][1] / r['peer'][1]):.3f} old "
                         f"{median(lambda r: r['old'][1] / r['peer'][1]):.3f}")
            print(line, flush=True)


if __name__ == "__main__":
    main()
