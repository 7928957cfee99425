#!/usr/bin/env python3
"""Times a listing while the scheduler-like stops of its threads come and go: two of its threads at
a time, each stopped (ptrace) for 0.3 to 1.5 s, then let go, until the listing ends; against the
same listing with no stops, and against a second build side by side, runs interleaved. Prints
each build's stalled time over its quiet time (a fifth of 9 threads stopped at any moment costs
about 1.25x where the others carry their share).

Needs ptrace rights over the listing (root, or ptrace_scope 0). Linux only.
"""
import argparse
import ctypes
import os
import random
import statistics
import subprocess
import threading
import time

from cpu_lists import cpu_list

PTRACE_DETACH = 17
PTRACE_SEIZE = 0x4206
PTRACE_INTERRUPT = 0x4207
WALL = 0x40000000

libc = ctypes.CDLL(None, use_errno=True)
libc.ptrace.restype = ctypes.c_long
libc.ptrace.argtypes = [ctypes.c_long, ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p]


def stop_for(tid, seconds):
    """Stops thread `tid` alone for `seconds`, from the calling thread; False if it can't."""
    if libc.ptrace(PTRACE_SEIZE, tid, None, None) != 0:
        return False
    try:
        if libc.ptrace(PTRACE_INTERRUPT, tid, None, None) != 0:
            return False
        try:
            os.waitpid(tid, WALL)
        except ChildProcessError:
            return False
        # Let go early where the process ends meanwhile (its end kills the stopped thread): a
        # tracer that slept on would keep the process from being reaped, and the listing's time
        # would include the rest of the stop.
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            try:
                if os.waitpid(tid, WALL | os.WNOHANG)[0] == tid:
                    return True
            except ChildProcessError:
                return True
            time.sleep(0.002)
        return True
    finally:
        # A thread that ended while stopped (its process exited) is this tracer's to reap, or
        # the process stays a zombie.
        if libc.ptrace(PTRACE_DETACH, tid, None, None) != 0:
            try:
                os.waitpid(tid, WALL)
            except ChildProcessError:
                pass


def stopper(pid, done, rng):
    """Stops one thread of `pid` after another, each for 0.3 to 1.5 s, until `done`."""
    while not done.is_set():
        try:
            tids = [int(t) for t in os.listdir(f"/proc/{pid}/task") if int(t) != pid]
        except FileNotFoundError:
            return
        if not tids:
            time.sleep(0.01)
            continue
        stop_for(rng.choice(tids), rng.uniform(0.3, 1.5))


def run(binary, bound, cores, stalls, seed):
    start = time.monotonic()
    with open(os.devnull, "wb") as null:
        child = subprocess.Popen(["taskset", "-c", cores, binary, bound], stdout=null)
        done = threading.Event()
        rng = random.Random(seed)
        stoppers = []
        if stalls:
            stoppers = [threading.Thread(target=stopper, args=(child.pid, done, random.Random(rng.random())))
                        for _ in range(2)]
            for s in stoppers:
                s.start()
        status = child.wait()
        done.set()
        for s in stoppers:
            s.join()
    if status != 0:
        raise SystemExit(f"{binary} {bound} ended with status {status}")
    return time.monotonic() - start


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("binary")
    parser.add_argument("--against", help="a second build, timed side by side")
    parser.add_argument("--bound", default="1e11")
    parser.add_argument("--cores", default="0-8")
    parser.add_argument("--runs", type=int, default=3)
    args = parser.parse_args()
    # The listing runs a thread a core, and two at a time are kept stopped: on two cores or one
    # every thread is stopped nearly all the time, and the listing barely moves.
    if len(cpu_list(args.cores)) < 3:
        raise SystemExit(f"--cores {args.cores}: two threads at a time are stopped, so the "
                         "listing needs at least three cores")
    builds = [args.binary] + ([args.against] if args.against else [])
    times = {(b, s): [] for b in builds for s in (False, True)}
    for r in range(args.runs):
        for b in builds:
            for s in (False, True):
                times[(b, s)].append(run(b, args.bound, args.cores, s, 1000 * r + 7))
    print(f"{args.bound} on cores {args.cores}, two threads at a time stopped 0.3-1.5 s; "
          f"medians of {args.runs}")
    print("| build | quiet | stalled | stalled / quiet |")
    print("| --- | ---: | ---: | ---: |")
    for b in builds:
        quiet = statistics.median(times[(b, False)])
        stalled = statistics.median(times[(b, True)])
        print(f"| {b} | {quiet:.2f} s | {stalled:.2f} s | {stalled / quiet:.2f} |")


if __name__ == "__main__":
    main()
