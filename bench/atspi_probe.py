#!/usr/bin/python3
"""Asks a program through the desktop's accessibility interface, every 10 ms, where its window
is, as a screen reader would; for bench/xbench.py:
    atspi_probe.py PID
prints "atspi MS T" for every answer (T: CLOCK_MONOTONIC seconds). Ends when stdin closes."""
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


def main():
    pid = int(sys.argv[1])
    # A slow answer is to be measured, not cut short.
    Atspi.set_timeout(120000, 120000)
    frame = None
    deadline = time.monotonic() + 20
    while frame is None and time.monotonic() < deadline:
        frame = find_frame(pid)
        if frame is None:
            time.sleep(0.2)
    if frame is None:
        print("atspi-missing", flush=True)
        return 1
    print("atspi-ready", flush=True)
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


if __name__ == "__main__":
    sys.exit(main())
