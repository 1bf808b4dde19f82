#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""Faults that only Linux can be made to show, tried for real: special files,
refusals, injected failures, descriptors and signals, and the clock."""

import os
import pty
import re
import select
import shutil
import socket
import subprocess
import sys
import tempfile
import time

from harness import (DEVICE, DIRECTORY, ESCAPED, FIFO, HOSTILE_NAMES, INVALID, Link,
                     MISSING, NO_DEVICE, NOBODY, REFUSED, SOCKET, TOO_LARGE, USAGE, Case,
                     Checks, Folder, OLD_NS, RUN_TIMEOUT, Settings, buffered_output,
                     can_drop_privileges, command_for, fingerprint, main, make_files, need, run,
                     selected, without_strace)

NO_SPACE = "No space left on device"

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
         owner={"locked": NOBODY, "locked/inside.txt": NOBODY}, as_nobody=True),
]


# Holds a read lease on a file, as Samba does for a file a Windows client has
# open, and lets go when the kernel signals that somebody wants the file. It
# says "held" once the lease is taken and, on the break, whether the file was
# still unstamped when it let go. Told to hang on, it says "broken" on the
# break and keeps the lease until the kernel ends it.
LEASE_HOLDER = r"""
import fcntl, os, signal, sys, time
F_SETLEASE = getattr(fcntl, "F_SETLEASE", 1024)
path, old, hang_on = sys.argv[1], int(sys.argv[2]), len(sys.argv) > 3
file = os.open(path, os.O_RDONLY)
def let_go(*_):
    if hang_on:
        print("broken", flush=True)
        return
    # A little time, so that the open that broke the lease has to wait.
    time.sleep(0.3)
    state = "unstamped" if os.stat(path).st_mtime_ns == old else "stamped"
    fcntl.fcntl(file, F_SETLEASE, fcntl.F_UNLCK)
    print(state, flush=True)
    sys.exit(0)
signal.signal(signal.SIGIO, let_go)
try:
    fcntl.fcntl(file, F_SETLEASE, fcntl.F_RDLCK)
except OSError as error:
    print("no lease:", error.strerror, flush=True)
    sys.exit(0)
print("held", flush=True)
while True:
    signal.pause()
"""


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


# How long a run with a slow reader may take before it is held to hang.
HANG_TIMEOUT = 30


def system_call_wrapper(*rules):
    """strace acting on the system calls of the rules, traced alone; None
    where there is no strace."""
    if shutil.which("strace") is None:
        return None
    command = ["strace", "-f", "-o", "/dev/null"]
    for rule in rules:
        call = rule.split("=", 1)[1].split(":", 1)[0]
        command += ["-e", f"trace={call}", "-e", rule]
    return command


def run_with_slow_reader(names, folder, kind, full_output, wrapper):
    """Runs the program with its error output a non-blocking pipe or socket
    that is read a little at a time; returns (status, bytes read). With
    full_output, standard output is a pipe with no room left."""
    if kind == "socket":
        ours, theirs = socket.socketpair()
        theirs.setsockopt(socket.SOL_SOCKET, socket.SO_SNDBUF, 4096)
        theirs.setblocking(False)
        reader, writer = ours.detach(), theirs.detach()
    else:
        reader, writer = os.pipe()
        os.set_blocking(writer, False)
    output_reader, output = None, subprocess.DEVNULL
    if full_output:
        output_reader, output = os.pipe()
        os.set_blocking(output, False)
        try:
            while True:
                os.write(output, b"x" * 65536)
        except BlockingIOError:
            pass
    try:
        with subprocess.Popen(list(wrapper) + command_for(names, folder), cwd=folder,
                              stdin=subprocess.DEVNULL, stdout=output,
                              stderr=writer) as process:
            os.close(writer)
            writer = None
            if full_output:
                os.close(output)
            received = bytearray()
            deadline = time.monotonic() + HANG_TIMEOUT
            time.sleep(0.2)
            while True:
                left = deadline - time.monotonic()
                if left <= 0:
                    process.kill()
                    raise AssertionError(f"the run hung ({len(received)} bytes read)")
                ready, _, _ = select.select([reader], [], [], left)
                if not ready:
                    continue
                piece = os.read(reader, 2048)
                if not piece:
                    break
                received += piece
                time.sleep(0.0002)
            return process.wait(timeout=RUN_TIMEOUT), bytes(received)
    finally:
        for descriptor in (reader, writer, output_reader):
            if descriptor is not None:
                os.close(descriptor)


def terminal_while_open(pid, name):
    """The controlling terminal (tty_nr) of process pid, read while it holds
    name open."""
    deadline = time.monotonic() + RUN_TIMEOUT
    while time.monotonic() < deadline:
        try:
            held = any(os.readlink(f"/proc/{pid}/fd/{d}") == name
                       for d in os.listdir(f"/proc/{pid}/fd"))
            if held:
                with open(f"/proc/{pid}/stat") as stat:
                    return int(stat.read().rsplit(")", 1)[1].split()[4])
        except FileNotFoundError:
            pass
        time.sleep(0.01)
    raise AssertionError(f"the run never held {name} open")


def system_call_counts(folder, names):
    """How many times the whole run made each system call."""
    with tempfile.NamedTemporaryFile() as counts:
        subprocess.run(["strace", "-f", "-c", "-o", counts.name, Settings.program] + names,
                       cwd=folder, check=True, timeout=RUN_TIMEOUT, stderr=subprocess.DEVNULL)
        return counted_calls(counts.name)


def counted_calls(path):
    """The calls and their numbers from the table of strace -c."""
    calls = {}
    for line in open(path):
        fields = line.split()
        if len(fields) >= 5 and fields[3].isdigit() and fields[-1] != "total":
            calls[fields[-1]] = int(fields[3])
    return calls


def mount_table_reads(folder, names):
    """How many times a run opened the mount table."""
    with tempfile.NamedTemporaryFile() as trace:
        subprocess.run(["strace", "-f", "-e", "trace=openat", "-o", trace.name,
                        Settings.program] + names, cwd=folder, check=True,
                       timeout=RUN_TIMEOUT, stderr=subprocess.DEVNULL)
        return open(trace.name).read().count('"/proc/self/mountinfo"')


# File systems that date writes with a clock of their own, a server's or a
# daemon's, and automounts, which may bring one in: with one mounted, each
# name costs a look at its device.
OWN_CLOCK_TYPES = ("fuse", "nfs", "cifs", "smb", "ceph", "9p", "afs", "lustre", "gpfs",
                   "glusterfs", "autofs")


def mount_with_own_clock():
    """A mount of this process's whose file system has a clock of its own,
    as (type, mount point), or None."""
    with open("/proc/self/mountinfo") as table:
        for line in table:
            fields = line.split()
            kind = fields[fields.index("-") + 1]
            if kind.startswith(OWN_CLOCK_TYPES):
                return kind, fields[4]
    return None


def difference(more, fewer):
    """The calls of more that fewer has not, with how many more."""
    return {call: count - fewer.get(call, 0) for call, count in more.items()
            if count != fewer.get(call, 0)}


class LinuxFaults(Checks):

    def test_nothing_hangs(self):
        for case in selected(NOTHING_HANGS):
            with self.subTest(case=case.title):
                self.check_case(case, "file")

    def test_refusals(self):
        for case in selected(REFUSALS):
            with self.subTest(case=case.title):
                self.skip_unless_runnable(case)
                self.check_case(case, "file")

    def test_running_program_is_refused(self):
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
            self.assertEqual(error, buffered_output(case.failures))
            # Running it reads it, which may move its access time.
            self.assertEqual(os.stat(program).st_mtime_ns, OLD_NS)

    def test_immutable_and_append_only_files_are_refused(self):
        need(shutil.which("chattr"), "needs chattr (e2fsprogs)")
        if os.geteuid() != 0:
            self.skipTest("setting immutable or append-only attributes needs root")
        for flag in ("+i", "+a"):
            with self.subTest(attribute=flag), Folder() as folder:
                case = Case(flag, {"kept.txt": b"kept"}, ["kept.txt"],
                            failures=[("kept.txt", REFUSED)])
                make_files(folder, case)
                path = os.path.join(folder, b"kept.txt")
                refused = subprocess.run(["chattr", flag, path], capture_output=True)
                if refused.returncode:
                    if b"not permitted" in refused.stderr:
                        self.skipTest("this process lacks the privilege to set immutable or "
                                      "append-only attributes (CAP_LINUX_IMMUTABLE)")
                    self.skipTest("this file system takes no chattr attributes")
                try:
                    status, _, error = run(case.args, folder, "file")
                    self.check_unchanged_times(path)
                finally:
                    subprocess.run(["chattr", "-" + flag[1:], path], check=True)
                self.assertEqual(status, 0)
                self.assertEqual(error, buffered_output(case.failures))

    def test_read_only_mount_is_refused(self):
        if os.geteuid() != 0:
            self.skipTest("needs root for a mount of its own")
        need(shutil.which("unshare"), "needs unshare (util-linux)")
        probe = subprocess.run(["unshare", "-m", "true"], capture_output=True)
        if probe.returncode:
            self.skipTest("no mount namespace to be had here")
        # A FIFO opens for writing there, as it is no file of the mount's;
        # only setting its times is refused.
        case = Case("read-only mount", {"mounted.txt": b"m", "fifo": FIFO},
                    ["mounted.txt", "fifo"],
                    failures=[("mounted.txt", REFUSED), ("fifo", INVALID)])
        with Folder() as folder:
            remount = ["unshare", "-m", "sh", "-c",
                       'mount --bind "$1" "$1" && mount -o remount,bind,ro "$1" && '
                       'cd "$1" && shift && exec "$@"', "sh", folder]
            make_files(folder, case)
            status, _, error = run(case.args, folder, "file", wrapper=lambda _: remount)
            self.assertEqual(status, 0)
            self.assertEqual(error, buffered_output(case.failures))
            self.check_unchanged_times(os.path.join(folder, b"mounted.txt"))
            self.check_unchanged_times(os.path.join(folder, b"fifo"))

    def test_leased_file_is_stamped_once_released(self):
        # The open that meets the lease starts its break; the file is stamped
        # once the holder lets go, and no sooner.
        case = Case("leased", {"leased.txt": b"l", "after.txt": b"a"},
                    ["leased.txt", "after.txt"])
        with Folder() as folder:
            make_files(folder, case)
            path = os.path.join(folder, b"leased.txt")
            with subprocess.Popen([sys.executable, "-c", LEASE_HOLDER, path, str(OLD_NS)],
                                  stdout=subprocess.PIPE, text=True) as holder:
                said = holder.stdout.readline().strip()
                if said.startswith("no lease"):
                    holder.wait(timeout=RUN_TIMEOUT)
                    self.skipTest(f"this file system takes no leases ({said})")
                self.assertEqual(said, "held")
                before = time.time_ns()
                status, _, error = run(case.args, folder, "file")
                after = time.time_ns()
                released, _ = holder.communicate(timeout=RUN_TIMEOUT)
            self.assertEqual((status, error), (0, b""))
            self.assertEqual(released.strip(), "unstamped")
            for name in case.args:
                self.check_stamped(os.path.join(folder, os.fsencode(name)), before, after)

    def test_lease_never_let_go_is_given_up(self):
        # A holder that does not let go is waited for as long as the system
        # gives it, here a second (a lease-break time of the run's own, in a
        # mount namespace), and then the file is reported; the run goes on.
        if os.geteuid() != 0:
            self.skipTest("needs root for a lease-break time of its own")
        need(shutil.which("unshare"), "needs unshare (util-linux)")
        case = Case("held on", {"leased.txt": b"l", "after.txt": b"a"},
                    ["leased.txt", "after.txt"],
                    failures=[("leased.txt", "Resource temporarily unavailable")])
        with Folder() as folder, tempfile.NamedTemporaryFile("w") as break_time:
            break_time.write("1\n")
            break_time.flush()
            bound = ["unshare", "-m", "sh", "-c",
                     'mount --bind "$1" /proc/sys/fs/lease-break-time && shift && exec "$@"',
                     "sh", break_time.name]
            make_files(folder, case)
            path = os.path.join(folder, b"leased.txt")
            with subprocess.Popen([sys.executable, "-c", LEASE_HOLDER, path, str(OLD_NS),
                                   "hang on"], stdout=subprocess.PIPE, text=True) as holder:
                try:
                    said = holder.stdout.readline().strip()
                    if said.startswith("no lease"):
                        self.skipTest(f"this file system takes no leases ({said})")
                    self.assertEqual(said, "held")
                    before = time.time_ns()
                    started = time.monotonic()
                    status, _, error = run(case.args, folder, "file", wrapper=lambda _: bound)
                    waited = time.monotonic() - started
                    after = time.time_ns()
                    # The lease was broken, and held still when the run gave up.
                    self.assertEqual(holder.stdout.readline().strip(), "broken")
                    self.assertIsNone(holder.poll())
                finally:
                    holder.kill()
            self.assertEqual(status, 0)
            self.assertEqual(error, buffered_output(case.failures))
            self.check_unchanged_times(path)
            self.check_stamped(os.path.join(folder, b"after.txt"), before, after)
            self.assertGreaterEqual(waited, 1.0)

    def test_only_a_regular_file_waits_out_a_lease(self):
        # Only a regular file can carry a lease: anything else whose open says
        # EAGAIN is reported after that one open, not waited for.
        need(shutil.which("strace"), "needs strace")
        case = Case("eagain", {"fifo": FIFO}, ["fifo", "fifo"],
                    failures=[("fifo", "Resource temporarily unavailable")] * 2)
        with Folder() as folder, tempfile.NamedTemporaryFile() as counts:
            make_files(folder, case)
            counting = ["strace", "-f", "-c", "-o", counts.name, "-P", "fifo",
                        "-e", "inject=openat:error=EAGAIN"]
            result = subprocess.run(command_for(case.args, folder, wrapper=lambda _: counting),
                                    cwd=folder, capture_output=True, timeout=RUN_TIMEOUT)
            self.assertEqual(result.returncode, 0)
            self.assertEqual(without_strace(result.stderr), buffered_output(case.failures))
            self.assertEqual(counted_calls(counts.name).get("openat"), 2)

    def test_injected_failures(self):
        # Failures hard to arrange for real, each injected on one path only;
        # numbers past the table's end still map to a text.
        rows = [
            ("inject=utimensat:error=EIO", INVALID),
            ("inject=utimensat:error=EPERM", INVALID),
            ("inject=openat:error=ESTALE", INVALID),
            ("inject=openat:error=EDQUOT", NO_SPACE),
            ("inject=openat:error=ENOSPC", NO_SPACE),
            ("inject=openat:error=EOVERFLOW", TOO_LARGE),
            ("inject=openat:error=EIO", "Input/output error"),
            ("inject=openat:error=EMFILE", "Too many open files"),
        ]
        for rule, message in rows:
            with self.subTest(rule=rule):
                wrapper = strace_wrapper(b"target.txt", rule)
                need(wrapper is not None, "needs strace")
                case = Case(rule, {"target.txt": b"t", "other.txt": b"o"},
                            ["target.txt", "other.txt"],
                            failures=[("target.txt", message)])
                self.check_case(case, "file", wrapper=wrapper)

    def test_replaced_between_open_and_stamp(self):
        # The name is swapped while the open is held up: the file opened is
        # the one stamped, and the one that took its name is left alone.
        wrapper = strace_wrapper(b"target.txt", "inject=openat:delay_exit=1500000")
        need(wrapper is not None, "needs strace")
        case = Case("swap", {"target.txt": b"first", "replacement.txt": b"second"}, [])
        with Folder() as folder:
            make_files(folder, case)
            original = os.path.join(folder, b"original")
            os.link(os.path.join(folder, b"target.txt"), original)
            before = time.time_ns()
            with subprocess.Popen(command_for(["target.txt"], folder, wrapper=wrapper),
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
        need(shutil.which("strace"), "needs strace")
        with Folder() as folder, tempfile.NamedTemporaryFile() as counts:
            make_files(folder, Case("again", {"again": b"a"}, []))
            counting = ["strace", "-f", "-c", "-P", "again", "-o", counts.name]
            subprocess.run(command_for(["again"] * 5, folder, wrapper=lambda _: counting),
                           cwd=folder, check=True, timeout=RUN_TIMEOUT,
                           stderr=subprocess.DEVNULL)
            calls = counted_calls(counts.name)
            self.assertEqual((calls.get("openat"), calls.get("utimensat"), calls.get("close")),
                             (5, 5, 5))

    def test_non_blocking_error_output_loses_nothing(self):
        # An error output that was made non-blocking fills long before a slow
        # reader takes 10,000 reports; every byte must come through, in order:
        # from a pipe, which takes a piece whole or not at all; from a socket
        # with a small send buffer, which takes part of a piece; with standard
        # output a full pipe beside it; and with every wait for room cut
        # short by a signal.
        names = [f"gone-{i:05d}" for i in range(10000)]
        expected = buffered_output([(n.encode(), MISSING) for n in names])
        rows = [
            ("a pipe", "pipe", False, ()),
            ("a socket with a small send buffer", "socket", False, ()),
            ("a socket, standard output a full pipe", "socket", True, ()),
            ("a pipe, standard output a full pipe", "pipe", True, ()),
            ("a pipe, each wait interrupted", "pipe", False,
             ("inject=poll,ppoll:error=EINTR",)),
        ]
        for title, kind, full_output, rules in rows:
            with self.subTest(title), Folder() as folder:
                wrapper = system_call_wrapper(*rules) if rules else []
                need(wrapper is not None, "needs strace")
                status, error = run_with_slow_reader(names, folder, kind, full_output,
                                                     wrapper)
                self.assertEqual(status, 0)
                self.assertEqual(error, expected)

    def test_error_output_that_fails_stops_nothing(self):
        # A write that takes nothing, and a wait for room that fails, with
        # nobody reading until the run is over: the reports are dropped, and
        # the run still goes on to the end.
        case = Case("failing", {"a.txt": b"a", "b.txt": b"b"},
                    ["a.txt"] + [f"gone-{i:04d}" for i in range(3000)] + ["b.txt"],
                    failures=[(f"gone-{i:04d}", MISSING) for i in range(3000)])
        for rule in ("inject=write:retval=0", "inject=poll,ppoll:error=ENOMEM",
                     "inject=poll,ppoll:error=EBADF"):
            with self.subTest(rule=rule), Folder() as folder:
                wrapper = system_call_wrapper(rule)
                need(wrapper is not None, "needs strace")
                make_files(folder, case)
                prints = fingerprint(folder, list(case.files))
                reader, writer = os.pipe()
                os.set_blocking(writer, False)
                before = time.time_ns()
                with os.fdopen(reader, "rb") as incoming, \
                        subprocess.Popen(wrapper + command_for(case.args, folder), cwd=folder,
                                         stdin=subprocess.DEVNULL,
                                         stderr=writer) as process:
                    os.close(writer)
                    try:
                        status = process.wait(timeout=HANG_TIMEOUT)
                    except subprocess.TimeoutExpired:
                        process.kill()
                        raise AssertionError("the run hung") from None
                    error = incoming.read()
                after = time.time_ns()
                self.assertEqual(status, 0)
                if rule.startswith("inject=write"):
                    self.assertEqual(error, b"")
                self.check_files(folder, case, before, after, prints)

    def test_terminal_device_never_becomes_the_controlling_terminal(self):
        # A session leader without a terminal takes the first one it opens
        # unless told not to. The run is held just after the open, and the
        # kernel's record of its terminal read then.
        need(shutil.which("strace"), "needs strace")
        controller, device = pty.openpty()
        name = os.ttyname(device)
        try:
            # -D: strace runs beside, so nowstamp itself is the session leader.
            holding = ["strace", "-D", "-o", "/dev/null", "-P", name,
                       "-e", "inject=openat:delay_exit=1000000"]
            command = command_for([name], None, wrapper=lambda _: holding)
            with subprocess.Popen(command, preexec_fn=os.setsid, stdin=subprocess.DEVNULL,
                                  stdout=subprocess.DEVNULL,
                                  stderr=subprocess.PIPE) as process:
                terminal = terminal_while_open(process.pid, name)
                _, error = process.communicate(timeout=RUN_TIMEOUT)
        finally:
            os.close(controller)
            os.close(device)
        self.assertEqual((process.returncode, without_strace(error)), (0, b""))
        self.assertEqual(terminal, 0, "the terminal became the run's controlling terminal")

    def test_system_calls_of_a_whole_run(self):
        # The set-up for the error output is made once, however many names
        # fail, and not at all by a run with nothing to say; each name stamped
        # costs an open, a stamp and a close, nothing more. The mount table is
        # read once, and only by a run that opens a file.
        if Settings.launcher:
            self.skipTest("under an emulator the system calls counted are the emulator's")
        need(shutil.which("strace"), "needs strace")
        other = mount_with_own_clock()
        if other:
            self.skipTest(f"a file system with a clock of its own is mounted here "
                          f"({other[0]} on {other[1]}), so each name costs a look at its "
                          "device")
        with Folder() as folder:
            make_files(folder, Case("counted", {"a": b"a", "b": b"b", "c": b"c"}, []))
            self.assertEqual(mount_table_reads(folder, ["gone-1", "gone-2"]), 0)
            self.assertEqual(mount_table_reads(folder, ["a", "gone-1", "b", "c"]), 1)
            stamped = system_call_counts(folder, ["a"])
            self.assertEqual(difference(system_call_counts(folder, ["a", "b", "c"]), stamped),
                             {"openat": 2, "utimensat": 2, "close": 2})
            failed = system_call_counts(folder, ["gone-1"])
            self.assertGreater(difference(failed, stamped).get("rt_sigaction", 0), 0)
            grown = difference(system_call_counts(folder, ["gone-1", "gone-2", "gone-3"]),
                               failed)
            self.assertEqual(grown.pop("openat", 0), 2)
            self.assertGreater(grown.pop("write", 0), 0)
            self.assertEqual(grown, {})

    def test_closed_error_output_never_reaches_a_file(self):
        # With descriptor 2 closed, each file opened is given descriptor 2.
        # Reports, more than a buffer's worth, and a failure after the open
        # must still never be written into a file.
        if os.geteuid() != 0:
            self.skipTest("needs root to make a file of another user's")
        need(can_drop_privileges(), "needs setpriv to run as an unprivileged user")
        missing = [f"missing-{i:04d}-{'x' * 40}" for i in range(150)]
        case = Case("closed", {"mine.txt": b"mine", "theirs.txt": b"theirs"},
                    missing[:100] + ["mine.txt", "theirs.txt", "mine.txt"] + missing[100:],
                    failures=[(n, MISSING) for n in missing[:100]]
                    + [("theirs.txt", INVALID)] + [(n, MISSING) for n in missing[100:]],
                    modes={"theirs.txt": 0o666}, owner={"mine.txt": NOBODY},
                    as_nobody=True)
        status, _, _ = self.run_checking_files(case, close_error_output=True)
        self.assertEqual(status, 0)

    def test_hostile_names_are_shown_not_obeyed(self):
        case = Case("hostile", {}, HOSTILE_NAMES,
                    failures=[(n, MISSING) for n in HOSTILE_NAMES])
        status, out, error = self.run_checking_files(case, "terminal")
        self.assertEqual((status, out), (0, b""))
        # Nothing the terminal would act on reaches it but the line feeds,
        # and each report is two lines that show the name's printable text.
        self.assertIsNone(re.search(rb"[\x00-\x09\x0b-\x1f\x7f]|\xc2[\x80-\x9f]", error))
        lines = error.split(b"\n")
        self.assertEqual(len(lines), 2 * len(case.failures) + 1, error)
        for (name, _), context, report in zip(case.failures, lines[::2], lines[1::2]):
            prefix = b"Error while processing file "
            self.assertTrue(context.startswith(prefix), context)
            self.assertEqual(report, b"_utime: " + MISSING.encode())
            shown = context[len(prefix):]
            for text in filter(None, re.split(ESCAPED, name)):
                self.assertIn(text, shown)
                shown = shown[shown.index(text) + len(text):]
        # A file and a pipe get the names byte for byte.
        for where in ("file", "pipe"):
            with self.subTest(error_output=where):
                self.check_case(case, where)

    def test_clock_that_cannot_be_read(self):
        # The clock is read through the vDSO, out of strace's reach; valgrind
        # has none, so there it is a system call that strace can refuse.
        # The file keeps its times: a failed reading is no time to stamp.
        if Settings.launcher:
            self.skipTest("valgrind cannot run the program under an emulator")
        need(shutil.which("strace") and shutil.which("valgrind"), "needs strace and valgrind")
        valgrind = ["valgrind", "-q", "--tool=none"]
        probe = subprocess.run(valgrind + [Settings.program], capture_output=True,
                               timeout=RUN_TIMEOUT)
        if (probe.returncode, probe.stderr) != (255, USAGE):
            self.skipTest("this build does not run under valgrind (a sanitized build?)")
        refused = ["strace", "-f", "-o", "/dev/null", "-e",
                   "inject=clock_gettime:error=EPERM"] + valgrind
        case = Case("clock", {"a.txt": b"a", "b.txt": b"b"}, ["a.txt", "gone", "b.txt"],
                    failures=[("a.txt", INVALID), ("gone", MISSING), ("b.txt", INVALID)])
        self.check_case(case, "file", wrapper=lambda _: refused)

    def test_error_file_past_the_size_limit_stops_nothing(self):
        # The error output appends to a file already over the file-size
        # limit: the write fails, and the run goes on to the other names.
        case = Case("limit", {"a.txt": b"a", "b.txt": b"b"}, ["gone", "a.txt", "b.txt"],
                    failures=[("gone", MISSING)])
        limited = ["sh", "-c", 'ulimit -f 4 && exec "$@"', "sh"]
        with tempfile.NamedTemporaryFile() as log:
            log.write(b"x" * 100000)
            log.flush()
            with open(log.name, "ab") as appended:
                status, _, _ = self.run_checking_files(case, error_output=appended,
                                                       wrapper=lambda _: limited)
            self.assertEqual(status, 0)
            self.assertEqual(os.path.getsize(log.name), 100000)


if __name__ == "__main__":
    main(__doc__)
