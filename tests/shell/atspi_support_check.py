#!/usr/bin/env python3
"""Checks the walks' own waits without a program or a bus: a request that timed out on the bus
passes only once its effect is seen, and fails when the effect never comes; the rows spoken for
a sequence of moves match it only in its order."""
import subprocess
import sys
from pathlib import Path

HERE = Path(__file__).resolve().parent

# What the bus says when a call outlasts its timeout.
NO_REPLY = ("Did not receive a reply. Possible causes include: the remote application did not "
            "send a reply, the message bus security policy blocked the reply, the reply timeout "
            "expired, or the network connection was broken.")
# Each case in a process of its own: a failed wait ends its process.
CASES = {
    "timed out, effect never seen": """
def timed_out():
    raise GLib.Error(NO_REPLY)
act("the row chosen", timed_out, lambda: False, seconds=0.3)
""",
    "timed out, effect seen": """
def timed_out():
    raise GLib.Error(NO_REPLY)
act("the row chosen", timed_out, lambda: True, seconds=0.3)
""",
    "refused": """
act("the row chosen", lambda: False, lambda: True, seconds=0.3)
""",
}
EXPECTED = {"timed out, effect never seen": 1, "timed out, effect seen": 0, "refused": 1}

failures = []
for name, body in CASES.items():
    code = ("import sys\nsys.argv = ['walk', '0']\nsys.path.insert(0, %r)\n"
            "from atspi_support import act\nfrom gi.repository import GLib\nNO_REPLY = %r\n"
            % (str(HERE), NO_REPLY)) + body
    run = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=60)
    print("%s: exit %d %s" % (name, run.returncode, run.stdout.strip()), flush=True)
    if run.returncode != EXPECTED[name]:
        failures.append("%s: exit %d, not %d\n%s" % (name, run.returncode, EXPECTED[name],
                                                     run.stdout + run.stderr))

sys.argv = ["walk", "0"]
sys.path.insert(0, str(HERE))
from atspi_support import spoken_titles  # noqa: E402

titles = ["Tomato soup", "Orange", "Purple", "Yellow", "Plain"]
moves = [titles[i] for i in (1, 2, 3, 4, 3, 2, 1, 0)]


def speech(names):
    return ["SPEECH OUTPUT: '%s'" % n for n in names]


heard = [
    ("in order, each said twice", speech(n for m in moves for n in (m, m + " 2 of 6")), True),
    ("two moves swapped", speech(moves[:2][::-1] + moves[2:]), False),
    ("three distinct rows only", speech(["Orange", "Yellow", "Tomato soup"]), False),
    ("one move unsaid", speech(moves[:3] + moves[4:]), False),
]
for name, lines, match in heard:
    got = spoken_titles(lines, titles)
    print("%s: %r" % (name, got), flush=True)
    if (got == moves) != match:
        failures.append("%s: %r %s the moves" % (name, got, "does not match" if match else "matches"))

if failures:
    sys.exit("\n".join(failures))
print("OK")
