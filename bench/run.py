#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""Times nowstamp beside the floors and the touch commands users know.

Makes the files in a temporary folder, times each command over 1, 1,000 and
20,000 names with hyperfine, in rounds whose order alternates so that drift
does not decide the ratios, and prints, as markdown, what the run was made on
and tables of the medians and their ratios, the system calls per name, the
instructions and size of the programs, and the peak memory. Then, as root, in
a private mount namespace of the run's, the same for names across a mount,
absolute names after one elsewhere, names on an overlay and, with --server,
on the test file server, each beside a floor that makes the calls that place
needs. bench/README.md says how it measures; --output keeps the report in a
file, as results.md. --server mounts the test file server beside the names
for the run, as a desktop has FUSE mounts of its own.
"""

import argparse
import contextlib
import dataclasses
import datetime
import json
import os
import platform
import re
import select
import shutil
import statistics
import string
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
DIGITS = string.digits + string.ascii_lowercase


# The names whose peak memory is measured, passed straight to exec, which
# takes about 2 MB of arguments where hyperfine's one command takes 128 KiB.
MEMORY_NAMES = 100_000
# The kernel's limit on one argument (MAX_ARG_STRLEN), which each of
# hyperfine's commands is; longer ones are started through bench/launch.c.
ONE_ARGUMENT = 32 * 4096
# The test file server answers each call through its daemon, some 0.2 ms a
# name: 20,000 names there would take minutes a round.
SERVER_MOST = 1000


def short_name(i):
    # Three characters cover 46,656 names and keep 20,000 of them within
    # the kernel's limit on one argument, which hyperfine's command line is;
    # the memory's 100,000 take four past those.
    if i < 36 ** 3:
        return DIGITS[i // 1296] + DIGITS[i // 36 % 36] + DIGITS[i % 36]
    return "".join(DIGITS[i // 36 ** k % 36] for k in (3, 2, 1, 0))


# The floor is built as a hardened static PIE, on glibc with packed relative
# relocations and on musl, as nowstamp's release is, without: musl 1.2.3's
# static-PIE start applies none. The same glibc floor as a plain static
# program shows what the PIE costs. The libc-free program is the limit on
# start-up.
HARDENED = ["-fPIE", "-static-pie", "-fstack-protector-strong", "-Wl,-z,relro,-z,now"]
PACKED = ["-Wl,-z,pack-relative-relocs"]
FORTIFIED = ["-D_FORTIFY_SOURCE=2"]
LIBC_FREE = ["-ffreestanding", "-fPIE", "-fno-stack-protector", "-nostdlib", "-static-pie",
             "-Wl,-z,relro,-z,now"]


def compiler_says(*argv):
    return subprocess.run(["cc"] + list(argv), check=True, capture_output=True,
                          text=True).stdout.strip()


def musl_link():
    """cc's arguments before and after the source to link Debian's musl
    (musl-dev) statically into a static PIE, or None where it is missing."""
    triplet = re.sub(r"gnu(abi64)?", "musl", compiler_says("-dumpmachine"))
    triplet = re.sub(r"^i686-", "i386-", triplet)
    lib = f"/usr/lib/{triplet}"
    if not os.path.exists(f"{lib}/rcrt1.o"):
        return None
    gcc = os.path.dirname(compiler_says("-print-libgcc-file-name"))
    before = ["-nostdinc", "-isystem", f"/usr/include/{triplet}", "-isystem",
              compiler_says("-print-file-name=include"), "-nostdlib",
              f"{lib}/rcrt1.o", f"{lib}/crti.o", f"{gcc}/crtbeginS.o"]
    after = [f"{lib}/libc.a", f"{gcc}/libgcc.a", f"{gcc}/crtendS.o", f"{lib}/crtn.o"]
    return before, after


def build_floor(folder, name, flags, source="floor.c", after=()):
    floor = os.path.join(folder, name)
    subprocess.run(["cc", "-O2"] + flags + ["-o", floor, os.path.join(HERE, source)]
                   + list(after), check=True)
    return floor


class Namespace:
    """A private mount namespace for the run, held by a process that waits on
    its standard input: the run's mounts are made, and its commands run, in
    it, so that no one else sees them, and none outlives it."""

    def __init__(self):
        self.holder = subprocess.Popen(
            ["unshare", "-m", "--propagation", "private", "sh", "-c", "echo; exec cat"],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        # Its shell says so once it runs, in the namespace made.
        if not self.holder.stdout.readline():
            self.holder.wait()
            sys.exit("no private mount namespace could be made (unshare -m)")
        self.holder.stdout.close()
        self.pid = self.holder.pid

    def command(self, argv, cwd):
        # nsenter's --wd opens its folder before entering, past any mount
        # made in here; env changes folder once inside.
        return ["nsenter", "-m", "-t", str(self.pid), "env", "-C", cwd or "/"] + list(argv)

    def close(self):
        self.holder.stdin.close()
        self.holder.wait()


def run_in(ns, argv, cwd, **options):
    """subprocess.run of argv in the folder cwd, in the namespace ns if any."""
    if ns:
        return subprocess.run(ns.command(argv, cwd), **options)
    return subprocess.run(argv, cwd=cwd, **options)


def seen(ns, path):
    """The absolute path as the commands see it, for this process to open."""
    return f"/proc/{ns.pid}/root{path}" if ns else path


def make_files(folder, names):
    for name in names:
        open(os.path.join(folder, name), "w").close()


def commands(program, floors, other):
    found = {"nowstamp": [program]}
    if other:
        found["other nowstamp"] = [other]
    found |= {name: [path] for name, path in floors.items()}
    found["GNU touch"] = ["touch"]
    if shutil.which("busybox"):
        found["BusyBox touch"] = ["busybox", "touch"]
    return found


def command_lines(tools, names, launch, listing):
    """hyperfine's command for each tool with the names; all of them started
    through bench/launch.c, from the file listing, where one would not fit
    the kernel's limit on one argument. Says which it did."""
    lines = {tool: " ".join(argv + names) for tool, argv in tools.items()}
    if max(len(os.fsencode(line)) for line in lines.values()) < ONE_ARGUMENT:
        return lines, False
    with open(listing, "w") as f:
        f.write("".join(name + "\n" for name in names))
    return {tool: " ".join([launch, listing] + argv) for tool, argv in tools.items()}, True


def time_round(ns, lines, cwd, order, warmup, runs, export):
    argv = ["hyperfine", "-N", "--style", "none", "--warmup", str(warmup),
            "--runs", str(runs), "--export-json", export]
    for tool in order:
        argv += ["--command-name", tool, lines[tool]]
    run_in(ns, argv, cwd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    with open(export) as f:
        results = json.load(f)["results"]
    return {r["command"]: r["median"] for r in results}


def timed_rounds(ns, lines, cwd, rounds, warmup, runs, export):
    """Each round's medians; the order alternates so that drift does not
    decide the ratios."""
    per_round = []
    order = list(lines)
    for round_number in range(rounds):
        per_round.append(time_round(ns, lines, cwd, order, warmup, runs, export))
        order.reverse() if round_number % 2 == 0 else order.insert(0, order.pop())
    return per_round


def check_stamps(ns, tools, cwd, names, first=()):
    """Exits unless each tool stamps, with no error output, the first and the
    last of the names, set far in the past before: hyperfine sees neither a
    name left as it was nor nowstamp's error output, and its status is 0."""
    targets = [names[0], names[-1]]
    paths = [seen(ns, os.path.join(cwd, name)) for name in targets]
    for tool, argv in tools.items():
        for path in paths:
            os.utime(path, (1, 1))
        began = int(time.time())
        result = run_in(ns, argv + list(first) + targets, cwd, capture_output=True, text=True)
        ended = time.time()
        stamps = [os.stat(path).st_mtime for path in paths]
        if result.returncode or result.stderr or \
                not all(began - 1 <= stamp <= ended + 1 for stamp in stamps):
            sys.exit(f"{tool} did not stamp {' '.join(targets)} in {cwd}: status "
                     f"{result.returncode}, times {stamps}, {result.stderr.strip()!r}")


def system_calls(ns, program, names, cwd, export):
    run_in(ns, ["strace", "-f", "-c", "-o", export, program] + names, cwd, check=True,
           stderr=subprocess.DEVNULL)
    counts = {}
    with open(export) as f:
        for line in f:
            fields = line.split()
            if len(fields) >= 5 and fields[3].isdigit() and fields[-1] != "total":
                counts[fields[-1]] = int(fields[3])
    return counts


def instructions(ns, argv, cwd):
    """The instructions a run executes, counted by valgrind's lackey."""
    result = run_in(ns, ["valgrind", "--tool=lackey"] + argv, cwd, capture_output=True,
                    text=True)
    found = re.search(r"guest instrs:\s+([\d,]+)", result.stderr)
    return int(found.group(1).replace(",", "")) if found else None


def instructions_by_function(ns, argv, cwd, export):
    """The instructions of each function in a run, counted by callgrind."""
    run_in(ns, ["valgrind", "--tool=callgrind", f"--callgrind-out-file={export}"] + argv,
           cwd, check=True, capture_output=True)
    result = subprocess.run(["callgrind_annotate", "--threshold=100", export],
                            check=True, capture_output=True, text=True)
    counts = {}
    for line in result.stdout.splitlines():
        found = re.match(r"\s*([\d,]+) .*?\?\?\?:(.+?) \[", line)
        if found:
            counts[found.group(2)] = int(found.group(1).replace(",", ""))
    return counts


def per_name(ns, argv, names, cwd, export):
    """What each function adds to a run for each name beyond the first."""
    one = instructions_by_function(ns, argv + names[:1], cwd, export)
    many = instructions_by_function(ns, argv + names[:1001], cwd, export)
    added = {f: (many[f] - one.get(f, 0)) / 1000 for f in many}
    return {f: n for f, n in added.items() if n >= 0.5}


def first_line(argv):
    try:
        result = subprocess.run(argv, capture_output=True, text=True)
    except OSError:
        return "not found"
    return ((result.stdout or result.stderr).strip().splitlines() or ["?"])[0].rstrip(".")


def peak_memory(ns, peak, argv, cwd):
    """The program's own peak resident set in KiB, VmHWM at its exit
    (bench/peak.c), not its parent's footprint before the exec."""
    result = run_in(ns, [peak] + argv, cwd, check=True, capture_output=True, text=True)
    return int(result.stdout.strip().splitlines()[-1])


def names_that_fit(ns, argv, names, cwd):
    """How many of the names fit, after argv, in one exec's arguments and
    environment (ARG_MAX), with a page to spare for each exec on the way."""
    room = os.sysconf("SC_ARG_MAX") - 4096 * 4
    room -= sum(len(os.fsencode(f"{k}={v}")) + 1 + 8 for k, v in os.environ.items())
    room -= sum(len(os.fsencode(a)) + 1 + 8 for a in
                (ns.command(argv, cwd) if ns else argv))
    count = 0
    for name in names:
        room -= len(os.fsencode(name)) + 1 + 8
        if room < 0:
            break
        count += 1
    return count


def mount_points(table):
    os.lseek(table, 0, os.SEEK_SET)
    chunks = []
    while chunk := os.read(table, 1 << 16):
        chunks.append(chunk)
    return {line.split()[4].decode() for line in b"".join(chunks).splitlines()}


def wait_for_mount(ns, mount_point, process):
    """Returns once the commands' mount table lists mount_point; exits
    should the process end first, or a minute go by."""
    table = os.open(f"/proc/{ns.pid if ns else 'self'}/mountinfo", os.O_RDONLY)
    ended = os.pidfd_open(process.pid)
    try:
        # A mount table wakes poll() at each change, a pidfd once its
        # process has ended: the wait is for either, never for a time.
        watch = select.poll()
        watch.register(table, select.POLLPRI)
        watch.register(ended, select.POLLIN)
        deadline = time.monotonic() + 60
        while mount_point not in mount_points(table):
            left = deadline - time.monotonic()
            if process.poll() is not None or left <= 0:
                sys.exit("the test file server did not mount")
            watch.poll(left * 1000)
    finally:
        os.close(ended)
        os.close(table)


@contextlib.contextmanager
def server_mounted(server, folder, ns):
    """The test file server (tests/file_server_fuse.cpp) mounted in folder
    for the block, or nothing when server is None; yields the mount point."""
    if server is None:
        yield None
        return
    mount_point = os.path.join(folder, "server")
    os.mkdir(mount_point)
    offset = os.path.join(folder, "offset")
    with open(offset, "w") as f:
        f.write("0\n")
    # allow_other as the tests mount it, where root may give it.
    options = ("allow_other," if os.geteuid() == 0 else "") + \
        "default_permissions,fsname=nowstamp-bench,subtype=nowstamp-bench"
    argv = [server, offset, mount_point, "-o", options]
    process = subprocess.Popen(ns.command(argv, folder) if ns else argv,
                               stdin=subprocess.DEVNULL)
    try:
        wait_for_mount(ns, mount_point, process)
        yield mount_point
    finally:
        run_in(ns, ["fusermount3", "-u", mount_point], None, check=False)
        process.wait()


class Unavailable(Exception):
    """A place that cannot be made here, and why."""


@contextlib.contextmanager
def mounted(ns, argv, mount_point):
    """A mount made, with mount's arguments argv, on mount_point for the block."""
    os.makedirs(mount_point, exist_ok=True)
    made = run_in(ns, ["mount"] + argv + [mount_point], None, capture_output=True, text=True)
    if made.returncode:
        raise Unavailable((made.stderr.strip().splitlines() or ["mount failed"])[-1])
    try:
        yield
    finally:
        run_in(ns, ["umount", mount_point], None, check=True)


@dataclasses.dataclass
class Place:
    cwd: str
    names: list
    # The floor the place's times are divided by: the calls it needs.
    floor: str
    # Names given before the place's own in every command.
    first: list = dataclasses.field(default_factory=list)
    # The most names timed there, and the most timed with many runs a round.
    most: int = None
    many_runs_up_to: int = 1000


@contextlib.contextmanager
def across_a_mount(ns, folder, names, server):
    # The current folder on the root's file system, the names under a tmpfs.
    mount_point = os.path.join(folder, "s")
    with mounted(ns, ["-t", "tmpfs", "tmpfs"], mount_point):
        make_files(seen(ns, mount_point), names)
        yield Place(folder, ["s/" + n for n in names], "floor with fstatfs")


@contextlib.contextmanager
def after_one_elsewhere(ns, folder, names, server):
    # The first name on a tmpfs, the rest the main table's, on the root's.
    mount_point = os.path.join(folder, "e")
    with mounted(ns, ["-t", "tmpfs", "tmpfs"], mount_point):
        make_files(seen(ns, mount_point), ["x"])
        files = os.path.join(folder, "files")
        yield Place(folder, [os.path.join(files, n) for n in names], "floor",
                    first=[os.path.join(mount_point, "x")])


@contextlib.contextmanager
def on_the_server(ns, folder, names, server):
    if server is None:
        raise Unavailable("no test file server (--server)")
    yield Place(server, names, "floor", most=SERVER_MOST, many_runs_up_to=100)


@contextlib.contextmanager
def into_the_server(ns, folder, names, server):
    if server is None:
        raise Unavailable("no test file server (--server)")
    yield Place(folder, [os.path.join(os.path.basename(server), n) for n in names],
                "floor with statx", most=SERVER_MOST, many_runs_up_to=100)


@contextlib.contextmanager
def on_an_overlay(ns, folder, names, server):
    # The files in the lower layer; the first stamp copies each one up.
    layers = os.path.join(folder, "o")
    lower, upper, work = (os.path.join(layers, d) for d in ("lower", "upper", "work"))
    for d in (lower, upper, work):
        os.makedirs(d)
    make_files(lower, names)
    merged = os.path.join(layers, "m")
    with mounted(ns, ["-t", "overlay", "overlay", "-o",
                      f"lowerdir={lower},upperdir={upper},workdir={work}"], merged):
        yield Place(merged, names, "floor for an overlay")


PLACES = {"across a mount": across_a_mount,
          "absolute, after one elsewhere": after_one_elsewhere,
          "file server, from a folder on it": on_the_server,
          "file server, across a mount": into_the_server,
          "overlay": on_an_overlay}
# The floors the places need beyond the plain one: floor.c with a switch.
PLACE_FLOORS = {"floor with fstatfs": "-DFLOOR_FSTATFS", "floor with statx": "-DFLOOR_STATX",
                "floor for an overlay": "-DFLOOR_OVERLAY"}


def calls_row(ns, program, label, place, export):
    """nowstamp's system calls at the place on 1 and on 1,001 names, and
    what each name beyond the first adds, as a row of the report."""
    one = system_calls(ns, program, place.first + place.names[:1], place.cwd, export)
    many = system_calls(ns, program, place.first + place.names[:1001], place.cwd, export)
    added = {c: (many.get(c, 0) - one.get(c, 0)) / 1000 for c in many}
    added = {c: n for c, n in sorted(added.items()) if n}
    return (f"| {label} | {sum(one.values())} | {sum(many.values())} "
            f"| {sum(added.values()):g} | "
            + ", ".join(f"{c} {n:g}" for c, n in added.items()) + " |")


def measure_places(program, sizes, options, folder, ns, floors, helpers, server, out):
    """Times nowstamp where a name is elsewhere than its start's file system,
    each place mounted only while it is timed, beside the floor that makes
    the calls it needs and the touch commands told not to create."""
    largest = max(sizes)
    export = os.path.join(folder, "result.json")
    notes, rows, calls = [], [], []
    if ns is None:
        out("No places: they need a mount namespace of their own, and so root.")
        return
    place_floors = {name: build_floor(folder, name.replace(" ", "-"), HARDENED + FORTIFIED
                                      + PACKED + [switch])
                    for name, switch in PLACE_FLOORS.items()} | {"floor": floors["floor"]}
    count = max(largest, 1001)
    names = [short_name(i) for i in range(count)]
    if server:
        make_files(seen(ns, server), names[:max(min(largest, SERVER_MOST), 1001)])
    touch = {"GNU touch -c": ["touch", "-c"]}
    if shutil.which("busybox"):
        touch["BusyBox touch -c"] = ["busybox", "touch", "-c"]
    else:
        notes.append("No BusyBox: its `touch -c` is left out.")
    for index, (label, make) in enumerate(PLACES.items()):
        try:
            with make(ns, folder, names, server) as place:
                tools = {"nowstamp": [program], place.floor: [place_floors[place.floor]]}
                tools |= touch
                most = min(largest, place.most or largest)
                check_stamps(ns, tools, place.cwd, place.names[:most], place.first)
                left_out = [size for size in sizes if size > most]
                if left_out:
                    notes.append(f"{label}: at most {most:,} names, "
                                 f"{', '.join(f'{s:,}' for s in left_out)} left out.")
                for size in sizes:
                    if size > most:
                        continue
                    lines, launched = command_lines(
                        tools, place.first + place.names[:size], helpers["launch"],
                        os.path.join(folder, f"names-{index}-{size}"))
                    if launched:
                        notes.append(f"{label}, {size:,} names: each command started "
                                     "by `bench/launch.c`, whose exec it adds, for the "
                                     "names exceed one argument.")
                    small = size <= place.many_runs_up_to
                    runs = options.runs or (100 if small else 10)
                    per_round = timed_rounds(ns, lines, place.cwd, options.rounds,
                                             5 if small else 2, runs, export)
                    for tool in tools:
                        median = statistics.median(r[tool] for r in per_round)
                        to_floor = statistics.median(r[tool] / r[place.floor]
                                                     for r in per_round)
                        to_touch = statistics.median(r[tool] / r["GNU touch -c"]
                                                     for r in per_round)
                        rows.append(f"| {label} | {size:,} | {tool} | "
                                    f"{median * 1000:.3f} ms | {to_floor:.3f} | "
                                    f"{to_touch:.3f} |")
                calls.append(calls_row(ns, program, label, place, export))
        except Unavailable as why:
            notes.append(f"{label}: left out, {why}.")
    out("The places, each mounted in the run's own mount namespace while it is timed; "
        "the overlay's files are made in its lower layer, and the warm-ups copy each one "
        "up, so its timed runs stamp files of the upper layer.")
    for note in notes:
        out(note)
    out("")
    out("| place | names | command | median | ÷ its floor | ÷ GNU touch -c |")
    out("|---|---:|---|---:|---:|---:|")
    for row in rows:
        out(row)
    out("")
    out("| system calls of nowstamp, by place | 1 name | 1,001 names | per added name "
        "| of which |")
    out("|---|---:|---:|---:|---|")
    for row in calls:
        out(row)


def measure(program, sizes, options, folder, ns, server, out):
    largest = max(sizes)
    floors = {"floor": build_floor(folder, "floor", HARDENED + FORTIFIED + PACKED)}
    musl = musl_link()
    if musl:
        floors["floor on musl"] = build_floor(folder, "musl-floor", HARDENED + musl[0],
                                              after=musl[1])
    floors["floor, static without PIE"] = build_floor(folder, "plain-floor", ["-static"])
    floors["libc-free"] = build_floor(folder, "libc-free", LIBC_FREE, "libc_free.c")
    unpacked_floor = build_floor(folder, "unpacked-floor", HARDENED + FORTIFIED)
    # The launcher starts as fast as the floor on musl, where there is one.
    helpers = {"launch": build_floor(folder, "launch", HARDENED + musl[0], "launch.c",
                                     musl[1]) if musl
               else build_floor(folder, "launch", ["-static"], "launch.c"),
               "peak": build_floor(folder, "peak", [], "peak.c")}
    files = os.path.join(folder, "files")
    os.mkdir(files)
    names = [short_name(i) for i in range(max(largest, 1001, MEMORY_NAMES))]
    make_files(files, names)
    tools = commands(program, floors, options.other)
    export = os.path.join(folder, "result.json")
    check_stamps(ns, tools, files, names[:largest])

    beside = (f", a FUSE file system (the test file server) mounted beside them"
              if options.server else ", no FUSE file system mounted beside them")
    out(f"The run of {datetime.datetime.now(datetime.timezone.utc):%Y-%m-%d %H:%M} UTC, "
        f"made by `bench/run.py` with {options.rounds} rounds, on {os.cpu_count()} cores, "
        f"Linux {platform.release()}, the files on "
        f"{first_line(['stat', '-f', '-c', '%T', files])}{beside}; the load average before "
        f"it {os.getloadavg()[0]:.2f}.")
    out(f"GNU touch: {first_line(['touch', '--version'])}; "
        f"BusyBox: {first_line(['busybox']) if 'BusyBox touch' in tools else 'not found'}; "
        f"the floors built by {first_line(['cc', '--version'])}"
        f"{'' if musl else ', no floor on musl (no musl-dev)'}.")
    out("")
    out("| names | command | median | ÷ floor | ÷ libc-free | ÷ GNU touch |")
    out("|---:|---|---:|---:|---:|---:|")
    launched = []
    for size in sizes:
        runs = options.runs or (200 if size <= 1000 else 30)
        lines, through = command_lines(tools, names[:size], helpers["launch"],
                                       os.path.join(folder, f"names-{size}"))
        if through:
            launched.append(f"{size:,}")
        per_round = timed_rounds(ns, lines, files, options.rounds,
                                 10 if size <= 1000 else 3, runs, export)
        for tool in tools:
            median = statistics.median(r[tool] for r in per_round)
            to_floor = statistics.median(r[tool] / r["floor"] for r in per_round)
            to_free = statistics.median(r[tool] / r["libc-free"] for r in per_round)
            to_touch = statistics.median(r[tool] / r["GNU touch"] for r in per_round)
            out(f"| {size:,} | {tool} | {median * 1000:.3f} ms | {to_floor:.3f} "
                f"| {to_free:.3f} | {to_touch:.3f} |")
    if launched:
        out("")
        out(f"At {', '.join(launched)} names each command was started by `bench/launch.c`, "
            "whose exec it adds, for the names exceed one argument.")

    one = system_calls(ns, program, names[:1], files, export)
    many = system_calls(ns, program, names[:1001], files, export)
    loop = {call: (many.get(call, 0) - one.get(call, 0)) / 1000 for call in many}
    loop = {call: n for call, n in loop.items() if n}
    out("")
    out("| system calls of nowstamp | 1 name | 1,001 names | per added name |")
    out("|---|---:|---:|---:|")
    for call in sorted(many, key=lambda c: (-many[c], c)):
        out(f"| {call} | {one.get(call, 0)} | {many[call]} | {loop.get(call, 0):g} |")
    out(f"| all | {sum(one.values())} | {sum(many.values())} "
        f"| {sum(loop.values()):g} |")

    out("")
    measure_places(program, sizes, options, folder, ns, floors, helpers, server, out)

    if shutil.which("valgrind"):
        out("")
        out("| program | instructions to stamp one name (valgrind's lackey) | file size as built |")
        out("|---|---:|---:|")
        programs = {"nowstamp": program} | ({"other nowstamp": options.other}
                                            if options.other else {})
        programs |= floors | {"floor without packed relocations": unpacked_floor}
        for tool, path in programs.items():
            count = instructions(ns, [path] + names[:1], files)
            out(f"| {tool} | {count if count is None else format(count, ',')} "
                f"| {os.path.getsize(path):,} bytes |")

        # Where the instructions of each name beyond the first go, function by
        # function, for each nowstamp (on valgrind's path: no openat2).
        out("")
        programs = {"nowstamp": program} | ({"other nowstamp": options.other}
                                            if options.other else {})
        added = {tool: per_name(ns, [path], names, files, export)
                 for tool, path in programs.items()}
        out("| instructions a name (callgrind, 1,001 names less 1) | "
            + " | ".join(programs) + " |")
        out("|---|" + "---:|" * len(programs))
        functions = sorted(set().union(*added.values()),
                           key=lambda f: -max(a.get(f, 0) for a in added.values()))
        for function in functions:
            out(f"| {function} | " + " | ".join(f"{a.get(function, 0):.0f}"
                                               for a in added.values()) + " |")
        out("| all | " + " | ".join(f"{sum(a.values()):.0f}" for a in added.values()) + " |")

    # Each program's own peak, VmHWM at its exit; as many of the names as one
    # exec takes, the same count for every command.
    most = min(names_that_fit(ns, [helpers["peak"]] + argv, names[:MEMORY_NAMES], files)
               for argv in tools.values())
    out("")
    out(f"| peak memory (VmHWM at exit) | 1 name | {most:,} names |")
    out("|---|---:|---:|")
    for tool, argv in tools.items():
        one_kib = min(peak_memory(ns, helpers["peak"], argv + names[:1], files)
                      for _ in range(3))
        kib = min(peak_memory(ns, helpers["peak"], argv + names[:most], files)
                  for _ in range(2))
        out(f"| {tool} | {one_kib:,} KiB | {kib:,} KiB |")

    out("")
    ldd = subprocess.run(["ldd", program], capture_output=True, text=True)
    out(f"`ldd nowstamp`: {(ldd.stdout + ldd.stderr).strip()}")


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--program", default=os.path.join(HERE, "..", "build", "default",
                                                          "nowstamp"))
    parser.add_argument("--sizes", default="1,1000,20000")
    parser.add_argument("--rounds", type=int, default=6)
    parser.add_argument("--runs", type=int, default=0,
                        help="runs per command and round (0: by size)")
    parser.add_argument("--output", help="a file to write the report to as well")
    parser.add_argument("--other", help="another nowstamp, timed beside the first (an "
                                        "earlier build, say)")
    parser.add_argument("--server", help="the test file server (build/default/tests/"
                                         "file_server), mounted beside the names for the "
                                         "run, and timed on")
    options = parser.parse_args()
    program = os.path.abspath(options.program)
    sizes = [int(s) for s in options.sizes.split(",")]

    lines = []
    missing = None
    if options.server:
        options.server = os.path.abspath(options.server)
        # As with BusyBox, a server not built leaves its places out, noted.
        if not os.access(options.server, os.X_OK):
            missing, options.server = options.server, None
    if options.other:
        options.other = os.path.abspath(options.other)
    with tempfile.TemporaryDirectory(prefix="nowstamp-bench-") as folder:
        # Root's mounts, the places' and the server's, are made in a private
        # namespace of the run's; elsewhere there are no places.
        ns = Namespace() if os.geteuid() == 0 else None
        try:
            with server_mounted(options.server, folder, ns) as server:
                if missing:
                    lines.append(f"No test file server at {missing}: its places are left out.")
                measure(program, sizes, options, folder, ns, server, lines.append)
        finally:
            if ns:
                ns.close()
    report = "\n".join(lines) + "\n"
    sys.stdout.write(report)
    if options.output:
        with open(options.output, "w") as f:
            f.write(report)
    return 0


if __name__ == "__main__":
    sys.exit(main())
