# SPDX-License-Identifier: MIT
"""Runs a built nowstamp as a user would, and checks what the user can see.

A Case names the files to make in a fresh folder, the names to pass and the
names expected to fail. check_case runs the program there and checks the
bytes printed, the exit status, and that every file was stamped or left alone
as the case says, with nothing else about it changed and nothing made.
The same cases run a Windows build through a launcher such as Wine.
"""

import argparse
import contextlib
import ctypes
import fcntl
import os
import pty
import re
import select
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import termios
import time
import tty
import unittest

# Every file a case makes starts with this time, 2001-01-01 00:00:00 UTC, so
# that a stamp, or its absence, is plain to see.
OLD_NS = 978307200 * 10**9
SECOND_NS = 10**9
RUN_TIMEOUT = 120
# Under an emulator, a run that shows nothing of the program is made again,
# up to this many runs in all.
TRIES = 3
NOBODY = 65534

USAGE = b"Usage: nowstamp filenames\nSets accessed/modified times of file to right now\n"
MISSING = "No such file or directory"
REFUSED = "Permission denied"
INVALID = "Invalid argument"
NO_DEVICE = "No such device or address"
TOO_LARGE = "File too large"
# Windows refuses wildcards and control characters in a name as invalid.
BAD_NAME = (MISSING, INVALID)


class Settings:
    program = None
    launcher = []
    windows = False
    wine_prefix = None
    holder = None
    launch = None
    server = None
    nobody_home = None
    case = None
    rows = None


def need(condition, reason):
    """Goes on when condition holds; otherwise the try skips with reason, as
    it may on a contributor's machine. Under CI=true, where every tool a try
    needs is installed, a skip fails the run (see main)."""
    if not condition:
        raise unittest.SkipTest(reason)


def labels(*names, table=None, native=False):
    """Marks a test with the CTest labels of what it needs (root, strace,
    fuse). table is the list of rows it runs, whose rows that need root are a
    CTest test of their own, labelled root. A native test needs the plain
    program, and is no test of a tree that runs it under an emulator or builds
    it with sanitizers."""
    def mark(test):
        test.labels, test.table, test.native = names, table, native
        return test
    return mark


def selected(cases):
    """The rows of a table that the command line asked for: by a part of
    their titles (--case), those that need root or those that do not (--rows).
    A POSIX row is no row of a Windows run at all: what it shows does not
    arise there."""
    rows = [c for c in cases if (Settings.case is None or Settings.case in c.title)
            and not (c.posix_only and Settings.windows)
            and (Settings.rows is None or c.needs_root == (Settings.rows == "root"))]
    if not rows:
        raise unittest.SkipTest(f"no row of this table has {Settings.case!r} in its title")
    return rows


# What a case can make besides a file with given bytes.
DIRECTORY = "directory"
FIFO = "fifo"
SOCKET = "socket"
DEVICE = "device"


class Link:
    def __init__(self, target):
        self.target = target


class Case:
    """One row: the files to make, the names to pass, the names expected to fail.

    files maps a name to its bytes, DIRECTORY, FIFO, SOCKET, DEVICE or a Link,
    made in order. Every file a passing name leads to must be stamped; every
    other file, links themselves among them, keeps its times. A failure's
    message is one text, or a pair for POSIX and Windows. modes and owner give
    a file its permission bits and owner once everything is made. as_nobody
    runs the program as an unprivileged user: as root, the user NOBODY through
    setpriv; otherwise the user running the tests, who owns every file it
    makes, so a row with a file that owner does not give to NOBODY needs root.
    env adds to the environment, and a value of None takes the variable away.
    shown maps a failing name to the bytes a terminal shows for it, written
    out in full; a name it does not hold must be shown as it is.
    """

    def __init__(self, title, files, args, failures=(), modes=None, owner=None,
                 as_nobody=False, env=None, posix_only=False, shown=None):
        self.title = title
        self.files = {os.fsencode(k): v for k, v in files.items()}
        self.args = [os.fsencode(a) for a in args]
        self.failures = [(os.fsencode(n), m) for n, m in failures]
        self.modes = {os.fsencode(k): v for k, v in (modes or {}).items()}
        self.owner = {os.fsencode(k): v for k, v in (owner or {}).items()}
        self.as_nobody = as_nobody
        self.env = env or {}
        self.posix_only = posix_only
        self.shown = {os.fsencode(k): v for k, v in (shown or {}).items()}
        # Only root makes a device node, or a file of another user's for the
        # unprivileged user to meet.
        self.needs_root = DEVICE in self.files.values() or (
            as_nobody and any(name not in self.owner for name in self.files))


# Names that a terminal given them raw would obey: a cleared screen and a
# fake prompt, the clipboard set (OSC 52), the bell, a forged report line,
# a C1 CSI that turns what follows red, a name that looks quoted, one that
# looks like the quoted form of another behind a zero-width space, and one
# that a right-to-left override draws back to front. HOSTILE_SHOWN is what a
# terminal shows of each.
HOSTILE_NAMES = ["gone-\x1b[2J\x1b[Hfake prompt$ ", "clip-\x1b]52;c;cm0gLXJmIH4=\x07", "bell\x07",
                 "gone\nError while processing file important.txt", "c1-\u009b31mred",
                 "'looks-quoted'", "\u200b'looks-quoted'", "rlo-\u202etxt.exe"]
HOSTILE_SHOWN = [b"'gone-\\033[2J\\033[Hfake prompt$ '", b"'clip-\\033]52;c;cm0gLXJmIH4=\\a'",
                 b"'bell\\a'", b"'gone\\nError while processing file important.txt'",
                 b"'c1-\\302\\23331mred'", b"'\\'looks-quoted\\''",
                 b"'\\342\\200\\213\\'looks-quoted\\''", b"'rlo-\\342\\200\\256txt.exe'"]


# Names that a terminal drew as another name, or as nothing, each with what
# a terminal shows of it: a saltillo (U+A78C) for a quote beside the
# name whose quoted form it copied, report.txt and its twins (a space, a
# no-break space, a Hangul filler, variation selectors, tags), blanks, a name
# padded to wrap into a line of its own that reads as a report, and the
# invisible letters a terminal drew as nothing, a faint mark or a box.
LOOK_ALIKES = {
    "\ua78cgone-\\033[2J\ua78c": "'\ua78cgone-\\\\033[2J\ua78c'".encode(),
    "gone-\x1b[2J": b"'gone-\\033[2J'",
    "report.txt": b"report.txt",
    "report.txt ": b"'report.txt '",
    "report.txt\u00a0": b"'report.txt\\302\\240'",
    "report.txt\u3164": b"'report.txt\\343\\205\\244'",
    "report.txt\ufe0f": b"'report.txt\\357\\270\\217'",
    "report.txt\U000e0100": b"'report.txt\\363\\240\\204\\200'",
    "report.txt\U000e0001": b"'report.txt\\363\\240\\200\\201'",
    "report.txt\U000e0020\U000e0041": b"'report.txt\\363\\240\\200\\240\\363\\240\\201\\201'",
    " ": b"' '",
    "\u2800": b"'\\342\\240\\200'",
    "gone" + " " * 48 + "_utime: Permission denied":
        b"'gone " + b"\\040" * 47 + b"_utime: Permission denied'",
    "x": b"x",
    "a\u034fb": b"'a\\315\\217b'",
    "a\u180b\u180db": b"'a\\341\\240\\213\\341\\240\\215b'",
    "a\u115f\u1160b": b"'a\\341\\205\\237\\341\\205\\240b'",
    "a\uffa0b": b"'a\\357\\276\\240b'",
    "a\u17b4\u17b5b": b"'a\\341\\236\\264\\341\\236\\265b'",
    "a\U0001d173\U0001d17ab": b"'a\\360\\235\\205\\263\\360\\235\\205\\272b'",
    "a\U00013430\U00013438\U0001343fb":
        b"'a\\360\\223\\220\\260\\360\\223\\220\\270\\360\\223\\220\\277b'",
}


def text_for_platform(message):
    if isinstance(message, tuple):
        return message[1] if Settings.windows else message[0]
    return message


def expected_output(case, terminal):
    """The error output the case must produce, with "\\n" line ends: on a
    terminal each context line shows before its report line, the name as
    the case's shown has it; elsewhere every report line and then every
    context line."""
    if not case.args:
        return USAGE
    if not terminal:
        return buffered_output(case.failures)
    return b"".join(b"Error while processing file " + case.shown.get(n, n) + b"\n"
                    + b"_utime: " + text_for_platform(m).encode() + b"\n"
                    for n, m in case.failures)


# The error output's buffer, past which its context lines go out in whole
# buffers; the end-to-end test of that spells out its bytes.
BUFFER_BYTES = 4096


def buffered_output(failures):
    """The error output off a terminal for (name, message) failures in order,
    when their context lines fit in one buffer: each report line as it is
    made, and the context lines at the end."""
    contexts = [b"Error while processing file " + name + b"\n" for name, _ in failures]
    if sum(map(len, contexts)) > BUFFER_BYTES:
        raise AssertionError("context lines past one buffer: spell out the bytes expected")
    return b"".join(b"_utime: " + text_for_platform(message).encode() + b"\n"
                    for _, message in failures) + b"".join(contexts)


def windows_text(data):
    return data.replace(b"\n", b"\r\n")


def platform_text(data):
    return windows_text(data) if Settings.windows else data


def from_wine_console(data):
    """What a person reads on the terminal, without Wine's console drawing."""
    data = re.sub(rb"\x1b\[(\d*)C", lambda m: b" " * int(m.group(1) or b"1"), data)
    data = re.sub(rb"\x1b\[[0-9;?]*[A-Za-z]", b"", data)
    data = re.sub(rb"\x1b\][^\x07]*\x07", b"", data)
    return without_trailing_blanks(re.sub(rb"\r+\n", b"\n", data))


def without_trailing_blanks(data):
    """Blanks at the end of a line, which a console draws as nothing."""
    return re.sub(rb"[ ]+\n", b"\n", data)


def without_strace(error):
    """The error output without the notices of a strace run in front."""
    return re.sub(rb"(?m)^strace: [^\n]*\n", b"", error)


# The names C libraries and kernels give the same system call, each under
# the name that counts and traces know it by: glibc opens with openat, musl
# with open where the kernel has it (x86-64); a look at an open file is
# fstat, newfstatat, fstatat64 or statx. openat2, the open whose walk the
# kernel keeps to one mount, is a call of its own, which the tries name
# where they mean it.
SAME_CALLS = {"openat": ("openat", "open"),
              "fstat": ("fstat", "newfstatat", "fstat64", "fstatat64", "statx")}


def call_name(name):
    """The name of SAME_CALLS that the system call name counts as."""
    for known, names in SAME_CALLS.items():
        if name in names:
            return known
    return name


def strace_rule(rule):
    """An strace rule (trace=..., inject=...:...) with each call of
    SAME_CALLS it names widened to all its names, those this machine lacks
    passed over (strace's "?")."""
    kind, _, rest = rule.partition("=")
    calls, colon, options = rest.partition(":")
    widened = [call if call not in SAME_CALLS else
               ",".join([call] + [f"?{other}" for other in SAME_CALLS[call][1:]])
               for call in calls.split(",")]
    return f"{kind}={','.join(widened)}{colon}{options}"


# How an open of NAME for reading and writing or for reading only shows in a
# trace of strace's, under each name of the call.
TRACED_OPEN = re.compile(r'(?:openat2?\(AT_FDCWD, |open\()"([^"]*)", (?:\{flags=)?'
                         r'(O_RDWR|O_RDONLY)')


def as_nobody_command(command):
    return ["setpriv", f"--reuid={NOBODY}", f"--regid={NOBODY}",
            "--clear-groups"] + command


PROBES = {}


def setpriv_problem():
    """Why root cannot run a program as the unprivileged user here, or None:
    util-linux's setpriv can; BusyBox's, first on PATH, has no --reuid.
    Asked once, by running it."""
    if "setpriv" not in PROBES:
        problem = None
        if shutil.which("setpriv") is None:
            problem = "needs setpriv (util-linux) to run as an unprivileged user"
        else:
            probe = subprocess.run(as_nobody_command(["sh", "-c", "id -u"]), capture_output=True,
                                   stdin=subprocess.DEVNULL, timeout=RUN_TIMEOUT)
            if probe.returncode or probe.stdout.strip() != str(NOBODY).encode():
                said = (probe.stderr or probe.stdout).decode(errors="replace").strip()
                problem = (f"needs util-linux's setpriv to run as an unprivileged user; "
                           f"{shutil.which('setpriv')} says: {said.splitlines()[0][:200]}")
        PROBES["setpriv"] = problem
    return PROBES["setpriv"]


def need_setpriv():
    need(setpriv_problem() is None, setpriv_problem())


def mount_namespace_problem():
    """Why root can have no mount namespace of its own here, or None: unshare
    makes / private in it, which fails where / is no mount point (a chroot),
    and a seccomp filter or a container may refuse it. Asked once."""
    if "mounts" not in PROBES:
        problem = None
        if os.geteuid() != 0:
            problem = "needs root for a mount namespace of its own"
        elif shutil.which("unshare") is None:
            problem = "needs unshare (util-linux)"
        else:
            probe = subprocess.run(["unshare", "-m", "--propagation", "private", "true"],
                                   capture_output=True, stdin=subprocess.DEVNULL,
                                   timeout=RUN_TIMEOUT)
            if probe.returncode:
                said = probe.stderr.decode(errors="replace").strip() or f"status {probe.returncode}"
                problem = f"no mount namespace to be had here: {said.splitlines()[0][:200]}"
        PROBES["mounts"] = problem
    return PROBES["mounts"]


def need_mount_namespace():
    need(mount_namespace_problem() is None, mount_namespace_problem())


def nobody_home():
    """A home of the unprivileged user's, made on first use, with a copy of
    the program in it: the build tree may lie where that user cannot go."""
    if Settings.nobody_home is None:
        home = tempfile.mkdtemp(prefix="nowstamp-nobody-")
        shutil.copy(Settings.program, home)
        os.chmod(home, 0o755)
        os.chown(home, NOBODY, NOBODY)
        Settings.nobody_home = home
    return Settings.nobody_home


def program_for_nobody():
    return os.path.join(nobody_home(), os.path.basename(Settings.program))


def launcher_for_nobody():
    """The launcher, with a Wine prefix of the unprivileged user's.

    Wine serves only the user who owns its prefix, so the unprivileged runs
    get one of their own, made on first use.
    """
    home = nobody_home()
    if Settings.wine_prefix is None:
        return list(Settings.launcher)
    launcher = ["env", f"HOME={home}", f"WINEPREFIX={home}/prefix"] + Settings.launcher
    if not os.path.exists(os.path.join(home, "prefix")):
        # Made ahead, so that Wine's words about making it stay out of the runs.
        subprocess.run(as_nobody_command(launcher + ["wineboot", "--init"]),
                       capture_output=True, timeout=RUN_TIMEOUT, check=True)
    return launcher


def command_for(args, cwd, as_nobody=False, wrapper=None):
    """The whole command line: wrapper, launcher, program, names. wrapper is a
    function of the folder the program runs in."""
    wrapper = wrapper(cwd) if wrapper else []
    if as_nobody:
        launcher = launcher_for_nobody() if Settings.launcher else []
        return as_nobody_command(list(wrapper) + launcher + [program_for_nobody()] + list(args))
    return list(wrapper) + Settings.launcher + [Settings.program] + list(args)


def environment_with(env):
    environment = dict(os.environ)
    for key, value in (env or {}).items():
        if value is None:
            environment.pop(key, None)
        else:
            environment[key] = value
    return environment


def run(args, cwd, where, env=None, as_nobody=False, wrapper=None, error_output=None,
        close_error_output=False, closed=()):
    """Runs the program; returns (status, standard output, error output).

    where is "file", "pipe" or "terminal": what the error output is sent to.
    error_output, if given, is an open file to send it to instead, and
    close_error_output starts the program with descriptor 2 closed. closed
    names other descriptors it starts without, with the error output a file.
    """
    command = command_for(args, cwd, as_nobody and os.geteuid() == 0, wrapper)
    environment = environment_with(env)
    if close_error_output:
        result = subprocess.run(command, cwd=cwd, env=environment, stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE, preexec_fn=lambda: os.close(2),
                                timeout=RUN_TIMEOUT)
        return result.returncode, result.stdout, b""
    if error_output is not None:
        result = subprocess.run(command, cwd=cwd, env=environment, stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE, stderr=error_output,
                                timeout=RUN_TIMEOUT)
        return result.returncode, result.stdout, b""
    if where == "terminal":
        # A terminal in UTF-8, unless the case names a locale of its own.
        environment = environment_with({"LC_ALL": None, "LC_CTYPE": None, "LANG": "C.UTF-8",
                                        **(env or {})})
        return run_on_terminal(command, cwd, environment)
    if where == "file" or closed:
        with tempfile.TemporaryFile() as error_file:
            result = subprocess.run(command, cwd=cwd, env=environment,
                                    stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                    stderr=error_file, timeout=RUN_TIMEOUT,
                                    preexec_fn=(lambda: [os.close(d) for d in closed])
                                    if closed else None)
            error_file.seek(0)
            return result.returncode, result.stdout, error_file.read()
    result = subprocess.run(command, cwd=cwd, env=environment, stdin=subprocess.DEVNULL,
                            capture_output=True, timeout=RUN_TIMEOUT)
    return result.returncode, result.stdout, result.stderr


def unseen(result, where, case):
    """Why a run of the case shows nothing of the program, or None.

    nowstamp ends with 0 or 255 and nothing else: any other status is of a
    program that never ran (an emulator that could not start it, a signal),
    whose files say nothing. Under Wine a terminal is drawn by a console of
    Wine's, which Wine on a busy machine now and then fails to make: the
    program then writes nowhere, and a terminal that should show a report
    gets not a byte. A terminal that got any byte shows the program, right or
    wrong.
    """
    status, out, error = result
    if status not in (0, 255):
        return (f"the program did not run: status {status}, standard output {out[-500:]!r}, "
                f"error output {error[-2000:]!r}")
    if Settings.windows and where == "terminal" and not error and expected_output(case, True):
        return "the terminal got nothing: Wine gave the program no console, or none that drew"
    return None


def try_again(why, attempt, tries):
    """Says on the error output why run attempt of tries showed nothing of the
    program, before the next is made; the last fails the test, saying why."""
    if attempt >= tries:
        raise AssertionError(why if tries == 1 else f"{why}, in each of {tries} runs")
    print(f"{why}; trying again, run {attempt + 1} of {tries}", file=sys.stderr)


def run_on_terminal(command, cwd, environment, columns=30000):
    """Runs command with its error output on a new terminal, by default one
    wider than any line we print, so that a console draws no breaks of its
    own into a long one; returns (status, standard output, error output)."""
    controller, device = pty.openpty()
    tty.setraw(device)
    fcntl.ioctl(device, termios.TIOCSWINSZ, struct.pack("HHHH", 50, columns, 0, 0))
    process = subprocess.Popen(command, cwd=cwd, env=environment, stdin=subprocess.DEVNULL,
                               stdout=subprocess.PIPE, stderr=device)
    os.close(device)
    error = b""
    deadline = time.monotonic() + RUN_TIMEOUT
    while time.monotonic() < deadline:
        # Asked first whether the command has ended: all it wrote before then
        # is in the terminal, so after its end a look that finds nothing has
        # missed nothing, however late this process got to look.
        ended = process.poll() is not None
        ready, _, _ = select.select([controller], [], [], 0 if ended else 0.2)
        if not ready:
            if ended:
                break
            continue
        try:
            piece = os.read(controller, 65536)
        except OSError:
            break
        if not piece:
            break
        error += piece
    os.close(controller)
    out, _ = process.communicate(timeout=RUN_TIMEOUT)
    return process.returncode, out, error


class Folder:
    """A fresh folder that anybody may enter, removed afterwards."""

    def __enter__(self):
        self.path = tempfile.mkdtemp(prefix="nowstamp-e2e-")
        os.chmod(self.path, 0o755)
        return os.fsencode(self.path)

    def __exit__(self, *exc):
        for root, folders, _ in os.walk(self.path):
            for name in folders:
                path = os.path.join(root, name)
                if not os.path.islink(path):
                    os.chmod(path, 0o755)
        shutil.rmtree(self.path)


def make_files(folder, case):
    sockets = []
    for name, kind in case.files.items():
        path = os.path.join(folder, name)
        if isinstance(kind, Link):
            os.symlink(os.fsencode(kind.target), path)
        elif kind == DIRECTORY:
            os.mkdir(path)
        elif kind == FIFO:
            os.mkfifo(path)
        elif kind == DEVICE:
            # The same device as /dev/null, made in our own folder.
            try:
                os.mknod(path, 0o666 | 0o020000, os.makedev(1, 3))
            except PermissionError:
                raise unittest.SkipTest("making a device node needs root (CAP_MKNOD)")
        elif kind == SOCKET:
            listener = socket.socket(socket.AF_UNIX)
            listener.bind(path)
            sockets.append(listener)
        else:
            with open(path, "wb") as f:
                f.write(kind)
    # Times, owners and modes once all is made, deepest first, so that making
    # a file in a folder does not move the folder's times after they are set.
    for name in reversed(list(case.files)):
        path = os.path.join(folder, name)
        os.utime(path, ns=(OLD_NS, OLD_NS), follow_symlinks=False)
        if name in case.owner and os.geteuid() == 0:
            os.chown(path, case.owner[name], case.owner[name], follow_symlinks=False)
        if name in case.modes:
            os.chmod(path, case.modes[name])
    for listener in sockets:
        listener.close()


@contextlib.contextmanager
def readable(folder, case):
    """The case's files open to the checks for the block. Root reads them
    whatever their modes; an ordinary user, whose own files they are, lends
    itself read, write and search permission and takes it back afterwards,
    which moves neither times nor contents."""
    lifted = [] if os.geteuid() == 0 else sorted(case.modes, key=lambda n: n.count(b"/"))
    for name in lifted:
        os.chmod(os.path.join(folder, name), case.modes[name] | 0o700)
    try:
        yield
    finally:
        for name in reversed(lifted):
            os.chmod(os.path.join(folder, name), case.modes[name])


# statx(2), asked for the birth time of a name itself: the mask the kernel
# answers with (the first 4 bytes of struct statx) and stx_btime, at byte 80.
STATX_BTIME = 0x800
AT_SYMLINK_NOFOLLOW = 0x100
LIBC = ctypes.CDLL(None, use_errno=True)


def birth_time(path):
    """The creation time of path itself in nanoseconds, read through statx;
    None where the file system keeps none. An error where statx cannot be
    asked: the creation time is then no check at all."""
    answer = ctypes.create_string_buffer(256)
    if LIBC.statx(-100, os.fsencode(path), AT_SYMLINK_NOFOLLOW, STATX_BTIME, answer):
        raise OSError(ctypes.get_errno(), "statx", path)
    mask, = struct.unpack_from("=I", answer, 0)
    if not mask & STATX_BTIME:
        return None
    seconds, nanoseconds = struct.unpack_from("=qI", answer, 80)
    return seconds * SECOND_NS + nanoseconds


def fingerprint(folder, names):
    """What stamping must never change: identity, links, mode, owner, size,
    allocation and creation time of each name itself."""
    prints = {}
    for name in names:
        path = os.path.join(folder, name)
        s = os.lstat(path)
        prints[name] = (s.st_ino, s.st_nlink, s.st_mode, s.st_uid, s.st_gid, s.st_size,
                        s.st_blocks, birth_time(path))
    return prints


class Checks(unittest.TestCase):

    def check_stamped(self, path, before_ns, after_ns):
        status = os.stat(path)
        self.assertEqual(status.st_atime_ns, status.st_mtime_ns, path)
        self.assertEqual(status.st_mtime_ns % SECOND_NS, 0, path)
        # The kernel's coarse clock may lag the fine one by a tick; allow a
        # second below the reading taken before the run.
        self.assertGreaterEqual(status.st_mtime_ns,
                                before_ns // SECOND_NS * SECOND_NS - SECOND_NS, path)
        self.assertLessEqual(status.st_mtime_ns, after_ns, path)

    def check_unchanged_times(self, path):
        status = os.lstat(path)
        self.assertEqual((status.st_atime_ns, status.st_mtime_ns), (OLD_NS, OLD_NS), path)

    def check_files(self, folder, case, before, after, prints):
        """Every file stamped or left alone as the case says, and otherwise
        just as it was; nothing made."""
        failed = {n for n, _ in case.failures}
        stamped = {os.path.realpath(os.path.join(folder, n))
                   for n in case.args if n not in failed}
        for name, kind in case.files.items():
            path = os.path.join(folder, name)
            # Times first: reading the contents may move the access time.
            if isinstance(kind, Link):
                # Following a link reads it, which may move its access time.
                self.assertEqual(os.lstat(path).st_mtime_ns, OLD_NS, path)
            elif os.path.realpath(path) in stamped:
                self.check_stamped(path, before, after)
            else:
                self.check_unchanged_times(path)
            if isinstance(kind, bytes):
                with open(path, "rb") as f:
                    self.assertEqual(f.read(), kind, path)
        self.assertEqual(fingerprint(folder, list(case.files)), prints)
        self.assertEqual(sorted(os.listdir(folder)),
                         sorted({n.split(b"/")[0] for n in case.files}))

    def run_checking_files(self, case, where="file", **options):
        """Runs the case in a fresh folder and checks its files afterwards;
        returns (status, standard output, error output). options go to run.
        A run that shows nothing of the program (see unseen) is made again in
        a fresh folder under an emulator, and said."""
        tries = TRIES if Settings.launcher else 1
        for attempt in range(1, tries + 1):
            with Folder() as folder:
                make_files(folder, case)
                with readable(folder, case):
                    prints = fingerprint(folder, list(case.files))
                before = time.time_ns()
                result = run(case.args, folder, where, case.env, case.as_nobody, **options)
                after = time.time_ns()
                why = unseen(result, where, case)
                if why is not None:
                    try_again(why, attempt, tries)
                    continue
                with readable(folder, case):
                    self.check_files(folder, case, before, after, prints)
                return result

    def check_case(self, case, where, wrapper=None):
        status, out, error = self.run_checking_files(case, where, wrapper=wrapper)
        if wrapper:
            error = without_strace(error)
        expected = expected_output(case, where == "terminal")
        if Settings.windows and where == "terminal":
            error = from_wine_console(error)
            expected = without_trailing_blanks(expected.expandtabs())
        else:
            expected = platform_text(expected)
        self.assertEqual(error, expected)
        self.assertEqual(out, b"")
        self.assertEqual(status, 0 if case.args else 255)

    def skip_unless_runnable(self, case):
        if not case.as_nobody:
            return
        if os.geteuid() == 0:
            need_setpriv()
        elif case.needs_root:
            self.skipTest("needs root to make a file of another user's")


def is_64_bit_windows_program(path):
    """Whether the PE header of path names an x86-64 machine."""
    with open(path, "rb") as f:
        header = f.read(4096)
    start = struct.unpack_from("<I", header, 0x3C)[0]
    return struct.unpack_from("<H", header, start + 4)[0] == 0x8664


# The status that tells CTest a test was skipped.
SKIPPED = 77


def list_tests(module, windows, plain):
    """Prints the CTest tests of the calling script, one a line: the name,
    its labels joined by commas ("-" for none), and the rows of its table it
    runs (all, plain or root). A table with rows that need root and rows that
    do not gives two tests, the first plain, the second NAME.root."""
    for suite in unittest.defaultTestLoader.loadTestsFromModule(module):
        for test in suite:
            name = test.id().split(".", 1)[1]
            method = getattr(test, test._testMethodName)
            names = list(getattr(method, "labels", ()))
            if getattr(method, "native", False) and not plain:
                continue
            table = getattr(method, "table", None)
            rows = [c for c in table or () if not (c.posix_only and windows)]
            root = [c for c in rows if c.needs_root]
            if root and len(root) < len(rows):
                print(name, ",".join(names) or "-", "plain")
            if root:
                print(name + ".root", ",".join(names + ["root"]), "root")
            else:
                print(name, ",".join(names) or "-", "all")


def main(description):
    """Runs the tests of the calling script. Extra arguments pick tests as
    unittest does (Class.test_name, -k pattern); --case picks the rows of a
    table by a part of their titles, --rows those that need root or not;
    --list prints the tests for CTest and stops."""
    parser = argparse.ArgumentParser(description=description)
    parser.add_argument("--program", help="the nowstamp to run")
    parser.add_argument("--holder",
                        help="a program that holds a file open without sharing it")
    parser.add_argument("--launch",
                        help="a program that runs another with any UTF-16 arguments, "
                             "or on a console it then reads")
    parser.add_argument("--server", help="the test file server, a FUSE file system")
    parser.add_argument("--wine-prefix",
                        help="the Wine prefix to run a Windows program in, made on first use")
    # The launcher comes last and takes everything after it, options too: an
    # emulator's own (qemu-arm-static -L /usr/arm-linux-gnueabihf) are no
    # options of ours or of unittest's.
    parser.add_argument("--launcher", nargs=argparse.REMAINDER, default=[],
                        help="a command to run it through, such as wine, with its "
                             "arguments: the last option, as it takes all that follow")
    parser.add_argument("--case", help="run only the table rows whose title holds this")
    parser.add_argument("--rows", choices=("all", "plain", "root"), default="all",
                        help="run only the table rows that need root, or only the others")
    parser.add_argument("--list", action="store_true",
                        help="print the tests for CTest and stop: with --windows, those of "
                             "a Windows program; with --launcher or --sanitized, without "
                             "those that need the plain program")
    parser.add_argument("--windows", action="store_true", help=argparse.SUPPRESS)
    parser.add_argument("--sanitized", action="store_true", help=argparse.SUPPRESS)
    options, rest = parser.parse_known_args()
    module = sys.modules["__main__"]
    if options.list:
        list_tests(module, options.windows, not (options.launcher or options.sanitized))
        return
    if options.program is None:
        parser.error("--program is required")
    Settings.program = os.path.abspath(options.program)
    Settings.holder = options.holder and os.path.abspath(options.holder)
    Settings.launch = options.launch and os.path.abspath(options.launch)
    Settings.server = options.server and os.path.abspath(options.server)
    Settings.launcher = options.launcher
    Settings.windows = Settings.program.lower().endswith(".exe")
    Settings.case = options.case
    Settings.rows = None if options.rows == "all" else options.rows
    if options.wine_prefix:
        # Every run, and every helper, inherits the prefix, which the tests'
        # set-up has made (or Wine makes on first use), 32 or 64-bit like the
        # program.
        Settings.wine_prefix = os.path.abspath(options.wine_prefix)
        os.environ["WINEPREFIX"] = Settings.wine_prefix
        wide = is_64_bit_windows_program(Settings.program)
        os.environ["WINEARCH"] = "win64" if wide else "win32"
    try:
        program = unittest.main(module="__main__", argv=[sys.argv[0]] + rest, verbosity=2,
                                exit=False)
    finally:
        if Settings.nobody_home is not None:
            shutil.rmtree(Settings.nobody_home, ignore_errors=True)
    result = program.result
    if not result.wasSuccessful():
        sys.exit(1)
    if result.skipped:
        # CTest shows a test with a skipped row as skipped. CI has every
        # tool, and runs the tries that need root only as root.
        if os.environ.get("CI") == "true":
            print(f"under CI=true nothing may skip: {len(result.skipped)} skipped:")
            for test, reason in result.skipped:
                print(f"  {test}: {reason}")
            sys.exit(1)
        sys.exit(SKIPPED)
