#!/usr/bin/python3
# Approves the desktop portal's sharing dialog as a person at the machine would: waits for the
# dialog to appear, picks every monitor in its list, leaves remote interaction allowed, and
# presses Share (or Cancel, with "cancel" as argv[2], as a person who declines). Reads the dialog
# over the accessibility bus. Exits 0 once the button was pressed, 2 when no dialog appeared
# within the time given (argv[1], seconds).
import sys
import time

import pyatspi

PORTAL_APP = "xdg-desktop-portal-gnome"


def children(node):
    for i in range(node.childCount):
        child = node.getChildAtIndex(i)
        if child is not None:
            yield child


def find_all(node, predicate, found=None):
    found = [] if found is None else found
    try:
        if predicate(node):
            found.append(node)
        for child in children(node):
            find_all(child, predicate, found)
    except Exception:
        pass  # a node that went away while being read
    return found


def dialog():
    desktop = pyatspi.Registry.getDesktop(0)
    for app in children(desktop):
        if app.name != PORTAL_APP:
            continue
        for frame in children(app):
            if frame.getRoleName() == "frame" and frame.getState().contains(pyatspi.STATE_VISIBLE):
                return frame
    return None


def button_named(frame, names):
    # GTK names a button by its mnemonic label ("_Share Share").
    for b in find_all(frame, lambda n: n.getRoleName() == "push button"):
        if any(name in b.name for name in names):
            return b
    return None


def share_button(frame):
    return button_named(frame, ("Share", "共享"))


def main():
    deadline = time.monotonic() + float(sys.argv[1] if len(sys.argv) > 1 else 60)
    frame = None
    while frame is None or share_button(frame) is None:
        if time.monotonic() > deadline:
            print("no portal dialog appeared", flush=True)
            return 2
        time.sleep(0.1)
        frame = dialog()
    if len(sys.argv) > 2 and sys.argv[2] == "cancel":
        button_named(frame, ("Cancel", "取消")).queryAction().doAction(0)
        print("declined: " + frame.name, flush=True)
        return 0
    # Every monitor: each row of a list of monitors is picked the way a click picks it.
    for listing in find_all(frame, lambda n: n.getRoleName() == "list"):
        items = [c for c in children(listing) if c.getRoleName() == "list item"]
        toggles = find_all(listing, lambda n: n.getRoleName() == "check box")
        if toggles:
            for t in toggles:
                if not t.getState().contains(pyatspi.STATE_CHECKED):
                    t.queryAction().doAction(0)
            continue
        selection = listing.querySelection()
        for i in range(len(items)):
            selection.selectChild(i)
    button = share_button(frame)
    while not button.getState().contains(pyatspi.STATE_SENSITIVE):
        if time.monotonic() > deadline:
            print("Share never became available", flush=True)
            return 3
        time.sleep(0.1)
    button.queryAction().doAction(0)
    print("approved: " + frame.name, flush=True)
    return 0


sys.exit(main())
