"""Walks a running Wrenfolio as a screen reader would, over the accessibility bus.

Usage: atspi_walk.py <process id> [--typing]. Prints what it checks; exits 1 at the first thing missing.
Every wait has a deadline: the bus answers asynchronously, so each check polls until it holds.
"""
import subprocess
import sys
import warnings

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402
from atspi_support import (  # noqa: E402
    Live,
    PID,
    act,
    answer,
    child_with_id,
    children,
    document_of,
    fail,
    find,
    program_panel,
    wait_for,
    window_of,
)

# The interface getters are marked deprecated in favour of names Python cannot reach.
warnings.filterwarnings("ignore", category=DeprecationWarning)

GRIN = "\U0001F600"


app, frame, panel = program_panel()


def by_id(ident):
    return child_with_id(panel, ident)


def document():
    return document_of(panel)


print("panel:", answer("the panel's name", panel.get_name), flush=True)


# A note's table page is built on the program's thread once the note has slid in: a call sent
# meanwhile can outlast the bus's timeout for one call. The walk waits for the page to show
# before it asks the note anything; later calls are waited for until the program answers.
def is_page(node):
    return node is not None and node.get_role() == Atspi.Role.PANEL and any(
        c and c.get_role() == Atspi.Role.FILLER for c in children(node))


def showing(node):
    return node.get_state_set().contains(Atspi.StateType.SHOWING)


# The first note, shown at the start, holds a table.
wait_for("the first note's table page", lambda: find(frame, lambda n: is_page(n) and showing(n)),
         seconds=60)


sidebar = Live(panel, "wrenfolio.sidebar", "sidebar list")
notes = Live(panel, "wrenfolio.notes", "notes list")
for node, name in ((sidebar, "Sidebar"), (notes, "Notes")):
    role, named = answer("the role and name of " + name, lambda: (node.get_role(), node.get_name()))
    if role != Atspi.Role.LIST or named != name:
        fail("list %s: role %s name %r" % (name, role, named))
rows = wait_for("three note rows", lambda: children(notes) if notes.get_child_count() == 3 else None)
names = answer("the rows' names", lambda: [r.get_name() for r in rows])
print("rows:", names, flush=True)
if not names[0].startswith("Photos") or not names[1].startswith("Trip " + GRIN + " plan"):
    fail("row names " + repr(names))
if not names[2].startswith("Groceries") or not names[2].endswith(", Starred"):
    fail("starred row " + repr(names[2]))
sidebar_names = wait_for("sidebar rows", lambda: [r.get_name() for r in children(sidebar)])
print("sidebar:", sidebar_names, flush=True)

caret_events, inserted = [], []


def heard(event):
    if event.type.startswith("object:text-caret-moved"):
        caret_events.append(event.detail1)
    elif event.type.startswith("object:text-changed:insert"):
        inserted.append((event.detail1, event.detail2, event.any_data))


listener = Atspi.EventListener.new(heard)
listener.register("object:text-caret-moved")
listener.register("object:text-changed:insert")

def shown_trip():
    doc = document()
    if doc is None:
        return None
    text = doc.get_text_iface()
    return doc if text.get_text(0, -1).startswith("Trip " + GRIN) else None


doc = act("the second note in the document", lambda: notes.get_selection_iface().select_child(1),
          shown_trip)
text = doc.get_text_iface()
whole, caret, count = answer("the note's text", lambda: (
    text.get_text(0, -1), text.get_caret_offset(), text.get_character_count()))
print("text:", repr(whole), "caret", caret, flush=True)
if count != len(whole):
    fail("character count %d for %d code points" % (count, len(whole)))


# A line is read, and the caret placed, as every other state is waited for: until the program
# answers, within the deadline. A call made while the program builds a table's page on its
# thread (the first note's at the start, or the note shown again) can outlast the bus's
# timeout for one call; a screen reader asks again as well.
def line_at(offset):
    line = text.get_string_at_offset(offset, Atspi.TextGranularity.LINE)
    return line if line.content else None


line = wait_for("the first line", lambda: line_at(0))
print("line:", repr(line.content), line.start_offset, line.end_offset, flush=True)
if line.content != "Trip " + GRIN + " plan\n" or line.end_offset != 12:
    fail("first line")
if answer("the emoji", lambda: text.get_text(5, 6)) != GRIN:
    fail("the emoji as one character")

# The caret, put after the emoji: the event counts code points.
act("the caret placed after the emoji: its event at 6", lambda: text.set_caret_offset(6),
    lambda: 6 in caret_events)
caret = answer("the caret offset", text.get_caret_offset)
if caret != 6:
    fail("caret offset %d" % caret)
# Placing the caret gives the note the keys.
wait_for("focused note", lambda: doc.get_state_set().contains(Atspi.StateType.FOCUSED))
if answer("the notes list's states", notes.get_state_set).contains(Atspi.StateType.FOCUSED):
    fail("the notes list still focused")

# A typed character arrives as an insert at the caret. Needs the window's key routing to the
# view: the driver asks for it with --typing.
if "--typing" in sys.argv:
    window = window_of()
    subprocess.run(["/usr/bin/xdotool", "windowfocus", "--sync", window], check=False)
    subprocess.run(["/usr/bin/xdotool", "type", "x"], check=False)
    wait_for("insert event of the typed x", lambda: any(i[0] == 6 and i[2] == "x" for i in inserted))
    print("inserted:", inserted, flush=True)

# The first note's picture and table.
def photos_children():
    doc = document()
    if doc is None or not doc.get_text_iface().get_text(0, -1).startswith("Photos"):
        return None
    kids = children(doc)
    return (doc, *kids) if len(kids) == 2 and all(kids) else None


doc, picture, table = act("the note with the picture and the table",
                          lambda: notes.get_selection_iface().select_child(0), photos_children)
picture_name, picture_role, picture_actions = answer("the picture", lambda: (
    picture.get_name(), picture.get_role(),
    picture.get_action_iface() and picture.get_action_iface().get_n_actions()))
table_name, table_actions = answer("the table", lambda: (
    table.get_name(), table.get_action_iface() and table.get_action_iface().get_n_actions()))
print("attachments:", picture_name, "/", table_name, flush=True)
if not picture_name.startswith("Image: ") or picture_role != Atspi.Role.IMAGE:
    fail("picture")
if picture_actions != 1:
    fail("the picture's action")
if table_name != "Table":
    fail("table name")
if table_actions:
    fail("an action on the table")

# Both on screen once the note has slid in, with their rectangles inside the note's and the
# window's.
window_box = wait_for("the window's rectangle", lambda: frame.get_extents(Atspi.CoordType.SCREEN))


def inside(box, outer):
    return box.width > 0 and box.height > 0 and box.x >= outer.x and box.y >= outer.y and \
        box.x + box.width <= outer.x + outer.width and box.y + box.height <= outer.y + outer.height


# The note's own rectangle moves while it slides in, so both are read until they agree.
def inside_note(node):
    box = node.get_extents(Atspi.CoordType.SCREEN)
    return box if inside(box, window_box) and inside(box, doc.get_extents(Atspi.CoordType.SCREEN)) \
        else None


for node, name in ((picture, picture_name), (table, table_name)):
    box = wait_for(name + " inside the window and the note's rectangle", lambda: inside_note(node))
    print(name, "at", box.x, box.y, box.width, box.height, flush=True)
    states = answer("the states of " + name, node.get_state_set)
    if not states.contains(Atspi.StateType.VISIBLE) or not states.contains(Atspi.StateType.SHOWING):
        fail(name + ": not visible and showing")

# Their lines read by their names, as a screen reader reads a line: its text.
text = doc.get_text_iface()
whole = wait_for("the note's text", lambda: text.get_text(0, -1))
if "\ufffc" in whole:
    fail("an object character in the text: " + repr(whole))
for name in (picture_name, "Table"):
    at = whole.find(name)
    line = wait_for("the line of " + name, lambda: line_at(at)).content if at >= 0 else ""
    print("line:", repr(line), flush=True)
    if not line.startswith(name):
        fail("the line of " + name)

# Deleting the picture takes it out of the document's children, and the document says so.
if "--typing" in sys.argv:
    removed = []

    def went(event):
        if event.type.startswith("object:children-changed:remove"):
            removed.append(event.source)

    gone = Atspi.EventListener.new(went)
    gone.register("object:children-changed")
    act("the caret before the picture, the note focused",
        lambda: text.set_caret_offset(whole.find(picture_name)),
        lambda: doc.get_state_set().contains(Atspi.StateType.FOCUSED)
        and text.get_caret_offset() == whole.find(picture_name))
    subprocess.run(["/usr/bin/xdotool", "key", "Delete"], check=False)
    wait_for("children-changed:remove from the document", lambda: doc in removed)
    if answer("the document's children", lambda: [c.get_name() for c in children(doc)]) != ["Table"]:
        fail("the document's children after the delete")
    print("removed: the picture", flush=True)
print("OK", flush=True)
