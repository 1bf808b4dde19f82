#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""What a hostile sandbox or a hostile caller can do to a run on Linux: a
seccomp filter that refuses or kills a system call, as a container's profile
or a service's SystemCallFilter= does (through the helper seccomp_run), and
names made to forge a report or pass for another on a terminal."""

import errno
import json
import os
import re
import signal
import sys
import time

from faults_linux import leases_held
from harness import (MISSING, Case, Checks, Folder, expected_output, fingerprint, labels,
                     main, make_files, need, run, selected)

AGAIN = "Resource temporarily unavailable"

# The look of a file at descriptor 2, under each name a C library gives it.
STATUS_CALLS = ("fstat", "fstat64", "newfstatat", "fstatat64", "statx")


class Seccomp:
    path = None


def under_filter(*rules):
    """A wrapper that runs the program under a filter of rules (see
    seccomp_run.cpp)."""
    need(Seccomp.path, "needs the seccomp helper (--seccomp)")
    return lambda _: [Seccomp.path, *rules, "--"]


# openat2 refused with an errno no file gives it: the names are opened as
# before the kernel walked them, and a name's own error is still its own.
OPENAT2_REFUSALS = [
    Case(f"openat2 refused with {name}", {"a.txt": b"a", "b.txt": b"b"},
         ["gone", "a.txt", "gone/x", "b.txt"], failures=[("gone", MISSING), ("gone/x", MISSING)])
    for name in ("EACCES", "EINVAL", "EOPNOTSUPP", "EIO")]


# Names a terminal would draw as a report of another file, or as the
# escaped form of another name, with what it must show of each.
def spaces(count):
    """A run of spaces inside a quoted name: its first as it is, the rest
    escaped, so that no padding moves text to the start of a row."""
    return b" " + b"\\040" * (count - 1)


def escaped(letter):
    return b"".join(b"\\%03o" % byte for byte in letter.encode())


# On an 80-column terminal the padding after "y" ends the first row, so
# that the second would read as a report of important.txt, which is stamped.
FORGED_ROW = "y" + " " * 50 + "Error while processing file important.txt" + " " * 118
PADDED = [
    (FORGED_ROW, b"'y" + spaces(50) + b"Error while processing file important.txt"
     + spaces(118) + b"'"),
    ("a  b", b"'a" + spaces(2) + b"b'"),
    ("  lead", b"'" + spaces(2) + b"lead'"),
    ("one space", b"'one space'"),
]

# Unicode's confusables data makes these look-alikes of the backslash, each
# of which would make a name read as the escaped form of another:
# FULLWIDTH and SMALL REVERSE SOLIDUS, SET MINUS, MATHEMATICAL FALLING
# DIAGONAL, REVERSE SOLIDUS OPERATOR, BIG REVERSE SOLIDUS, GREEK VOCAL and
# INSTRUMENTAL NOTATION SYMBOL-16 and -48, CJK STROKE D, the ideograph
# U+4E36 and KANGXI RADICAL DOT.
BACKSLASH_LOOK_ALIKES = "\uff3c\ufe68\u2216\u27cd\u29f5\u29f9\U0001d20f\U0001d23b\u31d4\u4e36\u2f02"
# Look-alikes of the quote stay as they are: among them are the apostrophe
# and letters of scripts that names are written in. A name that begins with
# a quote is quoted all the same, so none passes for another's quoted form.
QUOTE_LOOK_ALIKES = "\u2019\u2018\u02bc\ua78c\uff07\u055a\u144a"
# Debian's python3-confusable-homoglyphs ships the data as JSON.
CONFUSABLES = "/usr/lib/python3/dist-packages/confusable_homoglyphs/confusables.json"


def rows_of(line, columns=80):
    """The rows a terminal of columns draws line on, after the first."""
    text = line.decode("utf-8", "replace")
    return [text[start:start + columns] for start in range(columns, len(text), columns)]


class Hostile(Checks):

    @labels(table=OPENAT2_REFUSALS, native=True)
    def test_openat2_refused(self):
        for case in selected(OPENAT2_REFUSALS):
            number = getattr(errno, case.title.rsplit(" ", 1)[1])
            with self.subTest(case=case.title):
                self.check_case(case, "file", wrapper=under_filter(f"openat2={number}"))

    @labels(native=True)
    def test_openat2_killed(self):
        # A filter that kills what its list lacks (systemd's
        # SystemCallFilter=) ends the run at the first open: nothing is
        # stamped and nothing said. The call must be allowed.
        with Folder() as folder:
            make_files(folder, Case("killed", {"a.txt": b"a"}, []))
            status, out, error = run([b"a.txt"], folder, "file",
                                     wrapper=under_filter("openat2=kill"))
            self.assertEqual((status, out, error), (-signal.SIGSYS, b"", b""))
            self.check_unchanged_times(os.path.join(folder, b"a.txt"))

    @labels("root", native=True)
    def test_faccessat2_refused_under_a_lease(self):
        # A profile older than faccessat2 refuses it with EPERM, as another
        # kernel lacks it (ENOSYS): the leased file is reported as leased and
        # left alone, the next name stamped.
        if os.geteuid() != 0:
            self.skipTest("needs root to hold a lease on a file it does not own")
        case = Case("leased", {"leased.txt": b"l", "after.txt": b"a"},
                    ["leased.txt", "after.txt"], failures=[("leased.txt", AGAIN)])
        for refusal in (errno.ENOSYS, errno.EPERM):
            with self.subTest(faccessat2=errno.errorcode[refusal]), Folder() as folder:
                make_files(folder, case)
                prints = fingerprint(folder, list(case.files))
                with leases_held(folder, ["leased.txt"]) as finish:
                    before = time.time_ns()
                    status, out, error = run(case.args, folder, "file",
                                             wrapper=under_filter(f"faccessat2={refusal}"))
                    after = time.time_ns()
                    finish()
                self.check_files(folder, case, before, after, prints)
                self.assertEqual((status, out, error),
                                 (0, b"", f"_utime: {AGAIN}\n".encode()
                                  + b"Error while processing file leased.txt\n"))

    @labels(native=True)
    def test_error_output_that_cannot_be_looked_at(self):
        # A security module or a filter refuses the status of descriptor 2:
        # a terminal is still told by asking it, and shown each report as it
        # is made, names quoted; a file is still given the bytes buffered.
        rules = [f"{call}={errno.EPERM}@2" for call in STATUS_CALLS]
        case = Case("status refused", {"a.txt": b"a"}, ["gone-\x1b[2J", "a.txt", "gone"],
                    failures=[("gone-\x1b[2J", MISSING), ("gone", MISSING)],
                    shown={"gone-\x1b[2J": b"'gone-\\033[2J'"})
        for where in ("terminal", "file"):
            with self.subTest(error_output=where):
                self.check_case(case, where, wrapper=under_filter(*rules))

    def test_padding_forges_no_row(self):
        # Within quotes, a run of spaces shows its first space as it is and
        # the rest escaped; a single space stays a space.
        names = [name for name, _ in PADDED]
        case = Case("padded", {"important.txt": b"i"}, names + ["important.txt"],
                    failures=[(name, MISSING) for name in names],
                    shown={name: shown for name, shown in PADDED})
        status, out, error = self.run_checking_files(case, "terminal")
        self.assertEqual((status, out, error), (0, b"", expected_output(case, True)))
        for line in error.split(b"\n"):
            for row in rows_of(line):
                self.assertIsNone(re.match(r" *(Error while processing file |_utime: )", row),
                                  line)

    def test_look_alikes_of_the_backslash(self):
        # Each look-alike of the backslash is escaped, so that no name reads
        # as the escaped form of another (gone-\033[2J for ESC); the
        # look-alikes of the quote are shown as they are. Where Debian's copy
        # of the data is installed, the list is held to it.
        if os.path.exists(CONFUSABLES):
            with open(CONFUSABLES, encoding="utf-8") as data:
                listed = {entry["c"] for entry in json.load(data)["\\"]}
            self.assertEqual(listed, set(BACKSLASH_LOOK_ALIKES))
        names = [f"gone-{c}033[2J" for c in BACKSLASH_LOOK_ALIKES + QUOTE_LOOK_ALIKES]
        shown = {f"gone-{c}033[2J": b"'gone-" + escaped(c) + b"033[2J'"
                 for c in BACKSLASH_LOOK_ALIKES}
        shown.update({f"gone-{c}033[2J": f"'gone-{c}033[2J'".encode()
                      for c in QUOTE_LOOK_ALIKES})
        case = Case("look-alikes", {}, names, failures=[(name, MISSING) for name in names],
                    shown=shown)
        self.check_case(case, "terminal")


if __name__ == "__main__":
    # The helper's path is this script's own option.
    if "--seccomp" in sys.argv:
        at = sys.argv.index("--seccomp")
        Seccomp.path = os.path.abspath(sys.argv[at + 1])
        del sys.argv[at:at + 2]
    main(__doc__)
