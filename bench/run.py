#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""Times nowstamp beside the floors and the touch commands users know.

Makes the files in a temporary folder, times each command over 1, 1,000 and
20,000 names with hyperfine, in rounds whose order alternates so that drift
does not decide the ratios, and prints, as markdown, what the run was made on
and tables of the medians and their ratios, the system calls per name, the
instructions and size of the programs, and the peak memory. bench/README.md
says how it measures; --output keeps the report in a file, as results.md.
--server mounts the test file server beside the names for the run, as a
desktop has FUSE mounts of its own.
"""

import argparse
import contextlib
import datetime
import json
import os
import platform
import re
import shutil
import statistics
import string
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
DIGITS = string.digits + string.ascii_lowercase


def short_name(i):
    # Three characters cover 46,656 names and keep 20,000 of them within
    # the kernel's limit on one argument, which hyperfine's command line is.
    return DIGITS[i // 1296] + DIGITS[i // 36 % 36] + DIGITS[i % 36]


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


def commands(program, floors, other):
    found = {"nowstamp": [program]}
    if other:
        found["other nowstamp"] = [other]
    found |= {name: [path] for name, path in floors.items()}
    found["GNU touch"] = ["touch"]
    if shutil.which("busybox"):
        found["BusyBox touch"] = ["busybox", "touch"]
    return found


def time_round(tools, names, folder, order, warmup, runs, export):
    argv = ["hyperfine", "-N", "--style", "none", "--warmup", str(warmup),
            "--runs", str(runs), "--export-json", export]
    for tool in order:
        argv += ["--command-name", tool, " ".join(tools[tool] + names)]
    subprocess.run(argv, cwd=folder, check=True, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)
    with open(export) as f:
        results = json.load(f)["results"]
    return {r["command"]: r["median"] for r in results}


def system_calls(program, names, folder, export):
    subprocess.run(["strace", "-f", "-c", "-o", export, program] + names, cwd=folder,
                   check=True, stderr=subprocess.DEVNULL)
    counts = {}
    with open(export) as f:
        for line in f:
            fields = line.split()
            if len(fields) >= 5 and fields[3].isdigit() and fields[-1] != "total":
                counts[fields[-1]] = int(fields[3])
    return counts


def instructions(argv, folder):
    """The instructions a run executes, counted by valgrind's lackey."""
    result = subprocess.run(["valgrind", "--tool=lackey"] + argv, cwd=folder,
                            capture_output=True, text=True)
    found = re.search(r"guest instrs:\s+([\d,]+)", result.stderr)
    return int(found.group(1).replace(",", "")) if found else None


def instructions_by_function(argv, folder, export):
    """The instructions of each function in a run, counted by callgrind."""
    subprocess.run(["valgrind", "--tool=callgrind", f"--callgrind-out-file={export}"] + argv,
                   cwd=folder, check=True, capture_output=True)
    result = subprocess.run(["callgrind_annotate", "--threshold=100", export],
                            check=True, capture_output=True, text=True)
    counts = {}
    for line in result.stdout.splitlines():
        found = re.match(r"\s*([\d,]+) .*?\?\?\?:(.+?) \[", line)
        if found:
            counts[found.group(2)] = int(found.group(1).replace(",", ""))
    return counts


def per_name(argv, names, folder, export):
    """What each function adds to a run for each name beyond the first."""
    one = instructions_by_function(argv + names[:1], folder, export)
    many = instructions_by_function(argv + names[:1001], folder, export)
    added = {f: (many[f] - one.get(f, 0)) / 1000 for f in many}
    return {f: n for f, n in added.items() if n >= 0.5}


def first_line(argv):
    try:
        result = subprocess.run(argv, capture_output=True, text=True)
    except OSError:
        return "not found"
    return ((result.stdout or result.stderr).strip().splitlines() or ["?"])[0].rstrip(".")


def peak_memory(argv, folder):
    result = subprocess.run(["/usr/bin/time", "-f", "%M"] + argv, cwd=folder,
                            check=True, capture_output=True, text=True)
    return int(result.stderr.strip().splitlines()[-1])


def mounted(mount_point):
    with open("/proc/self/mountinfo") as table:
        return any(line.split()[4] == mount_point for line in table)


@contextlib.contextmanager
def server_mounted(server, folder):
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
    process = subprocess.Popen([server, offset, mount_point, "-o", "fsname=nowstamp-bench"],
                               stdin=subprocess.DEVNULL)
    try:
        # Mounted once this process's mount table lists it.
        deadline = time.monotonic() + 60
        while not mounted(mount_point):
            if process.poll() is not None or time.monotonic() > deadline:
                sys.exit("the test file server did not mount")
            time.sleep(0.01)
        yield mount_point
    finally:
        subprocess.run(["fusermount3", "-u", mount_point], check=False)
        process.wait()


def measure(program, sizes, options, folder, out):
    largest = max(sizes)
    floors = {"floor": build_floor(folder, "floor", HARDENED + FORTIFIED + PACKED)}
    musl = musl_link()
    if musl:
        floors["floor on musl"] = build_floor(folder, "musl-floor", HARDENED + musl[0],
                                              after=musl[1])
    floors["floor, static without PIE"] = build_floor(folder, "plain-floor", ["-static"])
    floors["libc-free"] = build_floor(folder, "libc-free", LIBC_FREE, "libc_free.c")
    unpacked_floor = build_floor(folder, "unpacked-floor", HARDENED + FORTIFIED)
    files = os.path.join(folder, "files")
    os.mkdir(files)
    names = [short_name(i) for i in range(max(largest, 1001))]
    for name in names:
        open(os.path.join(files, name), "w").close()
    tools = commands(program, floors, options.other)
    export = os.path.join(folder, "result.json")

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
    for size in sizes:
        runs = options.runs or (200 if size <= 1000 else 30)
        per_round = []
        order = list(tools)
        for round_number in range(options.rounds):
            warmup = 10 if size <= 1000 else 3
            per_round.append(time_round(tools, names[:size], files, order, warmup,
                                        runs, export))
            order.reverse() if round_number % 2 == 0 else order.insert(0, order.pop())
        for tool in tools:
            median = statistics.median(r[tool] for r in per_round)
            to_floor = statistics.median(r[tool] / r["floor"] for r in per_round)
            to_free = statistics.median(r[tool] / r["libc-free"] for r in per_round)
            to_touch = statistics.median(r[tool] / r["GNU touch"] for r in per_round)
            out(f"| {size:,} | {tool} | {median * 1000:.3f} ms | {to_floor:.3f} "
                f"| {to_free:.3f} | {to_touch:.3f} |")

    one = system_calls(program, names[:1], files, export)
    many = system_calls(program, names[:1001], files, export)
    loop = {call: (many.get(call, 0) - one.get(call, 0)) / 1000 for call in many}
    loop = {call: n for call, n in loop.items() if n}
    out("")
    out("| system calls of nowstamp | 1 name | 1,001 names | per added name |")
    out("|---|---:|---:|---:|")
    for call in sorted(many, key=lambda c: (-many[c], c)):
        out(f"| {call} | {one.get(call, 0)} | {many[call]} | {loop.get(call, 0):g} |")
    out(f"| all | {sum(one.values())} | {sum(many.values())} "
        f"| {sum(loop.values()):g} |")

    if shutil.which("valgrind"):
        out("")
        out("| program | instructions to stamp one name (valgrind's lackey) | file size as built |")
        out("|---|---:|---:|")
        programs = {"nowstamp": program} | ({"other nowstamp": options.other}
                                            if options.other else {})
        programs |= floors | {"floor without packed relocations": unpacked_floor}
        for tool, path in programs.items():
            count = instructions([path] + names[:1], files)
            out(f"| {tool} | {count if count is None else format(count, ',')} "
                f"| {os.path.getsize(path):,} bytes |")

        # Where the instructions of each name beyond the first go, function by
        # function, for each nowstamp (on valgrind's path: no openat2).
        out("")
        programs = {"nowstamp": program} | ({"other nowstamp": options.other}
                                            if options.other else {})
        added = {tool: per_name([path], names, files, export) for tool, path in programs.items()}
        out("| instructions a name (callgrind, 1,001 names less 1) | "
            + " | ".join(programs) + " |")
        out("|---|" + "---:|" * len(programs))
        functions = sorted(set().union(*added.values()),
                           key=lambda f: -max(a.get(f, 0) for a in added.values()))
        for function in functions:
            out(f"| {function} | " + " | ".join(f"{a.get(function, 0):.0f}"
                                               for a in added.values()) + " |")
        out("| all | " + " | ".join(f"{sum(a.values()):.0f}" for a in added.values()) + " |")

    out("")
    out(f"| peak memory (maximum resident set) | 1 name | {largest:,} names |")
    out("|---|---:|---:|")
    for tool, argv in tools.items():
        one_kib = min(peak_memory(argv + names[:1], files) for _ in range(3))
        kib = min(peak_memory(argv + names[:largest], files) for _ in range(3))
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
                                         "file_server), mounted beside the names for the run")
    options = parser.parse_args()
    program = os.path.abspath(options.program)
    sizes = [int(s) for s in options.sizes.split(",")]

    lines = []
    if options.server:
        options.server = os.path.abspath(options.server)
    if options.other:
        options.other = os.path.abspath(options.other)
    with tempfile.TemporaryDirectory(prefix="nowstamp-bench-") as folder:
        with server_mounted(options.server, folder):
            measure(program, sizes, options, folder, lines.append)
    report = "\n".join(lines) + "\n"
    sys.stdout.write(report)
    if options.output:
        with open(options.output, "w") as f:
            f.write(report)
    return 0


if __name__ == "__main__":
    sys.exit(main())
