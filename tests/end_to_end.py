#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""The end-to-end table: each case run with the error output sent to a file,
to a pipe and to a terminal, against any built nowstamp."""

import os
import re

from harness import (BAD_NAME, DIRECTORY, HOSTILE_NAMES, HOSTILE_SHOWN, INVALID, LOOK_ALIKES,
                     MISSING, NOBODY, REFUSED, Case, Checks, Folder, Link, labels, main,
                     platform_text, run, selected)

# Names a terminal would obey, and names it would show as they are.
TERMINAL_NAMES = HOSTILE_NAMES + ["back\\slash", "it's", "\u00a0no-break"]
TERMINAL_SHOWN = dict(zip(HOSTILE_NAMES, HOSTILE_SHOWN), **{"\u00a0no-break":
                                                            b"'\\302\\240no-break'"})

# Names with letters whose UTF-8 holds bytes from 0x80 to 0x9F, which a
# terminal that reads an 8-bit character set takes for C1 controls.
EIGHT_BIT_NAMES = ["\u00db\u00db\u00db", "gone-\u65e5"]
EIGHT_BIT_ESCAPED = {"\u00db\u00db\u00db": b"'\\303\\233\\303\\233\\303\\233'",
                     "gone-\u65e5": b"'gone-\\346\\227\\245'"}

CASES = [
    Case("no name prints the usage", {}, []),
    Case("one writable file is stamped in silence",
         {"notes.txt": b"keep\r\nthese\x00bytes"}, ["notes.txt"]),
    Case("a missing name fails and is not made", {}, ["gone.txt"],
         failures=[("gone.txt", MISSING)]),
    Case("names after a failure are still stamped",
         {"a.txt": b"a", "b.txt": b""}, ["gone.txt", "a.txt", "b.txt"],
         failures=[("gone.txt", MISSING)]),
    Case("two failures keep their order",
         {"c.txt": b"c"}, ["a", "c.txt", "b"],
         failures=[("a", MISSING), ("b", MISSING)]),
    Case("wildcards are names like any other",
         {"one.txt": b"1"}, ["*.txt", "one.tx?"],
         failures=[("*.txt", BAD_NAME), ("one.tx?", BAD_NAME)]),
    Case("an empty name fails, and shows its quotes on a terminal", {}, [""],
         failures=[("", MISSING)], shown={"": b"''"}),
    Case("option-like names that do not exist are not made", {}, ["-c", "-", "--"],
         failures=[("-c", MISSING), ("-", MISSING), ("--", MISSING)]),
    Case("option-like names are file names",
         {"-c": b"c", "--help": b"h"}, ["-c", "--help", "-", "-x"],
         failures=[("-", MISSING), ("-x", MISSING)]),
    Case("names are echoed byte for byte, and quoted on a terminal if it would obey them",
         {"has space": b""}, ["has space", "100%s %d %n", "two\nlines", "tab\there"],
         failures=[("100%s %d %n", MISSING), ("two\nlines", BAD_NAME),
                   ("tab\there", BAD_NAME)],
         shown={"100%s %d %n": b"'100%s %d %n'", "two\nlines": b"'two\\nlines'",
                "tab\there": b"'tab\\there'"}),
    Case("names a terminal would obey are quoted there, and plain ASCII is not", {},
         TERMINAL_NAMES,
         failures=[(n, BAD_NAME if re.search("[\x00-\x1f]", n) else MISSING)
                   for n in TERMINAL_NAMES], shown=TERMINAL_SHOWN),
    Case("names that are not UTF-8 are echoed byte for byte, and quoted on a terminal",
         {os.fsdecode(b"caf\xe9"): b""},
         [os.fsdecode(b"caf\xe9"), os.fsdecode(b"\xff\xfe-gone")],
         failures=[(os.fsdecode(b"\xff\xfe-gone"), MISSING)],
         shown={os.fsdecode(b"\xff\xfe-gone"): b"'\\377\\376-gone'"}, posix_only=True),
    Case("look-alikes are shown apart on a terminal", {}, list(LOOK_ALIKES),
         failures=[(n, BAD_NAME if "\x1b" in n else MISSING) for n in LOOK_ALIKES],
         shown=LOOK_ALIKES),
    Case("a terminal in UTF-8 shows letters beyond ASCII inside quotes", {}, EIGHT_BIT_NAMES,
         failures=[(n, MISSING) for n in EIGHT_BIT_NAMES], env={"LANG": "en_US.UTF-8"},
         shown={n: b"'" + n.encode() + b"'" for n in EIGHT_BIT_NAMES}),
    Case("a terminal in the C locale gets no byte from 0x80 up", {}, EIGHT_BIT_NAMES,
         failures=[(n, MISSING) for n in EIGHT_BIT_NAMES], env={"LANG": "C"},
         shown=EIGHT_BIT_ESCAPED, posix_only=True),
    Case("a terminal in Latin-1 gets no byte from 0x80 up, whatever LANG says", {},
         EIGHT_BIT_NAMES, failures=[(n, MISSING) for n in EIGHT_BIT_NAMES],
         env={"LC_ALL": "en_US.ISO-8859-1", "LANG": "en_US.UTF-8"},
         shown=EIGHT_BIT_ESCAPED, posix_only=True),
    Case("a folder fails and keeps its times", {"folder": DIRECTORY}, ["folder"],
         failures=[("folder", REFUSED)]),
    Case("a missing folder on the path fails", {}, ["nowhere/file.txt"],
         failures=[("nowhere/file.txt", MISSING)]),
    Case("a symbolic link is followed and keeps its own times",
         {"target.txt": b"t", "link": Link("target.txt")}, ["link"], posix_only=True),
    Case("a dangling link fails and makes nothing",
         {"dangling": Link("nothing-here")}, ["dangling"],
         failures=[("dangling", MISSING)], posix_only=True),
    Case("a trailing slash on a file fails",
         {"plain": b"p"}, ["plain/", "plain/inside"],
         failures=[("plain/", MISSING), ("plain/inside", MISSING)], posix_only=True),
    Case("a read-only file is refused", {"ro.txt": b"ro", "rw.txt": b"rw"},
         ["ro.txt", "rw.txt"], failures=[("ro.txt", REFUSED)],
         modes={"ro.txt": 0o444}, owner={"ro.txt": NOBODY, "rw.txt": NOBODY},
         as_nobody=True),
    Case("a file writable but not owned cannot take explicit times",
         {"theirs.txt": b"theirs"}, ["theirs.txt"],
         failures=[("theirs.txt", INVALID)], modes={"theirs.txt": 0o666},
         as_nobody=True, posix_only=True),
]

# The stamp is the current second in universal time, whatever the zone says.
ZONES = [None, "UTC0", "Pacific/Kiritimati", "Asia/Kathmandu", "Australia/Lord_Howe",
         "Europe/Paris", "garbage<>!"]


class EndToEnd(Checks):

    @labels(table=CASES)
    def test_table(self):
        for case in selected(CASES):
            for where in ("file", "pipe", "terminal"):
                with self.subTest(case=case.title, error_output=where):
                    self.skip_unless_runnable(case)
                    self.check_case(case, where)

    def test_any_time_zone(self):
        for zone in ZONES:
            case = Case("zone", {"zoned.txt": b"z"}, ["zoned.txt"], env={"TZ": zone})
            with self.subTest(TZ=zone):
                self.check_case(case, "file")

    def test_context_lines_go_out_in_whole_buffers(self):
        # The context lines collect in a 4096-byte buffer, which goes out
        # whole when it is full and a byte more arrives, and what is left at
        # the end, however little. Each name makes a 64-byte context line,
        # but for the last of a row, and "L...", which makes 5000 bytes.
        report = f"_utime: {MISSING}\n".encode()

        def names(count, last=64):
            return [f"{i:035d}" for i in range(count - 1)] + [f"{count - 1:0{last - 29}d}"]

        rows = [
            ("a byte short of a buffer, at the end", names(64, 63), 4095,
             lambda c: report * 64 + c),
            ("a full buffer, at the end", names(64), 4096, lambda c: report * 64 + c),
            ("a byte past it: the buffer, then the rest at the end", names(65), 4160,
             lambda c: report * 64 + c[:4096] + report + c[4096:]),
            ("a byte past two buffers", names(128, 65), 8193,
             lambda c: report * 64 + c[:4096] + report * 63 + c[4096:8192] + report
             + c[8192:]),
            ("a line longer than a buffer, split at its edge",
             names(10) + ["L" * 4971, f"{11:035d}"], 640 + 5000 + 64,
             lambda c: report * 10 + c[:4096] + report * 2 + c[4096:]),
        ]
        for title, names_given, size, expected in rows:
            contexts = b"".join(f"Error while processing file {n}\n".encode()
                                for n in names_given)
            self.assertEqual(len(contexts), size, title)
            for where in ("file", "pipe"):
                with self.subTest(title, error_output=where), Folder() as folder:
                    status, _, error = run(names_given, folder, where)
                    self.assertEqual(status, 0)
                    self.assertEqual(error, platform_text(expected(contexts)))


if __name__ == "__main__":
    main(__doc__)
