"""Walks a running Wrenfolio as a keyboard user with a screen reader would.

Usage: atspi_keys.py <process id>. Keys go in through xdotool; what a screen reader hears comes
back as AT-SPI events. Prints what it checks; exits 1 at the first thing missing. Every wait has
a deadline.
"""
import warnings

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib  # noqa: E402
from atspi_support import (  # noqa: E402
    Live,
    PID,
    act,
    canvas_has_keys,
    child_with_id,
    children,
    document_of,
    fail,
    find,
    focused_is,
    focused_row,
    has,
    key,
    program_panel,
    settle,
    wait_for,
    wait_for_quietly,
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


sidebar = Live(panel, "wrenfolio.sidebar", "sidebar list")
notes = Live(panel, "wrenfolio.notes", "notes list")
wait_for("three note rows", lambda: notes.get_child_count() == 3)
doc = wait_for("the shown note", document)

# ---- Every object answers its place under its parent ----
# A list comes anew whenever its row count changes, and a reader that asks meanwhile may get the
# old one from one question and the new from the next: the places are read once the panel holds
# still, and a place that never settles fails with what it was.
def misplaced():
    for node, index in ((sidebar, 0), (notes, 1), (doc, 2)):
        now = node.now() if isinstance(node, Live) else node
        there = panel.get_child_at_index(index)
        if now.get_index_in_parent() != index or there != now:
            return "%s at %d, parent's child %d is %s" % (now.get_role_name(), now.get_index_in_parent(),
                                                         index, there)
    return None


if not wait_for_quietly(lambda: not misplaced()):
    fail(misplaced() or "the panel's children kept changing")
# The toolkit's own widgets under the panel too (the canvas's drawing areas and its message),
# after the drawn objects.
for place, child in enumerate(children(panel)):
    if child is not None and child.get_index_in_parent() != place:
        fail("the panel's child %d (%s) answers %d" % (place, child.get_role_name(),
                                                         child.get_index_in_parent()))
for row_index, row in enumerate(children(notes)):
    if row.get_index_in_parent() != row_index:
        fail("row %d answers %d" % (row_index, row.get_index_in_parent()))
print("indexes: sidebar 0, notes 1, document 2; children", panel.get_child_count(), flush=True)

# ---- What a screen reader hears ----
events = []


def heard(event):
    try:
        source = event.source
        entry = {"type": event.type, "source": source, "detail1": event.detail1, "data": event.any_data}
        # The states the object answers while the event is handled: a reader asks right then.
        if event.type.startswith("object:active-descendant-changed") and event.any_data is not None:
            entry["states"] = (has(event.any_data, S.SELECTED), has(event.any_data, S.FOCUSED))
        events.append(entry)
    except GLib.Error:
        pass


listener = Atspi.EventListener.new(heard)
for kind in ("object:state-changed:focused", "object:state-changed:selected",
             "object:active-descendant-changed", "object:selection-changed",
             "object:children-changed", "object:text-caret-moved"):
    listener.register(kind)


def events_of(kind, source=None):
    return [e for e in events if e["type"].startswith(kind) and (source is None or e["source"] == source)]


def announced_move(what, lst, row_index):
    """The move to a row is announced in a reader's order: states, then the active row, then
    the selection; and the row answers selected and focused when it is announced."""
    row = lst.get_child_at_index(row_index)

    def moved():
        active = [i for i, e in enumerate(events) if e["type"].startswith("object:active-descendant-changed")
                  and e["source"] == lst and e["data"] == row]
        selection = [i for i, e in enumerate(events) if e["type"].startswith("object:selection-changed")
                     and e["source"] == lst]
        if not active or not selection:
            return None
        return active[0], selection[-1]

    at, selection_at = wait_for(what + ": active-descendant-changed and selection-changed", moved)
    selected_at = [i for i, e in enumerate(events) if e["type"] == "object:state-changed:selected"
                   and e["source"] == row and e["detail1"] == 1]
    if not selected_at or selected_at[0] > at:
        fail(what + ": the row's selected state after the active-descendant event")
    if events[at].get("states") != (True, True):
        fail(what + ": the row answered %s at the event" % (events[at].get("states"),))
    if selection_at < at:
        fail(what + ": selection-changed before active-descendant-changed")
    print(what + ": announced", row.get_name(), flush=True)
    del events[:]


window = window_of()
xdo("windowfocus", "--sync", window)
settle()

# The note list has the keys at start: Down moves to the second row.
wait_for("the canvas focused", canvas_has_keys(panel))
del events[:]
key("Down")
announced_move("Down in the note list", notes, 1)
key("Down")
announced_move("Down again", notes, 2)
act("the first row chosen", lambda: notes.get_selection_iface().select_child(0),
    lambda: has(notes.get_child_at_index(0), S.SELECTED))
announced_move("Selection.select_child", notes, 0)

# ---- F6 round: note list -> note -> sidebar -> note list; Shift+F6 back ----
key("F6")
doc = wait_for("a document", document)
wait_for("the note focused after F6", focused_is(doc))
wait_for("focus event of the note", lambda: any(e["source"] == doc and e["detail1"] == 1
                                                for e in events_of("object:state-changed:focused")))
text = doc.get_text_iface()
caret = text.get_caret_offset()
key("F6")
side_row = wait_for("a sidebar row focused after F6", focused_row(sidebar))
if has(doc, S.FOCUSED):
    fail("the note still focused")
# The sidebar's arrows, announced as the note list's are.
side_index = side_row.get_index_in_parent()
del events[:]
key("Down")
announced_move("Down in the sidebar", sidebar, side_index + 1)
key("Up")
announced_move("Up in the sidebar", sidebar, side_index)
wait_for("three note rows again", lambda: notes.get_child_count() == 3)
key("F6")
wait_for("a note row focused after F6", focused_row(notes))
key("shift+F6")
wait_for("the sidebar focused after Shift+F6", focused_row(sidebar))
key("shift+F6")
wait_for("the note focused after Shift+F6", focused_is(doc))
key("shift+F6")
wait_for("the note list focused after Shift+F6", focused_row(notes))
print("F6 round: note list, note, sidebar, and back", flush=True)

# Enter on a row: into that note, where typing edits it.
del events[:]
key("Return")
wait_for("the note focused after Enter", focused_is(doc))
key("ctrl+End")
wait_for("a caret event after Ctrl+End", lambda: events_of("object:text-caret-moved", doc))
print("Enter: the note has the keys; caret at", text.get_caret_offset(), flush=True)

# ---- An open menu takes the keys ----
menubar = wait_for("menu bar", lambda: find(frame, lambda n: n.get_role() == Atspi.Role.MENU_BAR))
preferences = wait_for("the Preferences item", lambda: find(menubar, lambda n: n.get_name() == "Preferences\u2026"))
binding = preferences.get_action_iface().get_key_binding(0)
print("Preferences binding:", repr(binding), flush=True)
if not binding or binding.split(";")[-1] not in ("<Primary>comma", "<Control>comma"):
    fail("the shortcut of Preferences in its key binding: %r" % binding)
key("F6", "F6")
wait_for("the note list focused", focused_row(notes))
chosen = [r.get_name() for r in children(notes) if has(r, S.SELECTED)]
first_menu = menubar.get_child_at_index(0)
key("alt+" + first_menu.get_name()[0].lower())


def menu_choice():
    return next((c.get_name() for c in children(first_menu) if has(c, S.SELECTED)), None)


first_choice = wait_for("the first menu open on its first item", menu_choice)
key("Down", "Down")
menu_item = wait_for("another menu item chosen by the arrows",
                     lambda: menu_choice() not in (None, first_choice) and menu_choice())
now = [r.get_name() for r in children(notes) if has(r, S.SELECTED)]
if now != chosen:
    fail("the note list moved behind the menu: %r to %r" % (chosen, now))
key("Escape", "Escape", "Escape")
wait_for("the menu closed", lambda: not has(first_menu, S.SELECTED))
print("menu keys: the arrows chose", menu_item, "and the list stayed at", now, flush=True)

# ---- Line by line over a wrapped paragraph ----
def wrapped_note():
    node = document()
    return node if node and node.get_text_iface().get_text(0, 7) == "Wrapped" else None


text = act("the wrapped note chosen", lambda: notes.get_selection_iface().select_child(0),
           wrapped_note).get_text_iface()
whole = text.get_text(0, -1)
offset, lines = 0, []
while offset < len(whole):
    line = text.get_string_at_offset(offset, Atspi.TextGranularity.LINE)
    if line.start_offset != offset or line.end_offset <= offset:
        fail("the line at %d spans %d..%d after %r" % (offset, line.start_offset, line.end_offset, lines[-3:]))
    after = text.get_text_after_offset(offset, Atspi.TextBoundaryType.LINE_START)
    if line.end_offset < len(whole) and after.start_offset != line.end_offset:
        fail("the line after %d starts at %d, not %d" % (offset, after.start_offset, line.end_offset))
    lines.append(line.content)
    offset = line.end_offset
if "".join(lines) != whole:
    fail("the lines do not cover the text")
paragraph = [line for line in lines if "lorem" in line]
if len(paragraph) < 3:
    fail("the paragraph did not wrap: %r" % paragraph)
# Each wrapped line keeps its blank at the end; none starts with one.
if any(line.startswith(" ") for line in paragraph) or any(not line.endswith(" ") for line in paragraph[:-1]):
    fail("lines split at the wrong place: %r" % paragraph[:3])
print("line walk: %d lines, the paragraph in %d" % (len(lines), len(paragraph)), flush=True)

# ---- Preferences: Tab stays in the page, every field is named and labelled ----
FIELDS = (Atspi.Role.TEXT, Atspi.Role.PASSWORD_TEXT,
          Atspi.Role.COMBO_BOX, Atspi.Role.SPIN_BUTTON, Atspi.Role.ENTRY)


def dialog_named(name):
    return lambda: next((w for w in children(app) if w and w.get_name() == name
                         and w.get_role() in (Atspi.Role.DIALOG, Atspi.Role.FRAME)
                         and has(w, S.SHOWING)), None)


def focused_in(node):
    return find(node, lambda n: has(n, S.FOCUSED) and n.get_role() != Atspi.Role.DIALOG)


def describe(node):
    return "%s %r" % (node.get_role_name(), node.get_name()) if node else "nothing"


def labelled(node):
    if not node.get_name():
        return False
    if node.get_role() not in FIELDS:
        return True
    return any(r.get_relation_type() == Atspi.RelationType.LABELLED_BY for r in node.get_relation_set())


key("ctrl+comma")
prefs = wait_for("the Preferences window", dialog_named("Preferences"))
sections = wait_for("the category list", lambda: find(prefs, lambda n: n.get_role() == Atspi.Role.LIST_BOX))


def section():
    return next((c.get_name() for c in children(sections) if has(c, S.SELECTED)), None)


page = wait_for("a category chosen", section)
visits = []
for _ in range(14):
    key("Tab")
    now = focused_in(prefs)
    visits.append(describe(now))
    if section() != page:
        fail("Tab changed the page from %r to %r after %r" % (page, section(), visits))
    if now is not None and now.get_role() in FIELDS and not labelled(now):
        fail("an unnamed or unlabelled field: " + describe(now))
in_page = [v for v in visits if not v.startswith("list item") and not v.startswith("push button")]
if not in_page:
    fail("Tab never reached a control of the page: %r" % visits)
print("Preferences Tab on page %r:" % page, visits, flush=True)
unlabelled = []


def every_field(node, depth=0):
    if depth > 40:
        return
    if node.get_role() in FIELDS and has(node, S.SHOWING) and not labelled(node):
        unlabelled.append(describe(node))
    for child in children(node):
        if child is not None:
            every_field(child, depth + 1)


every_field(prefs)
if unlabelled:
    fail("fields without a name or label: %r" % unlabelled)
# The list's own arrows change the page.
row = next(c for c in children(sections) if has(c, S.SELECTED))
row.get_component_iface().grab_focus()
wait_for("the category focused", lambda: has(row, S.FOCUSED))
key("Down")
wait_for("another page by the arrows", lambda: section() not in (None, page))
print("the arrows chose", section(), flush=True)
key("Escape")
wait_for("Preferences closed", lambda: not dialog_named("Preferences")())

# ---- Password fields are named; a confirmation opens on its default button ----
def run_menu(name):
    item = wait_for("the menu item " + name, lambda: find(menubar, lambda n: n.get_name() == name))
    item.get_action_iface().do_action(0)


def new_window(before):
    def probe():
        for w in children(app):
            if w is not None and w not in before and has(w, S.SHOWING) and w.get_role() != Atspi.Role.FRAME:
                return w
        return None
    return probe


before = children(app)
run_menu("Password Protect")
protect = wait_for("the Password Protect form", new_window(before))
masked = []
find(protect, lambda n: masked.append(n) if n.get_role() == Atspi.Role.PASSWORD_TEXT else False)
print("Password Protect:", [describe(n) for n in masked], flush=True)
if not masked or not all(labelled(n) for n in masked):
    fail("password fields without a name or label: %r" % [describe(n) for n in masked])
key("Escape")
wait_for("the form closed", lambda: not has(protect, S.SHOWING) or protect not in children(app))

before = children(app)
run_menu("Create Sample Notes\u2026")
confirm = wait_for("the Create Sample Notes form", new_window(before))
button = wait_for("a focused control", lambda: focused_in(confirm))
print("Create Sample Notes opens on", describe(button), flush=True)
if button.get_role() != Atspi.Role.PUSH_BUTTON or not has(button, S.IS_DEFAULT):
    fail("the form opened on %s, not on its default button" % describe(button))
key("Escape")
wait_for("the form closed", lambda: not has(confirm, S.SHOWING) or confirm not in children(app))

# ---- The search field is a text field with the focus; what comes and goes is told ----
xdo("windowfocus", "--sync", window)
listener.register("object:text-changed")
for _ in range(3):
    if wait_for("a pane focused", lambda: focused_row(notes)() or focused_row(sidebar)() or focused_is(doc)()) \
            and focused_row(notes)():
        break
    key("F6")
wait_for("the note list focused", focused_row(notes))
del events[:]
key("ctrl+f")
search = wait_for("the search field", by_id("wrenfolio.search"))
wait_for("the search field focused", focused_is(search))
if search.get_role() != Atspi.Role.ENTRY or panel.get_child_at_index(search.get_index_in_parent()) != search:
    fail("search field %s at %d" % (describe(search), search.get_index_in_parent()))
xdo("type", "zq")
wait_for("the typed text in the field", lambda: search.get_text_iface().get_text(0, -1) == "zq")
wait_for("insert events of the typing", lambda: any(e["type"].startswith("object:text-changed:insert")
                                                    and e["source"] == search for e in events))
# No note holds "zq": its rows go, the note goes, and the panel tells so (the lists manage
# their rows: those are read anew, never announced).
wait_for("an empty note list", lambda: notes.get_child_count() == 0)
wait_for("the document gone", lambda: document() is None)
wait_for("children-changed on the panel", lambda: events_of("object:children-changed:remove", panel))
print("search field: typed", repr(search.get_text_iface().get_text(0, -1)), "and the lists followed", flush=True)
key("Escape")
wait_for("the rows back", lambda: notes.get_child_count() == 3)
wait_for("children-changed add on the panel", lambda: events_of("object:children-changed:add", panel))

print("OK", flush=True)
