#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""Mutation testing: does the suite notice when a line of nowstamp is broken?

Makes one small change at a time to the program's own sources (command/ and
services/): an operator swapped, a constant moved by one, a statement
deleted, a flag dropped from a set of flags, one letter of a string changed.
Each change is built and the preset's tests are run on it, in several copies
of the source tree at once, each with its own build tree. A change is

  killed    when a test fails (or hangs past --timeout),
  survived  when every test passes,
  invalid   when it does not build, or builds the very objects the unchanged
            sources do (it cannot change behaviour).

The report gives the figures per file and every survivor, to be killed by a
new test or shown to be unable to change behaviour. Not part of CI: a full
Linux run takes a while (--sample N picks N changes at random).

  tests/mutate.py --preset default --jobs 3
  tests/mutate.py --preset win32 --jobs 2 --sample 40 --files services/errors.cpp
  tests/mutate.py --list
"""

import argparse
import hashlib
import os
import random
import re
import resource
import shutil
import subprocess
import sys
import tempfile
import time
from concurrent.futures import ThreadPoolExecutor

SOURCE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
FOLDERS = ("command", "services")


class Mutant:
    def __init__(self, path, line, kind, before, after):
        self.path = path      # relative to the tree
        self.line = line      # 1-based
        self.kind = kind
        self.before = before  # the whole line, unchanged
        self.after = after    # the whole line, changed; "" deletes it
        self.outcome = None
        self.detail = ""

    def title(self):
        return f"{self.path}:{self.line}: {self.kind}"


# ---------------------------------------------------------------- the changes

def code_mask(lines):
    """For each line, which characters are code (True), as opposed to
    comments and the insides of string and character literals, and the
    spans of the string literals' insides."""
    masks, strings = [], []
    in_block = False
    for text in lines:
        mask = [False] * len(text)
        spans = []
        i = 0
        while i < len(text):
            c = text[i]
            if in_block:
                if text.startswith("*/", i):
                    in_block = False
                    i += 2
                    continue
                i += 1
                continue
            if text.startswith("//", i):
                break
            if text.startswith("/*", i):
                in_block = True
                i += 2
                continue
            if c in "\"'":
                start = i
                i += 1
                while i < len(text) and text[i] != c:
                    i += 2 if text[i] == "\\" else 1
                if c == '"':
                    spans.append((start + 1, i))
                mask[start] = True
                if i < len(text):
                    mask[i] = True
                i += 1
                continue
            mask[i] = True
            i += 1
        masks.append(mask)
        strings.append(spans)
    return masks, strings


def code_only(text, mask):
    return "".join(c if m else " " for c, m in zip(text, mask))


# Swapped operators: (pattern on the code, replacement). Comparisons need a
# blank on each side, as this code writes them, so that template brackets
# are left alone.
OPERATORS = [
    (r"(?<= )==(?= )", "!="), (r"(?<= )!=(?= )", "=="),
    (r"(?<= )<(?= )", "<="), (r"(?<= )<=(?= )", "<"),
    (r"(?<= )>(?= )", ">="), (r"(?<= )>=(?= )", ">"),
    (r"&&", "||"), (r"\|\|", "&&"),
    (r"(?<= )\+(?= )", "-"), (r"(?<= )-(?= )", "+"),
    (r"\+=", "-="), (r"-=", "+="),
    (r"\+\+", "--"), (r"(?<!-)--(?!-)", "++"),
    (r"!(?=[A-Za-z_(])", ""),
    (r"\btrue\b", "false"), (r"\bfalse\b", "true"),
]

DECLARATION = re.compile(r"^\s*(#|extern\b|namespace\b|using\b|struct\b|enum\b|static_assert\b)")
STATEMENT = re.compile(r"^\s*(return\b|break\s*;|continue\s*;|\+\+|--|\*?[\w.:\[\]<>-]+"
                       r"\s*(=|\+=|-=|\(|\+\+|--))")
FLAGS = re.compile(r"\b[A-Z][A-Z0-9_]+\b(\s*\|\s*\b[A-Z][A-Z0-9_]+\b)+")
NUMBER = re.compile(r"(?<![\w.])(\d+)(?![\w.])")


def other_letter(c):
    if c == "z":
        return "a"
    if c == "Z":
        return "A"
    return chr(ord(c) + 1)


def mutants_of(path, text):
    lines = text.split("\n")
    masks, strings = code_mask(lines)
    found = []

    def add(number, kind, after):
        found.append(Mutant(path, number + 1, kind, lines[number], after))

    for number, (line, mask) in enumerate(zip(lines, masks)):
        if DECLARATION.match(line):
            continue
        code = code_only(line, mask)
        for pattern, replacement in OPERATORS:
            for m in re.finditer(pattern, code):
                changed = line[:m.start()] + replacement + line[m.end():]
                add(number, f"'{m.group()}' -> '{replacement}'", changed)
        for m in NUMBER.finditer(code):
            value = int(m.group(1))
            new = 1 if value == 0 else 0 if value == 1 else value + 1
            add(number, f"{value} -> {new}", line[:m.start()] + str(new) + line[m.end():])
        for m in FLAGS.finditer(code):
            names = [n.strip() for n in m.group().split("|")]
            for drop in range(len(names)):
                kept = " | ".join(n for i, n in enumerate(names) if i != drop)
                add(number, f"{names[drop]} dropped", line[:m.start()] + kept + line[m.end():])
        stripped = code.strip()
        if (stripped.endswith(";") and STATEMENT.match(code)
                and code.count("(") == code.count(")")):
            add(number, "statement deleted", "")
        for start, end in strings[number]:
            inside = line[start:end]
            letter = next((i for i, c in enumerate(inside) if c.isalpha()
                           and (i == 0 or inside[i - 1] != "\\")), None)
            if letter is not None:
                changed = inside[:letter] + other_letter(inside[letter]) + inside[letter + 1:]
            else:
                changed = "X" + inside[1:] if inside and inside[0] != "\\" else "X"
            add(number, f'"{inside}" -> "{changed}"', line[:start] + changed + line[end:])
    return found


def sources(tree, files):
    """The program's sources under command/ and services/, or those named."""
    if files:
        return files
    found = []
    for folder in FOLDERS:
        for name in sorted(os.listdir(os.path.join(tree, folder))):
            if name.endswith((".cpp", ".h")):
                found.append(f"{folder}/{name}")
    return found


# ---------------------------------------------------------------- the trees

def objects(build):
    """Hash of every object file of the build, by path."""
    hashes = {}
    for root, folders, names in os.walk(build):
        if "googletest" in root.split(os.sep):
            folders[:] = []
            continue
        for name in names:
            if name.endswith((".o", ".obj")):
                path = os.path.join(root, name)
                with open(path, "rb") as f:
                    hashes[path] = hashlib.sha256(f.read()).hexdigest()
    return hashes


# A change can make the program write the same bytes for ever, and the
# error output of many tries is a file: no file the tests write may grow
# past this (the largest they make on purpose is a sparse 5 GiB one).
FILE_SIZE_LIMIT = 6 * 2**30


def limit_file_size():
    resource.setrlimit(resource.RLIMIT_FSIZE, (FILE_SIZE_LIMIT, FILE_SIZE_LIMIT))


class Tree:
    """A copy of the source tree with its own build tree."""

    def __init__(self, root, preset, timeout, test_jobs):
        self.root = root
        self.preset = preset
        self.build = os.path.join(root, "build", preset)
        self.timeout = timeout
        self.test_jobs = test_jobs
        self.baseline = {}

    def run(self, command, timeout=None, limited=False):
        return subprocess.run(command, cwd=self.root, capture_output=True, text=True,
                              timeout=timeout, preexec_fn=limit_file_size if limited else None)

    def make(self):
        return self.run(["cmake", "--build", self.build, "-j2"])

    def test(self):
        """True when every test passed; the names of those that failed."""
        # A change that hangs the Windows program leaves it running under Wine
        # when its test times out, and the tree's prefix with it, whose wait
        # would fail every later run: each run starts with none of it.
        prefix = os.path.join(self.build, "wineprefix")
        if os.path.isdir(prefix):
            subprocess.run(["wineserver", "-k"], env=dict(os.environ, WINEPREFIX=prefix),
                           capture_output=True)
        try:
            result = self.run(["ctest", "--test-dir", self.build, "-j", str(self.test_jobs),
                               "--timeout", str(self.timeout), "--stop-on-failure"],
                              timeout=self.timeout * 6, limited=True)
        except subprocess.TimeoutExpired:
            return False, "the tests hung"
        failed = re.findall(r"\d+ - (\S+) \((?:Failed|Timeout|SEGFAULT|Exception|"
                            r"Subprocess aborted|Not Run)\)", result.stdout)
        return result.returncode == 0, ", ".join(failed) or result.stdout[-300:]

    def set_up(self):
        configured = self.run(["cmake", "--preset", self.preset])
        if configured.returncode:
            raise SystemExit(f"{self.root}: configure failed:\n{configured.stdout}"
                             f"{configured.stderr}")
        made = self.make()
        if made.returncode:
            raise SystemExit(f"{self.root}: the unchanged sources do not build:\n"
                             f"{made.stdout[-3000:]}")
        passed, failed = self.test()
        if not passed:
            raise SystemExit(f"{self.root}: the unchanged sources fail tests: {failed}")
        self.baseline = objects(self.build)

    def try_mutant(self, mutant):
        path = os.path.join(self.root, mutant.path)
        with open(path) as f:
            original = f.read()
        lines = original.split("\n")
        if mutant.after == "":
            del lines[mutant.line - 1]
        else:
            lines[mutant.line - 1] = mutant.after
        try:
            with open(path, "w") as f:
                f.write("\n".join(lines))
            made = self.make()
            if made.returncode:
                mutant.outcome, mutant.detail = "invalid", "does not build"
                return
            now = objects(self.build)
            if now == self.baseline:
                mutant.outcome, mutant.detail = "invalid", "builds identical objects"
                return
            passed, failed = self.test()
            mutant.outcome = "survived" if passed else "killed"
            mutant.detail = "" if passed else failed
        finally:
            with open(path, "w") as f:
                f.write(original)


def copy_tree(destination):
    listed = subprocess.run(["git", "ls-files", "-co", "--exclude-standard", "-z"],
                            cwd=SOURCE, capture_output=True, check=True).stdout
    for name in listed.decode().split("\0"):
        if not name or name.startswith("build/"):
            continue
        source = os.path.join(SOURCE, name)
        if not os.path.isfile(source):
            continue
        target = os.path.join(destination, name)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        shutil.copy2(source, target)


# ---------------------------------------------------------------- the run

def report(mutants, out):
    files = {}
    for m in mutants:
        files.setdefault(m.path, []).append(m)
    total = {"killed": 0, "survived": 0, "invalid": 0}
    print(f"{'file':32} {'killed':>7} {'survived':>9} {'invalid':>8}  score", file=out)
    for path, group in sorted(files.items()):
        counts = {k: sum(1 for m in group if m.outcome == k) for k in total}
        for k in total:
            total[k] += counts[k]
        valid = counts["killed"] + counts["survived"]
        score = f"{100 * counts['killed'] / valid:.1f} %" if valid else "-"
        print(f"{path:32} {counts['killed']:7} {counts['survived']:9} {counts['invalid']:8}"
              f"  {score}", file=out)
    valid = total["killed"] + total["survived"]
    score = f"{100 * total['killed'] / valid:.1f} %" if valid else "-"
    print(f"{'all':32} {total['killed']:7} {total['survived']:9} {total['invalid']:8}"
          f"  {score}", file=out)
    survivors = [m for m in mutants if m.outcome == "survived"]
    if survivors:
        print("\nsurvivors:", file=out)
        for m in survivors:
            print(f"  {m.title()}\n    - {m.before.strip()}\n    + {m.after.strip()}", file=out)
    invalid = [m for m in mutants if m.outcome == "invalid"]
    if invalid:
        print("\ninvalid:", file=out)
        for m in invalid:
            print(f"  {m.title()} ({m.detail})", file=out)


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--preset", default="default", help="the CMake preset (default, win32)")
    parser.add_argument("--jobs", type=int, default=2, help="trees built and tested at once")
    parser.add_argument("--test-jobs", type=int, default=4, help="ctest -j in each tree")
    parser.add_argument("--files", nargs="*", help="only these sources (command/driver.cpp ...)")
    parser.add_argument("--sample", type=int, help="try only this many changes, at random")
    parser.add_argument("--seed", type=int, default=17, help="the seed of --sample")
    parser.add_argument("--timeout", type=int, default=60, help="seconds a test may take")
    parser.add_argument("--work", help="where to make the trees (a fresh temporary folder)")
    parser.add_argument("--report", help="also write the report to this file")
    parser.add_argument("--list", action="store_true", help="print the changes and stop")
    options = parser.parse_args()

    all_files = sources(SOURCE, options.files)
    mutants = []
    for path in all_files:
        with open(os.path.join(SOURCE, path)) as f:
            mutants += mutants_of(path, f.read())
    if options.list:
        for m in mutants:
            print(f"{m.title()}: {m.after.strip() or '(deleted)'}")
        print(f"{len(mutants)} changes")
        return 0

    work = options.work or tempfile.mkdtemp(prefix="nowstamp-mutate-")
    trees = []
    for i in range(options.jobs):
        root = os.path.join(work, f"tree-{i}")
        if not os.path.exists(root):
            copy_tree(root)
        trees.append(Tree(root, options.preset, options.timeout, options.test_jobs))
    print(f"setting up {len(trees)} trees in {work}", flush=True)
    with ThreadPoolExecutor(len(trees)) as pool:
        list(pool.map(Tree.set_up, trees))
    # A source the preset does not compile (the other platform's) changes no
    # object: its changes would all be invalid, so they are left out.
    compiled = {p for p in all_files if p.endswith(".h") or any(
        o.endswith(os.sep + p + ".o") or o.endswith(os.sep + p + ".obj")
        for o in trees[0].baseline)}
    mutants = [m for m in mutants if m.path in compiled]
    if options.sample and options.sample < len(mutants):
        mutants = sorted(random.Random(options.seed).sample(mutants, options.sample),
                         key=lambda m: (m.path, m.line))
    print(f"{len(mutants)} changes to try", flush=True)

    started = time.monotonic()
    free = list(trees)
    done = 0

    def try_one(mutant):
        nonlocal done
        tree = free.pop()
        try:
            tree.try_mutant(mutant)
        finally:
            free.append(tree)
        done += 1
        print(f"[{done}/{len(mutants)}] {mutant.outcome:8} {mutant.title()}"
              f"{' (' + mutant.detail + ')' if mutant.detail else ''}", flush=True)

    with ThreadPoolExecutor(len(trees)) as pool:
        list(pool.map(try_one, mutants))
    print(f"\n{len(mutants)} changes in {time.monotonic() - started:.0f} s "
          f"({options.preset}, {len(trees)} trees)\n")
    report(mutants, sys.stdout)
    if options.report:
        with open(options.report, "w") as out:
            report(mutants, out)
    if not options.work:
        shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
