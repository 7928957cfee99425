#!/usr/bin/env python3
"""Times a listing at low priority beside busy cores: spinners at the default priority pinned to
all but the last F of the cores given, the command allowed on all of them, run at normal
priority, at nice 19, under SCHED_IDLE and in a control group of the least CPU weight; against
the same listing on the F free cores alone (normal priority, no spinners there), and against a
second build side by side, runs interleaved. The output goes into a reader that counts its
bytes (wc -c, fast enough not to be what the list waits for), at normal priority, pinned to a
core of its own outside those given where there is one: left to roam, it lands now beside a
spinner, now on a free core, and moves the free cores' times by 20-40%. Prints each
case's median and slowest time over the free cores' median: a team that moves at the pace of
the processors it really gets reads about 1.

Usage: bench/priority.py --primes BUILD/primes [--against PARENT/primes] [--cores 0-8]
                         [--free 1] [--bounds 1e9 1e10] [--runs 3] [--modes normal nice idle cgroup]
                         [--timeout 120] [--reader CORE]
Linux only; the cgroup mode needs root and a cpu controller (v1 cpu.shares or v2 cpu.weight),
and is left out, saying so, without them.
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import time

from cpu_lists import cpu_list


def as_list(cpus):
    return ",".join(str(c) for c in cpus)


class Cgroup:
    """A control group of the least CPU weight, or None where one can't be made."""

    def __init__(self):
        self.path = None
        for base, knob, value in (("/sys/fs/cgroup/cpu", "cpu.shares", "2"),
                                  ("/sys/fs/cgroup", "cpu.weight", "1")):
            if not os.path.isfile(os.path.join(base, knob if base.endswith("cpu") else
                                               "cgroup.controllers")):
                continue
            path = os.path.join(base, f"primes-priority-bench.{os.getpid()}")
            try:
                os.mkdir(path)
                with open(os.path.join(path, knob), "w") as f:
                    f.write(value)
                self.path = path
                return
            except OSError:
                try:
                    os.rmdir(path)
                except OSError:
                    pass

    def prefix(self):
        # The shell moves itself into the group, then becomes the command.
        return ["sh", "-c", f'echo $$ > {self.path}/cgroup.procs 2>/dev/null || '
                            f'echo $$ > {self.path}/tasks; exec "$0" "$@"']

    def remove(self):
        if self.path:
            try:
                os.rmdir(self.path)
            except OSError:
                pass


def reader_core(cores, asked):
    """The core the reader runs on: the one asked for, else the first this process may use
    outside `cores`, else None (the reader then goes where the scheduler puts it)."""
    if asked is not None:
        return asked
    spare = sorted(set(os.sched_getaffinity(0)) - set(cores))
    return spare[0] if spare else None


def run_once(command, timeout, reader):
    """Seconds from start until the reader has read the whole list, or None past timeout."""
    started = time.monotonic()
    lister = subprocess.Popen(command, stdout=subprocess.PIPE)
    pin = [] if reader is None else ["taskset", "-c", str(reader)]
    counter = subprocess.Popen(pin + ["wc", "-c"], stdin=lister.stdout,
                               stdout=subprocess.PIPE)
    lister.stdout.close()
    try:
        counter.communicate(timeout=timeout)
        lister.wait(timeout=max(1.0, timeout - (time.monotonic() - started)))
    except subprocess.TimeoutExpired:
        lister.kill()
        counter.kill()
        lister.wait()
        counter.wait()
        return None
    return time.monotonic() - started


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--primes", required=True)
    parser.add_argument("--against")
    parser.add_argument("--cores", default="0-8")
    parser.add_argument("--free", type=int, default=1)
    parser.add_argument("--bounds", nargs="+", default=["1e9", "1e10"])
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--modes", nargs="+", default=["normal", "nice", "idle", "cgroup"])
    parser.add_argument("--timeout", type=float, default=120)
    parser.add_argument("--reader", type=int, help="the core for the reader (default: the first "
                        "outside --cores)")
    args = parser.parse_args()

    cores = cpu_list(args.cores)
    if not 0 < args.free < len(cores):
        sys.exit("--free must leave at least one core to spin")
    busy, free = cores[:-args.free], cores[-args.free:]
    reader = reader_core(cores, args.reader)
    builds = {"this": os.path.abspath(args.primes)}
    if args.against:
        builds["against"] = os.path.abspath(args.against)
    cgroup = Cgroup() if "cgroup" in args.modes else None
    modes = {"normal": [], "nice": ["nice", "-n", "19"], "idle": ["chrt", "-i", "0"]}
    if cgroup is not None:
        if cgroup.path:
            modes["cgroup"] = cgroup.prefix()
        else:
            print("cgroup: no control group of small weight can be made here; left out")
    modes = {m: p for m, p in modes.items() if m in args.modes}
    if "idle" in modes and not shutil.which("chrt"):
        del modes["idle"]

    spinners = [subprocess.Popen(["taskset", "-c", str(c), "sh", "-c", "while :; do :; done"])
                for c in busy]
    print(f"{len(busy)} of {len(cores)} cores spinning ({as_list(busy)}); "
          f"free: {as_list(free)}; reader on "
          f"{'any core' if reader is None else f'core {reader}'}; {args.runs} runs each, in turns")
    try:
        for bound in args.bounds:
            times = {}
            for _ in range(args.runs):
                for name, binary in builds.items():
                    alone = ["taskset", "-c", as_list(free), binary, bound]
                    times.setdefault((name, "free cores alone"), []).append(
                        run_once(alone, args.timeout, reader))
                    for mode, prefix in modes.items():
                        command = ["taskset", "-c", as_list(cores)] + prefix + [binary, bound]
                        times.setdefault((name, mode), []).append(run_once(command, args.timeout, reader))
            for name in builds:
                base = [t for t in times[(name, "free cores alone")] if t is not None]
                reference = statistics.median(base) if base else None
                for label in ["free cores alone"] + list(modes):
                    runs = times[(name, label)]
                    done = [t for t in runs if t is not None]
                    late = len(runs) - len(done)
                    shown = " ".join(f"{t:.2f}" if t is not None else f">{args.timeout:.0f}"
                                     for t in runs)
                    if reference and done and not late:
                        ratio = (f"median {statistics.median(done) / reference:.2f}x, "
                                 f"slowest {max(done) / reference:.2f}x")
                    else:
                        ratio = f"{late} of {len(runs)} past {args.timeout:.0f} s"
                    print(f"{bound:>6} {name:>7} {label:>16}: {ratio}  ({shown} s)")
    finally:
        for spinner in spinners:
            spinner.kill()
            spinner.wait()
        if cgroup is not None:
            cgroup.remove()


if __name__ == "__main__":
    main()
