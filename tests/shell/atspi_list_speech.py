"""The screen reader entering a running Wrenfolio's long note list from the keyboard.

Usage: atspi_list_speech.py <process id> <rows>. Waits for the list to hold <rows> rows, puts the
keys in the sidebar, starts the screen reader (its speech logged, not played), presses F6 into the
list and waits for the list and its first row in the speech: the list's name and row count, then
the row's title. Prints what was spoken and "OK"; exits 1 when a step fails. For the benchmark it
also prints "speech_s <seconds from the key to the row's speech>" and "bus_calls <questions the
program answered meanwhile>", counted by the library the benchmark loads into the program, which
names its count file in WREN_BUS_REPLIES.
"""
import os
import sys
import time
import warnings

from atspi_support import (  # noqa: E402
    PID,
    Live,
    Atspi,
    f6_until,
    fail,
    focused_row,
    has,
    program_panel,
    start_screen_reader,
    stop_screen_reader,
    wait_for_reader_start,
    wait_for,
    wait_for_quietly,
    xdo,
    window_of,
)

warnings.filterwarnings("ignore", category=DeprecationWarning)

ROWS = int(sys.argv[2])

app, frame, panel = program_panel()
notes = Live(panel, "wrenfolio.notes", "notes list", seconds=120)
sidebar = Live(panel, "wrenfolio.sidebar", "sidebar")
wait_for("%d rows" % ROWS, lambda: notes.get_child_count() >= ROWS, seconds=120)
title = wait_for("the first row's name",
                 lambda: notes.get_child_at_index(0).get_name().split(",")[0])

window = window_of()
xdo("windowfocus", "--sync", window)
f6_until("the sidebar focused", focused_row(sidebar))


def speech(lines):
    return [line.split("SPEECH OUTPUT: '", 1)[1].split("'", 1)[0] for line in lines
            if "SPEECH OUTPUT: '" in line]


def replies():
    """The questions the program has answered so far, as the counter loaded into it keeps them."""
    try:
        with open(os.environ["WREN_BUS_REPLIES"], encoding="ascii") as counted:
            return int(counted.read().strip() or 0)
    except (OSError, KeyError, ValueError):
        return -1


reader, log = start_screen_reader()
try:
    wait_for_reader_start(reader, log)
    xdo("windowfocus", "--sync", window)
    # The reader settles on the sidebar's row before the key goes in.
    wait_for("the reader on the sidebar", lambda: any("SPEECH OUTPUT: '" in line for line in log),
             seconds=30)
    time.sleep(1)
    said, before = len(log), replies()
    pressed = time.monotonic()
    xdo("key", "--clearmodifiers", "F6")
    heard = []

    def spoken():
        for line in log[said:]:
            if "SPEECH OUTPUT: '" + title in line:
                heard.append(time.monotonic())
                return True
        return False

    if not wait_for_quietly(spoken, seconds=60):
        fail("the row %r not spoken; spoken: %r" % (title, speech(log[said:])))
    print("speech_s %.4f" % (heard[0] - pressed), flush=True)
    print("bus_calls %d" % (replies() - before if before >= 0 else -1), flush=True)
    words = speech(log[said:])
    print("spoken:", words, flush=True)
    expected = ["Notes.", "List with %d items." % ROWS]
    at = next((i for i, w in enumerate(words) if w.startswith(title)), None)
    if words[at - 2:at] != expected:
        fail("before the row: %r, not %r" % (words[max(at - 2, 0):at], expected))
    if not has(notes, Atspi.StateType.FOCUSED) and not focused_row(notes)():
        fail("the list never had the keys")
    print("OK", flush=True)
finally:
    # The screen reader's whole log, for a look at where the time went.
    if os.environ.get("WREN_SPEECH_LOG"):
        with open(os.environ["WREN_SPEECH_LOG"], "w", encoding="utf-8") as out:
            out.write("\n".join(log[said:] if "said" in globals() else log))
    stop_screen_reader(reader)
