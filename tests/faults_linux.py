#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""Faults that only Linux can be made to show, tried for real: special files,
refusals, injected failures, descriptors and signals, and the clock."""

import contextlib
import os
import pty
import re
import select
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unicodedata

from harness import (DEVICE, DIRECTORY, FIFO, HOSTILE_NAMES, INVALID, LOOK_ALIKES, Link,
                     MISSING, NO_DEVICE, NOBODY, REFUSED, SOCKET, TOO_LARGE, TRACED_OPEN, USAGE,
                     Case, Checks, Folder, OLD_NS, RUN_TIMEOUT, Settings, as_nobody_command,
                     buffered_output, call_name, command_for, fingerprint, main, labels,
                     make_files, need, need_mount_namespace, need_setpriv, readable, run,
                     selected, strace_rule, without_strace)

NO_SPACE = "No space left on device"
AGAIN = "Resource temporarily unavailable"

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


# The read-write open of "target" refused with EAGAIN, as a lease refuses it;
# whatever the read-only open after it then finds.
SECOND_OPEN = [
    Case("a file the caller may write is stamped", {"target": b"t"}, ["target"]),
    Case("a read-only file is refused", {"target": b"t"}, ["target"],
         failures=[("target", REFUSED)], modes={"target": 0o444}, owner={"target": NOBODY},
         as_nobody=True),
    Case("a FIFO, which carries no lease, is reported", {"target": FIFO}, ["target"],
         failures=[("target", AGAIN)]),
]


# Leases held while the run is under way: the case, the names leased, what
# the holder then says (leases taken again, being broken still), the names
# opened again for reading only, and whether the leases are write leases.
LEASES = [
    # A holder that takes its read lease again as soon as it is asked to let
    # go, on three files: each is stamped through a read-only open at once,
    # nobody is waited for, and the plain file among them is stamped as ever.
    (Case("read leases are stamped at once",
          {"a.txt": b"a", "plain.txt": b"p", "b.txt": b"b", "c.txt": b"c"},
          ["a.txt", "plain.txt", "b.txt", "c.txt"]),
     ["a.txt", "b.txt", "c.txt"], (3, 0), ["a.txt", "b.txt", "c.txt"], False),
    # The owner's write lease, on a file it has open for writing, refuses the
    # read-only open as well: reported at once, the next name stamped.
    (Case("a write lease is reported at once", {"leased.txt": b"l", "after.txt": b"a"},
          ["leased.txt", "after.txt"], failures=[("leased.txt", AGAIN)]),
     ["leased.txt"], (0, 1), ["leased.txt"], True),
    # Read leases held by the owner of the files, an ordinary user: the
    # read-only file is refused before its lease is touched, the other is
    # stamped through its lease.
    (Case("a leased read-only file is still refused", {"ro.txt": b"ro", "rw.txt": b"rw"},
          ["ro.txt", "rw.txt"], failures=[("ro.txt", REFUSED)], modes={"ro.txt": 0o444},
          owner={"ro.txt": NOBODY, "rw.txt": NOBODY}, as_nobody=True),
     ["ro.txt", "rw.txt"], (1, 0), ["rw.txt"], False),
]


# Holds a lease on each file named, as Samba does for a file a Windows client
# has open: a read lease on a file it has open for reading or, told "write",
# a write lease on one it has open for writing. Each time somebody wants a
# file under a read lease, it lets go and takes the lease again at once; a
# write lease it never lets go. It says "held" once every lease is taken and,
# when its input ends, how many leases it took again and how many are being
# broken still.
LEASE_HOLDER = r"""
import fcntl, os, signal, sys, time
F_SETLEASE = getattr(fcntl, "F_SETLEASE", 1024)
F_GETLEASE = getattr(fcntl, "F_GETLEASE", 1025)
write = sys.argv[1] == "write"
kind = fcntl.F_WRLCK if write else fcntl.F_RDLCK
files = [os.open(path, os.O_RDWR if write else os.O_RDONLY) for path in sys.argv[2:]]
taken_again = 0
def take(file):
    # The break comes while the open that caused it still holds the file for
    # writing, and until that open has failed the kernel refuses a read
    # lease: it is taken as soon as it is given, within a few seconds.
    for _ in range(5000):
        try:
            fcntl.fcntl(file, F_SETLEASE, kind)
            return
        except BlockingIOError:
            time.sleep(0.001)
    fcntl.fcntl(file, F_SETLEASE, kind)
busy = again = False
def take_again(*_):
    # A break that comes while leases are being taken again is seen to by the
    # loop under way, so that no lease is counted twice.
    global taken_again, busy, again
    again = True
    if busy:
        return
    busy = True
    while again:
        again = False
        for file in files:
            if not write and fcntl.fcntl(file, F_GETLEASE) != kind:
                fcntl.fcntl(file, F_SETLEASE, fcntl.F_UNLCK)
                take(file)
                taken_again += 1
    busy = False
signal.signal(signal.SIGIO, take_again)
try:
    for file in files:
        fcntl.fcntl(file, F_SETLEASE, kind)
except OSError as error:
    print("no lease:", error.strerror, flush=True)
    sys.exit(0)
print("held", flush=True)
sys.stdin.read()
breaking = sum(fcntl.fcntl(file, F_GETLEASE) != kind for file in files)
print(taken_again, breaking, flush=True)
"""

# System calls that wait.
WAITS = {"nanosleep", "clock_nanosleep", "poll", "ppoll", "select", "pselect6", "futex",
         "wait4", "pause"}


@contextlib.contextmanager
def leases_held(folder, names, write=False, as_nobody=False):
    """A LEASE_HOLDER on names in folder for the block; yields a function
    that ends it and returns what it said: (leases taken again, being broken)."""
    command = [sys.executable, "-c", LEASE_HOLDER, "write" if write else "read"]
    command += [os.path.join(folder, os.fsencode(n)) for n in names]
    if as_nobody and os.geteuid() == 0:
        command = as_nobody_command(command)
    with subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                          text=True) as holder:
        try:
            said = holder.stdout.readline().strip()
            if said.startswith("no lease"):
                need(False, f"this file system takes no leases ({said})")
            assert said == "held", said

            def finish():
                said, _ = holder.communicate(timeout=RUN_TIMEOUT)
                return tuple(int(n) for n in said.split())
            yield finish
        finally:
            holder.kill()


def strace_wrapper(name, *rules):
    """strace acting on the system calls that touch name, and on no other;
    None where there is no strace. strace's one notice, of the name it
    resolved, is taken out of the error output by the harness."""
    if shutil.which("strace") is None:
        return None
    command = ["strace", "-f", "-o", "/dev/null", "-P", name]
    for rule in rules:
        command += ["-e", strace_rule(rule)]
    return lambda _: command


# How long a run with a slow reader may take before it is held to hang.
HANG_TIMEOUT = 30


def system_call_wrapper(*rules):
    """strace acting on the system calls of the rules, traced alone, and
    stopping the program at no other (--seccomp-bpf), so that a run of
    thousands of reports costs little more under it than without; None where
    there is no strace."""
    if shutil.which("strace") is None:
        return None
    command = ["strace", "-f", "--seccomp-bpf", "-o", "/dev/null"]
    for rule in rules:
        call = rule.split("=", 1)[1].split(":", 1)[0]
        command += ["-e", strace_rule(f"trace={call}"), "-e", strace_rule(rule)]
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
    # A copy of the writing end, on which poll says whether the program's
    # next write finds room.
    probe = os.dup(writer)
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
            # Nothing is read until the error output is full, so that the
            # program has to wait for room.
            while select.select([], [probe], [], 0)[1] and process.poll() is None:
                if time.monotonic() > deadline:
                    process.kill()
                    raise AssertionError("the error output never filled")
                time.sleep(0.001)
            os.close(probe)
            probe = None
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
        for descriptor in (reader, writer, output_reader, probe):
            if descriptor is not None:
                os.close(descriptor)


def wait_for(condition, what):
    """Waits until condition() holds, looking every millisecond, for at most
    RUN_TIMEOUT; a condition that cannot be asked yet (a process or file not
    there yet, or a process in the middle of its exec, whose /proc an
    unprivileged user may not look into for that moment) is taken as not
    holding."""
    deadline = time.monotonic() + RUN_TIMEOUT
    while time.monotonic() < deadline:
        try:
            if condition():
                return
        except (FileNotFoundError, ProcessLookupError, PermissionError, IndexError):
            pass
        time.sleep(0.001)
    raise AssertionError(what)


@contextlib.contextmanager
def killed_on_failure(process):
    """For the block, process, started in a session of its own; should the
    block fail, it and every process it started are killed at once, so that
    nothing is left behind and the wait as its Popen's block ends does not
    wait for a program strace keeps stopped."""
    try:
        yield process
    except BaseException:
        os.killpg(process.pid, signal.SIGKILL)
        raise



def local_open():
    """The system call that opens a relative name of the current folder's
    file system in a run, as strace sees it: openat2, where the kernel walks
    the name for the program; openat, where it cannot (before Linux 5.6,
    behind a filter that refuses openat2, under an emulator that lacks it).
    Asked of one run, once."""
    if "call" not in OPENED_WITH:
        OPENED_WITH["call"] = "openat"
        if shutil.which("strace"):
            with Folder() as folder, tempfile.NamedTemporaryFile() as trace:
                make_files(folder, Case("probe", {"probe": b"p"}, []))
                subprocess.run(["strace", "-f", "-o", trace.name, "-e", "trace=openat,openat2"]
                               + command_for(["probe"], folder), cwd=folder,
                               capture_output=True, timeout=RUN_TIMEOUT)
                with open(trace.name) as calls:
                    opened = re.search(r'(openat2?)\(AT_FDCWD, "probe", .*\) = \d+',
                                       calls.read())
                if opened:
                    OPENED_WITH["call"] = opened.group(1)
    return OPENED_WITH["call"]


OPENED_WITH = {}


def stop_after_open():
    """strace's rule that stops the program with SIGSTOP as its first open of
    the name given to -P returns, before it can do anything with the file;
    SIGCONT lets it go on. The name is a relative one in the current folder's
    file system."""
    return f"inject={local_open()}:signal=SIGSTOP:when=1"


def as_under_lease():
    """strace's rule that refuses the read-write open of a relative name
    with EAGAIN, as a lease refuses it."""
    return f"inject={local_open()}:error=EAGAIN:when=1"


def holds_open(pid, name):
    """Whether process pid has name open."""
    return any(os.readlink(f"/proc/{pid}/fd/{d}") == os.fsdecode(name)
               for d in os.listdir(f"/proc/{pid}/fd"))


def traced_child(tracer):
    """The process that the tracer with pid tracer started."""
    return int(open(f"/proc/{tracer}/task/{tracer}/children").read().split()[0])


def system_call_counts(folder, names, inside=None, tracing=()):
    """How many times the whole run of names in folder made each system call.
    inside, given, turns a command and its folder into the command that runs
    it in another mount namespace (a Server's inside); tracing adds to the
    options of strace."""
    with tempfile.NamedTemporaryFile() as counts:
        command = (["strace", "-f", "-c", "-o", counts.name] + list(tracing)
                   + [Settings.program] + names)
        subprocess.run(inside(command, folder) if inside else command, cwd=folder,
                       check=True, timeout=RUN_TIMEOUT, stderr=subprocess.DEVNULL)
        return counted_calls(counts.name)


def counted_calls(path):
    """The calls and their numbers from the table of strace -c."""
    calls = {}
    for line in open(path):
        fields = line.split()
        if len(fields) >= 5 and fields[3].isdigit() and fields[-1] != "total":
            name = call_name(fields[-1])
            calls[name] = calls.get(name, 0) + int(fields[3])
    return calls


def calls_on(folder, names, name, inside=None):
    """How many system calls a run of names in folder makes on name, its
    path or the descriptor it is open on: what that name costs."""
    return sum(system_call_counts(folder, names, inside, ["-P", name]).values())


def check_costs(test, folder, names, inside=None, first=4, each=3, paths=None):
    """Each of names, in a run of them all in folder, costs at most each
    system calls, the first at most first; and each run stamps them all.
    paths are the names as this process reaches them, if not in folder."""
    paths = paths or [os.path.join(os.fsencode(folder), os.fsencode(n)) for n in names]
    costs = []
    for name in names:
        for path in paths:
            os.utime(path, ns=(OLD_NS, OLD_NS))
        before = time.time_ns()
        costs.append(calls_on(folder, names, name, inside))
        after = time.time_ns()
        for path in paths:
            test.check_stamped(path, before, after)
    test.assertLessEqual(costs[0], first, f"system calls a name: {costs}")
    test.assertLessEqual(max(costs[1:]), each, f"system calls a name: {costs}")


def difference(more, fewer):
    """The calls of more that fewer has not, with how many more."""
    return {call: count - fewer.get(call, 0) for call, count in more.items()
            if count != fewer.get(call, 0)}



# Python's own tables of Unicode, not nowstamp's, say what a terminal draws
# as nothing: controls and format characters, code points not assigned or
# private, separators of words, lines and paragraphs but the space, and the
# marks and letters that stand for nothing.
INVISIBLE_NAMES = ("VARIATION SELECTOR", "FILLER", "BRAILLE PATTERN BLANK",
                   "COMBINING GRAPHEME JOINER", "KHMER VOWEL INHERENT")


def drawn_as_nothing(letter):
    if letter == " ":
        return False
    if unicodedata.category(letter) in ("Cc", "Cf", "Cn", "Co", "Cs", "Zs", "Zl", "Zp"):
        return True
    return any(part in unicodedata.name(letter, "") for part in INVISIBLE_NAMES)


# Letters a person reads as a quote or a backslash.
READ_AS = str.maketrans({"\ua78c": "'", "\u2019": "'", "\u2018": "'", "\u02bc": "'",
                         "\u29f5": "\\", "\u2216": "\\"})


def as_read(line):
    """A line as a person reads it off a terminal."""
    letters = unicodedata.normalize("NFKC", line).translate(READ_AS)
    return "".join(c for c in letters if not drawn_as_nothing(c)).rstrip(" ")


class LinuxFaults(Checks):

    @labels(table=NOTHING_HANGS)
    def test_nothing_hangs(self):
        for case in selected(NOTHING_HANGS):
            with self.subTest(case=case.title):
                self.check_case(case, "file")

    @labels(table=REFUSALS)
    def test_refusals(self):
        for case in selected(REFUSALS):
            with self.subTest(case=case.title):
                self.skip_unless_runnable(case)
                self.check_case(case, "file")

    def test_running_program_is_refused(self):
        case = Case("running", {}, ["running"], failures=[("running", REFUSED)])
        with Folder() as folder:
            # A copy of this Python, which runs under any name (BusyBox's
            # sleep does not), waiting for its input to end.
            program = os.path.join(folder, b"running")
            shutil.copy(os.path.realpath(sys.executable), program)
            os.utime(program, ns=(OLD_NS, OLD_NS))
            with subprocess.Popen([program, "-c", "import sys; sys.stdin.read()"],
                                  stdin=subprocess.PIPE) as sleeper:
                try:
                    # Refused once it runs: once the kernel names it the
                    # process's program.
                    wait_for(lambda: os.readlink(f"/proc/{sleeper.pid}/exe")
                             == os.fsdecode(program), "the program never started")
                    status, _, error = run(case.args, folder, "file")
                    self.assertIsNone(sleeper.poll(), "the program ended before the run")
                finally:
                    sleeper.kill()
            self.assertEqual(status, 0)
            self.assertEqual(error, buffered_output(case.failures))
            # Running it reads it, which may move its access time.
            self.assertEqual(os.stat(program).st_mtime_ns, OLD_NS)

    @labels("root", "strace")
    def test_immutable_and_append_only_files_are_refused(self):
        need(shutil.which("chattr"), "needs chattr (e2fsprogs)")
        if os.geteuid() != 0:
            self.skipTest("setting immutable or append-only attributes needs root")
        # An immutable file is refused by the read-only open after a lease
        # as well: that open checks as the first.
        after_lease = strace_wrapper(b"kept.txt", as_under_lease())
        need(after_lease is not None, "needs strace")
        for flag, wrapper in (("+i", None), ("+a", None), ("+i", after_lease)):
            with self.subTest(attribute=flag, after_lease=bool(wrapper)), Folder() as folder:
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
                    status, _, error = run(case.args, folder, "file", wrapper=wrapper)
                    self.check_unchanged_times(path)
                finally:
                    subprocess.run(["chattr", "-" + flag[1:], path], check=True)
                self.assertEqual(status, 0)
                self.assertEqual(without_strace(error), buffered_output(case.failures))

    @labels("root", "strace")
    def test_read_only_mount_is_refused(self):
        need_mount_namespace()
        # A FIFO opens for writing there, as it is no file of the mount's;
        # only setting its times is refused.
        case = Case("read-only mount", {"mounted.txt": b"m", "fifo": FIFO},
                    ["mounted.txt", "fifo"],
                    failures=[("mounted.txt", REFUSED), ("fifo", INVALID)])
        # So is the file, after a first open that says EAGAIN as under a lease.
        after_lease = strace_wrapper(b"mounted.txt", as_under_lease())
        need(after_lease is not None, "needs strace")
        for wrapper in ([], after_lease(None)):
            with self.subTest(after_lease=bool(wrapper)), Folder() as folder:
                remount = ["unshare", "-m", "sh", "-c",
                           'mount --bind "$1" "$1" && mount -o remount,bind,ro "$1" && '
                           'cd "$1" && shift && exec "$@"', "sh", folder] + wrapper
                make_files(folder, case)
                status, _, error = run(case.args, folder, "file", wrapper=lambda _: remount)
                self.assertEqual(status, 0)
                self.assertEqual(without_strace(error), buffered_output(case.failures))
                self.check_unchanged_times(os.path.join(folder, b"mounted.txt"))
                self.check_unchanged_times(os.path.join(folder, b"fifo"))

    @labels("root", "strace")
    def test_overlay_copies_up_no_refused_file(self):
        # An overlay copies a lower file up whole, with a change time of its
        # own, once it is opened for writing. Another user's file that
        # anybody may write, which this user may not date, and one this user
        # may not write are refused with nothing copied up; the user's own
        # lower file is stamped. Named from the overlay, across into it and
        # by the absolute name, and where openat2 is missing.
        need_mount_namespace()
        need_setpriv()
        need(shutil.which("strace"), "needs strace")
        base = tempfile.mkdtemp(prefix="nowstamp-overlay-")
        os.chmod(base, 0o755)
        merged = os.path.join(base, "merged")
        missing = ["strace", "-f", "-o", "/dev/null", "-e", "inject=openat2:error=ENOSYS"]
        rows = [("from the overlay", merged, ["theirs", "kept", "mine"], []),
                ("across into it", base, ["merged/theirs", "merged/kept", "merged/mine"], []),
                ("by absolute names", base,
                 [os.path.join(merged, n) for n in ("theirs", "kept", "mine")], []),
                ("openat2 missing", merged, ["theirs", "kept", "mine"], missing),
                ("openat2 missing, across into it", base,
                 ["merged/theirs", "merged/kept", "merged/mine"], missing)]
        try:
            for title, cwd, names, tracer in rows:
                with self.subTest(title):
                    for layer in ("lower", "upper", "work", "merged"):
                        shutil.rmtree(os.path.join(base, layer), ignore_errors=True)
                        os.mkdir(os.path.join(base, layer), 0o755)
                    lower = os.path.join(base, "lower")
                    for name, mode, owner in (("theirs", 0o666, 0), ("kept", 0o644, 0),
                                              ("mine", 0o644, NOBODY)):
                        path = os.path.join(lower, name)
                        with open(path, "wb") as f:
                            f.write(b"x" * (1 << 20))
                        os.chmod(path, mode)
                        os.chown(path, owner, owner)
                        os.utime(path, ns=(OLD_NS, OLD_NS))
                    changed = {n: os.stat(os.path.join(lower, n)).st_ctime_ns
                               for n in ("theirs", "kept")}
                    mount = (f"mount -t overlay overlay -o lowerdir={lower},"
                             f"upperdir={base}/upper,workdir={base}/work {merged}")
                    command = ["unshare", "-m", "--propagation", "private", "sh", "-c",
                               mount + ' && cd "$1" && shift && exec "$@"', "sh", cwd]
                    before = time.time_ns()
                    result = subprocess.run(command + tracer + command_for(names, None,
                                                                           as_nobody=True),
                                            stdin=subprocess.DEVNULL, capture_output=True,
                                            timeout=RUN_TIMEOUT)
                    after = time.time_ns()
                    if result.returncode and b"mount" in result.stderr:
                        self.skipTest("no overlay can be mounted here: "
                                      + result.stderr.decode(errors="replace").strip()[:200])
                    self.assertEqual((result.returncode, result.stdout,
                                      without_strace(result.stderr)),
                                     (0, b"", buffered_output([(os.fsencode(names[0]), INVALID),
                                                               (os.fsencode(names[1]),
                                                                REFUSED)])))
                    self.assertEqual(sorted(os.listdir(os.path.join(base, "upper"))), ["mine"])
                    for name in ("theirs", "kept"):
                        path = os.path.join(lower, name)
                        self.check_unchanged_times(path)
                        self.assertEqual(os.stat(path).st_ctime_ns, changed[name], name)
                    self.check_stamped(os.path.join(base, "upper", "mine"), before, after)
        finally:
            shutil.rmtree(base)

    @labels("strace", table=[row[0] for row in LEASES])
    def test_leases(self):
        for case in selected([row[0] for row in LEASES]):
            _, leased, holder_says, reopened, write = next(row for row in LEASES
                                                           if row[0] is case)
            with self.subTest(case=case.title):
                self.skip_unless_runnable(case)
                self.check_leased(case, leased, holder_says, reopened, write)

    def check_leased(self, case, leased, holder_says, reopened, write=False):
        """Runs case with leases on the names leased, under strace where
        there is no emulator; checks its files and output, what the holder
        says, that each name was opened for reading and writing and those
        reopened then for reading only, and that the run waited for nothing."""
        # Under an emulator the calls traced would be the emulator's.
        tracing = not Settings.launcher
        need(shutil.which("strace") or not tracing, "needs strace")
        with Folder() as folder, tempfile.NamedTemporaryFile() as log:
            make_files(folder, case)
            with readable(folder, case):
                prints = fingerprint(folder, list(case.files))
            os.chmod(log.name, 0o666)
            traced = ",".join(["openat", "openat2"] + [f"?{call}" for call in sorted(WAITS)])
            tracer = ["strace", "-f", "-o", log.name, "-e", strace_rule(f"trace={traced}")]
            wrapper = (lambda _: tracer) if tracing else None
            with leases_held(folder, leased, write, case.as_nobody) as finish:
                before = time.time_ns()
                status, out, error = run(case.args, folder, "file", as_nobody=case.as_nobody,
                                         wrapper=wrapper)
                after = time.time_ns()
                self.assertEqual(finish(), holder_says)
            with readable(folder, case):
                self.check_files(folder, case, before, after, prints)
            self.assertEqual((status, out, without_strace(error)),
                             (0, b"", buffered_output(case.failures)))
            if tracing:
                calls = log.read().decode(errors="replace")
                opens = [(name, how) for name, how in
                         TRACED_OPEN.findall(calls)
                         if os.fsencode(name) in case.files]
                names = [os.fsdecode(name) for name in case.args]
                self.assertEqual(opens, [(name, how) for name in names
                                         for how in ("O_RDWR", "O_RDONLY")
                                         if how == "O_RDWR" or name in reopened], calls)
                self.assertEqual(WAITS & set(re.findall(r"(?m)^\d+ +(\w+)\(", calls)), set(),
                                 calls)

    @labels("strace", table=SECOND_OPEN)
    def test_second_open_decides_as_the_first(self):
        # The open for reading and writing says EAGAIN, as under a lease, and
        # the name may have changed hands before the read-only open that
        # follows: the file that open finds is stamped only where the first
        # open would have taken it.
        for case in selected(SECOND_OPEN):
            with self.subTest(case=case.title):
                self.skip_unless_runnable(case)
                wrapper = strace_wrapper(b"target", as_under_lease())
                need(wrapper is not None, "needs strace")
                self.check_case(case, "file", wrapper=wrapper)

    @labels("strace")
    def test_second_open_unchecked_without_faccessat2(self):
        # Before Linux 5.8 there is no faccessat2 to check the read-only open
        # as the first: the file is reported as the lease refused it, and
        # kept.
        case = Case("no faccessat2", {"target": b"t"}, ["target"],
                    failures=[("target", AGAIN)])
        for refusal in ("ENOSYS", "EINVAL"):
            with self.subTest(faccessat2=refusal):
                wrapper = strace_wrapper(b"target", as_under_lease(),
                                         f"inject=faccessat2:error={refusal}")
                need(wrapper is not None, "needs strace")
                self.check_case(case, "file", wrapper=wrapper)

    @labels("strace")
    def test_injected_failures(self):
        # Failures hard to arrange for real, each injected on one path only;
        # numbers past the table's end still map to a text.
        rows = [
            ("inject=utimensat:error=EIO", INVALID),
            ("inject=utimensat:error=EPERM", INVALID),
            (f"inject={local_open()}:error=ESTALE", INVALID),
            (f"inject={local_open()}:error=EDQUOT", NO_SPACE),
            (f"inject={local_open()}:error=ENOSPC", NO_SPACE),
            (f"inject={local_open()}:error=EOVERFLOW", TOO_LARGE),
            (f"inject={local_open()}:error=EIO", "Input/output error"),
            (f"inject={local_open()}:error=EMFILE", "Too many open files"),
        ]
        for rule, message in rows:
            with self.subTest(rule=rule):
                wrapper = strace_wrapper(b"target.txt", rule)
                need(wrapper is not None, "needs strace")
                case = Case(rule, {"target.txt": b"t", "other.txt": b"o"},
                            ["target.txt", "other.txt"],
                            failures=[("target.txt", message)])
                self.check_case(case, "file", wrapper=wrapper)

    @labels("strace")
    def test_replaced_between_open_and_stamp(self):
        # The name is swapped while the run is stopped just after its open:
        # the file opened is the one stamped, and the one that took its name
        # is left alone.
        wrapper = strace_wrapper(b"target.txt", stop_after_open())
        need(wrapper is not None, "needs strace")
        case = Case("swap", {"target.txt": b"first", "replacement.txt": b"second"}, [])
        with Folder() as folder:
            make_files(folder, case)
            target = os.path.join(folder, b"target.txt")
            original = os.path.join(folder, b"original")
            os.link(target, original)
            before = time.time_ns()
            with subprocess.Popen(command_for(["target.txt"], folder, wrapper=wrapper),
                                  cwd=folder, stderr=subprocess.PIPE,
                                  start_new_session=True) as process, \
                    killed_on_failure(process):
                wait_for(lambda: holds_open(traced_child(process.pid), target),
                         "the run never opened target.txt")
                os.rename(os.path.join(folder, b"replacement.txt"), target)
                os.kill(traced_child(process.pid), signal.SIGCONT)
                _, error = process.communicate(timeout=RUN_TIMEOUT)
            after = time.time_ns()
            self.assertEqual((process.returncode, without_strace(error)), (0, b""))
            self.check_stamped(original, before, after)
            self.check_unchanged_times(target)
            with open(target, "rb") as f:
                self.assertEqual(f.read(), b"second")

    @labels("strace")
    def test_same_name_many_times_opens_it_each_time(self):
        need(shutil.which("strace"), "needs strace")
        with Folder() as folder, tempfile.NamedTemporaryFile() as counts:
            make_files(folder, Case("again", {"again": b"a"}, []))
            counting = ["strace", "-f", "-c", "-P", "again", "-o", counts.name]
            subprocess.run(command_for(["again"] * 5, folder, wrapper=lambda _: counting),
                           cwd=folder, check=True, timeout=RUN_TIMEOUT,
                           stderr=subprocess.DEVNULL)
            calls = counted_calls(counts.name)
            self.assertEqual((calls.get(local_open()), calls.get("utimensat"), calls.get("close")),
                             (5, 5, 5))

    @labels("strace")
    def test_non_blocking_error_output_loses_nothing(self):
        # An error output that was made non-blocking fills long before a slow
        # reader takes 10,000 reports; every byte must come through, in order:
        # from a pipe, which takes a piece whole or not at all; from a socket
        # with a small send buffer, which takes part of a piece; with standard
        # output a full pipe beside it; and with every other wait for room
        # cut short by a signal (were each cut short, the program would spin
        # through strace's stops, as slowly as the machine is busy).
        # What comes through is what the same run writes to a file, which
        # always takes all it is given; that its buffering is right, the
        # end-to-end tests show.
        names = [f"gone-{i:05d}" for i in range(10000)]
        with Folder() as folder:
            expected = run(names, folder, "file")[2]
        self.assertEqual(expected.count(f"_utime: {MISSING}\n".encode()), len(names))
        rows = [
            ("a pipe", "pipe", False, ()),
            ("a socket with a small send buffer", "socket", False, ()),
            ("a socket, standard output a full pipe", "socket", True, ()),
            ("a pipe, standard output a full pipe", "pipe", True, ()),
            ("a pipe, every other wait interrupted", "pipe", False,
             ("inject=poll,ppoll:error=EINTR:when=1+2",)),
        ]
        for title, kind, full_output, rules in rows:
            with self.subTest(title), Folder() as folder:
                wrapper = system_call_wrapper(*rules) if rules else []
                need(wrapper is not None, "needs strace")
                status, error = run_with_slow_reader(names, folder, kind, full_output,
                                                     wrapper)
                self.assertEqual(status, 0)
                self.assertEqual(error, expected)

    @labels("strace")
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

    @labels("strace")
    def test_terminal_device_never_becomes_the_controlling_terminal(self):
        # A session leader without a terminal takes the first one it opens
        # unless told not to. The run is stopped just after the open, and the
        # kernel's record of its terminal read then: after the open for
        # reading and writing, and after the read-only one that follows where
        # the first says EAGAIN, as under a lease (stopped at the look at what
        # it opened, which then refuses a terminal as it refuses a FIFO).
        need(shutil.which("strace"), "needs strace")
        # The walk of a terminal's name leaves the root's mount, so openat opens it.
        rows = [("the first open", ["inject=openat:signal=SIGSTOP:when=1"], []),
                ("the read-only open after a lease", ["inject=openat:error=EAGAIN:when=1",
                                                      "inject=fstat:signal=SIGSTOP:when=1"],
                 [AGAIN])]
        for title, rules, failures in rows:
            with self.subTest(title):
                controller, device = pty.openpty()
                name = os.ttyname(device)
                try:
                    # -D: strace runs beside, so nowstamp itself is the session leader.
                    holding = ["strace", "-D", "-o", "/dev/null", "-P", name]
                    for rule in rules:
                        holding += ["-e", strace_rule(rule)]
                    command = command_for([name], None, wrapper=lambda _: holding)
                    with subprocess.Popen(command, preexec_fn=os.setsid,
                                          stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                          stderr=subprocess.PIPE) as process, \
                            killed_on_failure(process):
                        wait_for(lambda: holds_open(process.pid, name),
                                 f"the run never opened {name}")
                        with open(f"/proc/{process.pid}/stat") as stat:
                            terminal = int(stat.read().rsplit(")", 1)[1].split()[4])
                        # The file is seen open a moment before the stop
                        # comes: the run is continued until it ends.
                        deadline = time.monotonic() + RUN_TIMEOUT
                        while process.poll() is None:
                            self.assertLess(time.monotonic(), deadline, "the run never ended")
                            os.kill(process.pid, signal.SIGCONT)
                            with contextlib.suppress(subprocess.TimeoutExpired):
                                process.wait(timeout=0.1)
                        error = process.stderr.read()
                finally:
                    os.close(controller)
                    os.close(device)
                self.assertEqual((process.returncode, without_strace(error)),
                                 (0, buffered_output([(os.fsencode(name), message)
                                                      for message in failures])))
                self.assertEqual(terminal, 0,
                                 "the terminal became the run's controlling terminal")

    @labels("strace", native=True)
    def test_system_calls_of_a_whole_run(self):
        # Each name in the current folder's file system costs at most 3
        # system calls, whatever this machine has mounted, the first at most
        # one more; a run of 1001 names costs at most 3 a name more than a run
        # of one. (The file server tries count the same beside a file server,
        # and names of every other kind.) A run with nothing to say does
        # nothing with its error output; a name that fails costs one call
        # besides the writes of its report, whatever it cost to make ready
        # the first.
        # Only the plain program: an emulator's calls or a sanitizer's would be counted.
        need(shutil.which("strace"), "needs strace")
        names = [f"n{i:04d}" for i in range(1001)]
        with Folder() as folder:
            make_files(folder, Case("counted", {n: b"" for n in names}, []))
            check_costs(self, folder, names[:3])
            stamped = system_call_counts(folder, names[:1])
            before = time.time_ns()
            grown = difference(system_call_counts(folder, names), stamped)
            after = time.time_ns()
            self.assertLessEqual(sum(grown.values()), 3 * 1000, grown)
            for name in names:
                self.check_stamped(os.path.join(folder, os.fsencode(name)), before, after)
            # Where openat2 is missing (Linux before 5.6) or a filter refuses
            # it, a name costs a call more: its file system's kind is asked
            # once it is open.
            for refusal in ("ENOSYS", "EPERM"):
                with self.subTest(openat2=refusal):
                    tracing = ["-e", f"inject=openat2:error={refusal}"]
                    one = system_call_counts(folder, names[:1], tracing=tracing)
                    before = time.time_ns()
                    grown = difference(system_call_counts(folder, names[:3], tracing=tracing),
                                       one)
                    after = time.time_ns()
                    self.assertLessEqual(sum(grown.values()), 4 * 2, grown)
                    for name in names[:3]:
                        self.check_stamped(os.path.join(folder, os.fsencode(name)), before,
                                           after)
            quiet = system_call_counts(folder, names[:3], tracing=["-P", "/dev/null"])
            self.assertEqual(quiet, {}, "a run with nothing to say used its error output")
            failed = system_call_counts(folder, ["gone-1"])
            grown = difference(system_call_counts(folder, ["gone-1", "gone-2", "gone-3"]),
                               failed)
            self.assertGreater(grown.pop("write", 0), 0, "two more reports, written")
            self.assertLessEqual(sum(grown.values()), 2, grown)

    @labels("root")
    def test_closed_error_output_never_reaches_a_file(self):
        # With descriptor 2 closed, each file opened is given descriptor 2.
        # Reports, more than a buffer's worth, and a failure after the open
        # must still never be written into a file.
        if os.geteuid() != 0:
            self.skipTest("needs root to make a file of another user's")
        need_setpriv()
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
        # Beside the names of every platform and their look-alikes: raw C1
        # bytes, which a terminal that is not in UTF-8 obeys (the first
        # erases the lines above it and hides what follows, the second sets
        # the title), bytes of no UTF-8 letter, which a terminal in UTF-8 may
        # drop, and names that would look like another's, with their twins.
        names = HOSTILE_NAMES + list(LOOK_ALIKES) + [os.fsdecode(n) for n in (
            b"\x9b2K\x9b1A\x9b2K\x9b1A\x9b2K\x9bG\x9b8m", b"\x9d0;TITLE\x9c",
            b"gone-\xc2", b"gone-", b"\xe0\x82\x9b")] + [
            "gone-\x1b", "\u200b'gone-\\033'", "\ufeff'gone-\\033'", "gone-\u202eexe.txt",
            "\u2019gone-\\033\u2019", "\u2018gone-\u29f5033\u2019",
            "gone-\\033", "report.txt\u2028", "report.txt\u3000", "", "\u3164", "\u115f"]
        case = Case("hostile", {}, names, failures=[(n, MISSING) for n in names])
        status, out, error = self.run_checking_files(case, "terminal")
        self.assertEqual((status, out), (0, b""))
        # What reaches the terminal is UTF-8, with nothing it would act on
        # or draw as nothing but the line feeds, and each report is two lines
        # that show the name's letters in order.
        text = error.decode("utf-8")
        hidden = [c for c in text.replace("\n", "") if drawn_as_nothing(c)]
        self.assertEqual(hidden, [], text)
        lines = error.split(b"\n")
        self.assertEqual(len(lines), 2 * len(case.failures) + 1, error)
        prefix = b"Error while processing file "
        for (name, _), context, report in zip(case.failures, lines[::2], lines[1::2]):
            self.assertTrue(context.startswith(prefix), context)
            self.assertEqual(report, b"_utime: " + MISSING.encode())
            shown = context[len(prefix):]
            letters = "".join("\0" if c in "\\'" or drawn_as_nothing(c)
                              or READ_AS.get(ord(c)) == "\\" else c
                              for c in name.decode("utf-8", "replace"))
            # Every space of a run but the first is escaped.
            letters = re.sub("(?<= ) ", "\0", letters)
            for part in filter(None, letters.replace("\ufffd", "\0").split("\0")):
                self.assertIn(part.encode(), shown)
                shown = shown[shown.index(part.encode()) + len(part.encode()):]
        # No two names look alike, read as a person reads them: look-alikes
        # of the quote and the backslash taken for them, what draws as
        # nothing left out, and blanks at the end of a line unseen.
        drawn = [as_read(line.decode("utf-8")) for line in lines[:-1:2]]
        self.assertEqual(len(set(drawn)), len(drawn), drawn)
        # Nor does the part of a context line that an 80-column terminal
        # wraps onto a line of its own read as a report line.
        for line in lines[:-1:2]:
            for start in range(80, len(line), 80):
                row = line[start:start + 80].decode("ascii", "replace").strip()
                self.assertIsNone(re.fullmatch(r"_utime: [A-Za-z/ ]+", row), line)
        # A file and a pipe get the names byte for byte.
        for where in ("file", "pipe"):
            with self.subTest(error_output=where):
                self.check_case(case, where)

    @labels("strace", native=True)
    def test_clock_that_cannot_be_read(self):
        # The clock is read through the vDSO, out of strace's reach; valgrind
        # has none, so there it is a system call that strace can refuse.
        # The file keeps its times: a failed reading is no time to stamp.
        # Only the plain program: valgrind runs neither an emulator nor a sanitized build.
        need(shutil.which("strace") and shutil.which("valgrind"), "needs strace and valgrind")
        valgrind = ["valgrind", "-q", "--tool=none"]
        probe = subprocess.run(valgrind + [Settings.program], capture_output=True,
                               timeout=RUN_TIMEOUT)
        if (probe.returncode, probe.stderr) != (255, USAGE):
            # valgrind's own last words say why; valgrind 3.19 gives up on the
            # DWARF 5 that clang 14 writes with -g, which -gdwarf-4 avoids.
            said = [re.sub(r"^==\d+== (Valgrind: +)?", "", line).strip()
                    for line in probe.stderr.decode("utf-8", "replace").splitlines()]
            said = [line for line in said if line and not line.startswith("###")]
            unread = [line for line in said if "debuginfo" in line]
            if unread:
                self.skipTest(f"valgrind cannot read this build's debugging information "
                              f"({unread[-1]}), such as the DWARF 5 of clang 14's -g; "
                              "built with -gdwarf-4 or without -g it runs")
            self.skipTest(f"this build does not run under valgrind (status "
                          f"{probe.returncode}: {said[-1] if said else 'no output'})")
        refused = ["strace", "-f", "-o", "/dev/null", "-e",
                   "inject=clock_gettime:error=EPERM"] + valgrind
        case = Case("clock", {"a.txt": b"a", "b.txt": b"b"}, ["a.txt", "gone", "b.txt"],
                    failures=[("a.txt", INVALID), ("gone", MISSING), ("b.txt", INVALID)])
        status, out, error = self.run_checking_files(case, "file", wrapper=lambda _: refused)
        # valgrind refuses a call it does not know (openat2) with a notice of
        # its own, and the program opens the name as it would without it.
        error = re.sub(rb"(?m)^--\d+-- [^\n]*\n", b"", without_strace(error))
        self.assertEqual((status, out, error), (0, b"", buffered_output(case.failures)))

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
