#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""The end-to-end table: each case run with the error output sent to a file,
to a pipe and to a terminal, against any built nowstamp."""

import os
import re

from harness import (BAD_NAME, DIRECTORY, HOSTILE_NAMES, INVALID, MISSING, NOBODY, REFUSED,
                     Case, Checks, Folder, Link, buffered_output, labels, main, platform_text,
                     run, selected)

# Names a terminal would obey, and names it would show as they are.
TERMINAL_NAMES = HOSTILE_NAMES + ["back\\slash", "it's", "\u00a0no-break"]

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
    Case("an empty name fails", {}, [""], failures=[("", MISSING)]),
    Case("option-like names that do not exist are not made", {}, ["-c", "-", "--"],
         failures=[("-c", MISSING), ("-", MISSING), ("--", MISSING)]),
    Case("option-like names are file names",
         {"-c": b"c", "--help": b"h"}, ["-c", "--help", "-", "-x"],
         failures=[("-", MISSING), ("-x", MISSING)]),
    Case("names are echoed byte for byte, and quoted on a terminal if it would obey them",
         {"has space": b""}, ["has space", "100%s %d %n", "two\nlines", "tab\there"],
         failures=[("100%s %d %n", MISSING), ("two\nlines", BAD_NAME),
                   ("tab\there", BAD_NAME)]),
    Case("names a terminal would obey are quoted there, and only those", {}, TERMINAL_NAMES,
         failures=[(n, BAD_NAME if re.search("[\x00-\x1f]", n) else MISSING)
                   for n in TERMINAL_NAMES]),
    Case("names that are not UTF-8 are echoed byte for byte, and quoted on a terminal",
         {os.fsdecode(b"caf\xe9"): b""},
         [os.fsdecode(b"caf\xe9"), os.fsdecode(b"\xff\xfe-gone")],
         failures=[(os.fsdecode(b"\xff\xfe-gone"), MISSING)], posix_only=True),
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

    def test_buffer_goes_out_whole_when_full(self):
        # 64-byte context lines: 64 of them fill the 4096-byte buffer, which
        # goes out whole when the 65th arrives; the 65th waits for the end.
        names = [f"{i:035d}" for i in range(65)]
        contexts = [f"Error while processing file {n}\n".encode() for n in names]
        self.assertTrue(all(len(c) == 64 for c in contexts))
        report = f"_utime: {MISSING}\n".encode()
        expected = report * 64 + b"".join(contexts[:64]) + report + contexts[64]
        for where in ("file", "pipe"):
            with self.subTest(error_output=where), Folder() as folder:
                status, _, error = run(names, folder, where)
                self.assertEqual(status, 0)
                self.assertEqual(error, platform_text(expected))

    def test_what_is_left_past_whole_buffers_goes_out_at_the_end(self):
        # Context lines totalling a whole number of buffers and one byte
        # more, or one byte less: the end writes what is left, however little.
        for total in (4096 + 1, 2 * 4096 + 1, 4096 - 1):
            lengths = [64] * (total // 64 - 1) + [64 + total % 64]
            names = [f"{i:0{n - 29}d}" for i, n in enumerate(lengths)]
            failures = [(n.encode(), MISSING) for n in names]
            with self.subTest(context_bytes=total), Folder() as folder:
                self.assertEqual(sum(len(b"Error while processing file \n" + n)
                                     for n, _ in failures), total)
                status, _, error = run(names, folder, "file")
                self.assertEqual(status, 0)
                self.assertEqual(error, platform_text(buffered_output(failures)))

if __name__ == "__main__":
    main(__doc__)
