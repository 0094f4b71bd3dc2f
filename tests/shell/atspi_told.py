"""What a screen reader is told, and what a keyboard user sees, beyond the keys themselves.

Usage: atspi_told.py <process id> <folder for screenshots>. The notes (newest first): "Tomato
soup", "Orange", "Purple" and "Yellow" hold a table each, "Plain" holds none, "Locked" is
protected with the password "pw". Keys go in through the X server (xdotool); the screen reader
runs beside the program with its speech logged, not played. Prints what it checks; exits 1 at
the first thing missing. Every wait has a deadline.
"""
import os
import pty
import sys
import tempfile
import threading
import time
import tty
import warnings

import gi

gi.require_version("Atspi", "2.0")
gi.require_version("Gdk", "3.0")
from gi.repository import Atspi, Gdk  # noqa: E402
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
    pane_with_keys as pane_of,
    has,
    in_turn,
    key,
    program_panel,
    pump,
    spoken_titles,
    wait_for,
    wait_for_quietly,
    xdo,
    window_of,
)

warnings.filterwarnings("ignore", category=DeprecationWarning)

S = Atspi.StateType
PNG_FOLDER = sys.argv[2]
TABLE_NOTES = ("Tomato soup", "Orange", "Purple", "Yellow")

app, frame, panel = program_panel()


def by_id(ident):
    return child_with_id(panel, ident)


def doc_text():
    node = document_of(panel)
    return node.get_text_iface().get_text(0, -1) if node else None


def shown(title):
    return lambda: (doc_text() or "").startswith(title)


notes = Live(panel, "wrenfolio.notes", "notes list")
sidebar = Live(panel, "wrenfolio.sidebar", "sidebar")

def named_rows():
    """The six rows' names, read in one go from the list as it is now; none while it has
    another count or a row without its name (a list replaced while read)."""
    names = [r.get_name() if r else "" for r in children(notes)]
    return names if len(names) == 6 and all(names) else None


row_names = wait_for("six named note rows", named_rows)
print("rows:", row_names, flush=True)

window = window_of()
xdo("windowfocus", "--sync", window)
wait_for("the canvas focused", canvas_has_keys(panel))
wait_for("the first note shown", shown("Tomato soup"))

# ---- Rows and pages as the program tells them, heard from the start ----
# Rows taking the keys and pages coming into view, in the order the program told them. A
# page is the web engine's view inside a panel of its own.
told = []


def is_page(node):
    return node.get_role() == Atspi.Role.PANEL and any(
        c and c.get_role() == Atspi.Role.FILLER for c in children(node))


def heard(event):
    try:
        if event.detail1 != 1:
            return
        if event.type.startswith("object:state-changed:focused") and \
                event.source.get_role() == Atspi.Role.LIST_ITEM:
            told.append(("row", event.source.get_name().split(",")[0]))
        elif event.type.startswith("object:state-changed:showing") and is_page(event.source):
            told.append(("page", None))
    except Exception:  # an object gone before it was asked
        pass


listener = Atspi.EventListener.new(heard)
for kind in ("object:state-changed:focused", "object:state-changed:showing"):
    listener.register(kind)

# ---- The screen reader, its speech logged ----
reader, log = start_screen_reader()


def speech():
    return [line for line in log if "SPEECH OUTPUT: '" in line]


def spoken(text, since=0):
    return any("SPEECH OUTPUT: '%s" % text in line for line in speech()[since:])


def pane_with_keys():
    return pane_of(panel, notes, sidebar)


def focus_list():
    """F6 until the note list has the keys, each press once the one before it moved them: a
    press that went in before the keys came would pass the list by."""
    for _ in range(3):
        before = pane_with_keys()
        if before == "list":
            return
        key("F6")
        if before is not None:
            wait_for("the keys moved from the %s by F6" % before, lambda: pane_with_keys() != before)
    wait_for("the note list focused", focused_row(notes))


try:
    wait_for_reader_start(reader, log)
    xdo("windowfocus", "--sync", window)
    focus_list()

    # ---- Passing over notes with tables builds no page per step ----
    del told[:]
    said = len(speech())
    # Down over the notes with tables to the plain one and back up, at a brisk reading pace:
    # slower than a note slides in, quicker than the keys rest (0.6 s). The keys go in 0.35 s
    # apart whatever the reader is saying, as a person passing over rows presses them; every
    # move is checked afterwards: told and spoken, in the order of the keys, with no page built
    # while they passed. A move whose key came 0.6 s or more after the one before (this script
    # held up by the machine) is no passing move, and the walk fails for checking fewer moves
    # than it names rather than pass on the rest.
    titles = [name.split(",")[0] for name in row_names]
    moves = [titles[i] for i in (1, 2, 3, 4, 3, 2, 1, 0)]

    def told_rows():
        return in_turn(name for kind, name in told if kind == "row")

    def heard_rows():
        # The row the keys start on, which a lagging reader speaks as it comes to the list
        # after the first key went in, is no move.
        rows = spoken_titles(speech()[said:], titles)
        return rows[1:] if rows[:1] == titles[:1] else rows

    pressed_at = []
    for name in ["Down"] * 4 + ["Up"] * 4:
        if pressed_at:
            while time.monotonic() < pressed_at[-1] + 0.35:
                pump()
                time.sleep(0.01)
        pressed_at.append(time.monotonic())
        xdo("key", "--clearmodifiers", name)
    gaps = [after - before for before, after in zip(pressed_at, pressed_at[1:])]
    print("keys apart: %s s" % ", ".join("%.2f" % gap for gap in gaps), flush=True)
    if any(gap >= 0.6 for gap in gaps):
        fail("%d of %d moves passed: the keys went %r s apart, some past the program's pause"
             % (sum(gap < 0.6 for gap in gaps), len(gaps), [round(gap, 2) for gap in gaps]))
    # Keys the program took in one turn, on a busy machine, are told as one move to the row
    # they ended on: the rows told (and spoken) are the moves in their order, none out of turn,
    # ending on the row the keys rest on.
    def in_order(rows):
        rest = iter(moves)
        return bool(rows) and rows[-1] == moves[-1] and all(row in rest for row in rows)

    if not wait_for_quietly(lambda: told_rows()[-1:] == moves[-1:], seconds=30):
        fail("the moves told: %r, for the moves %r; heard: %r" % (told_rows(), moves, told))
    print("passing over:", told, flush=True)
    if not in_order(told_rows()):
        fail("the rows told: %r, for the moves %r" % (told_rows(), moves))
    wait_for("the first note shown", shown("Tomato soup"))
    # The note the keys rest on may show its table as a picture taken earlier, with no page at
    # all: what counts is that no page came while the keys were passing, before the last move
    # was told.
    last = len(told) - 1 - told[::-1].index(("row", "Tomato soup"))
    first = next(i for i, t in enumerate(told) if t[0] == "row")
    for at in range(first, last):
        if told[at] == ("page", None):
            move = len(in_turn(name for kind, name in told[:at] if kind == "row"))
            fail("a page built while the keys passed over the notes, after move %d: %r" % (move, told))
    all_heard = wait_for_quietly(lambda: heard_rows()[-1:] == moves[-1:], seconds=15)
    heard_text = [line.split("SPEECH OUTPUT: ", 1)[1] for line in speech()[said:]]
    print("spoken:", heard_text, flush=True)
    # Every row told is spoken, in turn.
    if not all_heard or not in_order(heard_rows()) or any(row not in heard_rows() for row in told_rows()):
        fail("the rows spoken: %r, for the rows told %r" % (heard_rows(), told_rows()))
    if any("Ingredient" in line for line in heard_text):
        fail("a cell of the table spoken on the list: %r" % heard_text)
    for kind in ("object:state-changed:focused", "object:state-changed:showing"):
        listener.deregister(kind)

    # ---- A field without a selection says it has none ----
    key("ctrl+f")
    search = wait_for("the search field", by_id("wrenfolio.search"))
    wait_for("the search field focused", focused_is(search))
    key("t")
    wait_for("the typed t", lambda: search.get_text_iface().get_text(0, -1) == "t")
    selections = answer("the search field's selections", lambda: search.get_text_iface().get_n_selections())
    print("search field: %d selections" % selections, flush=True)
    if selections != 0:
        fail("the search field answers %d selections" % selections)
    key("Escape")
    wait_for("the rows back", lambda: notes.get_child_count() == 6)

    # ---- The locked note: its placeholder takes the keys and says how to open it ----
    act("the locked note chosen", lambda: notes.get_selection_iface().select_child(5),
        lambda: has(notes.get_child_at_index(5), S.SELECTED))
    focus_list()
    placeholder = wait_for("the locked note's placeholder", by_id("wrenfolio.locked"))
    said = len(speech())
    key("F6")
    wait_for("the placeholder focused", focused_is(placeholder))
    name, hint = answer("the placeholder's name and hint",
                        lambda: (placeholder.get_name(), placeholder.get_description()))
    print("placeholder: %s %r %r" % (placeholder.get_role_name(), name, hint), flush=True)
    if placeholder.get_role() != Atspi.Role.PUSH_BUTTON or name != "This note is locked.":
        fail("the placeholder is %s %r" % (placeholder.get_role_name(), name))
    if "Enter" not in hint or "click" not in hint:
        fail("the placeholder's hint %r names the key and the click" % hint)
    wait_for("the placeholder spoken", lambda: spoken(name, said), seconds=15)

    # ---- A wrong password is spoken ----
    def prompt():
        return next((w for w in children(app) if w and w.get_name() == "Locked Note" and has(w, S.SHOWING)
                     and w.get_role() == Atspi.Role.DIALOG), None)

    key("Return")
    wait_for("the unlock prompt", prompt)
    # Each probe asks for the prompt once: it closes while the password is checked and opens
    # again with the error, so a second ask may find none.
    wait_for("the password field with the keys", lambda: (p := prompt()) and find(
        p, lambda n: n.get_role() == Atspi.Role.PASSWORD_TEXT and has(n, S.FOCUSED)))
    said = len(speech())
    xdo("type", "wrong")
    key("Return")
    wait_for("the prompt again with its error",
             lambda: (p := prompt()) and p.get_description() == "Invalid Password")
    wait_for("the error spoken", lambda: spoken("Invalid Password", said) or any(
        "Invalid Password" in line for line in speech()[said:]), seconds=15)
    print("wrong password: %r" % [line.split("SPEECH OUTPUT: ", 1)[1] for line in speech()[said:]], flush=True)
    key("Escape")
    wait_for("the prompt closed", lambda: not prompt())
finally:
    stop_screen_reader(reader)

# ---- Focus you can see: the row with the keys is ringed, in the sidebar and the list ----
Gdk.init([])
root = Gdk.get_default_root_window()


def luminance(rgb):
    def channel(c):
        c /= 255.0
        return c / 12.92 if c <= 0.04045 else ((c + 0.055) / 1.055) ** 2.4
    r, g, b = (channel(c) for c in rgb)
    return 0.2126 * r + 0.7152 * g + 0.0722 * b


def contrast(a, b):
    la, lb = sorted((luminance(a), luminance(b)), reverse=True)
    return (la + 0.05) / (lb + 0.05)


def lists_region():
    boxes = [sidebar.get_extents(Atspi.CoordType.SCREEN), notes.get_extents(Atspi.CoordType.SCREEN)]
    left, top = min(b.x for b in boxes), min(b.y for b in boxes)
    return left, top, max(b.x + b.width for b in boxes) - left, max(b.y + b.height for b in boxes) - top


def shot(name):
    """The screen once the lists are still: two captures in a row agree over them."""
    xdo("windowfocus", "--sync", window)
    x, y, w, h = lists_region()
    deadline, before = time.monotonic() + 10, None
    while True:
        pixbuf = Gdk.pixbuf_get_from_window(root, 0, 0, root.get_width(), root.get_height())
        area = pixbuf.new_subpixbuf(x, y, w, h).copy().get_pixels()
        if area == before:
            break
        if time.monotonic() > deadline:
            fail("the lists still for " + name)
        before = area
        pump()
    pixbuf.savev(os.path.join(PNG_FOLDER, name), "png", [], [])
    data, stride, n = pixbuf.get_pixels(), pixbuf.get_rowstride(), pixbuf.get_n_channels()
    return lambda px, py: tuple(data[py * stride + px * n + i] for i in range(3))


def box(node):
    e = answer("where the row is", lambda: node.get_extents(Atspi.CoordType.SCREEN))
    return e.x, e.y, e.width, e.height


def ring(row, unfocused, focused, what):
    """The mark on `row` after F6: the pixels that change at least 3:1, spanning the row, in a
    colour at least 3:1 against the pane beside the row and the fill beneath the mark."""
    x, y, w, h = box(row)
    changed = [(px, py) for py in range(y, y + h) for px in range(x, x + w)
               if contrast(unfocused(px, py), focused(px, py)) >= 3]
    if not changed:
        worst = max(contrast(unfocused(px, py), focused(px, py))
                    for py in range(y, y + h, 2) for px in range(x, x + w, 2))
        fail("%s: nothing changes 3:1 at F6 (at most %.2f:1)" % (what, worst))
    xs = [p[0] for p in changed]
    if max(xs) - min(xs) < w * 0.6:
        fail("%s: the change spans %d of %d pixels" % (what, max(xs) - min(xs), w))
    colours = {}
    for p in changed:
        colours[focused(*p)] = colours.get(focused(*p), 0) + 1
    mark = max(colours, key=colours.get)
    pane = focused(x + w // 2, y + h + 3) if what == "sidebar" else focused(x + w // 2, y - 3)
    mid = min(changed, key=lambda p: abs(p[0] - (x + w // 2)) + abs(p[1] - y))
    beneath = focused(mid[0], mid[1] + 4)
    figures = (contrast(mark, pane), contrast(mark, beneath), min(contrast(unfocused(*p), focused(*p)) for p in changed))
    print("%s: mark %r, %.2f:1 against the pane %r, %.2f:1 against the fill %r, change %.2f:1 or more"
          % (what, mark, figures[0], pane, figures[1], beneath, figures[2]), flush=True)
    if figures[0] < 3 or figures[1] < 3:
        fail("%s: the mark stands at %.2f:1 and %.2f:1" % (what, figures[0], figures[1]))


# The keys in the note's pane, then F6 to the sidebar, F6 to the list.
act("the first note shown", lambda: notes.get_selection_iface().select_child(0),
    shown("Tomato soup"))
focus_list()
key("Return")
wait_for("the note has the keys", lambda: has(document_of(panel), S.FOCUSED))
in_note = shot("focus_in_note.png")
key("F6")
side_row = wait_for("the sidebar's row focused", focused_row(sidebar))
in_sidebar = shot("focus_in_sidebar.png")
key("F6")
list_row = wait_for("the list's row focused", focused_row(notes))
in_list = shot("focus_in_list.png")
ring(side_row, in_note, in_sidebar, "sidebar")
ring(list_row, in_sidebar, in_list, "list")

# ---- Ctrl+A: one row has the keys, the count of the selected is told ----
focus_list()
key("ctrl+a")
wait_for("every row selected", lambda: notes.get_selection_iface().get_n_selected_children() == 6)
seen = {}


def one_row_focused_and_count_told():
    seen["focused"] = [r.get_name() for r in children(notes) if r and has(r, S.FOCUSED)]
    seen["description"] = notes.get_description()
    return len(seen["focused"]) == 1 and seen["description"] == "6 selected"


settled = wait_for_quietly(one_row_focused_and_count_told)
print("Ctrl+A: focused rows %r, description %r" % (seen.get("focused"), seen.get("description")), flush=True)
if not settled:
    fail("after Ctrl+A: %d rows focused, the list's description %r"
         % (len(seen.get("focused", [])), seen.get("description")))

print("OK", flush=True)
