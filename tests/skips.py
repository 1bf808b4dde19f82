#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""Sums up the tries that skipped in a CTest run, from the log the scripted
tests append to (NOWSTAMP_SKIP_LOG).

A row skipped inside a test that passed leaves that test "Passed"; this
test lists every such row and ends as skipped, so that CTest's summary shows
that something did not run. With NOWSTAMP_EXPECTED_SKIPS set to patterns
(fnmatch, separated by ";") it checks instead that exactly those tries
skipped: each skip matches a pattern, and each pattern matches a skip.
--start empties the log before the tries run.
"""

import fnmatch
import os
import sys

SKIPPED = 77


def main():
    log = sys.argv[-1]
    if "--start" in sys.argv[1:-1]:
        if os.path.exists(log):
            os.remove(log)
        return 0
    skips = []
    if os.path.exists(log):
        with open(log) as f:
            skips = [line.rstrip("\n").split("\t", 2) for line in f if line.strip()]
    for kind, name, reason in skips:
        print(f"skipped {'row' if kind == 'row' else 'test'}: {name}: {reason}")
    expected = os.environ.get("NOWSTAMP_EXPECTED_SKIPS")
    if expected is not None:
        patterns = [p.strip() for p in expected.split(";") if p.strip()]
        unexpected = [n for _, n, _ in skips if not any(fnmatch.fnmatchcase(n, p)
                                                         for p in patterns)]
        unmet = [p for p in patterns if not any(fnmatch.fnmatchcase(n, p) for _, n, _ in skips)]
        for name in unexpected:
            print(f"unexpected skip: {name}")
        for pattern in unmet:
            print(f"expected to skip, but ran: {pattern}")
        print(f"{len(skips)} skipped, all as expected" if not unexpected and not unmet else
              "the tries that skipped are not the ones expected")
        return 1 if unexpected or unmet else 0
    rows = sum(1 for kind, _, _ in skips if kind == "row")
    print(f"skipped rows: {rows}, skipped tests: {len(skips) - rows}")
    return SKIPPED if rows else 0


if __name__ == "__main__":
    sys.exit(main())
