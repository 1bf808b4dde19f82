#!/usr/bin/python3
"""Runs a built nowstamp as a user would, one table of cases.

Each case makes its files in a fresh folder, runs the program there with the
error output sent to a file, to a pipe and to a terminal, and checks the bytes
printed, the exit status, and every file's times, contents and existence.
The same table runs a Windows build through a launcher such as Wine.
"""

import argparse
import os
import pty
import re
import select
import shutil
import subprocess
import sys
import tempfile
import time
import tty
import unittest

# Every file a case makes starts with this time, 2001-01-01 00:00:00 UTC, so
# that a stamp, or its absence, is plain to see.
OLD_NS = 978307200 * 10**9
SECOND_NS = 10**9
RUN_TIMEOUT = 120

PROGRAM = None
HOLDER = None
NOBODY_HOME = None
LAUNCHER = []
WINDOWS = False
NOBODY = 65534

USAGE = b"Usage: nowstamp filenames\nSets accessed/modified times of file to right now\n"
MISSING = "No such file or directory"
REFUSED = "Permission denied"
INVALID = "Invalid argument"
# Windows refuses wildcards and control characters in a name as invalid.
BAD_NAME = (MISSING, INVALID)

DIRECTORY = object()


class Case:
    """One row: the files to make, the names to pass, the names expected to fail.

    files maps a name to its bytes, or to DIRECTORY. Every name passed that
    does not fail must be stamped; every other file keeps its times. A
    failure's message is one text, or a pair for POSIX and Windows. modes and
    owner give a file its permission bits and its owner once it is made.
    """

    def __init__(self, title, files, args, failures=(), modes=None, owner=None,
                 as_nobody=False, env=None, posix_only=False):
        self.title = title
        self.files = {os.fsencode(k): v for k, v in files.items()}
        self.args = [os.fsencode(a) for a in args]
        self.failures = [(os.fsencode(n), m) for n, m in failures]
        self.modes = {os.fsencode(k): v for k, v in (modes or {}).items()}
        self.owner = {os.fsencode(k): v for k, v in (owner or {}).items()}
        self.as_nobody = as_nobody
        self.env = env or {}
        self.posix_only = posix_only


CASES = [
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
    Case("the same name twice is stamped twice", {"twice": b"2"}, ["twice", "twice"]),
    Case("wildcards are names like any other",
         {"one.txt": b"1"}, ["*.txt", "one.tx?"],
         failures=[("*.txt", BAD_NAME), ("one.tx?", BAD_NAME)]),
    Case("an empty name fails", {}, [""], failures=[("", MISSING)]),
    Case("option-like names are file names",
         {"-c": b"c", "--help": b"h"}, ["-c", "--help", "-", "-x"],
         failures=[("-", MISSING), ("-x", MISSING)]),
    Case("names are echoed byte for byte",
         {"has space": b""}, ["has space", "100%s %d %n", "two\nlines", "tab\there"],
         failures=[("100%s %d %n", MISSING), ("two\nlines", BAD_NAME),
                   ("tab\there", BAD_NAME)]),
    Case("names that are not UTF-8 are echoed byte for byte",
         {b"caf\xe9".decode("utf-8", "surrogateescape"): b""},
         [b"caf\xe9".decode("utf-8", "surrogateescape"),
          b"\xff\xfe-gone".decode("utf-8", "surrogateescape")],
         failures=[(b"\xff\xfe-gone".decode("utf-8", "surrogateescape"), MISSING)],
         posix_only=True),
    Case("a folder fails", {"folder": DIRECTORY}, ["folder"],
         failures=[("folder", REFUSED)]),
    Case("a missing folder on the path fails", {}, ["nowhere/file.txt"],
         failures=[("nowhere/file.txt", MISSING)]),
    Case("a file under a file fails", {"plain": b""}, ["plain/inside"],
         failures=[("plain/inside", MISSING)], posix_only=True),
    Case("the time is the current second in any zone",
         {"far.txt": b"far"}, ["far.txt"], env={"TZ": "Pacific/Kiritimati"}),
    Case("the time is the current second where zones disagree",
         {"paris.txt": b"paris"}, ["paris.txt"], env={"TZ": "Europe/Paris"}),
    Case("a read-only file is refused", {"ro.txt": b"ro", "rw.txt": b"rw"},
         ["ro.txt", "rw.txt"], failures=[("ro.txt", REFUSED)],
         modes={"ro.txt": 0o444}, owner={"ro.txt": NOBODY, "rw.txt": NOBODY},
         as_nobody=True),
    Case("a file writable but not owned cannot take explicit times",
         {"theirs.txt": b"theirs"}, ["theirs.txt"],
         failures=[("theirs.txt", INVALID)], modes={"theirs.txt": 0o666},
         as_nobody=True, posix_only=True),
]


def expected_output(case, terminal):
    """The error output the case must produce.

    On a terminal each context line shows before its report line. Elsewhere
    the context lines wait in the stream's buffer until the end, while the
    report lines go out at once.
    """
    if not case.args:
        return USAGE
    contexts = [b"Error while processing file " + n + b"\n" for n, _ in case.failures]
    reports = [b"_utime: " + text_for_platform(m).encode() + b"\n"
               for _, m in case.failures]
    if terminal:
        return b"".join(c + r for c, r in zip(contexts, reports))
    return b"".join(reports) + b"".join(contexts)


def text_for_platform(message):
    if isinstance(message, tuple):
        return message[1] if WINDOWS else message[0]
    return message


def windows_text(data):
    return data.replace(b"\n", b"\r\n")


def from_wine_console(data):
    """What a person reads on the terminal, without Wine's console drawing."""
    data = re.sub(rb"\x1b\[(\d*)C", lambda m: b" " * int(m.group(1) or b"1"), data)
    data = re.sub(rb"\x1b\[[0-9;?]*[A-Za-z]", b"", data)
    data = re.sub(rb"\x1b\][^\x07]*\x07", b"", data)
    return without_trailing_blanks(re.sub(rb"\r+\n", b"\n", data))


def without_trailing_blanks(data):
    """Blanks at the end of a line, which a console draws as nothing."""
    return re.sub(rb"[ ]+\n", b"\n", data)


def run(args, cwd, where, env=None, as_nobody=False):
    """Runs the program; returns (status, standard output, error output)."""
    command = LAUNCHER + [PROGRAM] + list(args)
    if as_nobody:
        launcher = launcher_for_nobody() if LAUNCHER else []
        command = as_nobody_command(launcher + [PROGRAM] + list(args))
    environment = dict(os.environ)
    environment.update(env or {})
    if where == "terminal":
        controller, device = pty.openpty()
        tty.setraw(device)
        process = subprocess.Popen(command, cwd=cwd, env=environment,
                                   stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                   stderr=device)
        os.close(device)
        error = b""
        deadline = time.monotonic() + RUN_TIMEOUT
        while time.monotonic() < deadline:
            ready, _, _ = select.select([controller], [], [], 0.2)
            if ready:
                try:
                    piece = os.read(controller, 65536)
                except OSError:
                    break
                if not piece:
                    break
                error += piece
            elif process.poll() is not None:
                break
        os.close(controller)
        out, _ = process.communicate(timeout=RUN_TIMEOUT)
        return process.returncode, out, error
    if where == "file":
        with tempfile.TemporaryFile() as error_file:
            result = subprocess.run(command, cwd=cwd, env=environment,
                                    stdin=subprocess.DEVNULL, capture_output=False,
                                    stdout=subprocess.PIPE, stderr=error_file,
                                    timeout=RUN_TIMEOUT)
            error_file.seek(0)
            return result.returncode, result.stdout, error_file.read()
    result = subprocess.run(command, cwd=cwd, env=environment, stdin=subprocess.DEVNULL,
                            capture_output=True, timeout=RUN_TIMEOUT)
    return result.returncode, result.stdout, result.stderr


def launcher_for_nobody():
    """The launcher, with a Wine prefix and a home of the unprivileged user's.

    Wine serves only the user who owns its prefix, so the unprivileged runs
    get one of their own, made on first use.
    """
    global NOBODY_HOME
    if NOBODY_HOME is None:
        NOBODY_HOME = tempfile.mkdtemp(prefix="nowstamp-nobody-")
        os.chown(NOBODY_HOME, NOBODY, NOBODY)
    rest = list(LAUNCHER)
    assignments = []
    if os.path.basename(rest[0]) == "env":
        rest.pop(0)
        while rest and "=" in rest[0]:
            assignments.append(rest.pop(0))
    assignments = [a for a in assignments if not a.startswith(("WINEPREFIX=", "HOME="))]
    launcher = (["env"] + assignments +
                [f"HOME={NOBODY_HOME}", f"WINEPREFIX={NOBODY_HOME}/prefix"] + rest)
    if not os.path.exists(os.path.join(NOBODY_HOME, "prefix")):
        # Made ahead, so that Wine's words about making it stay out of the runs.
        subprocess.run(as_nobody_command(launcher + ["wineboot", "--init"]),
                       capture_output=True, timeout=RUN_TIMEOUT, check=True)
    return launcher


def as_nobody_command(command):
    return ["setpriv", f"--reuid={NOBODY}", f"--regid={NOBODY}",
            "--clear-groups"] + command


def can_drop_privileges():
    return os.geteuid() == 0 and shutil.which("setpriv") is not None


class Folder:
    """A fresh folder that anybody may enter, removed afterwards."""

    def __enter__(self):
        self.path = tempfile.mkdtemp(prefix="nowstamp-e2e-")
        os.chmod(self.path, 0o755)
        return os.fsencode(self.path)

    def __exit__(self, *exc):
        shutil.rmtree(self.path)


def make_files(folder, case):
    for name, contents in case.files.items():
        path = os.path.join(folder, name)
        if contents is DIRECTORY:
            os.mkdir(path)
        else:
            with open(path, "wb") as f:
                f.write(contents)
        os.utime(path, ns=(OLD_NS, OLD_NS))
        if name in case.owner:
            os.chown(path, case.owner[name], case.owner[name])
        if name in case.modes:
            os.chmod(path, case.modes[name])


class EndToEnd(unittest.TestCase):

    def check_stamped(self, path, before_ns, after_ns):
        status = os.stat(path)
        self.assertEqual(status.st_atime_ns, status.st_mtime_ns, path)
        self.assertEqual(status.st_mtime_ns % SECOND_NS, 0, path)
        # The kernel's coarse clock may lag the fine one by a tick; allow a
        # second below the reading taken before the run.
        self.assertGreaterEqual(status.st_mtime_ns, before_ns // SECOND_NS * SECOND_NS
                                - SECOND_NS, path)
        self.assertLessEqual(status.st_mtime_ns, after_ns, path)

    def check_case(self, case, where):
        with Folder() as folder:
            make_files(folder, case)
            before = time.time_ns()
            status, out, error = run(case.args, folder, where, case.env, case.as_nobody)
            after = time.time_ns()

            expected = expected_output(case, where == "terminal")
            if WINDOWS and where == "terminal":
                error = from_wine_console(error)
                expected = without_trailing_blanks(expected.expandtabs())
            elif WINDOWS:
                expected = windows_text(expected)
            self.assertEqual(error, expected)
            self.assertEqual(out, b"")
            self.assertEqual(status, 0 if case.args else 255)

            stamped = set(case.args) - {n for n, _ in case.failures}
            for name, contents in case.files.items():
                path = os.path.join(folder, name)
                # Times first: reading the contents may move the access time.
                if name in stamped:
                    self.check_stamped(path, before, after)
                else:
                    status = os.stat(path)
                    self.assertEqual((status.st_atime_ns, status.st_mtime_ns),
                                     (OLD_NS, OLD_NS), path)
                if contents is not DIRECTORY:
                    with open(path, "rb") as f:
                        self.assertEqual(f.read(), contents, path)
            # Nothing was made: the folder holds just what the case put there.
            self.assertEqual(sorted(os.listdir(folder)), sorted(case.files))

    def test_table(self):
        for case in CASES + [Case("no name prints the usage", {}, [])]:
            if case.posix_only and WINDOWS:
                continue
            for where in ("file", "pipe", "terminal"):
                with self.subTest(case=case.title, error_output=where):
                    if case.as_nobody and not can_drop_privileges():
                        self.skipTest("needs root and setpriv to run as an unprivileged user")
                    self.check_case(case, where)

    def test_buffer_goes_out_whole_when_full(self):
        # 64-byte context lines: 64 of them fill the 4096-byte buffer, which
        # goes out whole when the 65th arrives; the 65th waits for the end.
        names = [f"{i:035d}" for i in range(65)]
        contexts = [f"Error while processing file {n}\n".encode() for n in names]
        self.assertTrue(all(len(c) == 64 for c in contexts))
        report = f"_utime: {MISSING}\n".encode()
        expected = report * 64 + b"".join(contexts[:64]) + report + contexts[64]
        if WINDOWS:
            expected = windows_text(expected)
        for where in ("file", "pipe"):
            with self.subTest(error_output=where), Folder() as folder:
                status, _, error = run(names, folder, where)
                self.assertEqual(status, 0)
                self.assertEqual(error, expected)

    def test_file_held_without_sharing(self):
        if HOLDER is None:
            self.skipTest("POSIX has no share modes: another program's open never refuses ours")
        case = Case("held", {"held.txt": b"held"}, ["held.txt"],
                    failures=[("held.txt", REFUSED)])
        with Folder() as folder:
            make_files(folder, case)
            with subprocess.Popen(LAUNCHER + [HOLDER, "held.txt"], cwd=folder,
                                  stdin=subprocess.PIPE, stdout=subprocess.PIPE) as holder:
                try:
                    self.assertEqual(holder.stdout.readline().strip(), b"held")
                    status, _, error = run(case.args, folder, "file")
                finally:
                    holder.stdin.close()
                    holder.wait(timeout=RUN_TIMEOUT)
            self.assertEqual(status, 0)
            self.assertEqual(error, windows_text(expected_output(case, False)))
            stamp = os.stat(os.path.join(folder, b"held.txt"))
            self.assertEqual((stamp.st_atime_ns, stamp.st_mtime_ns), (OLD_NS, OLD_NS))


def main():
    global PROGRAM, HOLDER, LAUNCHER, WINDOWS
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--program", required=True, help="the nowstamp to run")
    parser.add_argument("--holder",
                        help="a program that holds a file open without sharing it")
    parser.add_argument("--launcher", nargs="*", default=[],
                        help="a command to run it through, such as wine")
    options, rest = parser.parse_known_args()
    PROGRAM = os.path.abspath(options.program)
    HOLDER = options.holder and os.path.abspath(options.holder)
    LAUNCHER = options.launcher
    WINDOWS = PROGRAM.lower().endswith(".exe")
    try:
        unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)
    finally:
        if NOBODY_HOME is not None:
            shutil.rmtree(NOBODY_HOME, ignore_errors=True)


if __name__ == "__main__":
    main()
