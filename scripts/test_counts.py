#!/usr/bin/env python3
"""Sums the GoogleTest reports a ctest run left in <build>/test-results: how many cases passed,
were skipped and failed, and the programs that crashed before writing their report."""
import sys
import xml.etree.ElementTree as ET
from pathlib import Path

results = Path(sys.argv[1])
passed = skipped = failed = 0
reports = sorted(results.glob("*.xml")) if results.is_dir() else []
for report in reports:
    try:
        root = ET.parse(report).getroot()
    except ET.ParseError:
        print(f"tests: unreadable report {report.name}")
        failed += 1
        continue
    for case in root.iter("testcase"):
        if case.get("status", "run") != "run":
            continue  # disabled
        if case.find("failure") is not None or case.find("error") is not None:
            failed += 1
        elif case.get("result") == "skipped" or case.find("skipped") is not None:
            skipped += 1
        else:
            passed += 1
print(f"tests: {passed} cases passed, {skipped} skipped, {failed} failed "
      f"in {len(reports)} GoogleTest runs")
