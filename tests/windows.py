#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""What only Windows shows, under Wine: names in any script reach the file
named and no look-alike, a console shows them as typed, devices are never
"stamped", 64-bit Windows does not redirect System32, and a file held
without sharing is refused."""

import contextlib
import os
import subprocess
import time

from harness import (DIRECTORY, INVALID, MISSING, REFUSED, Case, Checks, Folder, OLD_NS,
                     RUN_TIMEOUT, Settings, buffered_output, fingerprint, main, make_files, need,
                     run, selected, windows_text)

# Existing files named in several scripts: each is stamped, with no report.
SCRIPTS = [
    Case("Latin letters beyond ASCII", {"café-ñandú-øre.txt": b"1"}, ["café-ñandú-øre.txt"]),
    Case("Polish", {"łódź.txt": b"2"}, ["łódź.txt"]),
    Case("Greek", {"Ωμέγα.txt": b"3"}, ["Ωμέγα.txt"]),
    Case("Cyrillic", {"файл.txt": b"4"}, ["файл.txt"]),
    Case("Japanese", {"日本語のファイル.txt": b"5"}, ["日本語のファイル.txt"]),
    Case("Arabic and Hebrew", {"ملف-קובץ.txt": b"6"}, ["ملف-קובץ.txt"]),
    Case("an emoji outside the basic plane", {"🙂 notes.txt": b"7"}, ["🙂 notes.txt"]),
    Case("a failure in any script shows its own letters",
         {"Ωμέγα.txt": b"8"}, ["Ωμέγα.txt", "gone-café", "нет-такого", "無い.txt"],
         failures=[("gone-café", MISSING), ("нет-такого", MISSING), ("無い.txt", MISSING)]),
]

# A name beside the ASCII twin that a best-fit conversion would make of it:
# the named file is stamped, or reported missing as typed, and the twin
# keeps its times.
LOOK_ALIKES = [
    Case("a fullwidth solidus is no folder separator",
         {"sub": DIRECTORY, "sub/a.txt": b"twin", "sub／a.txt": b"named"}, ["sub／a.txt"]),
    Case("a division slash is no folder separator",
         {"x": DIRECTORY, "x/y.txt": b"twin", "x∕y.txt": b"named"}, ["x∕y.txt"]),
    Case("Polish letters are not their Latin-1 twins",
         {"lódz.txt": b"twin", "łódź.txt": b"named"}, ["łódź.txt"]),
    Case("a fullwidth letter is not its ASCII twin",
         {"A.txt": b"twin", "Ａ.txt": b"named"}, ["Ａ.txt"]),
    Case("a missing Omega is reported, not its twin stamped",
         {"O.txt": b"twin"}, ["Ω.txt"], failures=[("Ω.txt", MISSING)]),
    Case("a missing fullwidth solidus is reported, not its twin stamped",
         {"sub": DIRECTORY, "sub/a.txt": b"twin"}, ["sub／a.txt"],
         failures=[("sub／a.txt", MISSING)]),
]

# Names that Windows allows for no file.
INVALID_NAMES = [
    Case("characters no Windows name may hold", {"plain.txt": b"p"},
         ['a"b', "a<b", "a>b", "a|b", "\x01control", "plain.txt\\"],
         failures=[('a"b', INVALID), ("a<b", INVALID), ("a>b", INVALID), ("a|b", INVALID),
                   ("\x01control", INVALID), ("plain.txt\\", INVALID)]),
    Case("devices open, but have no times to set", {}, ["NUL", "nul.txt", "AUX", "COM1"],
         failures=[("NUL", INVALID), ("nul.txt", INVALID), ("AUX", INVALID),
                   ("COM1", INVALID)]),
]

# A name that does not exist, long enough that its three-byte letters cross
# every buffer on the way out, the 4096-byte one among them.
LONG_NAME = "x" + "日" * 1400


def missing_locale():
    """The Unix locale the launcher asks for, when this machine lacks it: Wine
    would then see every name outside ASCII as '?'."""
    wanted = next((a.split("=", 1)[1] for a in Settings.launcher
                   if a.startswith("LC_ALL=")), None)
    if wanted is None or wanted.startswith("C."):
        return None
    present = subprocess.run(["locale", "-a"], capture_output=True, text=True).stdout
    normal = wanted.lower().replace("-", "")
    if normal in (line.lower().replace("-", "") for line in present.split()):
        return None
    return wanted


@contextlib.contextmanager
def holding(folder, name, how=()):
    """The helper holding name open without sharing it (or as how says), or
    serving the pipe of that name, until the block ends."""
    with subprocess.Popen(Settings.launcher + [Settings.holder, *how, name], cwd=folder,
                          stdin=subprocess.PIPE, stdout=subprocess.PIPE) as holder:
        try:
            if holder.stdout.readline().strip() != b"held":
                raise AssertionError(f"the helper could not hold {name}")
            yield
        finally:
            holder.stdin.close()
            holder.wait(timeout=RUN_TIMEOUT)


def prefix_of(launcher):
    return next(a.split("=", 1)[1] for a in launcher if a.startswith("WINEPREFIX="))


def win64_launcher():
    """The launcher with a 64-bit Wine prefix of its own, made on first use,
    or None where this Wine has no 64-bit side."""
    if not os.path.exists("/usr/lib/wine/wine64"):
        return None
    prefix = prefix_of(Settings.launcher) + "-win64"
    launcher = [f"WINEPREFIX={prefix}" if a.startswith("WINEPREFIX=") else
                "WINEARCH=win64" if a.startswith("WINEARCH=") else a
                for a in Settings.launcher]
    if not os.path.exists(os.path.join(prefix, "drive_c", "windows", "syswow64")):
        made = subprocess.run(launcher + ["wineboot", "--init"], capture_output=True,
                              timeout=RUN_TIMEOUT * 3)
        if made.returncode:
            return None
    return launcher


class Windows(Checks):

    def setUp(self):
        # An English Windows: its ANSI code page, 1252, has none of the
        # letters below, and best-fits some of them to ASCII.
        locale = missing_locale()
        need(not locale, f"the {locale} locale is not installed here "
                         f"(localedef -i en_US -f UTF-8 en_US.UTF-8)")

    def test_names_in_any_script(self):
        for case in selected(SCRIPTS):
            for where in ("file", "pipe", "terminal"):
                with self.subTest(case=case.title, error_output=where):
                    self.check_case(case, where)

    def test_look_alikes_never_reach_their_twins(self):
        for case in selected(LOOK_ALIKES):
            with self.subTest(case=case.title):
                self.check_case(case, "file")

    def test_invalid_names_and_devices(self):
        device = os.stat("/dev/null")
        for case in selected(INVALID_NAMES):
            with self.subTest(case=case.title):
                self.check_case(case, "file")
        # Wine's NUL is the host's /dev/null: a "stamp" would have moved it.
        self.assertEqual(os.stat("/dev/null").st_mtime_ns, device.st_mtime_ns)

    def test_a_letter_across_the_buffers_stays_whole(self):
        case = Case("long", {}, ["gone-1", LONG_NAME, "gone-2"],
                    failures=[("gone-1", MISSING), (LONG_NAME, MISSING), ("gone-2", MISSING)])
        for where in ("terminal", "file", "pipe"):
            with self.subTest(error_output=where):
                self.check_case(case, where)

    def test_the_program_carries_its_manifest(self):
        with open(Settings.program, "rb") as f:
            program = f.read()
        for setting in (b"<activeCodePage", b">UTF-8</activeCodePage>",
                        b'level="asInvoker"', b">true</longPathAware>"):
            self.assertIn(setting, program)

    def test_system32_means_system32_on_64_bit_windows(self):
        # A 32-bit program on 64-bit Windows is sent from System32 to
        # SysWOW64 unless it turns that off.
        launcher = win64_launcher()
        need(launcher is not None,
             "this Wine has no 64-bit side (Debian: apt-get install wine64)")
        windows = os.path.join(prefix_of(launcher), "drive_c", "windows")
        real = os.path.join(windows, "system32", "nowstamp-wow64.txt")
        redirected = os.path.join(windows, "syswow64", "nowstamp-wow64.txt")
        try:
            for path in (real, redirected):
                with open(path, "wb") as f:
                    f.write(b"x")
                os.utime(path, ns=(OLD_NS, OLD_NS))
            with Folder() as folder:
                result = subprocess.run(launcher + [Settings.program,
                                                    r"C:\windows\system32\nowstamp-wow64.txt"],
                                        cwd=folder, capture_output=True, timeout=RUN_TIMEOUT)
            self.assertEqual((result.returncode, result.stderr), (0, b""))
            self.assertNotEqual(os.stat(real).st_mtime_ns, OLD_NS)
            self.check_unchanged_times(redirected)
        finally:
            for path in (real, redirected):
                if os.path.exists(path):
                    os.remove(path)

    def test_file_held_by_another_program(self):
        # Held without sharing, the file is refused; held by a writer that
        # shares reading and writing, it is stamped as if nobody held it.
        need(Settings.holder, "needs the helper that holds a file (--holder)")
        rows = [
            ("held without sharing", (), [("held.txt", REFUSED)]),
            ("held by a writer sharing both", ("--shared-writer",), []),
        ]
        for title, how, failures in rows:
            case = Case(title, {"held.txt": b"held"}, ["held.txt"], failures=failures)
            with self.subTest(title), Folder() as folder:
                make_files(folder, case)
                prints = fingerprint(folder, list(case.files))
                with holding(folder, "held.txt", how):
                    before = time.time_ns()
                    status, _, error = run(case.args, folder, "file")
                    after = time.time_ns()
                self.assertEqual(status, 0)
                self.assertEqual(error, windows_text(buffered_output(case.failures)))
                self.check_files(folder, case, before, after, prints)

    def test_a_named_pipe_is_refused(self):
        # A pipe opens for reading and writing, but has no times to set.
        need(Settings.holder, "needs the helper that serves a pipe (--holder)")
        name = rf"\\.\pipe\nowstamp-{os.getpid()}"
        case = Case("pipe", {}, [name], failures=[(name, INVALID)])
        with Folder() as folder, holding(folder, name):
            self.check_case(case, "file")


if __name__ == "__main__":
    main(__doc__)
