#!/usr/bin/python3
"""Drives a running Brovena through the desktop's accessibility interface (AT-SPI), as a
keyboard or screen-reader user would, and prints what the bridge reports:
    atspi_window.py PID commands keys      Space/Return/Right as key events (X11: XTest)
    atspi_window.py PID commands actions   the buttons' press actions (any platform)
    atspi_window.py PID dialog             "Otwórz" from the menu; the file dialog; Cancel
    atspi_window.py PID errorbox           the error box of a folder without a list; OK
For each of the three commands it waits for the notification the window shows when the command
ends and checks that the focus is back on the command's button and never went to "Zamknij
program". Prints "focus ...", "notification ..." and "ok ..."/"FAIL ..." lines; the exit status
is the number of failures. Not run by ctest: it needs a display and an accessibility bus."""
import sys
import time
import warnings

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib  # noqa: E402

from atspi_tree import find, texts  # noqa: E402

# Qt's bridge answers the older action calls only.
warnings.filterwarnings("ignore", category=DeprecationWarning)

COMMANDS = [
    ("Kopiuj do kontenera", "Pliki skopiowane do kontenera:"),
    ("Odtwórz z kontenera", "Pliki odtworzone z kontenera:"),
    ("Synchronizuj", "Pliki zsynchronizowane z kontenerem:"),
]
KEYSYM = {"space": 0x20, "Return": 0xFF0D, "Right": 0xFF53}

events = []
failures = 0


def report(ok, what):
    global failures
    print(("ok " if ok else "FAIL ") + what, flush=True)
    if not ok:
        failures += 1


def on_event(event):
    try:
        source = event.source
        role = source.get_role_name()
        name = source.get_name()
    except GLib.Error:
        return
    if event.detail1 != 1:
        return
    if event.type.startswith("object:state-changed:focused"):
        events.append(("focus", role, name))
        print("focus %s %r" % (role, name), flush=True)
    elif event.type.startswith("object:state-changed:showing") and role == "notification":
        events.append(("notification", role, name))
        print("notification %r" % name, flush=True)


def pump(seconds, until=None):
    deadline = time.monotonic() + seconds
    context = GLib.MainContext.default()
    while time.monotonic() < deadline:
        while context.iteration(False):
            pass
        if until and until():
            return True
        time.sleep(0.01)
    return bool(until and until())


def find_app(pid):
    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        try:
            if app is not None and app.get_process_id() == pid and app.get_child_count() > 0:
                return app
        except GLib.Error:
            continue
    return None


    try:
        found.append(node.get_name())
        for i in range(node.get_child_count()):
            found += texts(node.get_child_at_index(i), depth + 1)
    except GLib.Error:
        pass
    return found


def press_key(name):
    Atspi.generate_keyboard_event(KEYSYM[name], None, Atspi.KeySynthType.SYM)


def do_named_action(node, wanted):
    for i in range(node.get_n_actions()):
        if node.get_action_name(i).lower() == wanted:
            return node.do_action(i)
    return node.do_action(0)


def focused(node):
    return node.get_state_set().contains(Atspi.StateType.FOCUSED)


def run_commands(app, mode):
    frame = app.get_child_at_index(0)
    for index, (caption, heading) in enumerate(COMMANDS):
        button = find(frame, "push button", caption)
        report(button is not None, "button %r found" % caption)
        if button is None:
            continue
        if mode == "keys":
            if index > 0:
                press_key("Right")
            report(pump(3, lambda: focused(button)), "focus on %r" % caption)
        start = len(events)
        if mode == "keys":
            press_key("space" if index != 1 else "Return")
        else:
            do_named_action(button, "press")
        # The heading, then the counts of the command's lines.
        told = pump(20, lambda: any(e[0] == "notification" and e[2].startswith(heading + " ")
                                    and "skopiowano" in e[2] for e in events[start:]))
        report(told, "%r ends with the notification %r and its counts" % (caption, heading))
        pump(0.5)
        report(not any(e[0] == "focus" and e[2] == "Zamknij program" for e in events[start:]),
               "focus never on 'Zamknij program' during %r" % caption)
        if mode == "keys":
            report(focused(button), "focus back on %r" % caption)
        label = find(frame, "label", heading)
        report(label is not None, "heading %r shown" % heading)


def run_dialog(app):
    frame = app.get_child_at_index(0)
    item = find(frame, "menu item", "Otwórz")
    report(item is not None, "menu item 'Otwórz' found")
    if item is None:
        return
    before = app.get_child_count()
    # The item's action answers only once the dialog it opens has closed.
    Atspi.set_timeout(500, 500)
    try:
        do_named_action(item, "click")
    except GLib.Error:
        pass
    Atspi.set_timeout(20000, 20000)
    report(pump(10, lambda: app.get_child_count() > before), "the file dialog opened")
    dialog = app.get_child_at_index(app.get_child_count() - 1)
    print("dialog %s %r" % (dialog.get_role_name(), dialog.get_name()), flush=True)
    cancel = find(dialog, "push button", "Cancel") or find(dialog, "push button", "Anuluj")
    report(cancel is not None, "the dialog's Cancel button found")
    if cancel is not None:
        do_named_action(cancel, "press")
        report(pump(10, lambda: app.get_child_count() == before), "the file dialog closed")


def run_errorbox(app):
    report(pump(10, lambda: app.get_child_count() > 1), "the error box opened")
    box = app.get_child_at_index(app.get_child_count() - 1)
    print("box %s %r" % (box.get_role_name(), box.get_name()), flush=True)
    report("The specified file was not found." in texts(box), "the box says the list is missing")
    ok = find(box, "push button", "OK")
    report(ok is not None, "the box's OK button found")
    if ok is not None:
        do_named_action(ok, "press")
        report(pump(10, lambda: app.get_child_count() == 1), "the error box closed")


def main():
    pid, what = int(sys.argv[1]), sys.argv[2]
    Atspi.set_timeout(20000, 20000)
    listener = Atspi.EventListener.new(on_event)
    listener.register("object:state-changed:focused")
    listener.register("object:state-changed:showing")
    app = None
    pump(20, lambda: find_app(pid) is not None)
    app = find_app(pid)
    if app is None:
        print("FAIL no window of process %d on the accessibility bus" % pid, flush=True)
        return 1
    print("window %r" % app.get_child_at_index(0).get_name(), flush=True)
    pump(1)
    if what == "commands":
        run_commands(app, sys.argv[3] if len(sys.argv) > 3 else "keys")
    elif what == "dialog":
        run_dialog(app)
    elif what == "errorbox":
        run_errorbox(app)
    listener.deregister("object:state-changed:focused")
    listener.deregister("object:state-changed:showing")
    return failures


if __name__ == "__main__":
    sys.exit(main())
