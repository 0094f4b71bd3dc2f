"""One focused object at a time, the one with the keys, as a keyboard user moves through a
running Wrenfolio: into a table's cells and out again, from note to note, into the notes list,
through a menu and a form.

Usage: atspi_focus.py <process id> [<random steps>]. The program shows two notes: "Groceries",
whose table has the header cells Ingredient and Qty, and "Trip", a plain note. Each step is what
a person does (a screen reader placing the caret stands for the click into the note); after
each, the whole tree, the table's page included, is walked until exactly one object reports
FOCUSED and it is the one the step gave the keys to: the note's text, a cell of the table's
page, the list's row or the form's field. First a fixed walk that enters and leaves the table
twice with another note, a menu and a form between; then <random steps> steps drawn from the
same set (WREN_TEST_SEED sets the draw, printed on failure so it replays). Exits 1 at the first
step whose focus is wrong, printing every object that reports FOCUSED.
"""
import os
import random
import sys
import warnings

from atspi_support import (  # noqa: E402
    Atspi,
    Live,
    act,
    children,
    document_of,
    fail,
    find,
    has,
    key,
    program_panel,
    settle,
    start_screen_reader,
    stop_screen_reader,
    wait_for,
    wait_for_reader_start,
    wait_for_quietly,
    window_of,
    xdo,
)

warnings.filterwarnings("ignore", category=DeprecationWarning)

S = Atspi.StateType
RANDOM_STEPS = int(sys.argv[2]) if len(sys.argv) > 2 else 0
SEED = int(os.environ.get("WREN_TEST_SEED", "119"))

app, frame, panel = program_panel()
notes = Live(panel, "wrenfolio.notes", "notes list")
wait_for("both notes listed", lambda: notes.get_child_count() == 2)
window = window_of()
xdo("windowfocus", "--sync", window)
wait_for("the program's window active", lambda: has(frame, S.ACTIVE))


def row_titled(title):
    rows = children(notes.now())
    return next((i for i, r in enumerate(rows) if r and r.get_name().startswith(title)), None)


def focused_objects(node, found, depth=0):
    """Every object under `node` that reports FOCUSED, closed menus left out: what a reader
    asking "where is the focus" may land on."""
    if node is None or depth > 40:
        return found
    try:
        states = node.get_state_set()
        role = node.get_role()
    except Exception:  # an object going while it is asked
        return found
    if states.contains(S.FOCUSED):
        found.append(node)
    if role in (Atspi.Role.MENU, Atspi.Role.MENU_BAR) and not states.contains(S.SHOWING):
        return found
    if role in (Atspi.Role.LIST,) and node.get_child_count() > 50:
        return found
    for child in children(node):
        focused_objects(child, found, depth + 1)
    return found


def describe(node):
    try:
        text = node.get_text_iface()
        said = text.get_text(0, 40) if text else ""
        return "%s %r %r%s" % (node.get_role_name(), node.get_name(), said,
                               "" if has(node, S.SHOWING) else " (not showing)")
    except Exception:
        return "(gone)"


def everywhere():
    """Every object of the program and of its pages (plugged into it) that reports FOCUSED."""
    return focused_objects(app, [])


def text_of(node):
    t = node.get_text_iface()
    return t.get_text(0, -1) if t else None


# What holds the keys after a step, as a test of one object.
def the_note(title):
    return ("the note %r" % title,
            lambda n: n.get_role() == Atspi.Role.DOCUMENT_TEXT
            and (text_of(n) or "").startswith(title))


def the_cell(text):
    return ("the cell %r" % text,
            lambda n: has(n, S.EDITABLE) and n.get_role() != Atspi.Role.DOCUMENT_TEXT
            and text_of(n) == text)


def the_row(title):
    return ("the row %r" % title,
            lambda n: n.get_role() == Atspi.Role.LIST_ITEM and n.get_name().startswith(title))


def the_field():
    return ("the form's field", lambda n: n.get_role() in (Atspi.Role.ENTRY, Atspi.Role.TEXT)
            and has(n, S.EDITABLE))


def ancestors(node):
    out = []
    node = node.get_parent()
    while node is not None and len(out) < 60:
        out.append(node)
        node = node.get_parent()
    return out


def holders(found):
    """The focused objects, less the containers that hold the one with the keys and say so as
    the toolkit's and the web engine's own do: a list whose row has the keys (a reader follows
    the row as its active descendant), the engine's frame and document of a page whose object
    has them (as on a plain page of the engine's own). Anything else beside the one object that
    has the keys is a fault."""
    held = []
    for node in found:
        container = node.get_role() in (Atspi.Role.SCROLL_PANE, Atspi.Role.DOCUMENT_WEB,
                                        Atspi.Role.LIST)
        if container and any(node in ancestors(other) for other in found if other != node):
            continue
        held.append(node)
    return held


def check(step, expected, whole=None):
    """Waits until exactly one object reports FOCUSED and `expected` (a description and a test of
    that object) holds of it, or `whole`, a test of every focused object, holds."""
    what, test = expected

    def one():
        found = everywhere()
        if whole:
            return whole(found)
        held = holders(found)
        return found if len(held) == 1 and test(held[0]) else None
    if wait_for_quietly(one, seconds=15) is None:
        fail("after %s: %d objects report FOCUSED, not %s alone: %s (replay with "
             "WREN_TEST_SEED=%d)" % (step, len(everywhere()), what,
                                     [describe(n) for n in everywhere()], SEED))
    print("after %s: %s focused" % (step, what if whole else what + " alone"), flush=True)


state = {"note": None, "in_list": False, "in_table": False, "cell": None}


def show(title):
    """The note shown and its text given the keys, as a click into its text does (out of a
    table's page with Escape first)."""
    if state["in_table"]:
        key("Escape")
        state["in_table"] = False
    act("the note %r shown" % title,
        lambda: notes.get_selection_iface().select_child(row_titled(title)),
        lambda: (document_of(panel) and (text_of(document_of(panel)) or "").startswith(title)))
    doc = document_of(panel)
    act("the caret in %r" % title, lambda: doc.get_text_iface().set_caret_offset(0),
        lambda: has(doc, S.FOCUSED))
    state.update(note=title, in_list=False, in_table=False)
    return the_note(title)


def enter_table():
    """Into the table's first header cell from the keyboard: the caret after the table, the
    table selected, Return."""
    show("Groceries")
    # Keys typed while the page loads are another matter: the page is up first.
    wait_for("the table's page on the bus",
             lambda: find(app, lambda n: n.get_role() == Atspi.Role.TABLE), seconds=40)
    key("ctrl+End", "Left", "shift+Left", "Return")
    state.update(in_table=True, cell="Ingredient")
    return the_cell("Ingredient")


def next_cell():
    """Tab from the first header cell to the second (the table entered anew first unless the
    keys are in its first cell)."""
    if not state["in_table"] or state["cell"] == "Qty":
        check("the table entered", enter_table())
    key("Tab")
    state["cell"] = "Qty"
    return the_cell("Qty")


def leave_table():
    """Escape from a cell: the keys go back to the note."""
    if not state["in_table"]:
        check("the table entered", enter_table())
    key("Escape")
    state["in_table"] = False
    return the_note(state["note"])


def to_list():
    """F6 until the notes list has the keys; the shown note's row is the one with them."""
    shown = state["note"] or "Groceries"
    if state["note"] is None or state["in_table"]:
        show(shown)
    for _ in range(4):
        if any(has(r, S.FOCUSED) for r in children(notes.now())):
            break
        key("F6")
    state.update(in_list=True, in_table=False)
    return the_row(shown)


def other_note():
    return show("Trip" if state["note"] == "Groceries" else "Groceries")


def menu():
    """A menu opened with the keys and closed again: the keys go back where they were, the
    note's text or the list's row."""
    if state["note"] is None or state["in_table"]:
        show(state["note"] or "Groceries")
    key("F10")
    wait_for("a menu open", lambda: any(
        n.get_role() == Atspi.Role.MENU and has(n, S.SHOWING) for n in menus()), seconds=10)
    # The menu holds the keys: nothing else reports FOCUSED (the toolkit's menus may say nothing).
    check("the menu opened", ("nothing outside the menu", None),
          lambda found: all(n.get_role() in MENU_ROLES for n in found) and len(found) <= 1)
    key("Escape", "Escape")
    return the_row(state["note"]) if state["in_list"] else the_note(state["note"])


def menus():
    """The menus of the window's menu bar."""
    stack = [frame]
    while stack:
        for c in children(stack.pop()):
            if c and c.get_role() == Atspi.Role.MENU_BAR:
                return children(c)
            if c:
                stack.append(c)
    return []


MENU_ROLES = (Atspi.Role.MENU_ITEM, Atspi.Role.MENU, Atspi.Role.CHECK_MENU_ITEM,
              Atspi.Role.RADIO_MENU_ITEM)


def form():
    """The Link form opened with its key, its field checked, and closed with Escape: the keys go
    back to the note."""
    if state["note"] is None or state["in_list"] or state["in_table"]:
        show(state["note"] or "Groceries")
    key("ctrl+k")
    check("the Link form opened", the_field())
    key("Escape")
    return the_note(state["note"])


STEPS = {"enter the table": enter_table, "Tab to the next cell": next_cell,
         "Escape from the table": leave_table, "F6 to the list": to_list,
         "another note": other_note, "a menu and back": menu, "the Link form and back": form}

walk = ["enter the table", "Escape from the table", "another note", "a menu and back",
        "enter the table", "Tab to the next cell", "Escape from the table", "F6 to the list",
        "another note", "the Link form and back", "another note", "enter the table",
        "another note", "a menu and back", "the Link form and back", "F6 to the list",
        "a menu and back"]
state["note"] = None
show("Groceries")
for step in walk:
    check(step, STEPS[step]())

rng = random.Random(SEED)
names = sorted(STEPS)
for i in range(RANDOM_STEPS):
    step = rng.choice(names)
    check("random step %d, %s" % (i, step), STEPS[step]())
# With the screen reader started after the program, the object that gets the keys back after a
# form, a menu or a table's page is the one it speaks last.
def utterances(log, since):
    """What the reader said from log line `since` on, without the keys it echoes."""
    said = []
    for line in log[since:]:
        if "SPEECH OUTPUT: '" in line:
            text = line.split("SPEECH OUTPUT: '", 1)[1].split("'", 1)[0]
            if not text.endswith(" "):
                said.append(text.strip())
    return said


def spoken_last(log, step, expected):
    since = len(log)
    check(step, STEPS[step]())

    def heard():
        return any(u.startswith(expected) for u in utterances(log, since))
    if not wait_for_quietly(heard, seconds=15):
        fail("after %s the reader never spoke %r: %r" % (step, expected, utterances(log, since)))
    settle(1.5)
    said = utterances(log, since)
    if not said[-1].startswith(expected):
        fail("after %s the reader spoke %r last, not %r: %r" % (step, said[-1], expected, said))
    print("after %s the reader spoke %r" % (step, said), flush=True)


show("Trip")
reader, log = start_screen_reader()
try:
    wait_for_reader_start(reader, log)
    for step, expected in (("the Link form and back", "Note document text"),
                           ("a menu and back", "Note document text"),
                           ("enter the table", "Ingredient"),
                           ("Escape from the table", "Note document text")):
        spoken_last(log, step, expected)
finally:
    stop_screen_reader(reader)
print("OK", flush=True)
