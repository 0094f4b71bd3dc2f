"""What the accessibility-bus walks share: finding the program's objects and waiting on the bus.

The bus answers asynchronously, so every wait polls until its probe holds or its deadline passes.
"""
import sys
import time

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib  # noqa: E402

PID = int(sys.argv[1])


def fail(message):
    print("FAIL:", message, flush=True)
    sys.exit(1)


def pump():
    context = GLib.MainContext.default()
    while context.pending():
        context.iteration(False)


def wait_for(what, probe, seconds=10):
    deadline = time.monotonic() + seconds
    while True:
        try:
            value = probe()
        except GLib.Error:
            value = None
        if value:
            return value
        if time.monotonic() > deadline:
            fail("no " + what)
        pump()
        time.sleep(0.02)


def children(node):
    return [node.get_child_at_index(i) for i in range(node.get_child_count())]


def find(node, test, depth=0):
    if node is None or depth > 30:
        return None
    try:
        if test(node):
            return node
        kids = children(node)
    except GLib.Error:
        return None
    for child in kids:
        found = find(child, test, depth + 1)
        if found:
            return found
    return None


def application():
    for app in children(Atspi.get_desktop(0)):
        if app is not None and app.get_process_id() == PID:
            return app
    return None
