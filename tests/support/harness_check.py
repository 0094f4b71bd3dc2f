#!/usr/bin/env python3
"""Checks the test harness as a failing run meets it: a case that hangs is stopped by its ctest
timeout, a program that crashes is ended, and the summary (scripts/test_counts.py) names both
with the case each was in; a shared set-up that misses its deadline fails the cases it holds
back, never skips them; a case that skips is counted and named with its reason. Runs ctest on a
small test list of its own in a temporary folder.
Arguments: the self-test program, scripts/test_counts.py."""
import subprocess
import sys
import tempfile
from pathlib import Path

program, counts = sys.argv[1], sys.argv[2]
with tempfile.TemporaryDirectory() as tmp:
    work = Path(tmp)
    results = work / "test-results"
    results.mkdir()
    entries = []
    for entry, mode, case in [("hangs", "hang", "Hangs"), ("crashes", "crash", "Crashes"),
                              ("passes", "", "Passes"), ("setup", "setup", "Passes"),
                              ("skips", "", "LacksAFacility")]:
        entries.append(
            f'add_test({entry} "{program}" "--gtest_filter=Harness.{case}")\n'
            f'set_tests_properties({entry} PROPERTIES TIMEOUT 10 ENVIRONMENT '
            f'"WREN_HARNESS_SELFTEST={mode};GTEST_OUTPUT=xml:{results}/{entry}.xml")\n')
    (work / "CTestTestfile.cmake").write_text("".join(entries))
    run = subprocess.run(["ctest", "--test-dir", str(work), "-j", "3"], capture_output=True,
                         text=True, timeout=120)
    log = work / "ctest-output.log"
    log.write_text(run.stdout + run.stderr)
    summary = subprocess.run([sys.executable, counts, str(results), str(log)],
                             capture_output=True, text=True, timeout=60).stdout
    print(summary)
    expected = ["tests: 1 cases passed, 1 skipped, 1 failed in 3 GoogleTest runs; "
                "2 runs crashed or were stopped",
                "tests: skipped skips: Harness.LacksAFacility: no such facility on this machine",
                "tests: set-up failed in setup: the window was not shown within 200 ms",
                "tests: failed setup: Harness.Passes",
                "tests: hangs: stopped by its timeout in Harness.Hangs",
                "tests: crashes: ended (Subprocess aborted) in Harness.Crashes"]
    missing = [line for line in expected if line not in summary.splitlines()]
    if run.returncode == 0 or missing:
        print("ctest said:\n" + run.stdout + run.stderr)
        sys.exit("the summary did not name: " + "; ".join(missing) if missing
                 else "ctest passed a run that hangs, crashes and fails its set-up")
    held = (results / "setup.xml").read_text()
    if "held back by the shared set-up" not in held or "not shown within 200 ms" not in held:
        sys.exit("the case held back does not say what the set-up saw:\n" + held)
