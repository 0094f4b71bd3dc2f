"""A table's cells as a screen reader and a keyboard user meet them.

Usage: atspi_table.py <process id> <note.md of the one note>. The note holds a table of two
columns, "Ingredient" and "Qty", with the rows Eggs (no quantity) and Milk 1. Its page is opened
from the keyboard; each cell it stands in must be named by its column's header, inside a table
with row and column headers that gives its position; the arrows and Tab move from cell to cell,
and a cell entered by Tab has its content selected, so typing replaces it. Prints what it
checks; exits 1 at the first thing missing. Every wait has a deadline.
"""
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
    document_of,
    fail,
    find,
    has,
    key,
    program_panel,
    wait_for,
    xdo,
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
window = subprocess.run(["/usr/bin/xdotool", "search", "--onlyvisible", "--pid", sys.argv[1],
                         "--name", "^Wrenfolio$"], capture_output=True, text=True).stdout.split()
if not window:
    fail("window to type into")
xdo("windowfocus", "--sync", window[0])

# Into the note, the caret at its end (the empty line below the table), back to right after the
# table, the table selected, Enter.
act("the caret placed in the note, which has the keys",
    lambda: doc.get_text_iface().set_caret_offset(0), lambda: has(doc, S.FOCUSED))
key("ctrl+End", "Left", "shift+Left", "Return")


def focused_cell():
    """The editable object of the web page that has the focus."""
    return find(app, lambda n: n.get_role() != Atspi.Role.DOCUMENT_TEXT and has(n, S.FOCUSED)
                and has(n, S.EDITABLE))


def text_of(node):
    t = node.get_text_iface()
    return t.get_text(0, -1) if t else None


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
    row = first(Atspi.TableCell.get_row_header_cells(cell))
    print("cell: name %r text %r role %s at %s headers %r, %r" % (
        node.get_name(), expected_text, node.get_role_name(), tuple(position[1:]), header, row),
        flush=True)
    return node, cell, tuple(position[1:]), header, row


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


# Enter lands in the first header cell (the page may start first: a busy machine takes a while).
node, cell, position, header, row = read("Ingredient", seconds=40)
table = cell
while table is not None and table.get_role() != Atspi.Role.TABLE:
    table = table.get_parent()
if table is None:
    fail("no table around the cells")
grid = table.get_table_iface()
print("table: %d rows, %d columns" % (grid.get_n_rows(), grid.get_n_columns()), flush=True)
if grid.get_n_columns() != 2 or grid.get_n_rows() != 3:
    fail("the table's shape")
column = grid.get_column_header(1)
print("column header:", repr(column and text_of(column)), flush=True)
if column is None:
    fail("the table's column header")

# Each step: the key pressed, then the cell's text, its name (its column's header), its row and
# column, and its row's header (the first column's cell).
steps = [
    ("Down", "Eggs", "Ingredient", (1, 0), None),
    ("Tab", "", "Qty", (1, 1), "Eggs"),
    ("Down", "1", "Qty", (2, 1), "Milk"),
    ("shift+Tab", "Milk", "Ingredient", (2, 0), None),
    ("Up", "Eggs", "Ingredient", (1, 0), None),
]
for pressed, expected, name, where, row_header in steps:
    key(pressed)
    node, cell, position, header, row = read(expected)
    if row_header and row != row_header:
        fail("the cell %r has the row header %r, not %r" % (expected, row, row_header))
    if node.get_name() != name:
        fail("after %s the cell %r is named %r, not by its header %r" % (
            pressed, expected, node.get_name(), name))
    if position != where:
        fail("after %s the cell %r stands at %s, not %s" % (pressed, expected, position, where))
    if header != name:
        fail("the cell %r has the column header %r" % (expected, header))
    if expected and pressed in ("Tab", "shift+Tab"):
        wait_for("the content of %r selected" % expected, lambda: selected_whole(node))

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
print("OK", flush=True)
