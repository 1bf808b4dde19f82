#!/usr/bin/python3
"""Faults tried for real: nothing hangs, nothing is lost, nothing is misreported."""

import contextlib
import itertools
import os
import shutil
import subprocess
import tempfile
import time

from harness import (DEVICE, DIRECTORY, FIFO, INVALID, Link, MISSING, NO_DEVICE, NOBODY,
                     REFUSED, SOCKET, TOO_LARGE, Case, Checks, Folder, OLD_NS, RUN_TIMEOUT,
                     Settings, buffered_output, can_drop_privileges, command_for,
                     fingerprint, main,
                     make_files, platform_text, run, without_strace)

# Special files: each opened without waiting for anybody, so none can hold
# up the run.
NOTHING_HANGS = [
    Case("a FIFO is stamped without waiting for a peer", {"fifo": FIFO}, ["fifo"]),
    Case("a device node is stamped", {"null-device": DEVICE}, ["null-device"]),
    Case("a socket cannot be opened", {"socket": SOCKET}, ["socket"],
         failures=[("socket", NO_DEVICE)]),
    Case("a symbolic link loop fails", {"loop-a": Link("loop-b"), "loop-b": Link("loop-a")},
         ["loop-a"], failures=[("loop-a", INVALID)]),
]

# Refusals for an unprivileged user: each file keeps its times.
REFUSALS = [
    Case("a write-only file is refused", {"wo": b"wo"}, ["wo"], failures=[("wo", REFUSED)],
         modes={"wo": 0o200}, owner={"wo": NOBODY}, as_nobody=True),
    Case("a file without permissions is refused", {"none": b"none"}, ["none"],
         failures=[("none", REFUSED)], modes={"none": 0o000}, owner={"none": NOBODY},
         as_nobody=True),
    Case("a folder without search permission is refused",
         {"locked": DIRECTORY, "locked/inside.txt": b"in"}, ["locked/inside.txt"],
         failures=[("locked/inside.txt", REFUSED)], modes={"locked": 0o600},
         owner={"locked/inside.txt": NOBODY}, as_nobody=True),
]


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


def strace_wrapper(name, *rules):
    """strace acting on the system calls that touch name, and on no other;
    None where there is no strace. strace's one notice, of the name it
    resolved, is taken out of the error output by the harness."""
    if shutil.which("strace") is None:
        return None
    command = ["strace", "-f", "-o", "/dev/null", "-P", name]
    for rule in rules:
        command += ["-e", rule]
    return lambda _: command


class Faults(Checks):

    def test_nothing_hangs(self):
        for case in NOTHING_HANGS:
            with self.subTest(case=case.title):
                if Settings.windows:
                    self.skipTest("special files of POSIX")
                self.check_case(case, "file")

    def test_refusals(self):
        for case in REFUSALS:
            with self.subTest(case=case.title):
                if Settings.windows:
                    self.skipTest("POSIX permission bits")
                self.skip_unless_runnable(case)
                self.check_case(case, "file")

    def test_running_program_is_refused(self):
        if Settings.windows:
            self.skipTest("a POSIX executable")
        case = Case("running", {}, ["running"], failures=[("running", REFUSED)])
        with Folder() as folder:
            program = os.path.join(folder, b"running")
            shutil.copy(shutil.which("sleep"), program)
            os.utime(program, ns=(OLD_NS, OLD_NS))
            with subprocess.Popen([program, "60"]) as sleeper:
                try:
                    time.sleep(0.2)
                    status, _, error = run(case.args, folder, "file")
                finally:
                    sleeper.kill()
            self.assertEqual(status, 0)
            self.assertEqual(error, platform_text(buffered_output(case.failures)))
            # Running it reads it, which may move its access time.
            self.assertEqual(os.stat(program).st_mtime_ns, OLD_NS)

    def test_immutable_and_append_only_files_are_refused(self):
        if Settings.windows or shutil.which("chattr") is None:
            self.skipTest("needs chattr on Linux")
        for flag in ("+i", "+a"):
            with self.subTest(attribute=flag), Folder() as folder:
                case = Case(flag, {"kept.txt": b"kept"}, ["kept.txt"],
                            failures=[("kept.txt", REFUSED)])
                make_files(folder, case)
                path = os.path.join(folder, b"kept.txt")
                if subprocess.run(["chattr", flag, path], capture_output=True).returncode:
                    self.skipTest("this file system takes no chattr attributes")
                try:
                    status, _, error = run(case.args, folder, "file")
                    self.check_unchanged_times(path)
                finally:
                    subprocess.run(["chattr", "-" + flag[1:], path], check=True)
                self.assertEqual(status, 0)
                self.assertEqual(error, buffered_output(case.failures))

    def test_read_only_mount_is_refused(self):
        if Settings.windows or os.geteuid() != 0 or shutil.which("unshare") is None:
            self.skipTest("needs root and unshare on Linux for a mount of our own")
        probe = subprocess.run(["unshare", "-m", "true"], capture_output=True)
        if probe.returncode:
            self.skipTest("no mount namespace to be had here")
        case = Case("read-only mount", {"mounted.txt": b"m"}, ["mounted.txt"],
                    failures=[("mounted.txt", REFUSED)])
        with Folder() as folder:
            remount = ["unshare", "-m", "sh", "-c",
                       'mount --bind "$1" "$1" && mount -o remount,bind,ro "$1" && '
                       'cd "$1" && shift && exec "$@"', "sh", folder]
            make_files(folder, case)
            status, _, error = run(case.args, folder, "file", wrapper=lambda _: remount)
            self.assertEqual(status, 0)
            self.assertEqual(error, buffered_output(case.failures))
            self.check_unchanged_times(os.path.join(folder, b"mounted.txt"))

    def test_injected_failures(self):
        # Failures hard to arrange for real, each injected on one path only;
        # numbers past the table's end still map to a text.
        rows = [
            ("inject=utimensat:error=EIO", INVALID),
            ("inject=utimensat:error=EPERM", INVALID),
            ("inject=openat:error=ESTALE", INVALID),
            ("inject=openat:error=EDQUOT", INVALID),
            ("inject=openat:error=EOVERFLOW", TOO_LARGE),
            ("inject=openat:error=EIO", "Input/output error"),
            ("inject=openat:error=EMFILE", "Too many open files"),
        ]
        for rule, message in rows:
            with self.subTest(rule=rule):
                wrapper = strace_wrapper(b"target.txt", rule)
                if Settings.windows or wrapper is None:
                    self.skipTest("needs strace on Linux")
                case = Case(rule, {"target.txt": b"t", "other.txt": b"o"},
                            ["target.txt", "other.txt"],
                            failures=[("target.txt", message)])
                self.check_case(case, "file", wrapper=wrapper)

    def test_replaced_between_open_and_stamp(self):
        # The name is swapped while the open is held up: the file opened is
        # the one stamped, and the one that took its name is left alone.
        wrapper = strace_wrapper(b"target.txt", "inject=openat:delay_exit=1500000")
        if Settings.windows or wrapper is None:
            self.skipTest("needs strace on Linux")
        case = Case("swap", {"target.txt": b"first", "replacement.txt": b"second"}, [])
        with Folder() as folder:
            make_files(folder, case)
            original = os.path.join(folder, b"original")
            os.link(os.path.join(folder, b"target.txt"), original)
            before = time.time_ns()
            with subprocess.Popen(wrapper(folder) + [Settings.program, "target.txt"],
                                  cwd=folder,
                                  stderr=subprocess.PIPE) as process:
                time.sleep(0.7)
                os.rename(os.path.join(folder, b"replacement.txt"),
                          os.path.join(folder, b"target.txt"))
                _, error = process.communicate(timeout=RUN_TIMEOUT)
            after = time.time_ns()
            self.assertEqual((process.returncode, without_strace(error)), (0, b""))
            self.check_stamped(original, before, after)
            self.check_unchanged_times(os.path.join(folder, b"target.txt"))
            with open(os.path.join(folder, b"target.txt"), "rb") as f:
                self.assertEqual(f.read(), b"second")

    def test_same_name_many_times_opens_it_each_time(self):
        if Settings.windows or shutil.which("strace") is None:
            self.skipTest("needs strace on Linux")
        with Folder() as folder, tempfile.NamedTemporaryFile() as counts:
            make_files(folder, Case("again", {"again": b"a"}, []))
            subprocess.run(["strace", "-f", "-c", "-P", "again", "-o", counts.name,
                            Settings.program] + ["again"] * 5,
                           cwd=folder, check=True, timeout=RUN_TIMEOUT,
                           stderr=subprocess.DEVNULL)
            calls = {}
            for line in open(counts.name):
                fields = line.split()
                if len(fields) >= 5 and fields[3].isdigit():
                    calls[fields[-1]] = int(fields[3])
            self.assertEqual((calls.get("openat"), calls.get("utimensat"), calls.get("close")),
                             (5, 5, 5))

    def test_broken_error_output_stops_nothing(self):
        case = Case("broken", {"a.txt": b"a", "b.txt": b"b"},
                    ["gone-1", "a.txt", "gone-2", "b.txt"] + [f"gone-{i}" for i in range(200)],
                    failures=[("gone-1", MISSING), ("gone-2", MISSING)]
                    + [(f"gone-{i}", MISSING) for i in range(200)])
        for how in ("closed", "full device", "pipe without reader"):
            with self.subTest(error_output=how), broken_error_output(how) as options:
                status, _, _ = self.run_checking_files(case, **options)
                self.assertEqual(status, 0)

    def test_non_blocking_error_output_loses_nothing(self):
        # A pipe that was made non-blocking fills long before a slow reader
        # takes 50,000 reports; every byte must still come through.
        if Settings.windows:
            self.skipTest("POSIX descriptors")
        names = [f"gone-{i:05d}" for i in range(50000)]
        reader, writer = os.pipe()
        os.set_blocking(writer, False)
        with Folder() as folder, os.fdopen(reader, "rb") as incoming:
            with subprocess.Popen(command_for(names, folder), cwd=folder,
                                  stdin=subprocess.DEVNULL, stderr=writer) as process:
                os.close(writer)
                time.sleep(0.5)
                error = incoming.read()
                status = process.wait(timeout=RUN_TIMEOUT)
        self.assertEqual(status, 0)
        self.assertEqual(error, buffered_output([(n.encode(), MISSING) for n in names]))

    def test_closed_error_output_never_reaches_a_file(self):
        # With descriptor 2 closed, each file opened is given descriptor 2.
        # Reports, more than a buffer's worth, and a failure after the open
        # must still never be written into a file.
        if Settings.windows:
            self.skipTest("POSIX descriptors; and when a stamp fails after the open, Wine "
                          "itself moves the file's access time")
        if not can_drop_privileges():
            self.skipTest("needs root and setpriv to run as an unprivileged user")
        missing = [f"missing-{i:04d}-{'x' * 40}" for i in range(150)]
        case = Case("closed", {"mine.txt": b"mine", "theirs.txt": b"theirs"},
                    missing[:100] + ["mine.txt", "theirs.txt", "mine.txt"] + missing[100:],
                    failures=[(n, MISSING) for n in missing[:100]]
                    + [("theirs.txt", INVALID)] + [(n, MISSING) for n in missing[100:]],
                    modes={"theirs.txt": 0o666}, owner={"mine.txt": NOBODY},
                    as_nobody=True)
        status, _, _ = self.run_checking_files(case, close_error_output=True)
        self.assertEqual(status, 0)

    def test_many_names_near_the_limit(self):
        # Existing and missing names mixed, and one name longer than the
        # buffer: the bytes out are exactly what the buffering defines. A
        # Windows command line holds at most 32,767 characters.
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
            self.assertEqual(error, platform_text(buffered_output(case.failures)))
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
