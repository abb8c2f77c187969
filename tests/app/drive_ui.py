#!/usr/bin/python3
"""Drives one running copy of the app from outside, as a person would: finds
a control in its accessibility tree (AT-SPI) and clicks or types there with
xdotool on the copy's display, or reads what the control shows.

  drive_ui.py --pid PID [--wait-ms N] click NAME
  drive_ui.py --pid PID [--wait-ms N] type NAME TEXT
  drive_ui.py --pid PID [--wait-ms N] read NAME      (prints the description or text)
  drive_ui.py --pid PID [--wait-ms N] place NAME     (prints x y width height)
  drive_ui.py --pid PID [--wait-ms N] texts NAME     (the text of every showing match, one a line)
  drive_ui.py --pid PID [--wait-ms N] gone NAME      (waits until no match shows)
  drive_ui.py --pid PID dump

NAME matches a control's accessible name or, for an unnamed text field, its
placeholder; a NAME ending in * matches names that begin with the rest (for
the keys of repeated controls, such as "my-device-enter-*"); role:ROLE
matches a control of that role (a password field has no name); a NAME
ending in #N takes the Nth such control that shows (from 1, in the tree's
order). DISPLAY and
DBUS_SESSION_BUS_ADDRESS name the copy's display and
session bus. Exits 1 when the control does not show within the wait."""

import argparse
import subprocess
import sys
import time

import pyatspi
from gi.repository import Atspi

# How often the tree is searched again while a control has not appeared.
POLL_SECONDS = 0.1
# Bounds the walk through one application's tree.
MAX_NODES = 20000
# How long a found control must stay put before it is clicked.
SETTLE_SECONDS = 0.1
# Wheel steps tried to bring a control that lies outside the window into view.
MAX_SCROLLS = 30


def app_of(pid):
    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(desktop.childCount):
        app = desktop.getChildAtIndex(i)
        try:
            if app is not None and app.get_process_id() == pid:
                # Polled while the window changes: what was read before is
                # stale, as no event loop runs here to refresh it.
                app.set_cache_mask(Atspi.Cache.NONE)
                app.clear_cache()
                return app
        except Exception:
            continue
    return None


def walk(node, seen):
    if node is None or seen[0] > MAX_NODES:
        return
    seen[0] += 1
    yield node
    try:
        count = node.childCount
    except Exception:
        return
    for i in range(count):
        try:
            child = node.getChildAtIndex(i)
        except Exception:
            continue
        yield from walk(child, seen)


def has(node, *states):
    try:
        s = node.getState()
        return all(s.contains(state) for state in states)
    except Exception:
        return False


def showing(node):
    return has(node, pyatspi.STATE_SHOWING, pyatspi.STATE_SENSITIVE)


def extents(node):
    return node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)


def matches(node, name):
    try:
        if name.startswith("role:"):
            return node.getRoleName() == name[5:]
        if name.endswith("*") and node.name and node.name.startswith(name[:-1]):
            return True
        if node.name == name:
            return True
        if node.getRole() in (pyatspi.ROLE_ENTRY, pyatspi.ROLE_TEXT) and not node.name:
            attrs = dict(a.split(":", 1) for a in node.getAttributes() if ":" in a)
            return attrs.get("placeholder-text") == name or node.description == name
    except Exception:
        return False
    return False


def window_of(app):
    for i in range(app.childCount):
        w = app.getChildAtIndex(i)
        if w is not None and has(w, pyatspi.STATE_SHOWING):
            return extents(w)
    return None


def inside(ext, window):
    """Whether the control's middle, where a click lands, lies in the window."""
    x, y = ext.x + ext.width // 2, ext.y + ext.height // 2
    return window.x <= x < window.x + window.width and window.y <= y < window.y + window.height


def holds(outer, inner):
    return (outer.x <= inner.x and outer.y <= inner.y and inner.x + inner.width <= outer.x + outer.width
            and inner.y + inner.height <= outer.y + outer.height)


# How far above its top a button fixed at the window's lower edge takes its
# strip of the window: the gap between the scrolling body and the actions.
FIXED_GAP = 16
# A button whose lower edge lies this near the window's is one of a page's
# fixed actions.
FIXED_REACH = 48


def covered(app, node, ext, window):
    """Whether another button lies over the control's middle, as a page's
    fixed actions do over the body scrolling under them: a click there
    would press that button. The strip of a fixed action, from the gap
    above it to the window's edge, hides the body as well: a click there
    lands on neither."""
    x, y = ext.x + ext.width // 2, ext.y + ext.height // 2
    bottom = window.y + window.height
    for other in walk(app, [0]):
        try:
            if other == node or other.getRoleName() != "push button" or not showing(other):
                continue
            o = extents(other)
        except Exception:
            continue
        if o.width <= 0 or o.height <= 0 or holds(o, ext) or holds(ext, o):
            continue
        if o.x <= x < o.x + o.width and o.y <= y < o.y + o.height:
            return True
        fixed = o.y + o.height >= bottom - FIXED_REACH
        if fixed and o.x <= x < o.x + o.width and o.y - FIXED_GAP <= y < bottom:
            return True
    return False


def still(node, ext):
    """Whether the control stays where it was found, as it does once the
    page that holds it has finished moving in."""
    time.sleep(SETTLE_SECONDS)
    try:
        now = extents(node)
    except Exception:
        return False
    return (now.x, now.y, now.width, now.height) == (ext.x, ext.y, ext.width, ext.height)


def nth(name):
    """The name without its #N, and N (1 when there is none)."""
    base, sep, n = name.rpartition("#")
    if sep and base and n.isdigit() and int(n) > 0:
        return base, int(n)
    return name, 1


def find(pid, name, wait_s):
    """The control and its place once it shows; a control of the page that
    lies below or above the window is scrolled into view with the wheel."""
    deadline = time.monotonic() + wait_s
    scrolls = 0
    name, wanted = nth(name)
    while True:
        app = app_of(pid)
        if app is not None:
            hidden = None
            window = window_of(app)
            shown = 0
            for node in walk(app, [0]):
                if not matches(node, name):
                    continue
                try:
                    ext = extents(node)
                except Exception:
                    continue
                if ext.width <= 0 or ext.height <= 0:
                    continue
                if showing(node) and (window is None or inside(ext, window)):
                    shown += 1
                    if shown == wanted:
                        if window is not None and scrolls < MAX_SCROLLS and covered(app, node, ext, window):
                            hidden = ext
                            break
                        if still(node, ext):
                            return node, ext
                        # A page sliding in: a click now lands beside it.
                        hidden = None
                        break
                    continue
                if has(node, pyatspi.STATE_SENSITIVE):
                    hidden = ext
            if hidden is not None and window is not None and scrolls < MAX_SCROLLS:
                below = hidden.y + hidden.height > window.y + window.height
                above = hidden.y < window.y
                if not below and not above:
                    # Covered in sight: move it away from the lower edge's actions.
                    below = hidden.y + hidden.height // 2 > window.y + window.height // 2
                    above = not below
                if below or above:
                    scrolls += 1
                    subprocess.run(["xdotool", "mousemove", str(window.x + window.width // 2),
                                    str(window.y + window.height // 2), "click", "5" if below else "4"],
                                   check=True, timeout=10)
                    time.sleep(0.15)
                    continue
        if time.monotonic() > deadline:
            return None, None
        time.sleep(POLL_SECONDS)


def showing_matches(pid, name):
    app = app_of(pid)
    if app is None:
        return []
    return [node for node in walk(app, [0]) if matches(node, name) and showing(node)]


def click_at(ext):
    x, y = ext.x + ext.width // 2, ext.y + ext.height // 2
    # Not --sync: it waits for ever when the pointer is there already.
    subprocess.run(["xdotool", "mousemove", str(x), str(y), "sleep", "0.05", "click", "1"], check=True, timeout=10)


def text_of(node):
    try:
        t = node.queryText()
        return t.getText(0, t.characterCount)
    except Exception:
        return ""


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--pid", type=int, required=True)
    p.add_argument("--wait-ms", type=int, default=20000)
    p.add_argument("command")
    p.add_argument("args", nargs="*")
    a = p.parse_args()
    if a.command == "dump":
        app = app_of(a.pid)
        for node in walk(app, [0]):
            try:
                e = extents(node)
                print(node.getRoleName(), repr(node.name), repr(node.description), showing(node), e.x, e.y, e.width, e.height)
            except Exception:
                pass
        return 0
    if a.command == "gone":
        deadline = time.monotonic() + a.wait_ms / 1000
        while showing_matches(a.pid, a.args[0]):
            if time.monotonic() > deadline:
                print(f"{a.args[0]!r} still shows", file=sys.stderr)
                return 1
            time.sleep(POLL_SECONDS)
        return 0
    if a.command == "texts":
        # Once one shows, all that show then.
        if find(a.pid, a.args[0], a.wait_ms / 1000)[0] is None:
            print(f"no showing control named {a.args[0]!r}", file=sys.stderr)
            return 1
        for node in showing_matches(a.pid, a.args[0]):
            print(node.description or text_of(node) or node.name)
        return 0
    node, ext = find(a.pid, a.args[0], a.wait_ms / 1000)
    if node is None:
        print(f"no showing control named {a.args[0]!r}", file=sys.stderr)
        return 1
    if a.command == "click":
        click_at(ext)
    elif a.command == "type":
        click_at(ext)
        # Replaces what the field held.
        subprocess.run(["xdotool", "key", "ctrl+a"], check=True, timeout=10)
        subprocess.run(["xdotool", "type", "--delay", "20", a.args[1]], check=True, timeout=30)
    elif a.command == "read":
        print(node.description or text_of(node) or node.name)
    elif a.command == "place":
        print(ext.x, ext.y, ext.width, ext.height)
    else:
        print(f"unknown command {a.command}", file=sys.stderr)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main())
