"""A table's cells as a screen reader and a keyboard user meet them.

Usage: atspi_table.py <process id> <note.md of the one note>. The note holds a table of two
columns, "Ingredient" and "Qty", with the rows Eggs (no quantity) and Milk 1. A plain web page
of the engine's own holding the same table stands beside the program as the reference, and the
screen reader starts after both, its speech logged: every Tab on the plain page is spoken, and so
is every move in the program's table, whose page is opened from the keyboard. Each cell it stands
in is named (a header cell by itself, a body cell by its row's first cell) inside a table with
column headers that gives its position; the reader says a header cell by its own text and a body
cell's column with its header once; the arrows and Tab move from cell to cell, and a cell
entered by Tab has its content selected, so typing replaces it. A reader started again while a
cell has the keys hears the next move too. Prints what it checks; exits 1 at the first thing
missing. Every wait has a deadline.
"""
import atexit
import os
import re
import signal
import subprocess
import sys
import warnings

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402
from atspi_support import (  # noqa: E402
    Live,
    act,
    child_with_id,
    children,
    document_of,
    fail,
    find,
    has,
    key,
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

S = Atspi.StateType
NOTE = sys.argv[2]

app, frame, panel = program_panel()
notes = Live(panel, "wrenfolio.notes", "notes list")
wait_for("the note's row", lambda: notes.get_child_count() == 1)
def shown_note():
    doc = document_of(panel)
    return doc if doc and doc.get_text_iface().get_text(0, -1).startswith("Groceries") else None


doc = act("the note in the document", lambda: notes.get_selection_iface().select_child(0),
          shown_note)


window = window_of()
# The table's page is up before the screen reader starts.
wait_for("the table's page on the bus",
         lambda: find(app, lambda n: n.get_role() == Atspi.Role.TABLE), seconds=40)

# The reference: the same table on a plain page of the engine's own, in a window of its own.
plain = subprocess.Popen(["/usr/bin/python3",
                          os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                       "bare_table_page.py"),
                          "Plain table", "Ingredient|Qty", "Eggs|", "Milk|1"])


def plain_app():
    return next((a for a in children(Atspi.get_desktop(0))
                 if a is not None and a.get_process_id() == plain.pid), None)


def editable_focused(root):
    return find(root, lambda n: n.get_role() != Atspi.Role.DOCUMENT_TEXT and has(n, S.FOCUSED)
                and has(n, S.EDITABLE))


def text_of(node):
    t = node.get_text_iface()
    return t.get_text(0, -1) if t else None


plain_root = wait_for("the plain page's application", plain_app, seconds=40)
wait_for("the plain page's table",
         lambda: find(plain_root, lambda n: n.get_role() == Atspi.Role.TABLE), seconds=40)
plain_window = window_of(plain.pid, "^Plain table$")

reader, log = start_screen_reader()
atexit.register(plain.kill)
UTTERANCE_END = re.compile(r"' ?\{'established'")
KEY_ECHOES = {"tab", "left shift", "down", "up", "return"}


def utterances(since):
    """What the reader said from log line `since` on, one text per utterance, without the
    keys it echoes."""
    out, current = [], None
    for line in log[since:]:
        if current is None:
            if "SPEECH OUTPUT: '" not in line:
                continue
            current = line.split("SPEECH OUTPUT: '", 1)[1]
        else:
            current += " " + line.strip()
        end = UTTERANCE_END.search(current)
        if end:
            text = current[:end.start()].strip()
            if text.lower() not in KEY_ECHOES:
                out.append(text)
            current = None
    return out


def spoken_move(pressed, root, expected, arrow):
    """Presses `pressed` and waits for the reader to speak the cell that reads `expected`: a
    focus move ends in the cell's role and text, an arrow within a page says the cell's text.
    The words it spoke, as one text."""
    since = len(log)
    key(pressed)

    def heard():
        said = utterances(since)
        done = any(u == expected if arrow else
                   " entry" in " " + u and expected in u for u in said)
        return said if done else None
    said = wait_for_quietly(heard, seconds=15)
    if said is None:
        node = editable_focused(root)
        fail("the reader never spoke the move %s into %r (the cell with the keys reads %r; it "
             "said %r)" % (pressed, expected, node and text_of(node), utterances(since)))
    words = " ".join(said)
    print("spoken after %s: %r" % (pressed, words), flush=True)
    return words


def unshown_up_to_document(node):
    """The objects from `node` up to its web document that lack showing, enabled or sensitive,
    as (role, state) pairs."""
    missing = []
    while node is not None:
        missing += [(node.get_role_name(), state.value_nick) for state in
                    (S.SHOWING, S.ENABLED, S.SENSITIVE) if not has(node, state)]
        if node.get_role() == Atspi.Role.DOCUMENT_WEB:
            return missing
        node = node.get_parent()
    return missing + [("no web document above", "")]


def focused_cell():
    """The editable object of the web page that has the focus."""
    return editable_focused(app)


def cell_of(node):
    """The table cell that holds `node` (itself when it is one)."""
    while node is not None and node.get_role() not in (
            Atspi.Role.TABLE_CELL, Atspi.Role.COLUMN_HEADER, Atspi.Role.ROW_HEADER):
        node = node.get_parent()
    return node


def read(expected_text, seconds=10):
    """What a screen reader speaks at the cell now focused, once it reads `expected_text`:
    its name, its text, its position and its column's header. Fails where one is missing."""
    def at():
        node = focused_cell()
        return node if node and text_of(node) == expected_text else None
    node = wait_for("the cell that reads %r focused" % expected_text, at, seconds)
    cell = cell_of(node)
    if cell is None:
        fail("no table cell around %r (role %s)" % (expected_text, node.get_role_name()))
    if cell.get_table_cell() is None:
        fail("the cell around %r has no table cell interface" % expected_text)
    # Both the component and the table cell answer get_position: the table cell's is meant.
    position = Atspi.TableCell.get_position(cell)
    def first(cells):
        return (cells[0].get_name() or text_of(cells[0]) or "").strip() if cells else None
    header = first(Atspi.TableCell.get_column_header_cells(cell))
    print("cell: name %r text %r role %s at %s header %r" % (
        node.get_name(), expected_text, node.get_role_name(), tuple(position[1:]), header),
        flush=True)
    return node, cell, tuple(position[1:]), header


def selected_whole(node):
    t = node.get_text_iface()
    n = t.get_n_selections()
    r = t.get_selection(0) if n > 0 else None
    seen = (n, r and r.start_offset, r and r.end_offset, t.get_character_count())
    if seen != last_selection[0]:
        print("selection:", seen, flush=True)
        last_selection[0] = seen
    return n == 1 and (r.start_offset, r.end_offset) == (0, t.get_character_count())


last_selection = [None]


wait_for_reader_start(reader, log)

# Every Tab on the plain page is spoken.
xdo("windowfocus", "--sync", plain_window)
wait_for("the plain page active", lambda: has(
    find(plain_root, lambda n: n.get_role() == Atspi.Role.FRAME), S.ACTIVE))
for expected in ("Ingredient", "Qty", "Eggs", "", "Milk", "1"):
    spoken_move("Tab", plain_root, expected, arrow=False)

plain_missing = unshown_up_to_document(editable_focused(plain_root))
if plain_missing:
    fail("the plain page's cell and the objects above it lack %r" % plain_missing)

xdo("windowfocus", "--sync", window)
wait_for("the program's window active", lambda: has(frame, S.ACTIVE))
# Into the note, the caret at its end (the empty line below the table), back to right after
# the table, the table selected, Enter.
act("the caret placed in the note, which has the keys",
    lambda: doc.get_text_iface().set_caret_offset(0), lambda: has(doc, S.FOCUSED))
key("ctrl+End", "Left", "shift+Left")
entering = spoken_move("Return", app, "Ingredient", arrow=False)
if "Qty" in entering:
    fail("the header cell Ingredient was spoken with its neighbour: %r" % entering)

# Enter lands in the first header cell.
node, cell, position, header = read("Ingredient")
table = cell
while table is not None and table.get_role() != Atspi.Role.TABLE:
    table = table.get_parent()
if table is None:
    fail("no table around the cells")
missing = unshown_up_to_document(node)
if missing:
    fail("the cell and the objects above it up to the page lack %r" % missing)
grid = table.get_table_iface()
print("table: %d rows, %d columns" % (grid.get_n_rows(), grid.get_n_columns()), flush=True)
if grid.get_n_columns() != 2 or grid.get_n_rows() != 3:
    fail("the table's shape")
column = grid.get_column_header(1)
print("column header:", repr(column and text_of(column)), flush=True)
if column is None:
    fail("the table's column header")

# Each step: the key pressed, then the cell's text, its name, its row and column, and its
# column's header. What the reader says of it: a header cell by its own text alone; a body cell
# entered by Tab with its column (and its row when the row changed) and its header once.
HEADERS = ("Ingredient", "Qty")
steps = [
    ("Tab", "Qty", "Qty", (0, 1), None),
    ("Tab", "Eggs", "Eggs", (1, 0), "Ingredient"),
    ("Tab", "", "Eggs", (1, 1), "Qty"),
    ("Down", "1", "Milk", (2, 1), "Qty"),
    ("shift+Tab", "Milk", "Milk", (2, 0), "Ingredient"),
    ("Up", "Eggs", "Eggs", (1, 0), "Ingredient"),
]
was = (0, 0)
for pressed, expected, name, where, column_header in steps:
    arrow = pressed in ("Up", "Down")
    words = spoken_move(pressed, app, expected, arrow)
    node, cell, position, header = read(expected)
    if node.get_name() != name:
        fail("after %s the cell %r is named %r, not %r" % (pressed, expected, node.get_name(), name))
    if position != where:
        fail("after %s the cell %r stands at %s, not %s" % (pressed, expected, position, where))
    if header != column_header:
        fail("the cell %r has the column header %r" % (expected, header))
    if where[0] == 0:
        others = [h for h in HEADERS if h != expected and h in words]
        if others:
            fail("the header cell %r was spoken with %r: %r" % (expected, others, words))
    elif not arrow:
        if "column %d" % (where[1] + 1) not in words:
            fail("the move into %r did not say its column: %r" % (expected, words))
        if where[0] != was[0] and "row " not in words:
            fail("the move into %r did not say its row: %r" % (expected, words))
        if words.count(column_header) != 1:
            fail("the move into %r said its header %r %d times: %r" % (
                expected, column_header, words.count(column_header), words))
    if expected and pressed in ("Tab", "shift+Tab"):
        wait_for("the content of %r selected" % expected, lambda: selected_whole(node))
    was = where

# Tab into the Milk row's quantity (through the Eggs row's) and type: the text replaces it.
key("Down", "Tab")
node = read("1")[0]
wait_for("the content of '1' selected", lambda: selected_whole(node))
xdo("type", "2")
read("2")
key("shift+Tab")
node = read("Milk")[0]
wait_for("the content of 'Milk' selected", lambda: selected_whole(node))
xdo("type", "Cream")
read("Cream")
key("Escape")


def stored():
    try:
        with open(NOTE, encoding="utf-8") as f:
            text = f.read()
    except OSError:
        return None
    return text if "| Cream | 2 |" in text and "| Eggs |" in text else None


print("stored:", repr(wait_for("the typed cells in the stored note", stored, seconds=20)),
      flush=True)



def web_processes(pid):
    """The processes under `pid` that the engine runs pages in."""
    under = {}
    for entry in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open("/proc/%s/stat" % entry) as f:
                stat = f.read()
        except OSError:
            continue
        name = stat[stat.index("(") + 1:stat.rindex(")")]
        parent = int(stat[stat.rindex(")") + 2:].split()[1])
        under.setdefault(parent, []).append((int(entry), name))
    found, todo = [], [pid]
    while todo:
        for child, name in under.get(todo.pop(), []):
            todo.append(child)
            if name.startswith("WebKitWebProces"):
                found.append(child)
    return found


# A reader started while a cell has the keys, in pages whose process started while no reader
# listened (as in a program started first): the pages start again for it, the keys go back to
# that cell, and the next move is spoken. The web process is ended from outside, after the
# reader, so that the program makes its pages again in a process that knows of no reader.
stop_screen_reader(reader)
ended = web_processes(int(sys.argv[1]))
if not ended:
    fail("no web process under the program")
for pid in ended:
    os.kill(pid, signal.SIGKILL)
act("the caret placed in the note, which has the keys",
    lambda: doc.get_text_iface().set_caret_offset(0), lambda: has(doc, S.FOCUSED))
key("ctrl+End", "Left", "shift+Left", "Return")
read("Ingredient")
reader, log = start_screen_reader()
wait_for_reader_start(reader, log)
spoken_move("Tab", app, "Qty", arrow=False)
read("Qty")
print("OK", flush=True)
