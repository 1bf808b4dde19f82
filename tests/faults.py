#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""Faults tried for real on every platform: nothing hangs, nothing is lost,
nothing is misreported. The tries that only Linux can make are in
faults_linux.py."""

import contextlib
import ctypes
import itertools
import os
import struct
import time

from harness import (MISSING, OLD_NS, Case, Checks, Folder, Settings, buffered_output, main,
                     make_files, fingerprint, platform_text, run)


@contextlib.contextmanager
def broken_error_output(how):
    """The options for run that give the program a broken error output."""
    if how == "closed":
        yield {"close_error_output": True}
    elif how == "full device":
        with open("/dev/full", "wb") as full:
            yield {"error_output": full}
    else:
        reader, writer = os.pipe()
        os.close(reader)
        with os.fdopen(writer, "wb") as broken:
            yield {"error_output": broken}


IN_OPEN, IN_ATTRIB = 0x20, 0x04


@contextlib.contextmanager
def watched(path):
    """A function that returns, for path, the opens and the changes of its
    times (inotify's IN_OPEN and IN_ATTRIB) since the block began. The kernel
    sees them whoever makes them, Wine's server and qemu among them."""
    libc = ctypes.CDLL(None, use_errno=True)
    watch = libc.inotify_init1(os.O_NONBLOCK | os.O_CLOEXEC)
    if watch < 0 or libc.inotify_add_watch(watch, path, IN_OPEN | IN_ATTRIB) < 0:
        raise OSError(ctypes.get_errno(), "inotify")

    def events():
        counts = {IN_OPEN: 0, IN_ATTRIB: 0}
        try:
            data = os.read(watch, 65536)
        except BlockingIOError:
            data = b""
        while data:
            _, mask, _, length = struct.unpack_from("iIII", data)
            for kind in counts:
                counts[kind] += bool(mask & kind)
            data = data[16 + length:]
        return counts[IN_OPEN], counts[IN_ATTRIB]
    try:
        yield events
    finally:
        os.close(watch)


class Faults(Checks):

    def test_the_same_name_twice_is_stamped_twice(self):
        # The second stamp of a name moves nothing a stat can see, so count
        # what reaches the file: a name given twice is opened and stamped
        # twice as often as the name given once.
        seen = {}
        for names in (["twice"], ["twice", "twice"]):
            case = Case("twice", {"twice": b"2"}, names)
            with self.subTest(names=names), Folder() as folder:
                make_files(folder, case)
                before = time.time_ns()
                with watched(os.path.join(folder, b"twice")) as events:
                    status, _, error = run(case.args, folder, "file")
                    seen[len(names)] = events()
                after = time.time_ns()
                self.assertEqual((status, error), (0, b""))
                self.check_stamped(os.path.join(folder, b"twice"), before, after)
        self.assertGreater(min(seen[1]), 0, seen)
        self.assertEqual(seen[2], tuple(2 * n for n in seen[1]), seen)

    def test_broken_error_output_stops_nothing(self):
        case = Case("broken", {"a.txt": b"a", "b.txt": b"b"},
                    ["gone-1", "a.txt", "gone-2", "b.txt"] + [f"gone-{i}" for i in range(200)],
                    failures=[("gone-1", MISSING), ("gone-2", MISSING)]
                    + [(f"gone-{i}", MISSING) for i in range(200)])
        for how in ("closed", "full device", "pipe without reader"):
            with self.subTest(error_output=how), broken_error_output(how) as options:
                status, _, _ = self.run_checking_files(case, **options)
                self.assertEqual(status, 0)

    def test_standard_input_and_output_closed(self):
        # Without descriptors 0 and 1, the first file opened is given one of
        # them: it is still a file like any other, stamped and closed.
        case = Case("closed", {"a.txt": b"a", "b.txt": b"b"}, ["a.txt", "gone", "b.txt"],
                    failures=[("gone", MISSING)])
        for closed in ((0,), (1,), (0, 1)):
            with self.subTest(closed=closed):
                status, _, error = self.run_checking_files(case, closed=closed)
                self.assertEqual(status, 0)
                self.assertEqual(error, platform_text(buffered_output(case.failures)))

    def test_many_names_near_the_limit(self):
        # Existing and missing names mixed, and one name longer than the
        # buffer: every report line and, once they are taken out, every
        # context line in order (where the buffer splits them, the end-to-end
        # tests show). A Windows command line holds at most 32,767 characters.
        names = [f"n{i:05d}" if i % 3 == 0 else f"n{i:05d}-missing-" + "m" * (i % 50)
                 for i in range(50000)]
        if Settings.windows:
            room = 32767 - 2000 - 200
            used = itertools.accumulate(len(n) + 1 for n in names)
            names = [n for n, total in zip(names, used) if total <= room]
        existing = names[::3]
        names.insert(len(names) // 2, "L" * (2000 if Settings.windows else 5000))
        case = Case("many", {n: b"" for n in existing}, names,
                    failures=[(n, MISSING) for n in names if n not in existing])
        with Folder() as folder:
            make_files(folder, case)
            before = time.time_ns()
            status, _, error = run(case.args, folder, "file")
            after = time.time_ns()
            self.assertEqual(status, 0)
            report = platform_text(f"_utime: {MISSING}\n".encode())
            self.assertEqual(error.count(report), len(case.failures))
            self.assertEqual(error.replace(report, b""), platform_text(b"".join(
                b"Error while processing file " + n + b"\n" for n, _ in case.failures)))
            for name in list(case.files)[::97]:
                self.check_stamped(os.path.join(folder, name), before, after)

    def test_sparse_file_over_4_gib(self):
        case = Case("sparse", {"sparse.bin": b""}, ["sparse.bin"])
        with Folder() as folder:
            make_files(folder, case)
            path = os.path.join(folder, b"sparse.bin")
            os.truncate(path, 5 * 2**30 + 7)
            os.utime(path, ns=(OLD_NS, OLD_NS))
            prints = fingerprint(folder, [b"sparse.bin"])
            before = time.time_ns()
            status, _, error = run(case.args, folder, "file")
            after = time.time_ns()
            self.assertEqual((status, error), (0, b""))
            self.check_stamped(path, before, after)
            self.assertEqual(fingerprint(folder, [b"sparse.bin"]), prints)


if __name__ == "__main__":
    main(__doc__)
