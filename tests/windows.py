#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""What only Windows shows, under Wine: names in any script reach the file
named and no look-alike, whatever the code page and whether or not Windows
honours the manifest's, a lone surrogate names no other file, a console shows
names as typed, devices are never "stamped", 64-bit Windows does not redirect
System32, a file held without sharing is refused, and Windows tidies a path
but not a \\?\ one; and, without running it, that the exe is what Windows'
loader must find there."""

import atexit
import contextlib
import os
import re
import shutil
import subprocess
import tempfile
import time
import unittest

from harness import (DIRECTORY, HOSTILE_NAMES, HOSTILE_SHOWN, INVALID, MISSING, REFUSED, Case,
                     Checks, Folder, OLD_NS, RUN_TIMEOUT, Settings, TRIES, buffered_output,
                     environment_with, fingerprint, is_64_bit_windows_program, labels, main,
                     make_files, need, run, run_on_terminal, selected, try_again, windows_text)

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
         failures=[("gone-café", MISSING), ("нет-такого", MISSING), ("無い.txt", MISSING)],
         shown={"gone-café": "'gone-café'".encode(), "нет-такого": "'нет-такого'".encode(),
                "無い.txt": "'無い.txt'".encode()}),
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
    # Code page 932 has the yen sign where ASCII has the backslash.
    Case("a yen sign is no folder separator",
         {"sub": DIRECTORY, "sub/a.txt": b"twin", "sub¥a.txt": b"named"}, ["sub¥a.txt"]),
    Case("an accented letter is not its plain twin",
         {"e.txt": b"twin", "é.txt": b"named"}, ["é.txt"]),
]

# A name padded with blanks to wrap, on a console 80 columns wide, into a
# line that reads as a report of its own; to Windows the colon begins the
# name of a stream of a file that does not exist.
PADDED = "gone" + " " * 48 + "_utime: Permission denied"
PADDED_FAILS = MISSING
PADDED_SHOWN = "'gone " + "\\040" * 47 + "_utime: Permission denied'"

# Names on a console, as its screen holds them: (title, names, rows), each row
# the text of one line of the screen, read back in UTF-16. A letter outside
# the basic plane is there as its surrogate pair, which reads as the letter.
CONSOLE_ROWS = [
    ("an emoji as its surrogate pair, inside quotes", ["gone-🙂.txt"],
     ["Error while processing file 'gone-🙂.txt'", "_utime: No such file or directory"]),
    ("a lone surrogate shown escaped", ["s\ud800.txt"],
     ["Error while processing file 's\\355\\240\\200.txt'",
      "_utime: No such file or directory"]),
    # Quoted, a name cannot pass for another's quoted form, nor hide its
    # blanks: a saltillo (U+A78C) for a quote, a trailing space, padding.
    ("a saltillo name shown quoted", ["\ua78cgone-\\033[2J\ua78c"],
     ["Error while processing file '\ua78cgone-\\\\033[2J\ua78c'",
      "_utime: No such file or directory"]),
    ("a name with a trailing space shown quoted", ["report.txt "],
     ["Error while processing file 'report.txt '", "_utime: No such file or directory"]),
    ("a padded name shown quoted", [PADDED],
     ["Error while processing file " + PADDED_SHOWN, "_utime: " + PADDED_FAILS]),
]
# Names a console would obey are shown quoted, and each report stays two
# lines; Windows takes no character below 0x20 in a name.
CONSOLE_ROWS += [
    (f"a name a console would obey is shown quoted: {name!r}", [name],
     ["Error while processing file " + shown.decode(),
      "_utime: " + (INVALID if re.search("[\x00-\x1f]", name) else MISSING)])
    for name, shown in zip(HOSTILE_NAMES, HOSTILE_SHOWN)]
# On a console 80 columns wide the padded name wraps, its padding escaped,
# so that no row it wraps onto begins as a report line does.
PADDED_LINE = "Error while processing file " + PADDED_SHOWN
NARROW_CONSOLE_ROWS = [
    ("a padded name wraps into no row that reads as a report", [PADDED],
     [PADDED_LINE[start:start + 80] for start in range(0, len(PADDED_LINE), 80)]
     + ["_utime: " + PADDED_FAILS]),
]
# A console opened for writing only ("2>CON") is a console all the same.
WRITE_ONLY_CONSOLE_ROWS = [
    ("letters as typed, inside quotes", ["gone-Ωé-日"],
     ["Error while processing file 'gone-Ωé-日'", "_utime: No such file or directory"]),
    ("a name with ESC shown quoted", ["x\x1b]0;PWNED\x07y"],
     ["Error while processing file 'x\\033]0;PWNED\\ay'", "_utime: " + INVALID]),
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


def win64_prefix():
    """A 64-bit Wine prefix beside the tests' own, made on first use, and the
    launcher that runs in it; None where this Wine has no 64-bit side."""
    if not os.path.exists("/usr/lib/wine/wine64"):
        return None
    prefix = Settings.wine_prefix + "-win64"
    launcher = ["env", f"WINEPREFIX={prefix}", "WINEARCH=win64"] + Settings.launcher
    if not os.path.exists(os.path.join(prefix, "drive_c", "windows", "syswow64")):
        made = subprocess.run(launcher + ["wineboot", "--init"], capture_output=True,
                              timeout=RUN_TIMEOUT * 3)
        if made.returncode:
            return None
    return prefix, launcher


def program_without_utf8():
    """A copy of the program whose manifest no longer asks for UTF-8, as every
    Windows before 10 1903 would run it: the setting is turned into a comment
    of the same length, so nothing else in the file moves."""
    if getattr(program_without_utf8, "path", None) is None:
        with open(Settings.program, "rb") as f:
            program = f.read()
        setting = re.search(rb"<activeCodePage[^>]*>UTF-8</activeCodePage>", program)
        if setting is None:
            raise AssertionError("the program's manifest asks for no code page")
        comment = b"<!--" + b" " * (len(setting[0]) - 7) + b"-->"
        folder = tempfile.mkdtemp(prefix="nowstamp-old-windows-")
        atexit.register(shutil.rmtree, folder, True)
        program_without_utf8.path = os.path.join(folder, "nowstamp.exe")
        with open(program_without_utf8.path, "wb") as f:
            f.write(program[:setting.start()] + comment + program[setting.end():])
    return program_without_utf8.path


def imported_libraries(program):
    """The names of the DLLs in a PE file's import table."""
    def number(at, size):
        return int.from_bytes(program[at:at + size], "little")

    header = number(0x3C, 4)
    optional = header + 24
    sections = optional + number(header + 20, 2)
    # The import table is entry 1 of the data directories, which start 96
    # bytes into a PE32 optional header and 112 into a PE32+ one.
    directories = optional + (96 if number(optional, 2) == 0x10B else 112)
    table = number(directories + 8, 4)

    def offset(address):
        for i in range(number(header + 6, 2)):
            section = sections + 40 * i
            start, size = number(section + 12, 4), number(section + 8, 4)
            if start <= address < start + size:
                return address - start + number(section + 20, 4)
        raise AssertionError(f"no section holds address {address:#x}")

    names = []
    entry = offset(table)
    while number(entry + 12, 4):
        name = offset(number(entry + 12, 4))
        names.append(program[name:program.index(b"\0", name)].decode())
        entry += 20
    return names


def windows_path(path):
    """A path of this machine as Wine's programs see it, on drive Z:."""
    return "Z:" + path.replace("/", "\\")


def through_launch(names):
    """The launch helper's arguments for the program and names: any UTF-16,
    a lone surrogate too, reaches the program as it is."""
    return [Settings.launch, windows_path(Settings.program)] + [
        "u" + name.encode("utf-16-le", "surrogatepass").hex() for name in names]


class NameRows:
    """The names in any script and their look-alikes, under the code page of
    locale and with the program that program() gives, each class below one
    Windows. Wine takes the ANSI code page from the Unix locale: 1252 for
    en_US, 932 for ja_JP, neither of which holds all the letters, and both
    best-fit some of them to ASCII."""

    locale = "en_US.UTF-8"

    @staticmethod
    def program():
        return Settings.program

    def setUp(self):
        self.saved = Settings.program, Settings.launcher
        if not any(a.startswith("LC_ALL=") for a in Settings.launcher):
            self.skipTest("the launcher sets no LC_ALL, so the code page is not known")
        Settings.launcher = [f"LC_ALL={self.locale}" if a.startswith("LC_ALL=") else a
                             for a in Settings.launcher]
        Settings.program = self.program()
        self.addCleanup(self.restore)
        locale = missing_locale()
        if locale:
            language, charset = locale.split(".")
            need(False, f"the {locale} locale is not installed here "
                        f"(localedef -i {language} -f {charset} {locale})")

    def restore(self):
        Settings.program, Settings.launcher = self.saved

    def test_names_in_any_script(self):
        for case in selected(SCRIPTS):
            for where in ("file", "pipe", "terminal"):
                with self.subTest(case=case.title, error_output=where):
                    self.check_case(case, where)

    def test_look_alikes_never_reach_their_twins(self):
        for case in selected(LOOK_ALIKES):
            with self.subTest(case=case.title):
                self.check_case(case, "file")

    def test_a_lone_surrogate_names_no_other_file(self):
        # A lone surrogate is a valid NTFS name that no code page carries.
        # Wine makes no file of such a name, so what shows here is that it
        # is reported missing, in its WTF-8 bytes, and that the file whose
        # name holds U+FFFD in its place keeps its times.
        need(Settings.launch, "needs the helper that passes any UTF-16 (--launch)")
        name = "s\ud800.txt"
        with Folder() as folder:
            twin = os.path.join(folder, "s\ufffd.txt".encode())
            with open(twin, "wb") as f:
                f.write(b"twin")
            os.utime(twin, ns=(OLD_NS, OLD_NS))
            with tempfile.TemporaryFile() as error_file:
                result = subprocess.run(Settings.launcher + through_launch([name]), cwd=folder,
                                        stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                        stderr=error_file, timeout=RUN_TIMEOUT)
                error_file.seek(0)
                error = error_file.read()
            self.check_unchanged_times(twin)
            self.assertEqual(sorted(os.listdir(folder)), [b"s\xef\xbf\xbd.txt"])
        self.assertEqual((result.returncode, result.stdout), (0, b""))
        self.assertEqual(error, windows_text(buffered_output(
            [(name.encode("utf-8", "surrogatepass"), MISSING)])))

    def test_a_console_holds_the_names_as_given(self):
        self.check_console_rows(CONSOLE_ROWS)

    def test_a_narrow_console_wraps_a_padded_name_into_no_report(self):
        self.check_console_rows(NARROW_CONSOLE_ROWS, columns=80)

    def check_console_rows(self, console_rows, *how, columns=30000):
        """Runs each row's names on a console as wide as columns, given to
        the program as how says (launch's options), and checks the screen's
        rows."""
        need(Settings.launch, "needs the helper that reads a console (--launch)")
        for title, names, rows in console_rows:
            if Settings.case is not None and Settings.case not in title:
                continue
            with self.subTest(case=title), Folder() as folder:
                command = Settings.launcher + [Settings.launch, "--console", *how] + \
                    through_launch(names)[1:]
                # Wine on a busy machine now and then gives launch no console,
                # or starts no program on it; launch then says why, and the
                # run is made again. A screen it read shows the program.
                for attempt in range(1, TRIES + 1):
                    status, out, error = run_on_terminal(command, folder,
                                                         environment_with({}), columns)
                    if status in (0, 255):
                        break
                    try_again(f"launch ended with status {status}: standard output "
                              f"{out[-500:]!r}, error output {error[-1000:]!r}", attempt, TRIES)
                self.assertEqual(status, 0)
                screen = [bytes.fromhex(line).decode("utf-16-le", "surrogatepass")
                          for line in out.decode().split()]
                self.assertEqual(screen, rows)


class Windows(NameRows, Checks):
    """Windows 10 1903 and later, English: the manifest's UTF-8 is honoured."""

    def test_a_console_opened_for_writing_only_is_a_console(self):
        # GetConsoleMode fails on such a handle; taken for NUL, it was given
        # bytes in the console's code page, and names went out unquoted.
        self.check_console_rows(WRITE_ONLY_CONSOLE_ROWS, "--write-only")

    def test_invalid_names_and_devices(self):
        device = os.stat("/dev/null")
        for case in selected(INVALID_NAMES):
            with self.subTest(case=case.title):
                self.check_case(case, "file")
        # Wine's NUL is the host's /dev/null: a "stamp" would have moved it.
        self.assertEqual(os.stat("/dev/null").st_mtime_ns, device.st_mtime_ns)

    def test_a_letter_across_the_buffers_stays_whole(self):
        names = ["gone-1", LONG_NAME, "gone-2"]
        case = Case("long", {}, names, failures=[(n, MISSING) for n in names],
                    shown={LONG_NAME: f"'{LONG_NAME}'".encode()})
        with self.subTest(error_output="terminal"):
            self.check_case(case, "terminal")
        # To a file or a pipe, every byte of every letter, in order, once the
        # report lines are taken out (where the buffer splits the context
        # lines, the end-to-end tests show).
        report = windows_text(f"_utime: {MISSING}\n".encode())
        contexts = b"".join(f"Error while processing file {n}\n".encode() for n in names)
        for where in ("file", "pipe"):
            with self.subTest(error_output=where):
                status, out, error = self.run_checking_files(case, where)
                self.assertEqual((status, out), (0, b""))
                self.assertEqual(error.count(report), len(names))
                self.assertEqual(error.replace(report, b""), windows_text(contexts))

    def test_system32_means_system32_on_64_bit_windows(self):
        # A 32-bit program on 64-bit Windows is sent from System32 to
        # SysWOW64 unless it turns that off. A 64-bit one, never sent there,
        # is tried in the tests' own prefix.
        need(Settings.wine_prefix, "needs the tests' Wine prefix (--wine-prefix)")
        found = (Settings.wine_prefix, Settings.launcher)
        if not is_64_bit_windows_program(Settings.program):
            found = win64_prefix()
        need(found is not None, "this Wine has no 64-bit side (Debian: apt-get install wine64)")
        prefix, launcher = found
        windows = os.path.join(prefix, "drive_c", "windows")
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
        # A holder that does not share writing refuses the open, one that
        # shares reading alone too; held by a writer that shares reading and
        # writing, or a reader that shares everything, the file is stamped as
        # if nobody held it. A holder that may delete the file refuses it
        # whatever it shares; one that reads only its attributes, never.
        need(Settings.holder, "needs the helper that holds a file (--holder)")
        rows = [
            ("held without sharing", (), [("held.txt", REFUSED)]),
            ("held by a reader sharing reading only", ("--shared-reader",),
             [("held.txt", REFUSED)]),
            ("held by a writer sharing both", ("--shared-writer",), []),
            ("held by a reader sharing everything", ("--open-reader",), []),
            ("held by a deleter sharing everything", ("--deleter",), [("held.txt", REFUSED)]),
            ("held for its attributes alone, unshared", ("--attributes",), []),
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

    def test_windows_tidies_a_path_but_not_a_verbatim_one(self):
        # A trailing dot or space goes, and ".." takes the folder before it
        # away by name, one that does not exist among them; a \\?\ name is
        # taken as it is, its trailing dot too. Wine's Z: is the host's root.
        rows = [("a.txt.", True), ("a.txt ", True), ("nonexist\\..\\a.txt", True),
                ("VERBATIM\\a.txt.", False), ("VERBATIM\\a.txt", True)]
        for name, stamps in rows:
            with self.subTest(name=name), Folder() as folder:
                verbatim = "\\\\?\\Z:" + os.fsdecode(folder).replace("/", "\\")
                name = name.replace("VERBATIM", verbatim)
                case = Case(name, {"a.txt": b"a"}, [name],
                            failures=[] if stamps else [(name, MISSING)])
                make_files(folder, case)
                before = time.time_ns()
                status, _, error = run(case.args, folder, "file")
                after = time.time_ns()
                self.assertEqual(status, 0)
                self.assertEqual(error, windows_text(buffered_output(case.failures)))
                path = os.path.join(folder, b"a.txt")
                if stamps:
                    self.check_stamped(path, before, after)
                else:
                    self.check_unchanged_times(path)
                self.assertEqual(os.listdir(folder), [b"a.txt"])


# What the header of each program must say, by the machine it names: the
# optional header's kind, the manifest's processor, and the DllCharacteristics
# of ASLR and DEP (0x40, 0x100), with high-entropy ASLR (0x20) for x86-64.
MACHINES = {
    0x14C: ("i386", 0x10B, b"x86", 0x140),
    0x8664: ("x86-64", 0x20B, b"amd64", 0x160),
}
CONSOLE = 3
EXECUTABLE, THIRTY_TWO_BIT, DLL = 0x2, 0x100, 0x2000


def project_version():
    """The version set once in project() of the source's CMakeLists.txt."""
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "CMakeLists.txt")
    with open(path) as f:
        found = re.search(r"project\(nowstamp VERSION (\d+)\.(\d+)\.(\d+)", f.read())
    return tuple(int(n) for n in found.groups())


class ProgramImage(unittest.TestCase):
    """The exe as Windows' loader reads it, without running it: so these
    tries are made where the program cannot run, as for the 32-bit program on
    a machine whose kernel runs no 32-bit programs."""

    def setUp(self):
        with open(Settings.program, "rb") as f:
            self.program = f.read()

    def number(self, at, size):
        return int.from_bytes(self.program[at:at + size], "little")

    @labels("image")
    def test_a_console_program_for_its_machine(self):
        header = self.number(0x3C, 4)
        self.assertEqual(self.program[header:header + 4], b"PE\0\0")
        machine, characteristics = self.number(header + 4, 2), self.number(header + 22, 2)
        self.assertIn(machine, MACHINES)
        name, kind, processor, dll_characteristics = MACHINES[machine]
        optional = header + 24
        self.assertEqual(self.number(optional, 2), kind, name)
        self.assertEqual(self.number(optional + 68, 2), CONSOLE, "the subsystem")
        self.assertEqual(self.number(optional + 70, 2), dll_characteristics,
                         "the DllCharacteristics")
        self.assertEqual(characteristics & (EXECUTABLE | DLL), EXECUTABLE)
        if machine == 0x14C:
            self.assertTrue(characteristics & THIRTY_TWO_BIT, "a 32-bit machine's image")
        self.assertIn(b'processorArchitecture="' + processor + b'"', self.program)

    @labels("image")
    def test_the_program_carries_its_manifest(self):
        for setting in (b"<activeCodePage", b">UTF-8</activeCodePage>",
                        b'level="asInvoker"', b">true</longPathAware>"):
            self.assertIn(setting, self.program)

    @labels("image")
    def test_the_program_needs_only_what_every_windows_has(self):
        # Statically linked, so no runtime DLL has to lie beside it; this
        # toolchain's stack protector seeds its guard from ADVAPI32.
        names = {n.lower() for n in imported_libraries(self.program)}
        self.assertIn("kernel32.dll", names)
        self.assertLessEqual(names, {"advapi32.dll", "kernel32.dll", "msvcrt.dll"})

    @labels("image")
    def test_the_version_block_names_this_version(self):
        # VS_FIXEDFILEINFO, found by its signature, holds the file's and the
        # product's version as major.minor and patch.0; the strings of the
        # block (UTF-16) the same as text.
        major, minor, patch = project_version()
        fixed = self.program.find((0xFEEF04BD).to_bytes(4, "little"))
        self.assertGreaterEqual(fixed, 0, "no version block")
        words = [self.number(fixed + 4 * i, 4) for i in range(13)]
        packed = [(major << 16) | minor, patch << 16]
        self.assertEqual(words[2:4], packed, "the file version")
        self.assertEqual(words[4:6], packed, "the product version")
        self.assertEqual(words[8:10], [0x40004, 1], "VOS_NT_WINDOWS32, VFT_APP")
        text = self.program[fixed - fixed % 2:].decode("utf-16-le", "replace")
        strings = dict(re.findall(r"(\w+)\0+([^\0]+)\0", text))
        for key, value in (("FileVersion", f"{major}.{minor}.{patch}"),
                           ("ProductVersion", f"{major}.{minor}.{patch}"),
                           ("ProductName", "nowstamp"), ("OriginalFilename", "nowstamp.exe")):
            self.assertEqual(strings.get(key), value, key)


class WindowsInJapanese(NameRows, Checks):
    """Windows 10 1903 and later, Japanese."""
    locale = "ja_JP.UTF-8"


class OlderWindows(NameRows, Checks):
    """A Windows that ignores the manifest's code page, English."""
    program = staticmethod(program_without_utf8)


class OlderWindowsInJapanese(NameRows, Checks):
    """A Windows that ignores the manifest's code page, Japanese."""
    locale = "ja_JP.UTF-8"
    program = staticmethod(program_without_utf8)


if __name__ == "__main__":
    main(__doc__)
