"""A row is told selected before it is told focused, on every route that moves the selection, and
nothing a reader asks names it selected before that.

Usage: atspi_row_order.py <process id> <steps>. The program shows many notes. <steps> moves are
drawn (WREN_TEST_SEED sets the draw, printed on failure so it replays) from the routes a person
and a screen reader take: the arrows (up to four presses in a row), Home/End and Page Up/Down
(from every row selected), a click on a row, a selection set over the bus, F6 round into the
list, and the sidebar's arrows. Every event about a row's selected and focused states, focus
and active-descendant events included, is heard as it comes: a row told focused while the last
word on it said "not selected", or answering focused and not selected, fails the walk, and so
does a list that, asked which row is selected after it said its selection changed, names a row
not yet told selected: a screen reader speaks that row with the states its events gave it, and
says "not selected". Prints each move's events; exits 1 at the first fault. Every wait has a
deadline.
"""
import os
import random
import sys
import warnings

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, Gio, GLib  # noqa: E402
from atspi_support import (  # noqa: E402
    Live,
    PID,
    canvas_has_keys,
    children,
    fail,
    focused_row,
    pane_with_keys as pane_of,
    has,
    key,
    program_panel,
    pump,
    wait_for,
    wait_for_quietly,
    window_of,
    xdo,
)

warnings.filterwarnings("ignore", category=DeprecationWarning)

S = Atspi.StateType
STEPS = int(sys.argv[2])
SEED = int(os.environ.get("WREN_TEST_SEED", "119"))

app, frame, panel = program_panel()
notes = Live(panel, "wrenfolio.notes", "notes list")
sidebar = Live(panel, "wrenfolio.sidebar", "sidebar")
row_count = wait_for("the notes' rows", lambda: notes.get_child_count() >= 20 and notes.get_child_count())

window = window_of()
xdo("windowfocus", "--sync", window)
wait_for("the canvas focused", canvas_has_keys(panel))

# What the program last said of each row's selected state, by row object: first as the rows
# answer while nothing moves, then as the events say.
selected = {}
heard = []  # (kind, row) in the order told, for the report
faults = []


# A reader asks a list that says its selection changed which row is selected, and speaks that
# row with the states its events gave it. The program's answer and its events are heard here on
# one connection to the bus, where they keep the order the program sent them in (the reader's
# library may ask the program directly, ahead of the events): every row the list names must
# have been told selected before the answer.
def a11y_bus():
    session = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    address = session.call_sync("org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress", None,
                                GLib.VariantType("(s)"), Gio.DBusCallFlags.NONE, 10000, None).unpack()[0]
    return Gio.DBusConnection.new_for_address_sync(
        address, Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT |
        Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION, None, None)


bus = a11y_bus()
lists = {notes.now().path: "notes list", sidebar.now().path: "sidebar"}
on_bus = {row.path: has(row, S.SELECTED) for lst in (notes, sidebar) for row in children(lst) if row}


answers = []


def answered(connection, result, what):
    answers.append(what)
    try:
        (_, row), = connection.call_finish(result).unpack()
    except GLib.Error:  # a list gone while asked
        return
    if row != "/org/a11y/atspi/null" and not on_bus.get(row, False):
        faults.append("the %s answers a row selected before it was told so" % what)


def on_signal(connection, sender, path, interface, member, parameters):
    if member == "StateChanged" and parameters[0] == "selected":
        on_bus[path] = parameters[1] == 1
    elif member == "SelectionChanged" and path in lists:
        connection.call(sender, path, "org.a11y.atspi.Selection", "GetSelectedChild",
                        GLib.Variant("(i)", (0,)), GLib.VariantType("((so))"),
                        Gio.DBusCallFlags.NONE, 30000, None, answered, lists[path])


bus.signal_subscribe(None, "org.a11y.atspi.Event.Object", None, None, None,
                     Gio.DBusSignalFlags.NONE, on_signal)


def name_of(row):
    try:
        return row.get_name() or "?"
    except GLib.Error:
        return "?"


def told_focused(row, how):
    heard.append((how, row))
    if row is None or row.get_role() != Atspi.Role.LIST_ITEM:
        return
    if not selected.get(row, False):
        faults.append("%s %r while its last told state was not selected" % (how, name_of(row)))
    else:
        # What a reader asks as it speaks the row: one that no longer answers focused was left
        # already (the reader passes over it); one that answers focused must answer selected.
        states = row.get_state_set()
        if states.contains(S.FOCUSED) and not states.contains(S.SELECTED):
            faults.append("%s %r, which answers focused and not selected" % (how, name_of(row)))


def on_event(event):
    try:
        kind, source = event.type, event.source
        if kind.startswith("object:state-changed:selected"):
            selected[source] = event.detail1 == 1
            heard.append(("selected" if event.detail1 else "unselected", source))
        elif kind.startswith("object:state-changed:focused"):
            if event.detail1 == 1:
                told_focused(source, "focused")
        elif kind.startswith("focus:"):
            told_focused(source, "focus")
        elif kind.startswith("object:active-descendant-changed"):
            told_focused(event.any_data, "active")
        elif kind.startswith("object:selection-changed"):
            heard.append(("selection", source))
    except GLib.Error:  # an object gone before it was asked
        pass


def snapshot():
    for lst in (notes, sidebar):
        for row in children(lst):
            if row is not None:
                selected[row] = has(row, S.SELECTED)


snapshot()
listener = Atspi.EventListener.new(on_event)
for kind in ("object:state-changed:selected", "object:state-changed:focused", "focus:",
             "object:active-descendant-changed", "object:selection-changed"):
    listener.register(kind)


def pane_with_keys():
    return pane_of(panel, notes, sidebar)


def to_pane(pane):
    """F6 until `pane` has the keys, each press once the one before it moved them."""
    for _ in range(4):
        before = pane_with_keys()
        if before == pane:
            return
        key("F6")
        if before is not None:
            wait_for("the keys moved from the %s by F6" % before, lambda: pane_with_keys() != before)
    wait_for("the %s focused" % pane, lambda: pane_with_keys() == pane)


def focused_index(lst):
    row = focused_row(lst)()
    return row.get_index_in_parent() if row else -1


def heard_text():
    """The events heard, a run of one kind over many rows as one entry."""
    runs = []
    for how, row in heard:
        if runs and runs[-1][0] == how and how in ("selected", "unselected", "selection"):
            runs[-1][1].append(row)
        else:
            runs.append((how, [row]))
    return " ".join("%s(%s)" % (how, name_of(rows[0]) if len(rows) == 1 else "%d rows" % len(rows))
                    for how, rows in runs)


def wait_moved(what, probe):
    if not wait_for_quietly(probe):
        rows = [(r.get_index_in_parent(), name_of(r)) for lst in (notes, sidebar)
                for r in children(lst) if has(r, S.FOCUSED)]
        fail("no %s; heard: %s; focused now: %r (WREN_TEST_SEED=%d)" % (what, heard_text(), rows, SEED))


def moved_to(lst, target=None, away_from=None):
    """The list's row with the keys is `target` (or any row but `away_from`), and a focus
    announcement of it was heard."""
    def probe():
        row = focused_row(lst)()
        if row is None:
            return None
        at = row.get_index_in_parent()
        if (target is not None and at != target) or (away_from is not None and at == away_from):
            return None
        return any(how not in ("selected", "unselected") and r == row for how, r in heard) and row
    return probe


def settled_on_one(at_start):
    """One row selected and it has the keys; when they moved from row `at_start`, the move to it
    was told."""
    def probe():
        row = focused_row(notes)()
        if row is None or not has(row, S.SELECTED) or \
                notes.get_selection_iface().get_n_selected_children() != 1:
            return None
        if row.get_index_in_parent() == at_start:
            return row
        return any(how not in ("selected", "unselected") and r == row for how, r in heard) and row
    return probe


def step_arrow(name):
    """One to four presses in a row, as a person passing over rows makes them: the program may
    take the next before it told the last."""
    def run():
        to_pane("list")
        at = focused_index(notes)
        step = 1 if name == "Down" else -1
        room = notes.get_child_count() - 1 - at if step > 0 else at
        presses = min(rng.randint(1, 4), room)
        if presses <= 0:
            return None  # no move from here
        del heard[:]
        xdo("key", "--clearmodifiers", "--delay", "30", *[name] * presses)
        wait_moved(name + " moved the keys", moved_to(notes, at + step * presses, at))
        return "%s x%d" % (name, presses)
    return run


def step_collapse(name):
    """Home, End, Page Up and Page Down act on a selection of many rows (with one they only
    scroll): every row selected first, then the key leaves one."""
    def run():
        to_pane("list")
        key("ctrl+a", pause=0)
        n = notes.get_child_count()
        wait_for("every row selected", lambda: notes.get_selection_iface().get_n_selected_children() == n)
        at = wait_for("a row with the keys after Ctrl+A", lambda: focused_row(notes)()).get_index_in_parent()
        del heard[:]
        key(name, pause=0)
        wait_moved(name + " left one row selected", settled_on_one(at))
        return name + " from all selected"
    return run


def step_click():
    to_pane("list")
    at = focused_index(notes)
    visible = [r for r in children(notes) if r is not None and has(r, S.SHOWING)
               and r.get_index_in_parent() != at]
    row = rng.choice(visible)
    box = row.get_extents(Atspi.CoordType.SCREEN)
    del heard[:]
    xdo("mousemove", "--sync", str(box.x + box.width // 2), str(box.y + box.height // 2))
    xdo("click", "1")
    wait_moved("the click moved the keys", moved_to(notes, row.get_index_in_parent()))
    return "click on %r" % name_of(row)


def step_bus():
    to_pane("list")
    at = focused_index(notes)
    target = rng.choice([i for i in range(notes.get_child_count()) if i != at])
    del heard[:]
    notes.get_selection_iface().select_child(target)
    wait_moved("the selection set over the bus moved the keys", moved_to(notes, target))
    return "select_child(%d)" % target


def step_f6():
    to_pane("list")
    key("F6")
    wait_for("the keys left the list", lambda: pane_with_keys() not in (None, "list"))
    del heard[:]
    to_pane("list")
    wait_moved("F6 into the list told", moved_to(notes))
    return "F6 into the list"


def step_sidebar():
    to_pane("sidebar")
    at = focused_index(sidebar)
    for name in (("Down", "Up") if at + 1 < sidebar.get_child_count() else ("Up", "Down")):
        del heard[:]
        key(name, pause=0)
        wait_moved("the sidebar's %s moved the keys" % name, moved_to(sidebar, away_from=at))
        at = focused_index(sidebar)
        report("sidebar " + name)
    wait_for("the notes' rows back", lambda: notes.get_child_count() == row_count)
    return None


STEPS_BY_NAME = {
    "Down": step_arrow("Down"), "Up": step_arrow("Up"), "Home": step_collapse("Home"),
    "End": step_collapse("End"), "Page_Down": step_collapse("Page_Down"),
    "Page_Up": step_collapse("Page_Up"),
    "click": step_click, "bus": step_bus, "F6": step_f6, "sidebar": step_sidebar,
}


def report(what):
    """Prints what the move told; fails on a fault, which each focus announcement checks as it
    comes."""
    pump()
    print("%s: %s" % (what, heard_text()), flush=True)
    if faults:
        fail("%s: %s (WREN_TEST_SEED=%d)" % (what, "; ".join(faults), SEED))


rng = random.Random(SEED)
# Every route once, then drawn ones.
order = list(STEPS_BY_NAME)
rng.shuffle(order)
order += [rng.choice(list(STEPS_BY_NAME)) for _ in range(max(0, STEPS - len(order)))]
for i, name in enumerate(order):
    what = STEPS_BY_NAME[name]()
    if what:
        report("step %d, %s" % (i, what))
report("the end")
print("the lists named their selected row %d times after saying it changed" % len(answers), flush=True)
if not answers:
    fail("no list was asked which row is selected")
print("OK", flush=True)
