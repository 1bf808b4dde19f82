#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""Times nowstamp beside the floor and the touch commands users know.

Makes the files in a temporary folder, times each command over 1, 1,000 and
20,000 names with hyperfine, in rounds whose order alternates so that drift
does not decide the ratios, and prints a markdown table with the medians, the
ratios, the system calls per name and the peak memory.
"""

import argparse
import json
import os
import shutil
import statistics
import string
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
DIGITS = string.digits + string.ascii_lowercase


def short_name(i):
    # Three characters cover 46,656 names and keep 20,000 of them within
    # the kernel's limit on one argument, which hyperfine's command line is.
    return DIGITS[i // 1296] + DIGITS[i // 36 % 36] + DIGITS[i % 36]


# The floor is built as nowstamp's release is: a hardened static PIE. The
# same floor as a plain static program shows what the PIE costs.
HARDENED = ["-fPIE", "-static-pie", "-fstack-protector-strong", "-D_FORTIFY_SOURCE=2",
            "-Wl,-z,relro,-z,now", "-Wl,-z,pack-relative-relocs"]


def build_floor(folder, name, flags):
    floor = os.path.join(folder, name)
    subprocess.run(["cc", "-O2"] + flags + ["-o", floor, os.path.join(HERE, "floor.c")],
                   check=True)
    return floor


def commands(program, floor, plain_floor):
    found = {"nowstamp": [program], "floor": [floor],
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


def peak_memory(argv, folder):
    result = subprocess.run(["/usr/bin/time", "-f", "%M"] + argv, cwd=folder,
                            check=True, capture_output=True, text=True)
    return int(result.stderr.strip().splitlines()[-1])


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--program", default=os.path.join(HERE, "..", "build", "default",
                                                          "nowstamp"))
    parser.add_argument("--sizes", default="1,1000,20000")
    parser.add_argument("--rounds", type=int, default=6)
    parser.add_argument("--runs", type=int, default=0,
                        help="runs per command and round (0: by size)")
    options = parser.parse_args()
    program = os.path.abspath(options.program)
    sizes = [int(s) for s in options.sizes.split(",")]
    largest = max(sizes)

    with tempfile.TemporaryDirectory(prefix="nowstamp-bench-") as folder:
        floor = build_floor(folder, "floor", HARDENED)
        plain_floor = build_floor(folder, "plain-floor", ["-static"])
        files = os.path.join(folder, "files")
        os.mkdir(files)
        names = [short_name(i) for i in range(max(largest, 1001))]
        for name in names:
            open(os.path.join(files, name), "w").close()
        tools = commands(program, floor, plain_floor)
        export = os.path.join(folder, "result.json")

        print("| names | command | median | ÷ floor | ÷ GNU touch |")
        print("|---:|---|---:|---:|---:|")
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
                print(f"| {size:,} | {tool} | {median * 1000:.3f} ms | {to_floor:.3f} "
                      f"| {to_touch:.3f} |")

        one = system_calls(program, names[:1], files, export)
        many = system_calls(program, names[:1001], files, export)
        loop = {call: (many.get(call, 0) - one.get(call, 0)) / 1000 for call in many}
        loop = {call: n for call, n in loop.items() if n}
        print()
        print("| system calls of nowstamp | 1 name | 1,001 names | per added name |")
        print("|---|---:|---:|---:|")
        for call in sorted(many, key=lambda c: (-many[c], c)):
            print(f"| {call} | {one.get(call, 0)} | {many[call]} | {loop.get(call, 0):g} |")
        print(f"| all | {sum(one.values())} | {sum(many.values())} "
              f"| {sum(loop.values()):g} |")

        print()
        print(f"| peak memory (maximum resident set) | 1 name | {largest:,} names |")
        print("|---|---:|---:|")
        for tool, argv in tools.items():
            one_kib = min(peak_memory(argv + names[:1], files) for _ in range(3))
            kib = min(peak_memory(argv + names[:largest], files) for _ in range(3))
            print(f"| {tool} | {one_kib:,} KiB | {kib:,} KiB |")

        print()
        ldd = subprocess.run(["ldd", program], capture_output=True, text=True)
        print(f"`ldd nowstamp`: {(ldd.stdout + ldd.stderr).strip()}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
