"""A reader holding the notes list of a running Wrenfolio while its rows come and go.

Usage: atspi_list_rows.py <process id>. The program shows three notes. Finds the notes list once
and keeps it; makes a note (Ctrl+N), then narrows the list with a search that no note matches and
clears it. After each change the list found at the start is still the one the panel lists, its
row count follows, a new row is read through it, and the change reached the reader as
children-changed events of that list. Prints what it checks and "OK"; exits 1 at the first thing
missing.
"""
import warnings

from atspi_support import (  # noqa: E402
    Atspi,
    answer,
    child_with_id,
    f6_until,
    fail,
    focused_row,
    key,
    program_panel,
    wait_for,
    window_of,
    xdo,
)

warnings.filterwarnings("ignore", category=DeprecationWarning)

app, frame, panel = program_panel()
held = wait_for("the notes list", child_with_id(panel, "wrenfolio.notes"), seconds=60)
wait_for("three note rows", lambda: held.get_child_count() == 3)


def names(lst):
    return answer("the rows' names",
                  lambda: [lst.get_child_at_index(i).get_name() for i in range(lst.get_child_count())])


before = names(held)
print("rows:", before, flush=True)

events = []


def heard(event):
    if event.source == held:
        events.append(event.type)


listener = Atspi.EventListener.new(heard)
listener.register("object:children-changed")


def still_the_list(when):
    found = wait_for("the notes list " + when, child_with_id(panel, "wrenfolio.notes"))
    if found != held:
        fail("the notes list %s is another object than the one found first" % when)


window = window_of()
xdo("windowfocus", "--sync", window)

# ---- A note made: one row more, read through the list held since the start ----
key("ctrl+n")
wait_for("a fourth row in the list held", lambda: held.get_child_count() == 4, seconds=20)
still_the_list("after a note was made")
after = names(held)
came = [name for name in after if name not in before]
if len(came) != 1 or not came[0]:
    fail("the rows after a note was made: %r (before %r)" % (after, before))
wait_for("children-changed:add of the list", lambda: "object:children-changed:add" in events)
print("a note made: the same list reads", repr(came[0]), flush=True)

# ---- A search no note matches empties the list; clearing it brings the rows back ----
# The search field opens from the list: the keys go there first.
f6_until("the notes list focused", focused_row(held))
del events[:]
key("ctrl+f")
search = wait_for("the search field", child_with_id(panel, "wrenfolio.search"))
wait_for("the search field focused",
         lambda: search.get_state_set().contains(Atspi.StateType.FOCUSED))
xdo("type", "zq")
wait_for("an empty list held", lambda: held.get_child_count() == 0)
still_the_list("emptied by a search")
wait_for("children-changed:remove of the list", lambda: "object:children-changed:remove" in events)
key("Escape")
wait_for("the rows back in the list held", lambda: held.get_child_count() == 4)
still_the_list("after the search was cleared")
if sorted(names(held)) != sorted(after):
    fail("the rows after the search: %r, not %r" % (names(held), after))
wait_for("children-changed:add of the list", lambda: "object:children-changed:add" in events)
print("a search emptied the same list and clearing it brought its rows back", flush=True)

print("OK", flush=True)
