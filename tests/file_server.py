#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""The stamp on a file server whose clock is not this machine's: the test
file server (tests/file_server_fuse.cpp, a FUSE file system) dates writes,
new files and "now" by a clock that runs a set offset off this machine's, as
an NFS server dates them by its own. Each server is mounted in a mount
namespace of its own, so that no other test sees it, and unmounted after."""

import os
import shutil
import subprocess
import tempfile
import time
import unittest

from faults_linux import counted_calls
from harness import (INVALID, NOBODY, OLD_NS, RUN_TIMEOUT, SECOND_NS, Checks, Settings,
                     buffered_output, command_for, labels, main, need, strace_rule,
                     without_strace)

SUBTYPE = "nowstamp-test"


class Server:
    """The test file server, mounted in a mount namespace of its own, with
    its clock offset_ns off this machine's. Its files are reached from here
    through /proc/PID/root; the commands it is given run in its namespace."""

    def __init__(self, offset_ns):
        self.offset_ns = offset_ns

    def __enter__(self):
        self.folder = tempfile.mkdtemp(prefix="nowstamp-server-")
        os.chmod(self.folder, 0o755)
        self.mount_point = os.path.join(self.folder, "mounted")
        os.mkdir(self.mount_point)
        self.offset_file = os.path.join(self.folder, "offset")
        self.set_offset(self.offset_ns)
        self.log = tempfile.TemporaryFile()
        self.process = subprocess.Popen(
            ["unshare", "-m", "--propagation", "private", Settings.server, self.offset_file,
             self.mount_point, "-o",
             f"allow_other,default_permissions,fsname={SUBTYPE},subtype={SUBTYPE}"],
            stdin=subprocess.DEVNULL, stdout=self.log, stderr=self.log)
        try:
            self.wait_for_mount()
        except BaseException:
            self.__exit__(None, None, None)
            raise
        return self

    def wait_for_mount(self):
        # The server's own mount table shows the mount once it is made.
        deadline = time.monotonic() + RUN_TIMEOUT
        while time.monotonic() < deadline:
            if self.process.poll() is not None:
                self.log.seek(0)
                need(False, "the test file server could not mount: "
                     + self.log.read().decode(errors="replace").strip())
            try:
                with open(f"/proc/{self.process.pid}/mountinfo") as table:
                    for line in table:
                        fields = line.split()
                        if fields[4] == self.mount_point and \
                                fields[fields.index("-") + 1] == f"fuse.{SUBTYPE}":
                            return
            except FileNotFoundError:
                pass
            time.sleep(0.01)
        raise AssertionError("the test file server never mounted")

    def __exit__(self, *exc):
        if self.process.poll() is None:
            subprocess.run(self.inside(["fusermount3", "-u", self.mount_point]),
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                           timeout=RUN_TIMEOUT)
            try:
                self.process.wait(timeout=RUN_TIMEOUT)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.log.close()
        shutil.rmtree(self.folder)

    def set_offset(self, offset_ns):
        self.offset_ns = offset_ns
        with open(self.offset_file + ".new", "w") as f:
            f.write(f"{offset_ns}\n")
        os.replace(self.offset_file + ".new", self.offset_file)

    def clock_ns(self):
        """The server's clock, as read here."""
        return time.time_ns() + self.offset_ns

    def path(self, name):
        return f"/proc/{self.process.pid}/root{self.mount_point}/{name}"

    def write(self, name, data=b"x"):
        """Writes name on the server, which dates the write by its clock."""
        with open(self.path(name), "ab") as f:
            f.write(data)

    def inside(self, command, cwd=None):
        """command, run in the server's namespace, in cwd there (its mount
        point unless given)."""
        return ["nsenter", "-m", "-t", str(self.process.pid), "sh", "-c",
                'cd "$1" && shift && exec "$@"', "sh", cwd or self.mount_point] + command

    def run(self, command, cwd=None):
        result = subprocess.run(self.inside(command, cwd), stdin=subprocess.DEVNULL,
                                capture_output=True, timeout=RUN_TIMEOUT)
        return result.returncode, result.stdout, result.stderr


class FileServer(Checks):

    def setUp(self):
        if os.geteuid() != 0:
            self.skipTest("needs root to mount the test file server in a mount namespace "
                          "of its own")
        need(os.path.exists("/dev/fuse"), "needs /dev/fuse (the fuse kernel module)")
        need(all(shutil.which(tool) for tool in ("unshare", "nsenter", "fusermount3")),
             "needs unshare, nsenter (util-linux) and fusermount3 (fuse3)")

    def stamp(self, server, command, name):
        """Stamps name with command on the server; returns the server's clock
        before and after the run."""
        before = server.clock_ns()
        status, out, error = server.run(command + [name])
        after = server.clock_ns()
        self.assertEqual((status, out, error), (0, b"", b""))
        return before, after

    def test_stamp_keeps_the_server_clock(self):
        # A file written a second before the stamp reads older, one written a
        # second after reads newer, and make sees it, with the server's clock
        # behind this machine's and ahead of it. The server's clock is moved
        # by a second around the stamp rather than waited for. GNU touch -c
        # lets the server date its stamp too, which checks the server; only
        # nowstamp's stamp is whole seconds.
        need(shutil.which("make"), "needs make")
        need(shutil.which("touch"), "needs GNU touch")
        programs = [("nowstamp", Settings.launcher + [Settings.program]),
                    ("GNU touch -c", ["touch", "-c"])]
        for offset in (-30, 30):
            for title, command in programs:
                with self.subTest(program=title, offset=offset), \
                        Server(offset * SECOND_NS) as server:
                    server.write("stamped")
                    os.utime(server.path("stamped"), ns=(OLD_NS, OLD_NS))
                    for name, prerequisite in (("made-before", "before"),
                                               ("made-after", "after")):
                        with open(server.path(name), "w") as f:
                            f.write(f"stamped: {prerequisite}\n\ttrue\n")
                    server.set_offset((offset - 1) * SECOND_NS)
                    server.write("before")
                    server.set_offset(offset * SECOND_NS)
                    before, after = self.stamp(server, command, "stamped")
                    server.set_offset((offset + 1) * SECOND_NS)
                    server.write("after")

                    stamped = os.stat(server.path("stamped"))
                    self.assertGreaterEqual(stamped.st_mtime_ns,
                                            before // SECOND_NS * SECOND_NS)
                    self.assertLessEqual(stamped.st_mtime_ns, after)
                    if title == "nowstamp":
                        self.assertEqual(stamped.st_atime_ns, stamped.st_mtime_ns)
                        self.assertEqual(stamped.st_mtime_ns % SECOND_NS, 0)
                    self.assertLess(os.stat(server.path("before")).st_mtime_ns,
                                    stamped.st_mtime_ns)
                    self.assertGreater(os.stat(server.path("after")).st_mtime_ns,
                                       stamped.st_mtime_ns)
                    # make -q: 0 when the target is up to date, 1 when not.
                    for makefile, status in (("made-before", 0), ("made-after", 1)):
                        result = server.run(["make", "-q", "-f", makefile, "stamped"])
                        self.assertEqual(result[0], status, (makefile, result))

    def test_file_not_owned_is_refused_unchanged(self):
        # Explicit times are refused to a user who does not own the file; it
        # is refused before the server's "now" can reach it. A file of the
        # user's own on the same server is stamped in the same run, and root
        # stamps that user's file.
        need(shutil.which("setpriv"), "needs setpriv to run as an unprivileged user")
        with Server(-30 * SECOND_NS) as server:
            server.write("theirs")
            os.chmod(server.path("theirs"), 0o666)
            server.write("mine")
            os.chown(server.path("mine"), NOBODY, NOBODY)
            for name in ("theirs", "mine"):
                os.utime(server.path(name), ns=(OLD_NS, OLD_NS))
            before = server.clock_ns()
            command = command_for(["theirs", "mine"], None, as_nobody=True)
            status, out, error = server.run(command)
            after = server.clock_ns()
            self.assertEqual((status, out), (0, b""))
            self.assertEqual(error, buffered_output([(b"theirs", INVALID)]))
            theirs = os.stat(server.path("theirs"))
            self.assertEqual((theirs.st_atime_ns, theirs.st_mtime_ns), (OLD_NS, OLD_NS))
            self.assertEqual(theirs.st_uid, 0)
            self.check_server_stamp(server.path("mine"), before, after)
            os.utime(server.path("mine"), ns=(OLD_NS, OLD_NS))
            before, after = self.stamp(server, Settings.launcher + [Settings.program], "mine")
            self.check_server_stamp(server.path("mine"), before, after)

    def test_server_clock_before_1970_fails(self):
        # A reading before 1970 is no time to stamp with, from a server as
        # from this machine's clock; the other names are still stamped.
        with Server(-time.time_ns() - 10 * SECOND_NS) as server:
            server.write("early")
            status, out, error = server.run(command_for(["early"], None))
            self.assertEqual((status, out), (0, b""))
            self.assertEqual(error, buffered_output([(b"early", INVALID)]))
            self.assertLess(os.stat(server.path("early")).st_mtime_ns, 0)

    def test_server_clock_past_2038_and_2106(self):
        # The server's clock set past what 32 bits hold, signed and unsigned:
        # its "now" is read back and stamped to the second. A 32-bit time
        # could neither read it back nor set it (it would date the file 1901).
        for title, seconds in (("2038-01-19 03:14:08", 2147483648),
                               ("2040-01-01", 2208988800),
                               ("2106-02-07 06:28:16", 4294967296),
                               ("2107-01-01", 4323283200)):
            with self.subTest(clock=title), \
                    Server(seconds * SECOND_NS - time.time_ns()) as server:
                server.write("stamped")
                os.utime(server.path("stamped"), ns=(OLD_NS, OLD_NS))
                before, after = self.stamp(server, Settings.launcher + [Settings.program],
                                           "stamped")
                self.check_server_stamp(server.path("stamped"), before, after)

    def test_local_file_dated_past_2038_beside_the_server(self):
        # With a file server mounted, each name after the first is looked at
        # to learn whose clock dates it; a local file dated past 2038 (as an
        # archive or a server with its clock wrong may leave it) is looked at
        # and stamped like any other, named first or later.
        dated = 2208988800 * SECOND_NS
        with Server(0) as server, tempfile.TemporaryDirectory() as local:
            for names in (["first", "future"], ["future", "first"]):
                with self.subTest(names=names):
                    for name in names:
                        path = os.path.join(local, name)
                        open(path, "w").close()
                        os.utime(path, ns=(dated if name == "future" else OLD_NS,) * 2)
                    before = time.time_ns()
                    status, out, error = server.run(command_for(names, None), local)
                    after = time.time_ns()
                    self.assertEqual((status, out, error), (0, b"", b""))
                    for name in names:
                        self.check_stamped(os.path.join(local, name), before, after)

    def check_server_stamp(self, path, before, after):
        """path is stamped with a whole second of the server's clock between
        before and after."""
        status = os.stat(path)
        self.assertEqual(status.st_atime_ns, status.st_mtime_ns, path)
        self.assertEqual(status.st_mtime_ns % SECOND_NS, 0, path)
        self.assertGreaterEqual(status.st_mtime_ns, before // SECOND_NS * SECOND_NS, path)
        self.assertLessEqual(status.st_mtime_ns, after, path)

    @labels(native=True)
    def test_system_calls_beside_the_server(self):
        # With a file server mounted beside, a name on the local disk costs
        # at most one call more than the open, the stamp and the close; the
        # mount table is read once, at the second file, however many names.
        # Only the plain program: an emulator's calls would be counted.
        need(shutil.which("strace"), "needs strace")
        with Server(0) as server, tempfile.TemporaryDirectory() as local:
            names = ["a", "b", "c", "d"]
            for name in names:
                open(os.path.join(local, name), "w").close()

            def counts(count):
                with tempfile.NamedTemporaryFile() as table:
                    status, _, _ = server.run(["strace", "-f", "-c", "-o", table.name,
                                               Settings.program] + names[:count], local)
                    self.assertEqual(status, 0)
                    return counted_calls(table.name)

            two, four = counts(2), counts(4)
            grown = {call: n - two.get(call, 0) for call, n in four.items()
                     if n != two.get(call, 0)}
            self.assertEqual((grown.pop("openat"), grown.pop("utimensat"), grown.pop("close")),
                             (2, 2, 2))
            self.assertLessEqual(sum(grown.values()), 2, grown)
            self.assertEqual(four.get("read"), two.get("read"))

    def test_file_of_another_namespace_asks_its_file_system(self):
        # A file reached through another mount namespace is on a device this
        # run's mount table does not list: the table is read again, once for
        # that device, and then the file system itself is asked. Its clock,
        # not the one of this run's own server, stamps the file.
        need(shutil.which("strace"), "needs strace")
        with Server(-30 * SECOND_NS) as here, Server(30 * SECOND_NS) as there:
            for name in ("one", "two"):
                there.write(name)
                os.utime(there.path(name), ns=(OLD_NS, OLD_NS))
            folder = os.path.dirname(there.path("one"))
            with tempfile.NamedTemporaryFile() as table:
                tracing = ["strace", "-f", "-o", table.name, "-e", strace_rule("trace=openat")]
                before = there.clock_ns()
                status, out, error = here.run(
                    tracing + Settings.launcher + [Settings.program, "one", "two"], folder)
                after = there.clock_ns()
                self.assertEqual((status, out, without_strace(error)), (0, b"", b""))
                with open(table.name) as f:
                    self.assertEqual(f.read().count('"/proc/self/mountinfo"'), 2)
            for name in ("one", "two"):
                self.check_server_stamp(there.path(name), before, after)


if __name__ == "__main__":
    main(__doc__)
