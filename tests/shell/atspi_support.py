"""What the accessibility-bus walks share: finding the program's objects and waiting on the bus.

The bus answers asynchronously, so every wait polls until its probe holds or its deadline passes.
"""
import atexit
import fcntl
import os
import pty
import subprocess
import sys
import tempfile
import threading
import time
import tty

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib  # noqa: E402

PID = int(sys.argv[1])

# On the program's own connection the bus library reports a call that outlasted its timeout
# (under a second by default) as a bare False, as a refusal reads. A call waits as long as a
# walk's deadline instead, so a False is the program's answer and a slow one is waited for.
Atspi.set_timeout(10000, 15000)


def fail(message):
    print("FAIL:", message, flush=True)
    sys.exit(1)


def pump():
    context = GLib.MainContext.default()
    while context.pending():
        context.iteration(False)


def wait_for_quietly(probe, seconds=10):
    """What `probe` gives once it holds, or None once the deadline passes: the caller fails
    with what it saw."""
    deadline = time.monotonic() + seconds
    while True:
        try:
            value = probe()
        except GLib.Error:
            value = None
        if value:
            return value
        if time.monotonic() > deadline:
            return None
        pump()
        time.sleep(0.02)


def wait_for(what, probe, seconds=10):
    value = wait_for_quietly(probe, seconds)
    if not value:
        fail("no " + what)
    return value


def answer(what, call, seconds=10):
    """What the program answers, whatever it is (0, "" and False included). A question sent while
    the program's thread is busy past the bus's timeout for one call is asked again, as a screen
    reader asks again."""
    return wait_for(what, lambda: [call()], seconds)[0]


def act(what, call, effect, seconds=10):
    """Asks the program, once, to do something, and waits for `effect` to hold. A request the
    program is too busy to answer within the bus's timeout for one call still waits on its queue,
    so a timeout is no failure by itself, and no success either: only the effect, seen within
    the deadline, is. A refusal, or any other error, fails at once."""
    try:
        done = call()
    except GLib.Error as error:
        if "timeout" not in (error.message or ""):
            fail("%s: %s" % (what, error.message))
        return wait_for(what + " (its request timed out on the bus)", effect, seconds)
    if done is False:
        fail(what + ": refused")
    return wait_for(what, effect, seconds)


def in_turn(names):
    """`names` with each run of one name as one: the rows a sequence of moves passed, in order."""
    out = []
    for name in names:
        if name is not None and (not out or out[-1] != name):
            out.append(name)
    return out


def spoken_titles(lines, titles):
    """The titles among `titles` that the screen reader's speech lines begin with, in the order
    spoken, each run of one as one."""
    def title_of(line):
        text = line.split("SPEECH OUTPUT: '", 1)[-1]
        return max((t for t in titles if text.startswith(t)), key=len, default=None)
    return in_turn(title_of(line) for line in lines)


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


def program_panel():
    """The program's application, frame and canvas panel, once they reach the bus. A cold start
    (a sanitizer build, a fresh font cache) can take a while."""
    # The whole start shares the deadline: the panel is made last.
    deadline = time.monotonic() + 60

    def left():
        return max(0, deadline - time.monotonic())

    app = wait_for("application with the process id", application, seconds=left())
    frame = wait_for("frame", lambda: find(app, lambda n: n.get_role() == Atspi.Role.FRAME),
                     seconds=left())
    panel = wait_for(
        "canvas panel",
        lambda: find(frame, lambda n: n.get_role() == Atspi.Role.PANEL
                     and n.get_name() == "Wrenfolio"),
        seconds=left(),
    )
    return app, frame, panel


def child_with_id(panel, ident):
    return lambda: next((c for c in children(panel) if c and c.get_accessible_id() == ident), None)


class Live:
    """A child of the panel found anew, by its id, at each use, as a reader learns it from the
    panel's children: a list that is gone while its pane is hidden is found again once shown."""

    def __init__(self, panel, ident, what, seconds=10):
        self._find = child_with_id(panel, ident)
        self._what = what
        wait_for(what, self._find, seconds)

    def now(self):
        return wait_for(self._what, self._find)

    def __getattr__(self, name):
        return getattr(self.now(), name)

    def __eq__(self, other):
        return self.now() == (other.now() if isinstance(other, Live) else other)

    __hash__ = None


def document_of(panel):
    return next((c for c in children(panel) if c and c.get_role() == Atspi.Role.DOCUMENT_TEXT),
                None)


def settle(seconds=0.3):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        pump()
        time.sleep(0.02)


def has(node, state):
    return node is not None and node.get_state_set().contains(state)


def focused_is(node):
    return lambda: has(node, Atspi.StateType.FOCUSED)


def focused_row(lst):
    return lambda: next((r for r in children(lst) if has(r, Atspi.StateType.FOCUSED)), None)


def canvas_has_keys(panel):
    """The canvas has the keys: the one object that says so is the panel itself or the drawn
    object under it that holds them (a list's row, the note, a field)."""
    def drawn_focused():
        for child in children(panel):
            if has(child, Atspi.StateType.FOCUSED):
                return child
            if child is not None and child.get_role() == Atspi.Role.LIST:
                row = focused_row(child)()
                if row:
                    return row
        return None
    return lambda: has(panel, Atspi.StateType.FOCUSED) or drawn_focused()


def window_of(pid=PID, name="^Wrenfolio$", seconds=60):
    """The visible window named `name` of process `pid`, waited for: a program reaches the bus
    before its window maps. A start shares the deadline a start has everywhere else (a cold
    start beside busy loops mapped its window after 20 s)."""
    said = []

    def search():
        run = subprocess.run(["/usr/bin/xdotool", "search", "--onlyvisible", "--all", "--pid", str(pid),
                              "--name", name], capture_output=True, text=True)
        if run.stderr.strip():
            said[:] = [run.stderr.strip()]
        found = run.stdout.split()
        return found[0] if found else None
    found = wait_for_quietly(search, seconds)
    if not found:
        fail("no visible window %s of process %s\n%s\nthe search last said: %s"
             % (name, pid, windows_told(pid), said[0] if said else "nothing"))
    return found


def windows_told(pid):
    """What the display holds when a window is missing: the process's windows with their map
    states and names, the window manager's mark on the root, and each manager's process state."""
    def run(*argv):
        return subprocess.run(argv, capture_output=True, text=True).stdout.strip()
    lines = []
    for window in run("/usr/bin/xdotool", "search", "--pid", str(pid), ".*").split():
        state = [l.strip() for l in run("/usr/bin/xwininfo", "-id", window).splitlines()
                 if "Map State" in l or "xwininfo: Window id" in l or "geometry" in l]
        lines.append("window %s: %s | %s" % (window, " ".join(state),
                                             run("/usr/bin/xprop", "-id", window, "WM_STATE", "WM_NAME")))
    lines.append(run("/usr/bin/xprop", "-root", "_NET_SUPPORTING_WM_CHECK", "_NET_ACTIVE_WINDOW"))
    for manager in run("/usr/bin/pgrep", "-x", "openbox").split():
        try:
            with open("/proc/%s/stat" % manager) as f:
                stat = f.read().split()
            with open("/proc/%s/wchan" % manager) as f:
                wchan = f.read()
            lines.append("openbox %s: state %s, waits in %s" % (manager, stat[2], wchan))
        except OSError as error:
            lines.append("openbox %s: %s" % (manager, error))
    return "\n".join(lines)


def xdo(*args):
    subprocess.run(["/usr/bin/xdotool", *args], check=False)


def key(*names, pause=0.2):
    """Presses each key through the X server, letting the bus settle after each."""
    for name in names:
        xdo("key", "--clearmodifiers", name)
        settle(pause)


def pane_with_keys(panel, notes, sidebar):
    """The pane whose row or text has the keys: "list", "sidebar", "note", or None."""
    if focused_row(notes)():
        return "list"
    if focused_row(sidebar)():
        return "sidebar"
    return "note" if has(document_of(panel), Atspi.StateType.FOCUSED) else None


def f6_until(what, probe):
    """Presses F6, as a keyboard user moves from pane to pane, until `probe` holds: once for
    each pane at the most."""
    for _ in range(3):
        if probe():
            break
        key("F6")
    return wait_for(what, probe)


# The screen reader will not start while another of the same user runs anywhere on the machine,
# in whatever session: walks run side by side (two builds, two checkouts) take turns with it
# through this lock, held until the script ends.
READER_LOCK = "/tmp/wrenfolio-walk-screen-reader.lock"
_reader_lock = []


def take_reader_lock(seconds=240):
    if _reader_lock:  # a walk that starts its reader again holds the lock already
        return
    lock = open(READER_LOCK, "a")
    deadline = time.monotonic() + seconds
    while True:
        try:
            fcntl.flock(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
            _reader_lock.append(lock)
            return
        except BlockingIOError:
            if time.monotonic() > deadline:
                fail("the screen reader of another walk on this machine still running")
            pump()
            time.sleep(0.1)


def start_screen_reader():
    """Starts the screen reader with speech and braille off and its debug log going, line by line,
    to a terminal that a thread of this script reads: the process, and the list its log lines are
    appended to as they come."""
    take_reader_lock()
    log_master, log_slave = pty.openpty()
    tty.setraw(log_slave)
    log = []

    def read_log():
        rest = b""
        while True:
            try:
                data = os.read(log_master, 65536)
            except OSError:
                return
            if not data:
                return
            rest += data
            *lines, rest = rest.split(b"\n")
            log.extend(line.decode("utf-8", "replace") for line in lines)

    threading.Thread(target=read_log, daemon=True).start()
    # A reader of an earlier walk that ended but was not yet reaped still counts as running.
    wait_for("the screen reader of an earlier walk to end", lambda: subprocess.run(
        ["pgrep", "-u", str(os.getuid()), "-x", "orca"], stdout=subprocess.DEVNULL).returncode != 0,
        seconds=30)
    home = tempfile.mkdtemp(prefix="wren-reader-")
    reader = subprocess.Popen(
        ["/usr/bin/orca", "-d", "speech", "-d", "braille", "-u", os.path.join(home, "prefs"),
         "--debug", "--debug-file", os.ttyname(log_slave)],
        env=dict(os.environ, HOME=home, GSETTINGS_BACKEND="memory"),
        stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    atexit.register(stop_screen_reader, reader)
    return reader, log


def stop_screen_reader(reader):
    """Ends the reader and reaps it, so that the next walk's reader may start; however the script
    ends, this runs before the lock is let go."""
    if reader.poll() is None:
        reader.kill()
    reader.wait(10)


def wait_for_reader_start(reader, log):
    """Waits for the screen reader to say it started; one that ended first (another reader of this
    user already running, say) fails at once with its exit status and the end of its log."""
    started = wait_for_quietly(
        lambda: any("Startup complete" in line for line in log) or reader.poll() is not None, seconds=60)
    if not started or reader.poll() is not None:
        fail("the screen reader did not start (%s); its log ends: %r" % (
            "it ended with status %s" % reader.returncode if reader.poll() is not None else "still starting",
            log[-5:]))
