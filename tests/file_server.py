#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""The stamp on a file server whose clock is not this machine's: the test
file server (tests/file_server_fuse.cpp, a FUSE file system) dates writes,
new files and "now" by a clock that runs a set offset off this machine's, as
an NFS server dates them by its own. Each server is mounted in a mount
namespace of its own, so that no other test sees it, and unmounted after."""

import contextlib
import errno
import fcntl
import os
import shutil
import signal
import subprocess
import tempfile
import time
import unittest

from faults_linux import (calls_on, check_costs, difference, holds_open, stop_after_open,
                          system_call_counts, traced_child, wait_for)
from harness import (INVALID, NOBODY, OLD_NS, RUN_TIMEOUT, SECOND_NS, Checks, Settings,
                     as_nobody_command, buffered_output, command_for, labels, main, need,
                     need_mount_namespace, need_setpriv, program_for_nobody, strace_rule,
                     without_strace)

SUBTYPE = "nowstamp-test"

# The kernel gives each new file system the lowest free device number, to
# every copy of the suite alike. Each mount and unmount here takes this lock
# shared; the step that needs a number given again takes it alone, so that
# another copy's mounts neither take that number nor free a lower one.
MOUNTS_LOCK = "/tmp/nowstamp-mounts.lock"
HELD = []


@contextlib.contextmanager
def device_numbers(alone=False):
    """The lock on device numbers for the block; within a block that holds
    it already, that hold stands."""
    if HELD:
        assert not alone, "the lock is held shared already"
        yield
        return
    with open(MOUNTS_LOCK, "a") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX if alone else fcntl.LOCK_SH)
        HELD.append(lock)
        try:
            yield
        finally:
            HELD.pop()


class Server:
    """The test file server, mounted in a mount namespace of its own, with
    its clock offset_ns off this machine's. Its files are reached from here
    through /proc/PID/root; the commands it is given run in its namespace.
    Given a Namespace, it is mounted there instead, on mount_point (a
    folder made for it unless given)."""

    def __init__(self, offset_ns, namespace=None, mount_point=None):
        self.offset_ns = offset_ns
        self.namespace = namespace
        self.mount_point = mount_point

    def __enter__(self):
        self.folder = tempfile.mkdtemp(prefix="nowstamp-server-")
        os.chmod(self.folder, 0o755)
        if self.mount_point is None:
            self.mount_point = os.path.join(self.folder, "mounted")
            os.mkdir(self.mount_point)
        self.offset_file = os.path.join(self.folder, "offset")
        self.set_offset(self.offset_ns)
        self.log = tempfile.TemporaryFile()
        into = (["nsenter", "-m", "-t", str(self.namespace.process.pid)] if self.namespace
                else ["unshare", "-m", "--propagation", "private"])
        with device_numbers():
            self.process = subprocess.Popen(
                into + [Settings.server, self.offset_file, self.mount_point, "-o",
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
            except OSError as error:
                # A process that has just exited has no mount table: EINVAL,
                # or ENOENT once it is reaped. It mounted nothing.
                if error.errno not in (errno.ENOENT, errno.EINVAL, errno.ESRCH):
                    raise
            time.sleep(0.01)
        raise AssertionError("the test file server never mounted")

    def __exit__(self, *exc):
        with device_numbers():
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

    def set_offset(self, offset_ns, root_squash=False):
        """Sets the server's clock offset_ns off this machine's; with
        root_squash, root is served as the unprivileged user from now on."""
        self.offset_ns = offset_ns
        with open(self.offset_file + ".new", "w") as f:
            f.write(f"{offset_ns}{' root_squash' if root_squash else ''}\n")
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

    def device(self):
        return os.stat(os.path.dirname(self.path("x"))).st_dev


class Namespace:
    """A mount namespace of its own, with nothing mounted in it that this
    one lacks until a try mounts it; held by a process that waits in it."""

    def __enter__(self):
        self.process = subprocess.Popen(["unshare", "-m", "--propagation", "private", "sleep",
                                         "infinity"], stdin=subprocess.DEVNULL)
        ours = os.readlink("/proc/self/ns/mnt")
        wait_for(lambda: self.process.poll() is not None
                 or os.readlink(f"/proc/{self.process.pid}/ns/mnt") != ours,
                 "the mount namespace was never made")
        if self.process.returncode is not None:
            raise AssertionError(f"unshare -m ended with status {self.process.returncode}")
        return self

    def __exit__(self, *exc):
        # Its mounts go with it.
        with device_numbers():
            self.process.kill()
            self.process.wait()

    def inside(self, command, cwd):
        return ["nsenter", "-m", "-t", str(self.process.pid), "sh", "-c",
                'cd "$1" && shift && exec "$@"', "sh", cwd] + command

    def mount_memory(self, folder):
        """Mounts a tmpfs on folder; returns its device number."""
        with device_numbers():
            subprocess.run(self.inside(["mount", "-t", "tmpfs", "memory", folder], "/"),
                           check=True, timeout=RUN_TIMEOUT)
        return os.stat(f"/proc/{self.process.pid}/root{folder}").st_dev

    def unmount(self, folder):
        with device_numbers():
            subprocess.run(self.inside(["umount", folder], "/"), check=True,
                           timeout=RUN_TIMEOUT)


def write_theirs_and_nobodys(server, nobodys):
    """On server, "theirs", root's file that anybody may write, and nobodys,
    a file of user 65534's, both dated OLD_NS."""
    server.write("theirs")
    os.chmod(server.path("theirs"), 0o666)
    server.write(nobodys)
    os.chown(server.path(nobodys), NOBODY, NOBODY)
    for name in ("theirs", nobodys):
        os.utime(server.path(name), ns=(OLD_NS, OLD_NS))


class FileServer(Checks):

    def setUp(self):
        if os.geteuid() != 0:
            self.skipTest("needs root to mount the test file server in a mount namespace "
                          "of its own")
        need(os.path.exists("/dev/fuse"), "needs /dev/fuse (the fuse kernel module)")
        need(all(shutil.which(tool) for tool in ("unshare", "nsenter", "fusermount3")),
             "needs unshare, nsenter (util-linux) and fusermount3 (fuse3)")
        need_mount_namespace()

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
        # is refused before the server's "now" can reach it: for an
        # unprivileged user, and for root of a user namespace of that user's,
        # who may write the file but not date it. A file of the user's own on
        # the same server is stamped in the same run, and root stamps that
        # user's file.
        need_setpriv()
        in_namespace = as_nobody_command(["unshare", "-U", "-r", "true"])
        need(subprocess.run(in_namespace, capture_output=True).returncode == 0,
             "an unprivileged user may not make a user namespace here")
        ways = [("an unprivileged user", lambda names: command_for(names, None, as_nobody=True)),
                ("root of an unprivileged user's user namespace",
                 lambda names: as_nobody_command(["unshare", "-U", "-r"] + Settings.launcher
                                                 + [program_for_nobody()] + names))]
        for title, command in ways:
            with self.subTest(title), Server(-30 * SECOND_NS) as server:
                write_theirs_and_nobodys(server, "mine")
                before = server.clock_ns()
                status, out, error = server.run(command(["theirs", "mine"]))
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

    def test_squashed_root_is_refused_unchanged(self):
        # A server that squashes root, as NFS's root_squash does: root may
        # write a file of root's that anybody may write, but not give it a
        # time of its own choosing, so it is refused before the server's
        # "now" reaches it, its change time too. A file of the user root is
        # squashed to is stamped in the same run, before it (when the
        # server's "now" is learned from it) or after it.
        for names in (["theirs", "squashed"], ["squashed", "theirs"]):
            with self.subTest(names=names), Server(-30 * SECOND_NS) as server:
                write_theirs_and_nobodys(server, "squashed")
                changed = os.stat(server.path("theirs")).st_ctime_ns
                server.set_offset(server.offset_ns, root_squash=True)
                before = server.clock_ns()
                status, out, error = server.run(command_for(names, None))
                after = server.clock_ns()
                server.set_offset(server.offset_ns)
                self.assertEqual((status, out), (0, b""))
                self.assertEqual(error, buffered_output([(b"theirs", INVALID)]))
                theirs = os.stat(server.path("theirs"))
                self.assertEqual((theirs.st_atime_ns, theirs.st_mtime_ns, theirs.st_ctime_ns),
                                 (OLD_NS, OLD_NS, changed))
                self.check_server_stamp(server.path("squashed"), before, after)

    # Only the plain program: an emulator's calls or a sanitizer's would be counted.
    @labels(native=True)
    def test_names_after_the_first_keep_the_server_clock(self):
        # The first file a server dates teaches its "now"; every later file
        # on it is given that "now" gone on by this machine's steady clock:
        # the server's whole second, never later than its own "now", so a
        # write made after the run reads newer. Named from a folder on the
        # server and across into its mount, with its clock an hour behind
        # and an hour ahead; a name after the first costs at most 3 calls
        # walked from the server's folder, 4 across the mount.
        need(shutil.which("strace"), "needs strace")
        if Settings.launcher:
            self.skipTest("under an emulator the system calls counted are the emulator's")
        names = [f"f{i:02d}" for i in range(20)]
        for offset in (-3600, 3600):
            for title, across, each in (("from the server's folder", False, 3),
                                        ("across its mount", True, 4)):
                with self.subTest(title, offset=offset), Server(offset * SECOND_NS) as server:
                    for name in names:
                        server.write(name)
                        os.utime(server.path(name), ns=(OLD_NS, OLD_NS))
                    folder = os.path.dirname(server.mount_point) if across \
                        else server.mount_point
                    given = [os.path.join("mounted", n) for n in names] if across else names
                    first = system_call_counts(folder, given[:1], server.inside)
                    os.utime(server.path(names[0]), ns=(OLD_NS, OLD_NS))
                    before = server.clock_ns()
                    every = system_call_counts(folder, given, server.inside)
                    after = server.clock_ns()
                    server.write("later")
                    later = os.stat(server.path("later")).st_mtime_ns
                    grown = difference(every, first)
                    self.assertLessEqual(sum(grown.values()), each * (len(names) - 1), grown)
                    for name in names:
                        self.check_server_stamp(server.path(name), before, after)
                        self.assertGreater(later, os.stat(server.path(name)).st_mtime_ns, name)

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

    def make(self, server, target):
        """Writes a file on the server after target was stamped, and says
        whether make -q then sees target out of date, as it must."""
        with open(server.path(f"{target}.mk"), "w") as f:
            f.write(f"{target}: in\n\ttrue\n")
        server.write("in")
        result = server.run(["make", "-q", "-f", f"{target}.mk", target])
        self.assertEqual(result[0], 1, (target, "make -q saw no change", result))

    def test_each_file_dated_by_the_clock_of_its_file_system(self):
        # Root stamps a local file, then one on a file server mounted in
        # another mount namespace, its clock an hour behind, reached through
        # /proc/PID/root; then, from a folder on the server, a file there and
        # a local one by its absolute name. Each is dated by the clock of its
        # file system, and make sees a write made after the stamp: where the
        # kernel walks each name for the program, and where it cannot (before
        # Linux 5.6 or behind a seccomp filter that refuses openat2), so
        # that every name is opened and asked as it was before.
        need(shutil.which("make"), "needs make")
        need(shutil.which("strace"), "needs strace")
        walks = [("the kernel walks the names", []),
                 ("openat2 missing", ["-e", "inject=openat2:error=ENOSYS"]),
                 ("openat2 refused", ["-e", "inject=openat2:error=EPERM"])]
        for title, tracing in walks:
            with self.subTest(title), Server(-3600 * SECOND_NS) as server, \
                    tempfile.TemporaryDirectory() as local:
                os.chmod(local, 0o755)
                for name in ("out", "there"):
                    server.write(name)
                    os.utime(server.path(name), ns=(OLD_NS, OLD_NS))
                for name in ("local", "here"):
                    open(os.path.join(local, name), "w").close()
                    os.utime(os.path.join(local, name), ns=(OLD_NS, OLD_NS))
                tracer = ["strace", "-f", "-o", "/dev/null"] + tracing
                runs = [(local, ["local", server.path("out")]),
                        (os.path.dirname(server.path("x")),
                         [os.path.join(local, "here"), "there"])]
                for folder, names in runs:
                    before, server_before = time.time_ns(), server.clock_ns()
                    result = subprocess.run(tracer + Settings.launcher + [Settings.program]
                                            + names, cwd=folder, capture_output=True,
                                            timeout=RUN_TIMEOUT)
                    after, server_after = time.time_ns(), server.clock_ns()
                    self.assertEqual((result.returncode, result.stdout,
                                      without_strace(result.stderr)), (0, b"", b""))
                    local_name, server_name = names
                    self.check_server_stamp(os.path.join(local, os.path.basename(local_name)),
                                            before, after)
                    self.check_server_stamp(server.path(os.path.basename(server_name)),
                                            server_before, server_after)
                for name in ("out", "there"):
                    self.make(server, name)

    def run_stopped(self, namespace, folder, names, stop_at, meanwhile):
        """Runs the program on names in folder, in namespace, stopped just
        after it opens stop_at while meanwhile() runs; returns this machine's
        clock before and after the run."""
        tracer = ["strace", "-f", "-o", "/dev/null", "-P", stop_at, "-e",
                  strace_rule(stop_after_open())]
        command = namespace.inside(tracer + Settings.launcher + [Settings.program] + names,
                                   folder)
        before = time.time_ns()
        with subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE) as process:
            try:
                wait_for(lambda: holds_open(traced_child(process.pid),
                                            os.path.join(folder, stop_at)),
                         f"the run never opened {stop_at}")
                meanwhile()
                os.kill(traced_child(process.pid), signal.SIGCONT)
                out, error = process.communicate(timeout=RUN_TIMEOUT)
            finally:
                if process.poll() is None:
                    process.kill()
        after = time.time_ns()
        self.assertEqual((process.returncode, out, without_strace(error)), (0, b"", b""))
        return before, after

    def test_file_server_mounted_during_the_run(self):
        # A run of four names is stopped after its third open, and a file
        # server, its clock an hour behind, is mounted on the folder of the
        # fourth: the server's clock stamps it, as one the program's mount
        # namespace never listed before. With a server mounted elsewhere
        # beside, and a tmpfs on that folder in the first names' time, the
        # new server is given the tmpfs's device number (every free number
        # below it taken first): the number tells nothing of the file system
        # that holds it now.
        need(shutil.which("make"), "needs make")
        need(shutil.which("strace"), "needs strace")
        for title, reused in (("a new mount", False), ("a device number given again", True)):
            with self.subTest(title):
                # A mount of no copy of this suite's may take the number
                # first: try again, and where it always does, say so.
                tries = 5
                while not self.mount_during_run(reused):
                    tries -= 1
                    need(tries > 0, "other mounts on this machine took the device number "
                                    "every time")

    def mount_during_run(self, reused):
        """One try of test_file_server_mounted_during_the_run; False where
        another mount took the device number first."""
        with contextlib.ExitStack() as stack:
            space = stack.enter_context(Namespace())
            local = stack.enter_context(tempfile.TemporaryDirectory())
            os.chmod(local, 0o755)
            sub = os.path.join(local, "sub")
            os.mkdir(sub)
            names = ["a", "b", "x", "sub/c"]
            device = None
            if reused:
                stack.enter_context(Server(30 * SECOND_NS, namespace=space))
                device = space.mount_memory(sub)
                names[1] = "sub/b"
            for name in names[:3]:
                path = f"/proc/{space.process.pid}/root{local}/{name}"
                open(path, "w").close()
                os.utime(path, ns=(OLD_NS, OLD_NS))
            servers = []

            def mount_server():
                # Where another mount took the number, the run goes on to a
                # file c of no interest.
                with device_numbers(alone=reused):
                    if reused:
                        space.unmount(sub)
                        while True:
                            held = tempfile.mkdtemp(dir=local)
                            got = space.mount_memory(held)
                            if got == device:
                                space.unmount(held)
                                break
                            if got > device:
                                open(f"/proc/{space.process.pid}/root{sub}/c", "w").close()
                                return
                    server = stack.enter_context(Server(-3600 * SECOND_NS, namespace=space,
                                                        mount_point=sub))
                server.write("c")
                os.utime(server.path("c"), ns=(OLD_NS, OLD_NS))
                if not reused or server.device() == device:
                    servers.append(server)

            before, after = self.run_stopped(space, local, names, "x", mount_server)
            if not servers:
                return False
            server = servers[0]
            for name in ("a", "x"):
                self.check_server_stamp(os.path.join(local, name), before, after)
            self.check_server_stamp(server.path("c"), before + server.offset_ns,
                                    after + server.offset_ns)
            self.make(server, "c")
            return True

    # Only the plain program: an emulator's calls or a sanitizer's would be counted.
    @labels(native=True)
    def test_files_on_many_devices_beside_a_server(self):
        # 210 files on 70 file systems that this run's mount table does not
        # list (tmpfs mounts of another mount namespace, reached through
        # /proc/PID/root), with a file server mounted beside: each costs at
        # most 4 calls and is dated by this machine's clock, and a file on
        # the server then by the server's.
        need(shutil.which("strace"), "needs strace")
        if Settings.launcher:
            self.skipTest("under an emulator the system calls counted are the emulator's")
        with Namespace() as space, Server(-3600 * SECOND_NS) as server, \
                tempfile.TemporaryDirectory() as local:
            os.chmod(local, 0o755)
            names = []
            for i in range(70):
                folder = os.path.join(local, f"m{i:02d}")
                os.mkdir(folder)
                space.mount_memory(folder)
                for j in range(3):
                    names.append(f"/proc/{space.process.pid}/root{folder}/f{j}")
                    open(names[-1], "w").close()
            first = system_call_counts(local, names[:1], server.inside)
            for name in names:
                os.utime(name, ns=(OLD_NS, OLD_NS))
            before = time.time_ns()
            every = system_call_counts(local, names, server.inside)
            after = time.time_ns()
            grown = difference(every, first)
            self.assertLessEqual(sum(grown.values()), 4 * (len(names) - 1), grown)
            for name in names:
                self.check_server_stamp(name, before, after)
            server.write("srv")
            os.utime(server.path("srv"), ns=(OLD_NS, OLD_NS))
            before, after = self.stamp(server, [Settings.program, names[0]],
                                       os.path.join(server.mount_point, "srv"))
            self.check_server_stamp(server.path("srv"), before, after)

    # Only the plain program: an emulator's calls or a sanitizer's would be counted.
    @labels(native=True)
    def test_system_calls_beside_the_server(self):
        # With a file server mounted beside, as without it, a relative name
        # in the current folder's file system costs at most 3 calls (an
        # open, a stamp and a close), the first at most one more; an absolute
        # name on the root's mount the same. A name whose walk leaves its
        # start's mount costs 4, an open, a look at its mount, a stamp and a
        # close: the walk is not tried again under the folder found to leave
        # it. The first of them is asked its kind by its name before it is
        # opened (it might lie on an overlay), and then by the file.
        if Settings.launcher:
            self.skipTest("under an emulator the system calls counted are the emulator's")
        need(shutil.which("strace"), "needs strace")
        with Server(0) as server, tempfile.TemporaryDirectory() as local:
            os.chmod(local, 0o755)
            names = [f"n{i:04d}" for i in range(1001)]
            for name in names:
                open(os.path.join(local, name), "w").close()
            for title, inside in (("beside the server", server.inside),
                                  ("this machine's mounts", None)):
                with self.subTest(title):
                    check_costs(self, local, names[:3], inside)
                    one = system_call_counts(local, names[:1], inside)
                    before = time.time_ns()
                    grown = difference(system_call_counts(local, names, inside), one)
                    after = time.time_ns()
                    self.assertLessEqual(sum(grown.values()), 3 * 1000, grown)
                    for name in names:
                        self.check_stamped(os.path.join(local, name), before, after)
            # A tmpfs of the server's namespace is off the root's mount; the
            # folder of the local files is on it unless a mount holds it.
            memory = os.path.join(local, "memory")
            os.mkdir(memory)
            with device_numbers():
                mounted = server.run(["mount", "-t", "tmpfs", "memory", memory], "/")
            self.assertEqual(mounted[0], 0, mounted)
            off_root = [os.path.join(memory, f"m{i}") for i in range(3)]
            for name in off_root:
                open(f"/proc/{server.process.pid}/root{name}", "w").close()
            with open(f"/proc/{server.process.pid}/mountinfo") as table:
                mounts = [line.split()[4] for line in table]
            real = os.path.realpath(local)
            on_root = not any(real.startswith(m.rstrip("/") + "/") for m in mounts if m != "/")
            absolute = [os.path.join(real, n) for n in names[:3]]
            here = [f"/proc/{server.process.pid}/root{name}" for name in off_root]
            crossing = ["memory/" + os.path.basename(name) for name in off_root]
            rows = [("off the root's mount", off_root, here, (6, 4)),
                    ("relative, across a mount", crossing, here, (6, 4))]
            if on_root:
                # One name elsewhere costs the names after it nothing.
                rows += [("on the root's mount", absolute, absolute, (4, 3)),
                         ("on the root's mount, after one off it", off_root[:1] + absolute[1:],
                          here[:1] + absolute[1:], (6, 3))]
            else:
                rows.append(("the local folder, off the root's mount", absolute, absolute, (6, 4)))
            for title, given, paths, (first, each) in rows:
                with self.subTest(title):
                    check_costs(self, local, given, server.inside, first, each, paths)
            # A name on the server costs, the first time, an open, a look,
            # the access time it has (which a server refuses to one who may
            # not date the file), the server's "now", a look again, the stamp
            # and a close; every later one then as a local one: the server's
            # "now" goes on from the first, and a walk from the current
            # folder keeps to the server, whose kind is known.
            dated = ["s1", "s2", "s3"]
            for name in dated:
                server.write(name)
            across = [os.path.join("mounted", name) for name in dated]
            # Across the mount, the first is also asked its kind by name, and
            # its mount as well as its kind.
            for title, folder, given, (first, each) in (
                    ("dated by the server", server.mount_point, dated, (7, 3)),
                    ("on the server, across its mount", os.path.dirname(server.mount_point),
                     across, (11, 4))):
                with self.subTest(title):
                    costs = [calls_on(folder, given, n, server.inside) for n in given]
                    self.assertLessEqual(costs[0], first, f"system calls a name: {costs}")
                    self.assertLessEqual(max(costs[1:]), each, f"system calls a name: {costs}")


if __name__ == "__main__":
    main(__doc__)
