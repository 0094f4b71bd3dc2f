"""Names the note list's rows of a running Wrenfolio (or the rows of the plain GTK list it is
measured against) over the accessibility bus, as a screen reader does, with the client's cache
cleared so every question reaches the program.

Usage: atspi_row_names.py <process id> <rows> <repeats> [<list id>]. Waits for the list (the
one with that accessible id, the note list's by default) to hold <rows> rows,
then prints "one_row_ms <median ms of one row's name, the middle row, asked <repeats> times>"
and "every_row_s <seconds to name every row once>", then "walk_s <seconds to name every row
once as a tree walker does, asking the list for each row first>", then "relookup_s <seconds to
name every row once as a reader does that looks the list up again, by its id among its parent's
children, before each row>". Exits 1 when the list never fills or a row has no name.
"""
import statistics
import sys
import time
import warnings

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib  # noqa: E402

warnings.filterwarnings("ignore", category=DeprecationWarning)

PID, ROWS, REPEATS = int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3])
LIST_ID = sys.argv[4] if len(sys.argv) > 4 else "wrenfolio.notes"


def children(node):
    return [node.get_child_at_index(i) for i in range(node.get_child_count())]


def wait_for(what, probe, seconds=120):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        try:
            value = probe()
        except GLib.Error:
            value = None
        if value:
            return value
        time.sleep(0.05)
    print("FAIL: no " + what, flush=True)
    sys.exit(1)


def application():
    return next((a for a in children(Atspi.get_desktop(0)) if a and a.get_process_id() == PID), None)


def find(node, test, depth=0):
    if node is None or depth > 12:
        return None
    if test(node):
        return node
    for child in children(node):
        found = find(child, test, depth + 1)
        if found:
            return found
    return None


app = wait_for("application", application)


def full_list():
    """The list and its rows once it holds them all."""
    notes = find(app, lambda n: n.get_accessible_id() == LIST_ID)
    if not notes or notes.get_child_count() < ROWS:
        return None
    return notes, children(notes)


notes, rows = wait_for("%d rows" % ROWS, full_list)

middle = rows[len(rows) // 2]
one = []
for _ in range(REPEATS):
    middle.clear_cache()
    start = time.perf_counter()
    middle.get_name()
    one.append(time.perf_counter() - start)
print("one_row_ms %.4f" % (statistics.median(one) * 1000), flush=True)

for row in rows:
    row.clear_cache()
start = time.perf_counter()
named = sum(1 for row in rows if row.get_name())
print("every_row_s %.4f" % (time.perf_counter() - start), flush=True)
if named != len(rows):
    print("FAIL: %d of %d rows named" % (named, len(rows)), flush=True)
    sys.exit(1)

notes.clear_cache()
for row in rows:
    row.clear_cache()
start = time.perf_counter()
walked = sum(1 for i in range(notes.get_child_count()) if notes.get_child_at_index(i).get_name())
print("walk_s %.4f" % (time.perf_counter() - start), flush=True)
if walked != len(rows):
    print("FAIL: %d of %d rows named by the walk" % (walked, len(rows)), flush=True)
    sys.exit(1)

holder = notes.get_parent()


def looked_up():
    return next(c for c in children(holder) if c and c.get_accessible_id() == LIST_ID)


holder.clear_cache()
for row in rows:
    row.clear_cache()
start = time.perf_counter()
relooked = sum(1 for i in range(len(rows)) if looked_up().get_child_at_index(i).get_name())
print("relookup_s %.4f" % (time.perf_counter() - start), flush=True)
if relooked != len(rows):
    print("FAIL: %d of %d rows named after a look-up" % (relooked, len(rows)), flush=True)
    sys.exit(1)
