#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""The examples of the manual page, taken from the page itself and run as a
reader would run them: its make rule twice, and again in the second its input
was written, its script on a good and a bad run; and the page as built,
rendered by groff at a narrow, an ordinary and a wide terminal's width
without a warning. An example the page gets wrong fails here."""

import os
import shlex
import shutil
import subprocess
import sys
import tempfile
import time

from harness import (MISSING, OLD_NS, RUN_TIMEOUT, SECOND_NS, Checks, Folder, command_for,
                     main, need)

PAGE = os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "nowstamp.1.in")

# The roff escapes the examples use, and what a reader sees for each.
ROFF_ESCAPES = [("\\-", "-"), ("\\e", "\\"), ("\\(aq", "'"), ("\\&", "")]

# How the page's make rule begins, as a reader sees it.
MAKE_RULE = ".LOW_RESOLUTION_TIME: sorted.stamp"

# A terminal's columns, the line length man-db gives groff there (39/40 of
# the width and at least 2 less; at 80 none, so groff's own 78), and whether
# every line fits: at 60 the script's and the usage's own lines do not.
WIDTHS = [(60, 58, False), (80, 78, True), (200, 195, True)]


class Page:
    path = None


def example(first_words):
    """The text of the page's example (.EX to .EE) that begins with
    first_words, as the page shows it."""
    with open(PAGE, encoding="utf-8") as f:
        lines = f.read().splitlines()
    blocks, block = [], None
    for line in lines:
        if line == ".EX":
            block = []
        elif line == ".EE":
            blocks.append(block)
            block = None
        elif block is not None:
            for escape, letter in ROFF_ESCAPES:
                line = line.replace(escape, letter)
            block.append(line)
    found = [b for b in blocks if b and b[0].startswith(first_words)]
    if len(found) != 1:
        raise AssertionError(f"the page has {len(found)} examples that begin {first_words!r}")
    return "\n".join(found[0]) + "\n"


class ManualExamples(Checks):

    def setUp(self):
        # The examples call nowstamp by name: this one, through its launcher.
        self.bin = tempfile.mkdtemp(prefix="nowstamp-bin-")
        self.addCleanup(shutil.rmtree, self.bin)
        wrapper = os.path.join(self.bin, "nowstamp")
        with open(wrapper, "w", encoding="utf-8") as f:
            f.write("#!/bin/sh\nexec " + shlex.join(command_for([], None)) + ' "$@"\n')
        os.chmod(wrapper, 0o755)
        # A reader's make, not one inside the make that runs the suite (a
        # package build's), whose jobserver it would be handed.
        self.environment = {k: v for k, v in os.environ.items()
                            if k not in ("MAKEFLAGS", "MFLAGS", "MAKELEVEL")}
        self.environment.update(PATH=self.bin + os.pathsep + os.environ["PATH"], LC_ALL="C")

    def shell(self, command, folder):
        return subprocess.run(command, cwd=folder, env=self.environment,
                              stdin=subprocess.DEVNULL, capture_output=True,
                              timeout=RUN_TIMEOUT)

    def test_make_rule_stamps_and_is_then_up_to_date(self):
        need(shutil.which("make"), "needs make")
        rule = example(MAKE_RULE)
        # The input a day after the old time, so that a stamp left at the old
        # time is out of date, and one made now is not, whatever the second.
        rows = [("the stamp is missing", False), ("the stamp is older than its input", True)]
        for title, stamp_exists in rows:
            with self.subTest(title), Folder() as folder:
                with open(os.path.join(folder, b"Makefile"), "w", encoding="utf-8") as f:
                    f.write(rule)
                names = os.path.join(folder, b"names.txt")
                with open(names, "wb") as f:
                    f.write(b"a\nb\n")
                os.utime(names, ns=(OLD_NS + 86400 * SECOND_NS,) * 2)
                stamp = os.path.join(folder, b"sorted.stamp")
                if stamp_exists:
                    open(stamp, "wb").close()
                    os.utime(stamp, ns=(OLD_NS, OLD_NS))
                before = time.time_ns()
                first = self.shell(["make"], folder)
                after = time.time_ns()
                self.assertEqual(first.returncode, 0, first)
                self.assertIn(b"nowstamp sorted.stamp", first.stdout)
                self.assertEqual(first.stderr, b"")
                self.check_stamped(stamp, before, after)
                again = self.shell(["make", "-q"], folder)
                self.assertEqual(again.returncode, 0, "make finds the stamp out of date")
                told = self.shell(["make"], folder)
                self.assertEqual((told.returncode, told.stderr), (0, b""))
                self.assertIn(b"is up to date", told.stdout)
                self.assertNotIn(b"nowstamp", told.stdout)

    def test_make_rule_is_up_to_date_in_the_second_of_its_input(self):
        need(shutil.which("make"), "needs make")
        rule = example(MAKE_RULE)
        # names.txt written just before make, as a script or generator does:
        # the stamp, a whole second, is then older than it. A try whose two
        # times fall in two seconds shows nothing of that, and is made again.
        rows = [("the stamp is missing", None), ("the stamp is older than its input", OLD_NS)]
        for title, stamp_ns in rows:
            with self.subTest(title), Folder() as folder:
                with open(os.path.join(folder, b"Makefile"), "w", encoding="utf-8") as f:
                    f.write(rule)
                names = os.path.join(folder, b"names.txt")
                stamp = os.path.join(folder, b"sorted.stamp")
                same_second = 0
                for _ in range(100):
                    if stamp_ns is None:
                        if os.path.exists(stamp):
                            os.remove(stamp)
                    else:
                        open(stamp, "ab").close()
                        os.utime(stamp, ns=(stamp_ns, stamp_ns))
                    with open(names, "wb") as f:
                        f.write(b"a\nb\n")
                    first = self.shell(["make"], folder)
                    self.assertEqual((first.returncode, first.stderr), (0, b""), first)
                    self.assertIn(b"nowstamp sorted.stamp", first.stdout)
                    again = self.shell(["make", "-q"], folder)
                    self.assertEqual(again.returncode, 0, "make finds the stamp out of date")
                    written, stamped = os.stat(names).st_mtime_ns, os.stat(stamp).st_mtime_ns
                    if stamped < written < stamped + SECOND_NS:
                        same_second += 1
                        if same_second == 10:
                            break
                self.assertEqual(same_second, 10, "tries whose input and stamp share a second")

    def test_page_renders_without_a_warning(self):
        need(Page.path, "needs the page as built (--page)")
        # Each width through groff with every warning on, and 80 columns
        # through man as a reader opens it; plain text, one character a column.
        rows = [(f"groff at {columns} columns", columns, fits, {},
                 ["groff", "-t", "-man", "-Tutf8", "-ww", "-P-cbou", f"-rLL={length}n",
                  f"-rLT={length}n", Page.path]) for columns, length, fits in WIDTHS]
        rows.append(("man at 80 columns", 80, True, {"MANWIDTH": "80"}, ["man", "-l", Page.path]))
        for title, columns, fits, env, command in rows:
            with self.subTest(title):
                need(shutil.which(command[0]),
                     f"needs {command[0]} to render the page (Debian: groff-base, man-db)")
                environment = {k: v for k, v in self.environment.items()
                               if not k.startswith(("MAN", "GROFF")) and k != "PAGER"}
                environment.update(env)
                result = subprocess.run(command, env=environment, stdin=subprocess.DEVNULL,
                                        capture_output=True, timeout=RUN_TIMEOUT)
                said = result.stderr.decode(errors="replace")
                self.assertEqual((result.returncode, said), (0, ""))
                lines = result.stdout.decode(errors="replace").splitlines()
                self.assertIn("EXAMPLES", lines)
                if fits:
                    self.assertEqual([line for line in lines if len(line) > columns], [])

    def test_script_tells_failure_by_its_error_output(self):
        script = example('nowstamp "$@"')
        rows = [
            ("every file stamped", [b"a.txt"], 0, b""),
            ("a missing name", [b"a.txt", b"gone"], 1,
             f"_utime: {MISSING}\nError while processing file gone\n".encode()),
            ("a name that would clear a terminal, shown by cat -v", [b"gone\x1b[2J"], 1,
             f"_utime: {MISSING}\nError while processing file gone^[[2J\n".encode()),
        ]
        for title, names, status, error in rows:
            with self.subTest(title), Folder() as folder:
                with open(os.path.join(folder, b"check.sh"), "w", encoding="utf-8") as f:
                    f.write(script)
                path = os.path.join(folder, b"a.txt")
                open(path, "wb").close()
                os.utime(path, ns=(OLD_NS, OLD_NS))
                before = time.time_ns()
                result = self.shell([b"sh", b"check.sh"] + names, folder)
                after = time.time_ns()
                self.assertEqual((result.returncode, result.stderr, result.stdout),
                                 (status, error, b""))
                if b"a.txt" in names:
                    self.check_stamped(path, before, after)
                else:
                    self.check_unchanged_times(path)


if __name__ == "__main__":
    # The page as built is this script's own option.
    if "--page" in sys.argv:
        at = sys.argv.index("--page")
        Page.path = os.path.abspath(sys.argv[at + 1])
        del sys.argv[at:at + 2]
    main(__doc__)
