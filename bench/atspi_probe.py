#!/usr/bin/python3
"""Asks a program through the desktop's accessibility interface, every 10 ms, where its window
is, as a screen reader would; for bench/xbench.py:
    atspi_probe.py PID [PANEL-NAME]
prints "atspi MS T" for every answer (T: CLOCK_MONOTONIC seconds). With a panel's accessible
name, it also asks every time for the count of that panel's lines (the items of its list)
and prints "panel LINES T" whenever it changes. Ends when stdin closes."""
import os
import select
import sys
import time

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402


def find_frame(pid):
    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        if app is None:
            continue
        try:
            if app.get_process_id() == pid and app.get_child_count() > 0:
                return app.get_child_at_index(0)
        except gi.repository.GLib.Error:
            continue
    return None


def find_named(node, name, depth=0):
    if node is None or depth > 12:
        return None
    try:
        if node.get_name() == name:
            return node
        # A panel's lines are no panel; a million of them would take long to ask.
        if node.get_role() == Atspi.Role.LIST:
            return None
        for i in range(node.get_child_count()):
            found = find_named(node.get_child_at_index(i), name, depth + 1)
            if found is not None:
                return found
    except gi.repository.GLib.Error:
        pass
    return None


def panel_lines(panel):
    try:
        return panel.get_child_count()
    except gi.repository.GLib.Error:
        return None


def main():
    pid = int(sys.argv[1])
    panel_name = sys.argv[2] if len(sys.argv) > 2 else None
    # A slow answer is to be measured, not cut short.
    Atspi.set_timeout(120000, 120000)
    frame = None
    deadline = time.monotonic() + 20
    while frame is None and time.monotonic() < deadline:
        frame = find_frame(pid)
        if frame is None:
            time.sleep(0.02)
    if frame is None:
        print("atspi-missing", flush=True)
        return 1
    panel = find_named(frame, panel_name) if panel_name else None
    if panel_name and panel is None:
        print("atspi-missing", flush=True)
        return 1
    print("atspi-ready", flush=True)
    lines = None
    while True:
        ready, _, _ = select.select([sys.stdin], [], [], 0.010)
        if ready and not os.read(sys.stdin.fileno(), 64):
            return 0
        start = time.monotonic()
        try:
            frame.get_extents(Atspi.CoordType.SCREEN)
        except gi.repository.GLib.Error:
            pass
        end = time.monotonic()
        print("atspi %.3f %.6f" % ((end - start) * 1000, end), flush=True)
        if panel is not None:
            count = panel_lines(panel)
            if count is not None and count != lines:
                lines = count
                print("panel %d %.6f" % (lines, time.monotonic()), flush=True)


if __name__ == "__main__":
    sys.exit(main())
