#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""Times nowstamp beside the floor and the touch commands users know.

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


# The floor is built as nowstamp's release is: a hardened static PIE. The
# same floor as a plain static program shows what the PIE costs.
HARDENED = ["-fPIE", "-static-pie", "-fstack-protector-strong", "-D_FORTIFY_SOURCE=2",
            "-Wl,-z,relro,-z,now"]
PACKED = ["-Wl,-z,pack-relative-relocs"]


def build_floor(folder, name, flags):
    floor = os.path.join(folder, name)
    subprocess.run(["cc", "-O2"] + flags + ["-o", floor, os.path.join(HERE, "floor.c")],
                   check=True)
    return floor


def commands(program, floor, plain_floor, other):
    found = {"nowstamp": [program]}
    if other:
        found["other nowstamp"] = [other]
    found |= {"floor": [floor],
             "floor, static without PIE": [plain_floor], "GNU touch": ["touch"]}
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
    floor = build_floor(folder, "floor", HARDENED + PACKED)
    plain_floor = build_floor(folder, "plain-floor", ["-static"])
    unpacked_floor = build_floor(folder, "unpacked-floor", HARDENED)
    files = os.path.join(folder, "files")
    os.mkdir(files)
    names = [short_name(i) for i in range(max(largest, 1001))]
    for name in names:
        open(os.path.join(files, name), "w").close()
    tools = commands(program, floor, plain_floor, options.other)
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
        f"the floors built by {first_line(['cc', '--version'])}.")
    out("")
    out("| names | command | median | ÷ floor | ÷ GNU touch |")
    out("|---:|---|---:|---:|---:|")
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
            to_touch = statistics.median(r[tool] / r["GNU touch"] for r in per_round)
            out(f"| {size:,} | {tool} | {median * 1000:.3f} ms | {to_floor:.3f} "
                f"| {to_touch:.3f} |")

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
        programs = {"nowstamp": program, "floor": floor,
                    "floor without packed relocations": unpacked_floor,
                    "floor, static without PIE": plain_floor}
        for tool, path in programs.items():
            count = instructions([path] + names[:1], files)
            out(f"| {tool} | {count if count is None else format(count, ',')} "
                f"| {os.path.getsize(path):,} bytes |")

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
