"""Keys as a screen reader meets them: it hears every key before the program does.

Usage: atspi_screen_reader.py <process id>. Keys go in through the X server (xdotool). Key
listeners of this script's own, registered on the accessibility bus as a screen reader registers
them, watch every press or consume a few; then the screen reader itself runs, its speech logged
and not played. Prints what it checks; exits 1 at the first thing missing. Every wait has a
deadline.
"""
import os
import pty
import tempfile
import threading
import tty
import warnings

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402
from atspi_support import (  # noqa: E402
    Live,
    PID,
    act,
    answer,
    canvas_has_keys,
    child_with_id,
    children,
    document_of,
    fail,
    find,
    focused_is,
    start_screen_reader,
    stop_screen_reader,
    wait_for_reader_start,
    focused_row,
    has,
    key,
    program_panel,
    wait_for,
    xdo,
    window_of,
)

warnings.filterwarnings("ignore", category=DeprecationWarning)

S = Atspi.StateType


app, frame, panel = program_panel()


def by_id(ident):
    return child_with_id(panel, ident)


def document():
    return document_of(panel)


def doc_text():
    node = document()
    return node.get_text_iface().get_text(0, -1) if node else None


menubar = wait_for("menu bar", lambda: find(frame, lambda n: n.get_role() == Atspi.Role.MENU_BAR))
notes = Live(panel, "wrenfolio.notes", "notes list")
sidebar = Live(panel, "wrenfolio.sidebar", "sidebar list")
wait_for("three note rows", lambda: notes.get_child_count() == 3)
wait_for("the shown note", document)

# ---- Key listeners as a screen reader registers them ----
KINDS = (1 << Atspi.EventType.KEY_PRESSED_EVENT) | (1 << Atspi.EventType.KEY_RELEASED_EVENT)
# No modifier, Shift, Caps Lock, Num Lock and Num Lock with Shift: the states a test key has.
MASKS = (0, 1, 2, 16, 17)
pressed, consumed = [], []
insert_held = [False]


def is_press(event):
    return event.type == Atspi.EventType.KEY_PRESSED_EVENT


def watch(event, *_):
    if is_press(event):
        pressed.append(event.event_string)
    return False


KP_ADD, INSERT, KP_INSERT = 0xFFAB, 0xFF63, 0xFF9E  # key symbols: the string of KP_Add is "+"


def consume(event, *_):
    if event.id in (INSERT, KP_INSERT):
        insert_held[0] = is_press(event)
    elif event.id != KP_ADD and not (insert_held[0] and event.event_string.lower() == "h"):
        return False
    if is_press(event):
        consumed.append("KP_Add" if event.id == KP_ADD else event.event_string)
    return True


def listen(callback, sync):
    listener = Atspi.DeviceListener.new(callback)
    # Its answer says nothing (the registry answers false for a listener it took): what the
    # listener hears below is the check.
    for mask in MASKS:
        Atspi.register_keystroke_listener(listener, [], mask, KINDS, sync)
    return listener


consumer = listen(consume, Atspi.KeyListenerSyncType.SYNCHRONOUS | Atspi.KeyListenerSyncType.CANCONSUME)
watcher = listen(watch, Atspi.KeyListenerSyncType.SYNCHRONOUS)

window = window_of()
xdo("windowfocus", "--sync", window)
wait_for("the canvas focused", canvas_has_keys(panel))


def heard(name, what):
    wait_for("the press of %s %s at the key listener" % (name, what), lambda: name in pressed)
    del pressed[:]


# ---- Every menu item with a shortcut names it ----
def items_named(node, name, out, path=()):
    for child in children(node):
        if child is None:
            continue
        if child.get_name() == name and child.get_role() != Atspi.Role.MENU:
            out.append((path, child))
        items_named(child, name, out, path + (child.get_name(),))
    return out


def check_menu_bindings(when):
    for name, accelerator in (("New", "n"), ("Preferences\u2026", "comma"), ("Bold", "b"), ("Heading 1", "1")):
        items = wait_for("the menu item " + name, lambda: items_named(menubar, name, []))
        for path, item in items:
            binding = answer("the key binding of " + name,
                             lambda: item.get_action_iface().get_key_binding(0)) or ""
            if binding.split(";")[-1] not in ("<Primary>" + accelerator, "<Control>" + accelerator):
                fail("the key binding of %s in %s %s: %r" % (name, " > ".join(path), when, binding))
    print("menu key bindings %s: New, Preferences, Bold, Heading 1" % when, flush=True)


# ---- A press reaches the listener, then the program: in the list, the note and both fields ----
del pressed[:]
key("Down")
heard("Down", "in the note list")
wait_for("the second row selected", lambda: has(notes.get_child_at_index(1), S.SELECTED))
key("Return")
wait_for("the note focused after Enter", lambda: has(document(), S.FOCUSED))
key("ctrl+End")
before = doc_text()
key("h")
heard("h", "in the note")
wait_for("the typed h in the note", lambda: (doc_text() or "").count("h") == before.count("h") + 1)
print("presses heard first: Down in the list, h in the note", flush=True)
check_menu_bindings("with the note focused")

# ---- A consumed key goes no further ----
text = doc_text()
key("KP_Add", "Insert+h")
wait_for("KP_Add and Insert+h at the consuming listener",
         lambda: "KP_Add" in consumed and "h" in consumed)

# ---- The find bar's field ----
# The program takes its keys in order: once Ctrl+F has opened the find bar, the consumed keys
# would have reached the note.
key("ctrl+f")
find_field = wait_for("the find field", by_id("wrenfolio.find"))
wait_for("the find field focused", focused_is(find_field))
if doc_text() != text:
    fail("consumed keys reached the note: %r became %r" % (text, doc_text()))
print("consumed:", consumed, "and the note kept", repr(text[-20:]), flush=True)
name, role, index = answer("the find field's name, role and place", lambda: (
    find_field.get_name(), find_field.get_role(), find_field.get_index_in_parent()))
if name != "Find" or role != Atspi.Role.ENTRY:
    fail("the find field is %s %r" % (role, name))
if answer("the panel's child at %d" % index, lambda: panel.get_child_at_index(index)) != find_field:
    fail("the find field at %d is not the panel's child there" % index)
key("b")
heard("b", "in the find field")
wait_for("the typed b in the find field", lambda: find_field.get_text_iface().get_text(0, -1) == "b")
count = wait_for("the count of matches", lambda: (d := find_field.get_description()) == "1 of 1" and d)
print("find field: %s %r, count %r" % (role, name, count), flush=True)
key("Escape")
wait_for("the find field gone", lambda: by_id("wrenfolio.find")() is None)
wait_for("the note focused after the find bar", lambda: has(document(), S.FOCUSED))


def note_to_list():
    """F6 from the note to the sidebar, and on to the note list."""
    key("F6")
    wait_for("a sidebar row focused after F6", focused_row(sidebar))
    key("F6")
    wait_for("the note list focused after F6", focused_row(notes))


# ---- The note list's search field ----
note_to_list()
key("ctrl+f")
search = wait_for("the search field", by_id("wrenfolio.search"))
wait_for("the search field focused", focused_is(search))
key("q")
heard("q", "in the search field")
wait_for("the typed q in the search field", lambda: search.get_text_iface().get_text(0, -1) == "q")
key("BackSpace")
heard("BackSpace", "in the search field")
wait_for("the search field empty", lambda: search.get_text_iface().get_text(0, -1) == "")
key("Escape")
wait_for("the rows back", lambda: notes.get_child_count() == 3)
print("search field: q and BackSpace heard first", flush=True)

# ---- A locked note opens from the keyboard ----
def dialog_named(name):
    return lambda: next((w for w in children(app) if w and w.get_name() == name and has(w, S.SHOWING)
                         and w.get_role() in (Atspi.Role.DIALOG, Atspi.Role.FRAME)), None)


act("the locked note chosen", lambda: notes.get_selection_iface().select_child(2),
    lambda: has(notes.get_child_at_index(2), S.SELECTED))
placeholder = wait_for("the locked note's placeholder", by_id("wrenfolio.locked"))
wait_for("the note list focused", focused_row(notes))
key("Return")
wait_for("the unlock prompt after Enter on the row", dialog_named("Locked Note"))
key("Escape")
wait_for("the prompt closed", lambda: not dialog_named("Locked Note")())
xdo("windowfocus", "--sync", window)
key("F6")
# The locked note shows no text to read: the keys left the list for its placeholder.
wait_for("the keys in the locked note's placeholder", focused_is(placeholder))
key("Return")
wait_for("the unlock prompt after Enter in the placeholder", dialog_named("Locked Note"))
key("Escape")
wait_for("the prompt closed", lambda: not dialog_named("Locked Note")())
print("locked note: Enter on its row and in its pane asks for the password", flush=True)

check_menu_bindings("with the note list focused")

# ---- The screen reader itself: its commands stay out of the note, typing is echoed ----
# The script's own listeners step aside.
for listener in (consumer, watcher):
    for mask in MASKS:
        Atspi.deregister_keystroke_listener(listener, [], mask, KINDS)

reader, log = start_screen_reader()


def spoken(text):
    return any("SPEECH OUTPUT: '%s" % text in line for line in log)


try:
    wait_for_reader_start(reader, log)
    # A window the reader sees become active: Preferences opens and closes.
    key("ctrl+comma")
    wait_for("the Preferences window", dialog_named("Preferences"))
    key("Escape")
    wait_for("Preferences closed", lambda: not dialog_named("Preferences")())
    xdo("windowfocus", "--sync", window)
    first = answer("the rows' names", lambda: [row.get_name() for row in children(notes)])
    first = next(i for i, row in enumerate(first) if row.startswith("First"))
    act("the first note shown", lambda: notes.get_selection_iface().select_child(first),
        lambda: (doc_text() or "").startswith("First"))
    wait_for("the note list focused", focused_row(notes))
    since = len(log)
    key("Return")
    wait_for("the note focused", lambda: has(document(), S.FOCUSED))
    # The reader takes the program's events in order, after the keys: the window's focus going
    # and coming back (Preferences, then the window focused) leaves it without a script for the
    # window until it has caught up, and a key it hears meanwhile passes through unheeded. Its
    # focus reaching the note comes after all of them.
    wait_for("the reader's focus in the note, with the program's script", lambda: any(
        "locusOfFocus: [document text | Note] activeScript: <" in line for line in log[since:]),
        seconds=15)
    key("ctrl+End", "w")
    wait_for("the reader echoing w typed in the note", lambda: spoken("w"), seconds=15)
    wait_for("the typed w in the note", lambda: (doc_text() or "").endswith("w"))
    # Say-all: the reader has the key, takes it, and the note stays as it was.
    text = doc_text()
    key("KP_Add")
    wait_for("the reader processing KP_Add", lambda: any(
        line.startswith("^^^^^ PROCESS") and "KEY_PRESSED_EVENT: '+'" in line for line in log), seconds=15)
    # Once Ctrl+F, pressed after it, has opened the find bar, a say-all let through would be in
    # the note.
    key("ctrl+f")
    wait_for("the find field focused", lambda: has(by_id("wrenfolio.find")(), S.FOCUSED))
    if doc_text() != text:
        fail("the reader's say-all reached the note: %r became %r; the reader: %r" % (
            text, doc_text(), [line for line in log if "CONSUME: " in line][-3:]))
    key("k")
    wait_for("the reader echoing k typed in the find field", lambda: spoken("k"), seconds=15)
    key("Escape")
    wait_for("the note focused after the find bar", lambda: has(document(), S.FOCUSED))
    note_to_list()
    key("ctrl+f")
    wait_for("the search field focused", lambda: has(by_id("wrenfolio.search")(), S.FOCUSED))
    key("z")
    wait_for("the reader echoing z typed in the search field", lambda: spoken("z"), seconds=15)
    key("Escape")
    print("screen reader: w, k and z echoed; say-all kept out of the note", flush=True)
finally:
    stop_screen_reader(reader)

print("OK", flush=True)
