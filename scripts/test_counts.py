#!/usr/bin/env python3
"""Sums the GoogleTest reports a ctest run left in <build>/test-results: how many cases passed,
were skipped and failed. Then names each skipped case with its reason, a shared set-up that
failed (its cases fail with it), and what failed: each failed case, and each ctest entry that
failed without a whole report (it crashed, or its timeout stopped it), with the case it was in
(the marker support/case_marker.cpp leaves while a case runs) and ctest's reason from its
output, when that output is given as the second argument."""
import re
import sys
import xml.etree.ElementTree as ET
from pathlib import Path

results = Path(sys.argv[1])
ctest_output = Path(sys.argv[2]) if len(sys.argv) > 2 else None

passed = skipped = failed = 0
failed_cases = []
skipped_cases = []
failed_set_ups = []
reported = set()
reports = sorted(results.glob("*.xml")) if results.is_dir() else []
for report in reports:
    try:
        root = ET.parse(report).getroot()
    except ET.ParseError:
        print(f"tests: unreadable report {report.name}")
        failed += 1
        continue
    reported.add(report.stem)
    for case in root.iter("testcase"):
        if case.get("status", "run") != "run":
            continue  # disabled
        if not case.get("name") and not case.get("classname"):
            # A failure outside any case: a program-wide set-up or tear-down.
            failure = case.find("failure")
            failed_set_ups.append(f"{report.stem}: "
                                  + (failure.get("message", "") if failure is not None else "")
                                  .strip().split("\n")[-1])
            continue
        if case.find("failure") is not None or case.find("error") is not None:
            failed += 1
            failed_cases.append(f"{report.stem}: {case.get('classname')}.{case.get('name')}")
        elif case.get("result") == "skipped" or case.find("skipped") is not None:
            skipped += 1
            reason = case.find("skipped")
            reason = reason.get("message", "") if reason is not None else ""
            # GoogleTest's message starts with where the skip was: the reason is its last line.
            reason = reason.strip().split("\n")[-1].strip()
            skipped_cases.append(f"{report.stem}: {case.get('classname')}.{case.get('name')}"
                                 + (f": {reason}" if reason else ""))
        else:
            passed += 1

# ctest's closing list: "  12 - entry (Timeout)" under "The following tests FAILED:".
reasons = {}
if ctest_output is not None and ctest_output.is_file():
    listing = ctest_output.read_text(errors="replace").split("The following tests FAILED:")
    if len(listing) > 1:
        for line in listing[-1].splitlines():
            m = re.match(r"\s*\d+ - (\S+) \((.+)\)\s*$", line)
            if m:
                reasons[m.group(1)] = m.group(2)

def told(reason):
    return "stopped by its timeout" if reason == "Timeout" else f"ended ({reason})"

unfinished = []
for marker in sorted(results.glob("*.running")) if results.is_dir() else []:
    case = marker.read_text(errors="replace").strip() or "?"
    reason = told(reasons[marker.stem]) if marker.stem in reasons else "crashed or was stopped"
    unfinished.append(f"{marker.stem}: {reason} in {case}")
# A failed entry with neither report nor marker is no GoogleTest program, or ended before its
# first case: ctest's output above shows why.
for entry, reason in sorted(reasons.items()):
    if entry not in reported and not (results / f"{entry}.running").exists():
        unfinished.append(f"{entry}: {told(reason)} without a report")

print(f"tests: {passed} cases passed, {skipped} skipped, {failed} failed "
      f"in {len(reports)} GoogleTest runs"
      + (f"; {len(unfinished)} runs crashed or were stopped" if unfinished else ""))
for line in skipped_cases:
    print(f"tests: skipped {line}")
for line in failed_set_ups:
    print(f"tests: set-up failed in {line}")
for line in failed_cases:
    print(f"tests: failed {line}")
for line in unfinished:
    print(f"tests: {line}")
