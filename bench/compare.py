#!/usr/bin/env python3
"""Times the command against its peers and writes the README's performance tables.

Every figure the README gives on speed and memory is a case in the table `cases` below: the
commands to run side by side, how many runs, on how many cores, and the target the figure is held
to. A case times its commands with hyperfine in turns, a run of each and then the next round, in
the same minutes and on the same cores, and reports their ratio: on this shared machine absolute
times move by 20% from run to run, while both sides of one run move together. Two kinds of case
are not timed so: peak memory (/usr/bin/time -f %M), and how long threads wait, which needs each
run's processor time beside its wall time (os.wait4 gives both for one child). Every case stays
on the cores the script is started on: under `taskset -c 4-7`, a case of C cores is pinned to the
first C of 4-7, and one of every core may use those four.

With --against, every command of ours is timed twice in the same run, once with a second build
(a binary, or a git revision built here), so a change can be judged against its parent commit
side by side, not against figures from another day: the last table gives this build over the
other, for times the median of the rounds' ratios.

The forced-PATH tables run the matrix with the command built with its vector path forced, for
formatting and the medium primes' jumps (-DPRIMES_FORMAT_PATH=PATH, built here beside the other
build): what a processor without AVX-512 (avx2) or an ARM one (portable, the only path there)
pays, measured on this one.
They run only when --only names them (`--only forced-avx2`), and need a worktree or a revision
to build, not a binary.

Usage: bench/compare.py [--quick] [--only CASE...] [--plot] [--readme] [--primes BINARY|REV]
                        [--against BINARY|REV] [--list]
Everything it writes goes to bench/out/ (tables.md, each run's time of each case as JSON); --readme
also rewrites the README's tables between <!-- bench:NAME --> and <!-- /bench -->, and --plot
redraws doc/speed.png.
"""
import argparse
import datetime
import fnmatch
import glob
import json
import os
import re
import shlex
import shutil
import statistics
import subprocess
import sys
import textwrap
import time
from dataclasses import dataclass, field

from cpu_lists import cpu_list

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
OUT = os.path.join(ROOT, "bench", "out")
README = os.path.join(ROOT, "README.md")
N32 = 2147483520  # the largest single-precision value below 2^31


@dataclass
class Case:
    """One row of one table: commands timed side by side and what their ratio is held to.

    commands maps a side ("ours", "peer", "plain") to a command line, in which {primes},
    {raw_write} and {baseline} name the programs. cores pins every command to the first that many
    of the cores the script may use (first_cores; None: all of those allowed); busy is how many
    cores spin while the case runs; target is the most the case's headline figure may be (None:
    reported only)."""

    name: str
    table: str
    commands: dict
    runs: int
    cores: int = None
    target: float = None
    kind: str = "time"  # "time" (in turns), "wait" (wall over processor time), "rss" (KiB)
    bound: int = None
    busy: int = 0
    about: str = ""
    needs: list = field(default_factory=list)
    elsewhere: float = None  # cores other processes kept busy just before the case, as measured
    path: str = None  # the formatting path the command is built with, when forced


def power(n):
    """10^k for the powers of ten, the digits otherwise."""
    k = len(str(n)) - 1
    return f"10^{k}" if n == 10**k and k > 3 else str(n)


def short(n):
    """1e10 for the powers of ten, the digits otherwise: bounds as case names give them."""
    return power(n).replace("10^", "1e")


def cases(cpus):
    """The table of cases. The bounds: 2147483520 (below 2^31, a run of tens of milliseconds on
    every core), 10^10 and 10^11 (seconds); 10^11 is left out on 1 and 2 cores, where it takes
    half a minute. Targets are those of the open issues."""
    table = []
    cores = sorted({c for c in (1, 2, 4, cpus) if c <= cpus})
    # The matrix, then the same with the vector path forced: avx2 held to the target of the
    # open issue, portable reported.
    for path, target in ((None, 1.15), ("avx2", 1.3), ("portable", None)):
        name = f"forced-{path}" if path else "matrix"
        primes = f"{{primes_{path}}}" if path else "{primes}"
        for n in (N32, 10**10, 10**11):
            for c in cores:
                if n == 10**11 and c < min(4, cpus):
                    continue
                table.append(Case(f"{name}-{short(n)}-{c}", name, {
                    "peer": f"primesieve {n} -c -q -t{c}", "ours": f"{primes} {n}"},
                    runs=5 if n == 10**11 else 10, cores=c, target=target, bound=n, path=path))

    table += [
        Case("io-cat", "io", {
            "ours": f"{{primes}} {N32} | cat >/dev/null",
            "plain": "{raw_write} {bytes_2147483520} | cat >/dev/null"}, runs=10, target=1.15,
            bound=N32,
            about=f"N = {N32} through a pipe into cat, against 1 MiB writes of as many bytes by a "
            "writer that asks for the same 1 MiB pipe buffer"),
        Case("io-slow", "io", {
            "ours": "{primes} 1000000000 | tr '\\t' '\\n' | tail -c 20 >/dev/null",
            "plain": "{raw_write} {bytes_1000000000} | tr '\\t' '\\n' | tail -c 20 >/dev/null"},
            runs=10, bound=10**9, about="N = 10^9 through `tr '\\t' '\\n' \\| tail -c 20`, "
            "a slow reader, against the plain writer's bytes through the same"),
        Case("io-1000", "io", {"ours": "{primes} 1000", "plain": "{baseline} 1000"}, runs=200,
             target=1.25, bound=1000,
             about="N = 1000, whole process, against a plain C sieve process"),
    ]

    for name, bound, command, about, target in (
            ("2^32", 2**32 - 1, "{primes} 4294967295", f"N = 2^32 - 1, every core ({cpus})", 24),
            ("1e10", 10**10, "{primes} 1e10", f"N = 10^10, every core ({cpus})", 24),
            ("1e11", 10**11, "{primes} 1e11", f"N = 10^11, every core ({cpus})", 24),
            ("1e11-cat", 10**11, "{primes} 1e11 | cat >/dev/null",
             f"N = 10^11 into `cat`, every core ({cpus})", 24),
            ("1e11-one", 10**11, f"taskset -c {first_cores(1)} {{primes}} 1e11",
             "N = 10^11, one core", 24),
            ("head", 18000000404716257280, "{primes} 1.8e19 | head -c 1000",
             "`primes 1.8e19 \\| head -c 1000`, every core", 16)):
        table.append(Case(f"memory-{name}", "memory", {"ours": command}, kind="rss", bound=bound,
                          runs=1 if bound == 10**11 else 3, target=target, about=about))

    # A busy machine: about 27%, 53% and 80% of the cores spinning (4, 8 and 12 of 15), every
    # core allowed to both sides; each ratio is held to 1.15 times the quiet one of the same run.
    shares = sorted({min(cpus - 1, round(cpus * share)) for share in (4 / 15, 8 / 15, 12 / 15)})
    for n, runs in ((10**10, 10), (10**11, 5)):
        quiet = f"busy-{short(n)}-0"
        for k in [0] + [k for k in shares if k > 0]:
            table.append(Case(f"busy-{short(n)}-{k}", "busy", {
                "peer": f"primesieve {n} -c -q", "ours": f"{{primes}} {n}"}, runs=runs,
                target=None if k == 0 else 1.15, bound=n, busy=k,
                needs=[] if k == 0 else [quiet]))

    # Threads that do not wait: wall time over processor time per core on every core.
    for n, target in ((N32, 1.3), (10**10, 1.1)):
        table.append(Case(f"wait-{short(n)}", "wait", {
            "ours": f"{{primes}} {n}", "peer": f"primesieve {n} -c -q"}, runs=15, kind="wait",
            target=target, bound=n))
    return table


# Tools and builds -------------------------------------------------------------------------------

def run(command, **options):
    return subprocess.run(command, check=True, text=True, **options)


def ensure_tools(plot):
    need = [package for tool, package in (
        ("hyperfine", "hyperfine"), ("primesieve", "primesieve"), ("taskset", "util-linux"),
        ("/usr/bin/time", "time"), ("cc", "gcc"), ("c++", "g++"), ("cmake", "cmake"))
        if not shutil.which(tool)]
    if plot:
        need += [package for tool, package in (("gnuplot", "gnuplot-nox"),
                                                ("/usr/games/primes", "bsdgames"))
                 if not shutil.which(tool)]
    if not need:
        return
    if os.geteuid() != 0 or not shutil.which("apt-get"):
        sys.exit(f"bench/compare.py needs: {' '.join(need)} (apt-get install them, or run as root)")
    run(["apt-get", "update", "-qq"])
    run(["apt-get", "install", "-y", "-qq", "--no-install-recommends"] + need,
        env=dict(os.environ, DEBIAN_FRONTEND="noninteractive"), stdout=subprocess.DEVNULL)


def git(*arguments, cwd=ROOT):
    return run(["git", "-C", cwd] + list(arguments), capture_output=True).stdout.strip()


def commit_of_tree(source):
    """The short commit a source tree is at, "-dirty" when what the build reads has changed."""
    try:
        commit = git("rev-parse", "--short", "HEAD", cwd=source)
    except (subprocess.CalledProcessError, FileNotFoundError):
        return "unknown"
    changed = subprocess.run(["git", "-C", source, "diff", "--quiet", "HEAD", "--", "src",
                              "CMakeLists.txt", "cmake"]).returncode
    return commit + ("-dirty" if changed else "")


def build(source, folder, path=None):
    """A Release build of the command alone (no tests), rebuilt before every measurement; with
    path, one with that vector path forced, in a folder of its own."""
    forced = []
    if path:
        # A source from before the option would ignore it and build the fastest path.
        if "PRIMES_FORMAT_PATH" not in open(os.path.join(source, "CMakeLists.txt")).read():
            sys.exit(f"{source} has no PRIMES_FORMAT_PATH option: it can't be built with a "
                     "forced formatting path")
        forced = [f"-DPRIMES_FORMAT_PATH={path}"]
        folder += f"-{path}"
    run(["cmake", "-S", source, "-B", folder, "-DCMAKE_BUILD_TYPE=Release", "-DPRIMES_TESTS=OFF"] +
        forced, stdout=subprocess.DEVNULL)
    # As many jobs as the cores this run may use, not an unbounded -j that spills onto the rest.
    jobs = str(len(os.sched_getaffinity(0)))
    run(["cmake", "--build", folder, "-j", jobs], stdout=subprocess.DEVNULL)
    return os.path.join(folder, "primes")


def binary_for(spec, label, path=None):
    """(path, commit) of the command to time: the worktree built afresh when spec is None, a file
    when spec names one, else a git revision exported with git archive and built in bench/out
    (no worktree is added, so the repository is left as it is). With path, the build has that
    vector path forced, which a binary can't have."""
    if spec is None:
        return build(ROOT, os.path.join(OUT, "build"), path), commit_of_tree(ROOT)
    if os.path.isfile(spec) and path:
        sys.exit(f"--{label} {spec}: the forced-{path} cases build the command, so they need a "
                 "worktree or a revision, not a binary")
    if os.path.isfile(spec):
        path = os.path.abspath(spec)
        cache = os.path.join(os.path.dirname(path), "CMakeCache.txt")
        source = None
        if os.path.isfile(cache):
            found = re.search(r"^CMAKE_HOME_DIRECTORY:INTERNAL=(.*)$", open(cache).read(), re.M)
            source = found and found.group(1)
        return path, commit_of_tree(source) if source else "unknown"
    try:
        commit = git("rev-parse", "--short", f"{spec}^{{commit}}")
    except subprocess.CalledProcessError:
        sys.exit(f"--{label} {spec}: neither a file nor a git revision")
    source = os.path.join(OUT, f"src-{commit}")
    if not os.path.isdir(source):
        os.makedirs(source)
        archive = subprocess.Popen(["git", "-C", ROOT, "archive", commit], stdout=subprocess.PIPE)
        run(["tar", "-x", "-C", source], stdin=archive.stdout)
        archive.wait()
    return build(source, os.path.join(OUT, f"build-{commit}"), path), commit


def helpers():
    """The plain C programs the cases compare against, built with the system's cc."""
    made = {}
    for name, libraries in (("raw_write", []), ("baseline", ["-lm"])):
        made[name] = os.path.join(OUT, name)
        run(["cc", "-O2", "-o", made[name], os.path.join(ROOT, "bench", f"{name}.c")] + libraries)
    return made


def output_bytes(primes, bound):
    """How many bytes the command writes up to bound (the plain writer writes as many)."""
    with subprocess.Popen([primes, str(bound)], stdout=subprocess.PIPE) as listing:
        total = 0
        while chunk := listing.stdout.read(1 << 20):
            total += len(chunk)
    return total


# The machine ------------------------------------------------------------------------------------

def kib(size):
    """A sysfs cache size ("48K", "1024K", "32M") in KiB."""
    number = int(re.match(r"\d+", size).group())
    return number * {"K": 1, "M": 1024, "G": 1024 * 1024}.get(size[-1], 1 / 1024)


def size_text(k):
    return f"{k / 1024:g} MiB" if k >= 1024 and k % 1024 == 0 else f"{k:g} KiB"


def compiler_of(primes):
    """The compiler CMake found for the build the binary is in ("GNU 12.2.0"), or c++'s own
    word where the binary is not in a CMake build folder."""
    for found in glob.glob(os.path.join(os.path.dirname(primes), "CMakeFiles", "*",
                                        "CMakeCXXCompiler.cmake")):
        said = dict(re.findall(r'set\(CMAKE_CXX_COMPILER_(ID|VERSION) "([^"]*)"\)',
                               open(found).read()))
        if said.get("ID"):
            return f"{'g++' if said['ID'] == 'GNU' else said['ID']} {said.get('VERSION', '')}"
    compiler = subprocess.run(["c++", "--version"], capture_output=True, text=True).stdout
    return compiler.splitlines()[0] if compiler else "an unknown compiler"


def generation(field_of):
    """The processor's generation, where its name may not say it: a virtual machine often reports
    a bare "AMD EPYC" for every Zen, so AMD's are told apart by family and model; other makers'
    names already say it ("" then)."""
    if field_of.get("Vendor ID") != "AuthenticAMD":
        return ""
    try:
        family, model = int(field_of["CPU family"]), int(field_of["Model"])
    except (KeyError, ValueError):
        return ""
    if family == 23:
        zen = "Zen 2" if model >= 0x30 else "Zen+" if model in (0x08, 0x18) else "Zen"
    elif family == 25:
        zen = "Zen 4" if 0x10 <= model < 0x20 or 0x60 <= model < 0x80 or 0xa0 <= model < 0xb0 \
            else "Zen 3+" if 0x40 <= model < 0x50 else "Zen 3"
    elif family == 26 and model < 0x50:
        zen = "Zen 5"
    else:
        return f"family {family}, model {model}"
    return f"{zen}, family {family}, model {model}"


# What each vector path needs of the processor, as the command's own runs_here checks it
# (src/text/format_avx512.cpp, format_avx2.cpp), fastest first.
VECTOR_PATHS = {"avx512": {"avx512f", "avx512bw", "avx512dq", "avx512vbmi", "avx512vbmi2",
                           "popcnt"},
                "avx2": {"avx2", "popcnt"}}


def vector_path(primes, flags):
    """The vector path the build takes here, as the command chooses it (src/machine/vector_path.hpp):
    the one its build forces (PRIMES_FORMAT_PATH in its CMake cache) where this processor has it,
    else the fastest this processor has."""
    runs_here = {path: needs <= flags for path, needs in VECTOR_PATHS.items()}
    runs_here["portable"] = True
    cache = os.path.join(os.path.dirname(primes), "CMakeCache.txt")
    forced = None
    if os.path.isfile(cache):
        said = re.search(r"^PRIMES_FORMAT_PATH:\w+=(.*)$", open(cache).read(), re.M)
        forced = said and said.group(1)
    if forced in runs_here and runs_here[forced]:
        return forced
    return next(path for path in ("avx512", "avx2", "portable") if runs_here[path])


def machine(primes):
    """The processor, its caches and the software, as the tables are to name them."""
    lscpu = subprocess.run(["lscpu"], capture_output=True, text=True).stdout
    field_of = dict(re.findall(r"^([^:\n]+):\s*(.*)$", lscpu, re.M))
    model = field_of.get("Model name", "an unknown processor")
    told = generation(field_of)
    if told:
        model += f" ({told})"
    flags = set(field_of.get("Flags", "").split())
    path = vector_path(primes, flags)
    names = {"avx512": "AVX-512", "avx2": "AVX2", "portable": "portable"}
    path_text = f"{names[path]} path" + ("" if path == "avx512" or not flags else
                                         " (no AVX-512)" if path == "avx2" else
                                         " (no AVX2 nor AVX-512)")
    caches = []
    base = "/sys/devices/system/cpu/cpu0/cache"
    for index in sorted(os.listdir(base)) if os.path.isdir(base) else []:
        folder = os.path.join(base, index)
        if not index.startswith("index"):
            continue
        read = lambda name: open(os.path.join(folder, name)).read().strip()
        try:
            level, kind, size = read("level"), read("type"), read("size")
            shared = read("shared_cpu_list")
        except OSError:
            continue
        if kind == "Instruction":
            continue
        sharing = len(cpu_list(shared))
        name = f"L{level}{'d' if kind == 'Data' else ''}"
        caches.append(f"{name} {size_text(kib(size))}" +
                      (" per core" if sharing == 1 else f" shared by {sharing} cores"))
    if not caches:  # no sysfs (some containers): lscpu's totals
        caches = [f"{name} {field_of[name + ' cache']}" for name in ("L1d", "L2", "L3")
                  if name + " cache" in field_of]
    versions = []
    if os.path.isfile("/etc/debian_version"):
        versions.append("Debian " + open("/etc/debian_version").read().strip())
    versions.append(compiler_of(primes))
    for tool in ("primesieve", "hyperfine"):
        said = subprocess.run([tool, "--version"], capture_output=True, text=True).stdout
        versions.append(said.split(",")[0].strip().splitlines()[0] if said else tool)
    where = field_of.get("Hypervisor vendor")
    return {"model": model, "cores": len(os.sched_getaffinity(0)), "caches": caches,
            "virtual": f"a {where} virtual machine" if where else "", "path": path_text,
            "software": versions}


def describe(host):
    what = f"{host['model']}, {host['cores']} cores"
    if host["virtual"]:
        what += f" ({host['virtual']})"
    return (f"{what}; {', '.join(host['caches'])}; the command on its {host['path']}; "
            f"{', '.join(host['software'])}")


def cores_busy_elsewhere(seconds=0.5):
    """How many cores' worth of processor time the machine spent over a short wait, from
    /proc/stat: what other processes take before a case starts (None where there is no
    /proc/stat)."""
    def sample():
        with open("/proc/stat") as stat:
            values = [int(v) for v in stat.readline().split()[1:]]
        return sum(values), values[3] + values[4]  # all, and idle with waiting for I/O
    try:
        total, idle = sample()
        time.sleep(seconds)
        total_after, idle_after = sample()
    except OSError:
        return None
    spent = total_after - total
    return (spent - (idle_after - idle)) / spent * len(os.sched_getaffinity(0)) if spent else 0.0


# Measuring --------------------------------------------------------------------------------------

def first_cores(count):
    """The first count of the cores this script may use, as taskset -c takes them ("4-6,9"): its
    affinity, which taskset narrows, so that a run started as `taskset -c 4-7 bench/compare.py`
    pins its cases and spinners to those cores and no others. A pin to cores 0..C-1 would widen
    the affinity and land on cores the run was kept off."""
    spans = []
    for core in sorted(os.sched_getaffinity(0))[:count]:
        if spans and spans[-1][1] == core - 1:
            spans[-1][1] = core
        else:
            spans.append([core, core])
    return ",".join(f"{low}-{high}" if high > low else f"{low}" for low, high in spans)


class Spinners:
    """count processes spinning, one pinned to each of the first count cores (first_cores), from
    before the timing to after it: a busy machine."""

    def __init__(self, count):
        self.count, self.processes = count, []

    def __enter__(self):
        for core in sorted(os.sched_getaffinity(0))[:self.count]:
            self.processes.append(subprocess.Popen(
                [sys.executable, "-c", "while True: pass"],
                preexec_fn=lambda core=core: os.sched_setaffinity(0, {core})))
        time.sleep(0.2 if self.count else 0)
        return self

    def __exit__(self, *_):
        for process in self.processes:
            process.kill()
        for process in self.processes:
            process.wait()


def in_turns(name, commands, runs, every=False):
    """The median seconds of each command, run in turns: hyperfine times one run of each, then
    the next round, each round in a turned order, so that a slow stretch of the shared machine
    falls on every command alike. (Timed all runs of one command before the next, as one
    hyperfine run does, the peer's count at 2147483520 on one core once took 321 ms against
    265 ms a round later, and put ours at 0.77 of it.) A first round warms the caches and is not
    counted. Commands run without a shell unless one holds a pipe; output goes to /dev/null.
    Each run's time goes to bench/out/NAME.json; with every, they are returned too, a list for each
    command, round by round."""
    shell = [] if any("|" in command for command in commands) else ["-N"]
    report = os.path.join(OUT, f"{name}-round.json")
    times = [[] for _ in commands]
    for round_ in range(runs + 1):
        order = [(turn + round_) % len(commands) for turn in range(len(commands))]
        done = subprocess.run(["hyperfine"] + shell + [
            "--style", "none", "--runs", "1", "--export-json", report] +
            [commands[which] for which in order],
            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        if done.returncode:
            sys.exit(f"hyperfine failed on {name}:\n{done.stderr}")
        if round_:
            for which, result in zip(order, json.load(open(report))["results"]):
                times[which].append(result["times"][0])
    os.remove(report)
    with open(os.path.join(OUT, f"{name}.json"), "w") as out:
        json.dump({"commands": commands, "seconds": times}, out)
    return times if every else [statistics.median(each) for each in times]


def waiting(command, runs):
    """Median over runs of wall time / (processor time / cores), with the medians of both: 1.0
    when every core works the whole run, higher the more the threads wait."""
    arguments = shlex.split(command)
    program = shutil.which(arguments[0]) or arguments[0]
    cores = len(os.sched_getaffinity(0))
    ratios, walls, processor = [], [], []
    for attempt in range(runs + 1):  # the first run warms the caches and is not counted
        start = time.perf_counter()
        pid = os.posix_spawn(program, arguments, os.environ, file_actions=[
            (os.POSIX_SPAWN_OPEN, 1, os.devnull, os.O_WRONLY, 0)])
        _, status, usage = os.wait4(pid, 0)
        wall = time.perf_counter() - start
        if os.waitstatus_to_exitcode(status) != 0:
            sys.exit(f"{command}: exit status {os.waitstatus_to_exitcode(status)}")
        if attempt:
            used = usage.ru_utime + usage.ru_stime
            ratios.append(wall / (used / cores))
            walls.append(wall)
            processor.append(used)
    return [statistics.median(ratios), statistics.median(walls), statistics.median(processor)]


def peak_rss(command, runs):
    """The largest peak resident KiB of a shell command line over runs, from /usr/bin/time."""
    peaks = []
    for _ in range(runs):
        said = subprocess.run(["/usr/bin/time", "-f", "%M", "sh", "-c", command],
                              stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        peaks.append(int(said.stderr.strip().splitlines()[-1]))
    return [max(peaks)]


def measure(case, programs, other, runs):
    """{side: figures} for one case; with other (the other build's programs, by name), each
    command of ours has an "other" twin."""
    sides = []
    for side, command in case.commands.items():
        sides.append((side, command.format(**programs)))
        if other and any(f"{{{name}}}" in command for name in other):
            sides.append(("other", command.format(**dict(programs, **other))))
    if case.cores:
        pin = f"taskset -c {first_cores(case.cores)} "
        sides = [(side, pin + command) for side, command in sides]
    if case.kind == "time":
        with Spinners(case.busy):
            times = in_turns(case.name, [command for _, command in sides], runs, every=True)
        figures = {side: [statistics.median(each)] for (side, _), each in zip(sides, times)}
        if other:  # ours over the other build round by round, as both sides move together
            names = [side for side, _ in sides]
            pairs = zip(times[names.index("ours")], times[names.index("other")])
            figures["pairs"] = [statistics.median(ours / theirs for ours, theirs in pairs)]
        return figures
    how = waiting if case.kind == "wait" else peak_rss
    return {side: how(command, runs) for side, command in sides}


# Tables -----------------------------------------------------------------------------------------

def seconds(s):
    if s >= 1:
        return f"{s:.2f} s"
    return f"{s * 1000:.0f} ms" if s >= 0.01 else f"{s * 1000:.2f} ms"


def runs_text(chosen):
    """How many runs the rows took: the most usual count, then the others with their bounds."""
    counts = [case.runs for case in chosen]
    usual = max(set(counts), key=lambda c: (counts.count(c), c))
    rest = ", ".join(f"{c} at {', '.join(sorted({power(x.bound) for x in chosen if x.runs == c}))}"
                     for c in sorted(set(counts) - {usual}, reverse=True))
    return f"{usual} run{'s' if usual > 1 else ''}" + (f" ({rest})" if rest else "")


def headline(case, results):
    """The figure each case is held to its target by."""
    got = results[case.name]
    if case.table == "busy":
        if not case.needs:
            return 1.0
        quiet = results[case.needs[0]]
        return got["ours"][0] / got["peer"][0] / (quiet["ours"][0] / quiet["peer"][0])
    if case.kind == "rss":
        return got["ours"][0] / 1024
    if case.kind == "wait":
        return got["ours"][0]
    return got["ours"][0] / got.get("peer", got.get("plain"))[0]


def render(table, chosen, results, commit, date):
    """The Markdown of one table: a caption, wrapped as the README's prose is, then the rows."""
    lines = table_lines(table, chosen, results, commit, date)
    elsewhere = max((case.elsewhere or 0 for case in chosen), default=0)
    if elsewhere > 1:  # a shared machine: say so when others were at work
        lines[0] += (f" Other processes kept up to {elsewhere:.1f} cores busy just before these "
                     "cases.")
    return "\n".join([wrap(lines[0])] + lines[1:])


def wrap(prose):
    return textwrap.fill(prose, 96, break_on_hyphens=False, break_long_words=False)


def table_lines(table, chosen, results, commit, date):
    at = f"At {commit}, {date}"
    lines = []
    if table == "matrix" or table.startswith("forced-"):
        cores = sorted({case.cores for case in chosen})
        path = chosen[0].path
        built = (f" built with its vector path forced to {path} "
                 f"(`-DPRIMES_FORMAT_PATH={path}`)" if path else "")
        held = (f"Target at most {chosen[0].target}" + (", aim 1.0." if not path else ".")
                if chosen[0].target else "Reported, no target.")
        lines += [f"{at}; medians of {runs_text(chosen)}. Each cell times the command{built} "
                  "listing every prime up to N to /dev/null against `primesieve N -c -q -tC` "
                  "counting them without printing, both pinned to the same C cores with `taskset` "
                  "and timed side by side, in turns: our time over primesieve's (our "
                  f"time, primesieve's). {held}", "",
                  "| N | " + " | ".join(f"{c} core{'s' if c > 1 else ''}" for c in cores) + " |",
                  "| --- |" + " ---: |" * len(cores)]
        for n in sorted({case.bound for case in chosen}):
            cells = []
            for c in cores:
                found = [x for x in chosen if x.bound == n and x.cores == c]
                if found:
                    got = results[found[0].name]
                    cells.append(f"{headline(found[0], results):.2f} "
                                 f"({seconds(got['ours'][0])}, {seconds(got['peer'][0])})")
                else:
                    cells.append("")
            lines.append(f"| {power(n)} | " + " | ".join(cells) + " |")
    elif table == "io":
        lines += [f"{at}; medians of {runs_text(chosen)}.", "",
                  "| case | ours | against | ratio | target |",
                  "| --- | ---: | ---: | ---: | --- |"]
        for case in chosen:
            got = results[case.name]
            target = f"<= {case.target}" if case.target else "(reported)"
            lines.append(f"| {case.about} | {seconds(got['ours'][0])} | "
                         f"{seconds(got['plain'][0])} | {headline(case, results):.2f} | "
                         f"{target} |")
    elif table == "memory":
        lines += [f"{at}; the largest of {runs_text(chosen)}.", "",
                  "| peak resident memory (/usr/bin/time -f %M) | MiB | target |",
                  "| --- | ---: | --- |"]
        for case in chosen:
            lines.append(f"| {case.about} | {headline(case, results):.1f} | <= {case.target} |")
    elif table == "busy":
        lines += [f"{at}; medians of {runs_text(chosen)}. K processes spin, each pinned to one "
                  "core, from before the timing to after it; the command and "
                  "`primesieve N -c -q` may use every core, side by side, in turns, per "
                  "row. The ratio is ours over the peer's count, then over the quiet ratio "
                  f"(K = 0) of the same run; target at most {chosen[-1].target} of it.", "",
                  "| N | K busy | ours | peer count | ratio | of the quiet ratio |",
                  "| --- | ---: | ---: | ---: | ---: | ---: |"]
        for case in chosen:
            got = results[case.name]
            lines.append(f"| {power(case.bound)} | {case.busy} | {seconds(got['ours'][0])} | "
                         f"{seconds(got['peer'][0])} | {got['ours'][0] / got['peer'][0]:.2f} | "
                         f"{headline(case, results):.2f} |")
    elif table == "wait":
        lines += [f"{at}; medians of {runs_text(chosen)} on every core, with no spinners. "
                  "Wall time over processor time per core (user and system time of the process, "
                  "from wait4, over the number of cores): 1.00 when no thread waits. Each cell "
                  "gives the ratio (wall time, processor time).", "",
                  "| N | ours | `primesieve N -c -q` | target |", "| --- | ---: | ---: | --- |"]
        for case in chosen:
            cells = [f"{got[0]:.2f} ({seconds(got[1])}, {seconds(got[2])})"
                     for got in (results[case.name]["ours"], results[case.name]["peer"])]
            lines.append(f"| {power(case.bound)} | {cells[0]} | {cells[1]} | <= {case.target} |")
    return lines


def render_against(chosen, results, commit, other_commit, date):
    """Every command of ours against the same command with the other build, in the same run."""
    lines = [f"At {commit} against {other_commit}, {date}, side by side in the same run: the "
             "figure of each command of ours with this build and with the other (times are "
             "medians, memory in MiB, waiting as wall over processor time per core), and this "
             "over the other: for times the median of the rounds' ratios, each round timing both "
             "builds in turn.", "",
             "| case | command | this build | other build | this / other |",
             "| --- | --- | ---: | ---: | ---: |"]
    for case in chosen:
        got = results[case.name]
        show = (lambda v: f"{v / 1024:.1f}") if case.kind == "rss" else (
            (lambda v: f"{v:.2f}") if case.kind == "wait" else seconds)
        command = case.commands["ours"].replace("{primes}", "primes").replace("|", "\\|")
        ratio = got["pairs"][0] if "pairs" in got else got["ours"][0] / got["other"][0]
        lines.append(f"| {case.name} | `{command}` | {show(got['ours'][0])} | "
                     f"{show(got['other'][0])} | {ratio:.3f} |")
    return "\n".join([wrap(lines[0])] + lines[1:])


def rewrite_readme(blocks):
    """Puts each block's Markdown between <!-- bench:NAME --> and <!-- /bench --> in the README;
    blocks the README has no markers for are left out. The tables hold no code blocks, so the
    README's examples stay as the docs test reads them."""
    text = open(README).read()
    done = []
    for name, markdown in blocks.items():
        pattern = re.compile(rf"(<!-- bench:{name} -->\n).*?(<!-- /bench -->)", re.S)
        if pattern.search(text):
            text = pattern.sub(lambda m: f"{m.group(1)}\n{markdown}\n\n{m.group(2)}", text)
            done.append(name)
    open(README, "w").write(text)
    return done


# The plot ---------------------------------------------------------------------------------------

def plot(programs, other, quick, commit, date, cpus):
    """Time against the bound for each lister, on a log scale, into doc/speed.png. The peers print
    far more slowly, so they stop earlier: primesieve -p at 2^31, bsdgames primes and the
    byte-per-integer baseline (a byte of memory per integer) at 10^9; one core stops at 10^10."""
    rows = []
    for k in range(3, 12):
        bound = 10**k
        for n in ([bound, N32] if k == 9 else [bound]):
            count = (1 if quick else 3) if n >= 10**9 else (3 if quick else 10)
            listers = [("all", f"{programs['primes']} {n}")]
            if other:
                listers.append(("other", f"{other} {n}"))
            if n <= 10**10:
                listers.append(("one", f"taskset -c {first_cores(1)} {programs['primes']} {n}"))
            if n <= N32:
                listers.append(("ps", f"primesieve {n} -p"))
            if n <= 10**9:
                listers.append(("bsd", f"/usr/games/primes 1 {n}"))
            listers.append(("psc", f"primesieve {n} -c -q"))
            times = dict(zip([name for name, _ in listers], in_turns(
                f"plot-{n}", [command for _, command in listers], count)))
            if n <= 10**9:
                times["base"] = in_turns(f"plot-base-{n}", [f"{programs['baseline']} {n}"],
                                          1 if n >= 10**8 else count)[0]
            rows.append([n] + [times.get(name, "NaN") for name in
                               ("all", "one", "ps", "bsd", "base", "psc", "other")])
            print(f"  plot {power(n)}: " + ", ".join(
                f"{name} {seconds(value)}" for name, value in times.items()), file=sys.stderr)
    data = os.path.join(OUT, "speed.dat")
    with open(data, "w") as out:
        for row in rows:
            out.write(" ".join(str(value) for value in row) + "\n")
    series = [(2, "lw 2", "primes, every core"),
              (3, "lw 2", "primes, one core (through taskset)"),
              (7, "dt 2", "primesieve -c, counting only, every core"),
              (4, "", "primesieve -p"), (5, "", "bsdgames primes"),
              (6, "", "byte-per-integer sieve + printf")]
    if other:
        series.insert(1, (8, "lw 2 dt 3", "primes, other build, every core"))
    plots = ", ".join(f'"{data}" using 1:{column} with linespoints {style} title "{title}"'
                      for column, style, title in series)
    script = f"""set terminal pngcairo size 900,560 font "sans,11"
set output "{os.path.join(ROOT, 'doc', 'speed.png')}"
set title "Every prime up to N to /dev/null ({cpus} processors, at {commit}, median of runs)"
set logscale xy
set xlabel "N"
set ylabel "seconds"
set format x "10^{{%L}}"
set key top left
set grid
set datafile missing "NaN"
plot {plots}
"""
    run(["gnuplot"], input=script)
    print("wrote doc/speed.png", file=sys.stderr)
    return wrap(f"The plot is from `bench/compare.py --plot` at {commit}, {date}: medians of "
                f"{3 if quick else 10} runs ({1 if quick else 3} from 10^9 on).")


# The run ----------------------------------------------------------------------------------------

def select(table, patterns):
    """The cases an --only list names, by table name or a glob on case names, with the cases they
    need (a busy case its quiet one); without one, every case but the forced builds'."""
    if not patterns:
        return [case for case in table if not case.path]
    unknown = [p for p in patterns if not any(
        case.table == p or fnmatch.fnmatch(case.name, p) for case in table)]
    if unknown:
        sys.exit(f"--only {' '.join(unknown)}: no such table or case (--list shows them)")
    names = {case.name for case in table
             if any(case.table == p or fnmatch.fnmatch(case.name, p) for p in patterns)}
    names |= {need for case in table if case.name in names for need in case.needs}
    return [case for case in table if case.name in names]


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--quick", action="store_true", help="a tenth of the runs, at least 3")
    parser.add_argument("--only", nargs="+", metavar="CASE",
                        help="tables (matrix, forced-avx2, forced-portable, io, memory, busy, "
                        "wait, plot) or case names, globs")
    parser.add_argument("--plot", action="store_true", help="also redraw doc/speed.png")
    parser.add_argument("--readme", action="store_true", help="rewrite the README's tables")
    parser.add_argument("--primes", metavar="BINARY|REV",
                        help="time this build instead of the worktree built afresh")
    parser.add_argument("--against", metavar="BINARY|REV",
                        help="also time a second build of ours, side by side in every case")
    parser.add_argument("--list", action="store_true", help="list the cases and stop")
    options = parser.parse_args()
    patterns = [p for p in options.only or [] if p != "plot"]
    want_plot = options.plot or "plot" in (options.only or [])

    cpus = len(os.sched_getaffinity(0))
    os.makedirs(OUT, exist_ok=True)
    chosen = select(cases(cpus), patterns) if patterns or not options.only else []
    if options.list:
        for case in chosen:
            where = f"cores {first_cores(case.cores)}" if case.cores else f"{case.busy} busy"
            print(f"{case.name:20} {case.runs:3} runs, {where:10} " +
                  "  |  ".join(f"{side}: {command}" for side, command in case.commands.items()))
        return
    ensure_tools(want_plot)
    primes, commit = binary_for(options.primes, "primes")
    other, other_commit = binary_for(options.against, "against") if options.against else (None,
                                                                                          None)
    programs = dict(helpers(), primes=primes)
    others = {"primes": other} if other else None
    for path in sorted({case.path for case in chosen if case.path}):  # forced builds, as needed
        programs[f"primes_{path}"] = binary_for(options.primes, "primes", path)[0]
        if others:
            others[f"primes_{path}"] = binary_for(options.against, "against", path)[0]
    for case in chosen:  # the plain writer's byte counts, only when a case asks for them
        for wanted in re.findall(r"\{bytes_(\d+)\}", " ".join(case.commands.values())):
            if f"bytes_{wanted}" not in programs:
                programs[f"bytes_{wanted}"] = output_bytes(primes, int(wanted))

    host = machine(primes)
    date = datetime.date.today().isoformat()
    print(f"Machine: {describe(host)}", file=sys.stderr)
    print(f"Measuring {primes} at {commit}" +
          (f" against {other} at {other_commit}" if other else ""), file=sys.stderr)

    results = {}
    for case in chosen:
        elsewhere = case.elsewhere = cores_busy_elsewhere()
        runs = case.runs
        if options.quick:
            runs = 1 if case.kind == "rss" else max(3, case.runs // 10)
        results[case.name] = measure(case, programs, others, runs)
        case.runs = runs
        shown = {side: (f"{v[0] / 1024:.1f} MiB" if case.kind == "rss" else
                        f"{v[0]:.2f}" if case.kind == "wait" or side == "pairs" else seconds(v[0]))
                 for side, v in results[case.name].items()}
        print(f"  {case.name}: " + ", ".join(f"{s} {v}" for s, v in shown.items()) +
              f" -> {headline(case, results):.2f}" + (
                  "" if elsewhere is None else f" ({elsewhere:.1f} cores busy just before)"),
              file=sys.stderr)
        if elsewhere and elsewhere > 1:
            print(f"  warning: the machine was not quiet before {case.name}", file=sys.stderr)

    # The line naming the machine speaks for every table, so only a run of them all rewrites it.
    blocks = {}
    if not options.only:
        blocks["machine"] = wrap(f"Measured with `bench/compare.py` on {describe(host)}. Each "
                                 "table names the commit it was measured at.")
    for table in ("matrix", "forced-avx2", "forced-portable", "io", "memory", "busy", "wait"):
        rows = [case for case in chosen if case.table == table]
        if rows:
            blocks[table] = render(table, rows, results, commit, date)
    if other and chosen:
        blocks["against"] = render_against(chosen, results, commit, other_commit, date)
    if want_plot:
        blocks["plot"] = plot(programs, other, options.quick, commit, date, cpus)

    over = [f"{case.name} {headline(case, results):.2f} > {case.target}" for case in chosen
            if case.target is not None and headline(case, results) > case.target]
    markdown = "\n\n".join(blocks.values()) + "\n"
    open(os.path.join(OUT, "tables.md"), "w").write(markdown)
    print(markdown)
    print("Over target: " + ("; ".join(over) if over else "none"), file=sys.stderr)
    if options.readme:
        done = rewrite_readme(blocks)
        print(f"README.md: rewrote {', '.join(done) or 'nothing'}", file=sys.stderr)


if __name__ == "__main__":
    main()
