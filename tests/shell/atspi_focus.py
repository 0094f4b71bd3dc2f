"""One focused object at a time, the one with the keys, as a keyboard user moves through a
running Wrenfolio: from note to note, into the notes list, through a menu and a form.

Usage: atspi_focus.py <process id> [<random steps>]. The program shows two notes: "Groceries",
whose table's page sits in the tree beside the note's text, and "Trip", a plain note. Each step
is what a person does (a screen reader placing the caret stands for the click into the note);
after each, the whole tree, the page's objects included, is walked until exactly one object
reports FOCUSED and it is the one the step gave the keys to: the note's text, the list's row or
the form's field. First a fixed walk; then <random steps> steps drawn from the same set
(WREN_TEST_SEED sets the draw, printed on failure so it replays). Exits 1 at the first step
whose focus is wrong, printing every object that reports FOCUSED.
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
    has,
    key,
    program_panel,
    wait_for,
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


def the_row(title):
    return ("the row %r" % title,
            lambda n: n.get_role() == Atspi.Role.LIST_ITEM and n.get_name().startswith(title))


def the_field():
    return ("the form's field", lambda n: n.get_role() in (Atspi.Role.ENTRY, Atspi.Role.TEXT)
            and has(n, S.EDITABLE))


def check(step, expected, whole=None):
    """Waits until exactly one object reports FOCUSED and `expected` (a description and a test of
    that object) holds of it, or `whole`, a test of every focused object, holds."""
    what, test = expected

    def one():
        found = everywhere()
        if whole:
            return whole(found)
        return found if len(found) == 1 and test(found[0]) else None
    if wait_for_quietly(one, seconds=15) is None:
        fail("after %s: %d objects report FOCUSED, not %s alone: %s (replay with "
             "WREN_TEST_SEED=%d)" % (step, len(everywhere()), what,
                                     [describe(n) for n in everywhere()], SEED))
    print("after %s: %s focused" % (step, what if whole else what + " alone"), flush=True)


state = {"note": None, "in_list": False}


def show(title):
    """The note shown and its text given the keys, as a click into its text does."""
    act("the note %r shown" % title,
        lambda: notes.get_selection_iface().select_child(row_titled(title)),
        lambda: (document_of(panel) and (text_of(document_of(panel)) or "").startswith(title)))
    doc = document_of(panel)
    act("the caret in %r" % title, lambda: doc.get_text_iface().set_caret_offset(0),
        lambda: has(doc, S.FOCUSED))
    state.update(note=title, in_list=False)
    return the_note(title)


def to_list():
    """F6 until the notes list has the keys; the shown note's row is the one with them."""
    shown = state["note"] or "Groceries"
    if state["note"] is None:
        show(shown)
    for _ in range(4):
        if any(has(r, S.FOCUSED) for r in children(notes.now())):
            break
        key("F6")
    state["in_list"] = True
    return the_row(shown)


def other_note():
    return show("Trip" if state["note"] == "Groceries" else "Groceries")


def menu():
    """A menu opened with the keys and closed again: the keys go back where they were, the
    note's text or the list's row."""
    if state["note"] is None:
        show("Groceries")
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
    if state["note"] is None or state["in_list"]:
        show(state["note"] or "Groceries")
    key("ctrl+k")
    check("the Link form opened", the_field())
    key("Escape")
    return the_note(state["note"])


STEPS = {"F6 to the list": to_list, "another note": other_note, "a menu and back": menu,
         "the Link form and back": form}

walk = ["another note", "a menu and back", "F6 to the list", "another note",
        "the Link form and back", "another note", "a menu and back", "the Link form and back",
        "F6 to the list", "a menu and back"]
state["note"] = None
show("Groceries")
for step in walk:
    check(step, STEPS[step]())

rng = random.Random(SEED)
names = sorted(STEPS)
for i in range(RANDOM_STEPS):
    step = rng.choice(names)
    check("random step %d, %s" % (i, step), STEPS[step]())
print("OK", flush=True)
