#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""Whether this machine's kernel runs the program a command starts, found by
running the command once; configuring a 32-bit Windows tree asks it of Wine's
32-bit loader ("wine --version").

    runs_program.py [env NAME=VALUE...] PROGRAM [ARGUMENT...]

Prints "yes" when the program ran and ended with 0; "no" when the kernel
refused it as a kind of program it does not run (ENOEXEC: a 64-bit kernel
without 32-bit support refuses every i386 program), whether that comes back
from starting it or from a shell script that starts it (Debian's "wine");
and "fails: WHAT" for anything else, which says nothing of the kernel.
"""

import errno
import os
import subprocess
import sys

# What a shell says when its exec of a program comes back with ENOEXEC.
REFUSED_STATUS = 126
REFUSED = os.strerror(errno.ENOEXEC)


def main():
    command = sys.argv[1:]
    environment = dict(os.environ)
    # The program is started here, not through env: env's execvp would give a
    # program the kernel refuses to /bin/sh as a script.
    if command and os.path.basename(command[0]) == "env":
        command = command[1:]
        while command and "=" in command[0]:
            name, value = command.pop(0).split("=", 1)
            environment[name] = value
    # The shell's words are read in the C locale, whatever the command sets.
    environment["LC_ALL"] = "C"
    try:
        result = subprocess.run(command, env=environment, stdin=subprocess.DEVNULL,
                                capture_output=True, timeout=120)
    except OSError as error:
        if error.errno == errno.ENOEXEC:
            print("no")
        else:
            print(f"fails: {command[0]}: {error.strerror}")
        return
    except subprocess.TimeoutExpired:
        print(f"fails: {command[0]} did not end within 120 s")
        return
    said = result.stderr.decode(errors="replace").strip()
    if result.returncode == REFUSED_STATUS and REFUSED in said:
        print("no")
    elif result.returncode:
        print(f"fails: {command[0]} ended with {result.returncode}: {said[-300:]}")
    else:
        print("yes")


if __name__ == "__main__":
    main()
