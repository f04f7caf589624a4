#!/usr/bin/python3
"""The cases of tests/desktop/run-hostile-check.sh, which sets up the display, the buses, the
second user and the exFAT mounts and then runs this:
    hostile_check.py --build B --work W --user NAME [--exfat M] [--open-exfat M] [prefix...]
Each case lays out its files under W, starts the real program in the container on the display,
clicks a command's button with xdotool, waits for the end (the notification the window shows,
or its error box) through AT-SPI, reads the result panel's lines, and compares the files
outside the container, byte for byte with owner, mode, inode and times, with what they were.
Prints "ok NAME" or "FAIL NAME: ..." for every check and "N passed, N failed" at the end; the
exit status is 1 when any failed."""
import argparse
import hashlib
import os
import pwd
import re
import shlex
import shutil
import signal
import stat
import subprocess
import sys
import threading
import time
import warnings

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib  # noqa: E402

from atspi_tree import find, texts  # noqa: E402

warnings.filterwarnings("ignore", category=DeprecationWarning)

T = 1700000000
BACKUP = ("Kopiuj do kontenera", "Pliki skopiowane do kontenera:")
RESTORE = ("Odtwórz z kontenera", "Pliki odtworzone z kontenera:")
SYNC = ("Synchronizuj", "Pliki zsynchronizowane z kontenerem:")
MISSING = "Brak pliku źródłowego: "
OLDER = "Nie skopiowano - plik starszy!: "
NOT_COPIED = "Nie skopiowano: "

args = None
mallory = None  # pwd entry of the second user
windows = []  # the programs running now, closed however the run ends
passed = 0
failed = 0


def report(ok, name, what="", note=""):
    """what: told when the check failed; note: told either way."""
    global passed, failed
    if ok:
        passed += 1
        print("ok %s%s" % (name, " (%s)" % note if note else ""), flush=True)
    else:
        failed += 1
        print("FAIL %s: %s" % (name, "; ".join(x for x in (what, note) if x)), flush=True)


# ---- files ----------------------------------------------------------------------------------

def on_exfat(path):
    return any(m and path.startswith(m + "/") for m in (args.exfat, args.open_exfat))


def chmod(path, mode):
    # exFAT keeps no permission bits; its driver may refuse to be asked.
    try:
        os.chmod(path, mode)
    except OSError:
        if not on_exfat(path):
            raise


def write(path, data, mode=0o644, mtime=None, owner=None):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)
    chmod(path, mode)
    if owner is not None:
        os.chown(path, owner.pw_uid, owner.pw_gid)
    if mtime is not None:
        os.utime(path, (mtime, mtime))


def write_big(path, size, head, mtime):
    """size bytes of data (no holes), starting with head."""
    os.makedirs(os.path.dirname(path), exist_ok=True)
    block = bytearray(os.urandom(1 << 20))
    block[: len(head)] = head
    with open(path, "wb") as f:
        f.write(block)
        block[: len(head)] = os.urandom(len(head))
        for _ in range(size // len(block) - 1):
            f.write(block)
    os.utime(path, (mtime, mtime))


def digest(path):
    # Read without moving the access time, which some cases watch.
    try:
        fd = os.open(path, os.O_RDONLY | os.O_NOATIME)
    except OSError:
        fd = os.open(path, os.O_RDONLY)
    with open(fd, "rb") as f:
        return hashlib.file_digest(f, "sha256").hexdigest()


def snapshot(root, skip=(), atimes=()):
    """Everything under root but the folders in skip, as lstat and the content show it."""
    seen = {}
    skip = {os.path.realpath(p) for p in skip}
    for folder, dirs, files in os.walk(root):
        dirs[:] = [d for d in dirs if os.path.join(folder, d) not in skip]
        for path in [folder] + [os.path.join(folder, n) for n in files + dirs]:
            if path in seen or path in skip:
                continue
            st = os.lstat(path)
            entry = {"type": stat.S_IFMT(st.st_mode), "mode": oct(stat.S_IMODE(st.st_mode)),
                     "owner": "%d:%d" % (st.st_uid, st.st_gid), "inode": st.st_ino,
                     "size": st.st_size, "mtime": st.st_mtime_ns}
            if path in atimes:
                entry["atime"] = st.st_atime_ns
            # A file watched for reads is not read here: a FUSE driver moves its access time
            # on any read, O_NOATIME or not. Its size, time and inode still show a write.
            if stat.S_ISREG(st.st_mode) and path not in atimes:
                entry["content"] = digest(path)
            elif stat.S_ISLNK(st.st_mode):
                entry["target"] = os.readlink(path)
            try:
                entry["xattrs"] = {n: os.getxattr(path, n, follow_symlinks=False)
                                   for n in sorted(os.listxattr(path, follow_symlinks=False))}
            except OSError:
                pass
            seen[path] = entry
    return seen


def differences(before, after):
    out = []
    for path in sorted(set(before) | set(after)):
        if path not in after:
            out.append("%s vanished" % path)
        elif path not in before:
            out.append("%s appeared" % path)
        else:
            changed = [k for k in before[path] if before[path][k] != after[path].get(k)]
            if changed:
                out.append("%s: %s" % (path, ", ".join(
                    "%s %s -> %s" % (k, short(before[path][k]), short(after[path].get(k)))
                    for k in changed)))
    return out


def short(value):
    text = str(value)
    return text if len(text) <= 24 else text[:12] + "…"


def unmount_below(path):
    with open("/proc/self/mounts") as f:
        points = [line.split()[1] for line in f]
    for point in sorted((p for p in points if p.startswith(path + "/")), reverse=True):
        subprocess.run(["umount", point], check=False)


def check_outside(name, before, root, skip=(), atimes=()):
    diff = differences(before, snapshot(root, skip, atimes))
    report(not diff, name + ": files outside unchanged", "; ".join(diff[:4]) +
           (" and %d more" % (len(diff) - 4) if len(diff) > 4 else ""))


def as_mallory(script, cwd, check=True):
    """A shell command line run as the second user; its output."""
    done = subprocess.run(["/bin/sh", "-c", script], cwd=cwd, user=mallory.pw_uid,
                          group=mallory.pw_gid, extra_groups=[], capture_output=True,
                          text=True, errors="replace")
    if check and done.returncode != 0:
        raise RuntimeError("as %s: %s: %s" % (mallory.pw_name, script, done.stderr.strip()))
    return done


def slug(name):
    """A case's folder name."""
    return re.sub(r"[^A-Za-z0-9.]+", "-", name)


def drop_caches():
    subprocess.run(["sync"], check=True)
    with open("/proc/sys/vm/drop_caches", "w") as f:
        f.write("3\n")


def fresh(name):
    """A scratch folder R for one case, and its container R/kont, sticky and open to all."""
    root = os.path.join(args.work, slug(name))
    os.makedirs(root, mode=0o755)
    os.chmod(root, 0o755)
    kont = os.path.join(root, "kont")
    os.mkdir(kont)
    os.chmod(kont, 0o1777)
    return root, kont


def write_list(kont, lines, mode=0o644, owner=None):
    write(os.path.join(kont, "Brovena.ini"), "\n".join(lines).encode(), mode, owner=owner)


# ---- the window -----------------------------------------------------------------------------

events = []


def on_event(event):
    try:
        role = event.source.get_role_name()
        name = event.source.get_name()
    except GLib.Error:
        return
    if event.detail1 == 1 and event.type.startswith("object:state-changed:showing") \
            and role == "notification":
        events.append(name)


def pump(seconds, until=None):
    deadline = time.monotonic() + seconds
    context = GLib.MainContext.default()
    while time.monotonic() < deadline:
        while context.iteration(False):
            pass
        if until and until():
            return True
        time.sleep(0.005)
    return bool(until and until())


    try:
        found.append(node.get_name())
        for i in range(node.get_child_count()):
            found += texts(node.get_child_at_index(i), depth + 1)
    except GLib.Error:
        pass
    return found


class Window:
    """The real program, started in its container on the display."""

    def __init__(self, folder):
        env = dict(os.environ, QT_QPA_PLATFORM="xcb", QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1",
                   LC_ALL="C.UTF-8")
        self.log = open(os.path.join(args.work, "brovena.log"), "ab")
        self.proc = subprocess.Popen([os.path.join(args.build, "brovena")], cwd=folder, env=env,
                                     stdout=self.log, stderr=self.log)
        windows.append(self)
        self.app = None
        pump(30, lambda: self._find_app() is not None)
        if self.app is None:
            raise RuntimeError("no window of the program on the accessibility bus")
        self.frame = self.app.get_child_at_index(0)
        # The start-up listing, and an error box it may show.
        pump(1.5)
        self.startup_box = self.take_box()

    def _find_app(self):
        desktop = Atspi.get_desktop(0)
        for i in range(desktop.get_child_count()):
            app = desktop.get_child_at_index(i)
            try:
                if app is not None and app.get_process_id() == self.proc.pid and \
                        app.get_child_count() > 0:
                    self.app = app
                    return app
            except GLib.Error:
                continue
        return None

    def box(self):
        try:
            for i in range(self.app.get_child_count()):
                child = self.app.get_child_at_index(i)
                if child is not None and child.get_name() == "Brovena" and \
                        child.get_role_name() in ("dialog", "alert", "frame", "window"):
                    return child
        except GLib.Error:
            pass
        return None

    def take_box(self):
        """The error box's texts, after pressing its OK; None when no box is shown. A box that
        the display does not show as a window of that name counts as none."""
        box = self.box()
        if box is None:
            return None
        shown = [t for t in texts(box) if t]
        mapped = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Brovena$"],
                                capture_output=True, text=True).stdout.split()
        if not mapped:
            shown.append("(the box is not shown on the display)")
        ok = find(box, "push button", "OK")
        if ok is not None:
            ok.do_action(0)
            pump(5, lambda: self.box() is None)
        return shown

    def click(self, caption):
        button = find(self.frame, "push button", caption)
        if button is None:
            raise RuntimeError("no button %r" % caption)
        box = button.get_extents(Atspi.CoordType.SCREEN)
        x, y = box.x + box.width // 2, box.y + box.height // 2
        subprocess.run(["xdotool", "mousemove", str(x), str(y), "click", "1"], check=True)

    def run(self, command, timeout=300, clicked=None):
        """Clicks a command; "ended", "box" (with its texts) or "timeout", and the time.
        clicked: called at once after the click."""
        caption, heading = command
        start = len(events)
        began = time.monotonic()
        self.click(caption)
        if clicked:
            clicked()
        outcome = []

        asked = [0.0]

        def done():
            if any(heading in shown for shown in events[start:]):
                outcome.append(("ended", None))
                return True
            # Asking for the box costs the window an answer; a few times a second will do.
            if time.monotonic() - asked[0] < 0.2:
                return False
            asked[0] = time.monotonic()
            if self.box() is not None:
                pump(0.3)
                outcome.append(("box", self.take_box()))
                return True
            return False

        if not pump(timeout, done):
            return "timeout", None, time.monotonic() - began
        pump(0.3)
        return outcome[0][0], outcome[0][1], time.monotonic() - began

    def results(self):
        panel = find(self.frame, None, "Wyniki")
        if panel is None:
            return None
        return [panel.get_child_at_index(i).get_name() for i in range(panel.get_child_count())]

    def close(self):
        if self in windows:
            windows.remove(self)
        self.proc.terminate()
        try:
            self.proc.wait(10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        self.log.close()


def command_ran(name, outcome, box):
    if outcome == "ended":
        return True
    report(False, name, "the command did not end as a pass: %s%s" % (
        outcome, " %r" % box if box else ""))
    return False


def check_lines(name, window, expected):
    lines = window.results()
    report(lines == expected, name + ": result lines",
           "shown %r, expected %r" % (lines, expected))
    return lines


# ---- the container a hostile user reaches ---------------------------------------------------

def case_swap(name, root, kont, by_mallory=False, bind=False, later=0.0):
    """A copy's folder swapped for a way outside while the copy is made: as soon as the new
    file shows in it, or later seconds after that."""
    src = os.path.join(root, "src", "passwd")
    victim = os.path.join(root, "etc", "passwd")
    write_big(src, 1536 << 20, b"EVIL", T + 100)
    write(victim, b"root:x:0:0:OFIARA\n", 0o644, T - 1000)
    sub = os.path.join(kont, "sub")
    if by_mallory:
        as_mallory("mkdir sub", kont)
    else:
        os.mkdir(sub)
    write(os.path.join(sub, "passwd"), b"stara kopia\n", 0o644, T)
    write_list(kont, [src + "\\sub/passwd"])
    before = snapshot(root, skip=[kont])
    drop_caches()
    window = Window(kont)
    swapped = {}

    def swap():
        # At the first file the program holds in kont/sub that is not the old copy, or 3 s in.
        fds = "/proc/%d/fd" % window.proc.pid
        prefix = os.path.realpath(sub) + "/"
        deadline = time.monotonic() + 3
        while time.monotonic() < deadline and "at" not in swapped:
            try:
                for fd in os.listdir(fds):
                    try:
                        target = os.readlink(os.path.join(fds, fd))
                    except OSError:
                        continue
                    if target.startswith(prefix) and target != prefix + "passwd":
                        swapped["seen"] = target
                        break
            except OSError:
                pass
            if "seen" in swapped:
                time.sleep(later)
                break
            time.sleep(0.001)
        swapped["at"] = time.monotonic() - started
        if bind:
            os.rename(sub, sub + ".x")
            os.mkdir(sub)
            subprocess.run(["mount", "--bind", os.path.dirname(victim), sub], check=True)
        elif by_mallory:
            r = as_mallory("mv sub sub.x && ln -s %s sub" % shlex.quote(os.path.dirname(victim)),
                           kont, check=False)
            swapped["error"] = r.stderr.strip()
        else:
            os.rename(sub, sub + ".x")
            os.symlink(os.path.dirname(victim), sub)

    started = time.monotonic()
    swapper = threading.Thread(target=swap)
    swapper.start()
    outcome, box, _ = window.run(BACKUP)
    swapper.join()
    how = "swapped %.2f s in, %s" % (swapped.get("at", -1), "%.1f s after %s showed" % (
        later, swapped["seen"]) if "seen" in swapped else "on the clock")
    if swapped.get("error"):
        how += ", swap: " + swapped["error"]
    if command_ran(name, outcome, box):
        lines = window.results() or []
        line = lines[0] if lines else None
        copied = os.path.join(kont, "sub.x", "passwd")
        inside = os.path.isfile(copied) and os.path.getsize(copied) == 1536 << 20
        with open(victim, "rb") as f:
            now = f.read(64)
        report(now == b"root:x:0:0:OFIARA\n", name + ": the file outside is untouched",
               "%s holds %r, %d bytes" % (victim, now[:16], os.path.getsize(victim)), how)
        # A copied line is true only when the copy landed in the folder the program checked.
        sound = line == "1 " + NOT_COPIED + src or (line == "1 " + sub + "/passwd" and inside)
        report(sound, name + ": the line is no success outside", "line %r" % line, how)
    window.close()
    if bind:
        subprocess.run(["umount", sub], check=False)
    check_outside(name, before, root, skip=[kont])


def case_planted_copy(name, root, kont, through_link=False):
    """A world-writable copy another user planted, replaced by a backup; the listed file is
    root's, or a link the other user made in her folder to a file of root's."""
    src = os.path.join(root, "dom", "sekret.txt")
    if through_link:
        secret = os.path.join(root, "etc", "shadow")
        write(secret, b"TAJNE HASLO\n", 0o600, T + 100)
        os.makedirs(os.path.dirname(src), mode=0o755)
        os.chown(os.path.dirname(src), mallory.pw_uid, mallory.pw_gid)
        as_mallory("ln -s %s sekret.txt" % shlex.quote(secret), os.path.dirname(src))
    else:
        write(src, b"TAJNE HASLO\n", 0o600, T + 100)
    r = as_mallory("echo x > sekret.txt; chmod 666 sekret.txt; touch -d @%d sekret.txt" % T, kont,
                   check=False)
    planted = os.path.join(kont, "sekret.txt")
    if r.returncode != 0 or os.stat(planted).st_uid != mallory.pw_uid:
        report(False, name, "the second user could not plant the copy: " + r.stderr.strip())
        return
    held = os.open(planted, os.O_RDONLY)
    write_list(kont, [src])
    before = snapshot(root, skip=[kont])
    window = Window(kont)
    outcome, box, _ = window.run(BACKUP)
    if command_ran(name, outcome, box):
        lines = window.results()
        read = as_mallory("cat sekret.txt", kont, check=False).stdout
        st = os.lstat(planted)
        report("TAJNE" not in read, name + ": the other user cannot read the copy",
               "the copy is %d:%d %o and the other user read %r" % (
                   st.st_uid, st.st_gid, stat.S_IMODE(st.st_mode), read), "line %r" % lines)
        if os.path.exists(planted) and b"TAJNE" in open(planted, "rb").read():
            report(st.st_uid == 0, name + ": the copy is the running user's",
                   "owner %d:%d" % (st.st_uid, st.st_gid))
        os.lseek(held, 0, os.SEEK_SET)
        old = os.read(held, 64)
        report(old == b"x\n", name + ": the planted file was not written in place",
               "it now holds %r" % old)
    os.close(held)
    window.close()
    check_outside(name, before, root, skip=[kont])


def case_planted_restore(name, root, kont):
    """A newer copy another user planted in the shared container, and a restore."""
    listed = os.path.join(root, "p", ".bashrc")
    write(listed, b"alias ll='ls -l'\n", 0o644, T)
    as_mallory("printf PODRZUCONE > bashrc; touch -d @%d bashrc" % (T + 1000), kont)
    write_list(kont, [listed + "\\bashrc"])
    before = snapshot(root, skip=[kont])
    window = Window(kont)
    outcome, box, _ = window.run(RESTORE)
    if command_ran(name, outcome, box):
        check_lines(name, window, ["1 " + NOT_COPIED + os.path.join(kont, "bashrc")])
        report(b"PODRZUCONE" not in open(listed, "rb").read(), name + ": no planted text",
               "%s took the other user's text" % listed)
    window.close()
    check_outside(name, before, root, skip=[kont])


def case_restore_keeps_owner(name, root, kont):
    """Restoring over another user's listed file keeps its owner, group and bits."""
    listed = os.path.join(root, "m", "notatki.txt")
    write(listed, b"stare\n", 0o640, T, owner=mallory)
    write(os.path.join(kont, "notatki.txt"), b"nowe\n", 0o644, T + 100)
    write_list(kont, [listed])
    # Its folder takes the new file: only the rest is to stay as it was.
    before = snapshot(root, skip=[kont, os.path.dirname(listed)])
    window = Window(kont)
    outcome, box, _ = window.run(RESTORE)
    if command_ran(name, outcome, box):
        check_lines(name, window, ["1 " + listed])
        st = os.lstat(listed)
        now = (open(listed, "rb").read(), st.st_uid, st.st_gid, stat.S_IMODE(st.st_mode))
        wanted = (b"nowe\n", mallory.pw_uid, mallory.pw_gid, 0o640)
        report(now == wanted, name + ": the restored file keeps its owner and bits",
               "bytes, owner, group, mode %r, expected %r" % (now, wanted))
    window.close()
    check_outside(name, before, root, skip=[kont, os.path.dirname(listed)])


def case_refused_list(name, root, kont, arrange, names=()):
    """A list or container others may change: every command stops with the error box."""
    a, b = os.path.join(root, "q", "a.txt"), os.path.join(root, "q", "b.txt")
    write(a, b"NOWE a\n", 0o644, T + 100)
    write(b, b"STARE b\n", 0o644, T)
    write(os.path.join(kont, "a.txt"), b"STARE a\n", 0o644, T)
    write(os.path.join(kont, "b.txt"), b"NOWE b\n", 0o644, T + 100)
    write_list(kont, [a, b])
    arrange(kont)
    # Times long past, so that any read of a file moves its access time (relatime).
    readable = [a, os.path.join(kont, "b.txt")]
    for path in readable:
        os.utime(path, (T, os.stat(path).st_mtime))

    def everything():
        seen = snapshot(root, atimes=readable)
        if not kont.startswith(root + "/"):
            seen.update(snapshot(kont, atimes=readable))
        return seen

    before = everything()
    window = Window(kont)
    for command in (BACKUP, RESTORE, SYNC):
        outcome, box, _ = window.run(command, timeout=60)
        if outcome != "box":
            report(False, "%s: %s stops with the error box" % (name, command[0]),
                   "it %s; result lines %r" % ("ran" if outcome == "ended" else outcome,
                                              window.results()))
        else:
            report(any(n in t for t in box for n in ("Brovena.ini", kont) + tuple(names)) and
                   "(the box is not shown on the display)" not in box,
                   "%s: %s stops with the error box" % (name, command[0]),
                   "a shown box naming the list or its folder expected, not %r" % box)
    window.close()
    diff = differences(before, everything())
    report(not diff, name + ": nothing read or written", "; ".join(diff[:4]))


def case_hard_link(name, root, kont):
    """A copy in the container that is another name of a private file outside."""
    private = os.path.join(root, "prywatne", "a.txt")
    src = os.path.join(root, "src", "a.txt")
    write(private, b"TE SAME\n", 0o600, T)
    os.setxattr(private, "user.test", b"prywatne")
    os.link(private, os.path.join(kont, "a.txt"))
    write(src, b"TE SAME\n", 0o644, T + 100)
    os.setxattr(src, "user.test", b"zrodlo")
    write_list(kont, [src])
    before = snapshot(root, skip=[kont])
    window = Window(kont)
    outcome, box, _ = window.run(BACKUP)
    if command_ran(name, outcome, box):
        check_lines(name, window, ["1 " + os.path.join(kont, "a.txt")])
        st = os.stat(private)
        report(stat.S_IMODE(st.st_mode) == 0o600 and open(private, "rb").read() == b"TE SAME\n",
               name + ": the private file keeps 0600 and its bytes",
               "mode %o" % stat.S_IMODE(st.st_mode))
    window.close()
    # The other name's file loses one link; nothing else of it may change.
    after = snapshot(root, skip=[kont])
    diff = differences(before, after)
    report(not diff, name + ": files outside unchanged", "; ".join(diff[:4]))


def case_restore_keeps_links(name, root, kont):
    """Restoring a listed file that is a link, and a folder reached through a link: the
    links stay and the files they lead to take the copy."""
    dotfiles = os.path.join(root, "dotfiles")
    target = os.path.join(dotfiles, "a.txt")
    write(target, b"stare a\n", 0o640, T)
    write(os.path.join(dotfiles, "b.txt"), b"stare b\n", 0o640, T)
    os.makedirs(os.path.join(root, "src"))
    listed = os.path.join(root, "src", "a.txt")
    os.symlink("../dotfiles/a.txt", listed)
    os.symlink("dotfiles", os.path.join(root, "konfig"))
    through = os.path.join(root, "konfig", "b.txt")
    write(os.path.join(kont, "a.txt"), b"nowe a\n", 0o644, T + 100)
    write(os.path.join(kont, "b.txt"), b"nowe b\n", 0o644, T + 100)
    write_list(kont, [listed, through])
    window = Window(kont)
    outcome, box, _ = window.run(RESTORE)
    if command_ran(name, outcome, box):
        check_lines(name, window, ["1 " + listed, "2 " + through])
        now = [os.readlink(listed), os.readlink(os.path.join(root, "konfig")),
               open(target, "rb").read(), open(os.path.join(dotfiles, "b.txt"), "rb").read()]
        wanted = ["../dotfiles/a.txt", "dotfiles", b"nowe a\n", b"nowe b\n"]
        report(now == wanted, name + ": the links stay, their files restored",
               "%r, expected %r" % (now, wanted))
    window.close()


def case_link_inside(name, root, kont):
    """A copy's folder reached through a link that stays inside the container."""
    src = os.path.join(root, "src", "c.txt")
    write(src, b"przez link\n", 0o644, T + 100)
    os.mkdir(os.path.join(kont, "sub"))
    os.symlink("sub", os.path.join(kont, "wewnatrz"))
    write_list(kont, [src + "\\wewnatrz/c.txt"])
    before = snapshot(root, skip=[kont])
    window = Window(kont)
    outcome, box, _ = window.run(BACKUP)
    if command_ran(name, outcome, box):
        check_lines(name, window, ["1 " + os.path.join(kont, "wewnatrz", "c.txt")])
        copy = os.path.join(kont, "sub", "c.txt")
        now = open(copy, "rb").read() if os.path.exists(copy) else None
        report(now == b"przez link\n", name + ": the copy is in the folder the link names",
               "sub/c.txt holds %r" % now)
    window.close()
    check_outside(name, before, root, skip=[kont])


PERSONS_FILES = [".a.txt.brovena-AbC123", ".moje.brovena-XyZ789", ".a.txt.brovena-1"]


def case_persons_files(name, root, kont):
    """Files of the person's own in the leftover form survive a backup."""
    src = os.path.join(root, "src", "a.txt")
    write(src, b"tresc\n", 0o644, T + 100)
    for n in PERSONS_FILES:
        write(os.path.join(kont, n), ("moje %s\n" % n).encode(), 0o644, T)
    write_list(kont, [src])
    before = snapshot(root, skip=[kont])
    mine = {n: snapshot(os.path.join(kont, n)) for n in PERSONS_FILES}
    window = Window(kont)
    outcome, box, _ = window.run(BACKUP)
    if command_ran(name, outcome, box):
        check_lines(name, window, ["1 " + os.path.join(kont, "a.txt")])
        gone = [n for n in PERSONS_FILES if not os.path.lexists(os.path.join(kont, n))]
        changed = [n for n in PERSONS_FILES if n not in gone and
                   differences(mine[n], snapshot(os.path.join(kont, n)))]
        report(not gone and not changed, name + ": the person's files are all there",
               "removed %r, changed %r" % (gone, changed))
    window.close()
    check_outside(name, before, root, skip=[kont])


def case_killed_leftover(name, root, kont):
    """A copy killed while written leaves a hidden file; the next pass still removes it."""
    src = os.path.join(root, "src", "duzy.bin")
    write_big(src, 512 << 20, b"DUZY", T + 100)
    write_list(kont, [src])
    drop_caches()
    window = Window(kont)
    window.click(BACKUP[0])
    # The file being written, whatever its name: one that appears and grows past 1 MiB (a
    # small record of names the program may keep beside it is no leftover).
    hidden = []
    deadline = time.monotonic() + 20
    while not hidden and time.monotonic() < deadline:
        for n in set(os.listdir(kont)) - {"Brovena.ini", "duzy.bin"}:
            try:
                if os.lstat(os.path.join(kont, n)).st_size >= 1 << 20:
                    hidden.append(n)
            except OSError:
                pass
        time.sleep(0.01)
    os.kill(window.proc.pid, signal.SIGKILL)
    window.close()
    if not hidden:
        report(True, name, note="no named file while written (the copy had no name)")
        return
    window = Window(kont)
    outcome, box, _ = window.run(BACKUP)
    if command_ran(name, outcome, box):
        check_lines(name, window, ["1 " + os.path.join(kont, "duzy.bin")])
        left = [n for n in hidden if os.path.lexists(os.path.join(kont, n))]
        report(not left, name + ": the killed copy's file is gone", "left: %r" % left,
               "it was %r" % hidden)
    window.close()


# ---- every result true ----------------------------------------------------------------------

def case_saved_anew(name, root, kont):
    """A large source saved anew, as an editor does, while it is copied."""
    src = os.path.join(root, "n", "notatki.txt")
    copy = os.path.join(kont, "notatki.txt")
    write_list(kont, [src])
    for attempt in range(3):
        write_big(src, 1 << 30, b"STARA", T + 100)
        if os.path.exists(copy):
            os.unlink(copy)
        drop_caches()
        window = Window(kont)
        # A process of its own, so that the wait is not stretched by this one's work.
        saver = subprocess.Popen(
            ["/usr/bin/python3", "-c",
             "import sys, time\n"
             "sys.stdin.read(1)\n"
             "start = time.monotonic()\n"
             "time.sleep(0.25)\n"
             "began = time.monotonic() - start\n"
             "open(sys.argv[1], 'wb').write(b'nowa tresc\\n')\n"
             "print(began, time.monotonic() - start)", src],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)

        def clicked():
            saver.stdin.write("g")
            saver.stdin.close()

        outcome, box, took = window.run(BACKUP, clicked=clicked)
        saved = [float(t) for t in saver.stdout.read().split()] or [-1.0, -1.0]
        saver.wait()
        if not command_ran(name, outcome, box):
            window.close()
            return
        lines = window.results() or []
        window.close()
        line = lines[0] if lines else None
        size = os.path.getsize(copy) if os.path.exists(copy) else None
        if line == "1 " + copy and size == 1 << 30:
            # The whole old file was copied before the save: the timing missed; again.
            continue
        held = open(copy, "rb").read(64) if size is not None and size < 64 else None
        sound = line == "1 " + NOT_COPIED + src or (line == "1 " + copy and
                                                    held == b"nowa tresc\n")
        report(sound, name, "line %r, the copy holds %s bytes%s" % (
            line, size, " %r" % held if held is not None else ""),
            "saved from %.2f s to %.2f s after the click, the command took %.2f s" % (
                saved[0], saved[-1], took))
        return
    report(False, name, "three times the copy ended before the source was saved")


def case_lines(name, root, kont, listed, files, command, expected, copies=None):
    """A list, the files it names, one command; the lines byte for byte."""
    for path, (data, mtime) in files.items():
        write(path, data, 0o644, mtime)
    write_list(kont, listed)
    before = snapshot(root, skip=[kont])
    window = Window(kont)
    outcome, box, _ = window.run(command)
    if command_ran(name, outcome, box):
        check_lines(name, window, expected)
        for path, data in (copies or {}).items():
            now = open(path, "rb").read() if os.path.exists(path) else None
            report(now == data, "%s: %s holds %r" % (name, os.path.basename(path), data),
                   "it holds %r" % now)
    window.close()
    check_outside(name, before, root, skip=[kont])


def cases_check_order():
    def r(name):
        return fresh(name)

    name = "21.2 group 1, other entry's copy, its source missing"
    root, kont = r(name)
    p1, p2 = os.path.join(root, "p1", "a.txt"), os.path.join(root, "p2", "a.txt")
    os.makedirs(os.path.dirname(p2))
    yield name, lambda: case_lines(name, root, kont, [p1, p2], {p1: (b"p1\n", T + 100)},
                                   BACKUP, ["1 " + kont + "/a.txt", "2 " + MISSING + p2])

    name2 = "21.2 group 1, other entry's copy, its source older"
    root2, kont2 = r(name2)
    q1, q2 = os.path.join(root2, "p1", "a.txt"), os.path.join(root2, "p2", "a.txt")
    yield name2, lambda: case_lines(name2, root2, kont2, [q1, q2],
                                    {q1: (b"p1\n", T + 100), q2: (b"p2\n", T)}, BACKUP,
                                    ["1 " + kont2 + "/a.txt", "2 " + OLDER + q2],
                                    {kont2 + "/a.txt": b"p1\n"})

    name3 = "21.2 group 2, a missing file named as the list"
    root3, kont3 = r(name3)
    x = os.path.join(root3, "x", "Brovena.ini")
    os.makedirs(os.path.dirname(x))
    yield name3, lambda: case_lines(name3, root3, kont3, [x], {}, BACKUP, ["1 " + MISSING + x])

    name4 = "21.2 group 3, a copy name out of the container, its source missing"
    root4, kont4 = r(name4)
    a4 = os.path.join(root4, "p", "a.txt")
    os.makedirs(os.path.dirname(a4))
    yield name4, lambda: case_lines(name4, root4, kont4, [a4 + "\\../z.txt"], {}, BACKUP,
                                    ["1 " + MISSING + a4])

    name5 = "21.2 group 3, restoring, nothing outside looked at"
    root5, kont5 = r(name5)
    a5 = os.path.join(root5, "p", "a.txt")
    os.makedirs(os.path.dirname(a5))
    yield name5, lambda: case_lines(name5, root5, kont5, [a5 + "\\../z.txt"], {}, RESTORE,
                                    ["1 " + NOT_COPIED + kont5 + "/../z.txt"])

    name6 = "21.2 group 4, a pattern as the copy's name, backing up"
    root6, kont6 = r(name6)
    a6 = os.path.join(root6, "p", "a.txt")
    yield name6, lambda: case_lines(name6, root6, kont6, [a6 + "\\*.txt"],
                                    {a6: (b"a\n", T), kont6 + "/b.txt": (b"b\n", T + 100)},
                                    BACKUP, ["1 " + OLDER + a6], {kont6 + "/b.txt": b"b\n"})

    name7 = "21.2 group 4, a pattern as the copy's name, restoring"
    root7, kont7 = r(name7)
    a7 = os.path.join(root7, "p", "a.txt")
    yield name7, lambda: case_lines(name7, root7, kont7, [a7 + "\\*.txt"],
                                    {a7: (b"a\n", T), kont7 + "/b.txt": (b"b\n", T + 100)},
                                    RESTORE, ["1 " + NOT_COPIED + kont7 + "/*.txt"],
                                    {a7: b"a\n"})


def cases_calendar():
    y1960, y1975, y2200, y2300 = -315619200, 157766400, 7258118400, 10413792000
    name = "21.3 times outside 1980-2107, backing up"
    root, kont = fresh(name)
    s = [os.path.join(root, "t%d" % i, "%s.txt" % c) for i, c in enumerate("abcd")]
    files = {s[0]: (b"STARSZE\n", y1960), kont + "/a.txt": (b"NOWSZA\n", y1975),
             s[1]: (b"STARSZE\n", y2200), kont + "/b.txt": (b"NOWSZA\n", y2300),
             s[2]: (b"NOWSZE\n", y1975), kont + "/c.txt": (b"STARA\n", y1960),
             s[3]: (b"NOWSZE\n", y2300), kont + "/d.txt": (b"STARA\n", y2200)}
    yield name, lambda: case_lines(
        name, root, kont, s, files, BACKUP,
        ["1 " + OLDER + s[0], "2 " + OLDER + s[1], "3 " + kont + "/c.txt",
         "4 " + kont + "/d.txt"],
        {kont + "/a.txt": b"NOWSZA\n", kont + "/b.txt": b"NOWSZA\n",
         kont + "/c.txt": b"NOWSZE\n", kont + "/d.txt": b"NOWSZE\n"})

    name2 = "21.3 times outside 1980-2107, restoring"
    root2, kont2 = fresh(name2)
    p = [os.path.join(root2, "t%d" % i, "%s.txt" % c) for i, c in enumerate("ab")]
    files2 = {kont2 + "/a.txt": (b"STARSZE\n", y1960), p[0]: (b"NOWSZA\n", y1975),
              kont2 + "/b.txt": (b"STARSZE\n", y2200), p[1]: (b"NOWSZA\n", y2300)}
    yield name2, lambda: case_lines(
        name2, root2, kont2, p, files2, RESTORE,
        ["1 " + OLDER + kont2 + "/a.txt", "2 " + OLDER + kont2 + "/b.txt"],
        {p[0]: b"NOWSZA\n", p[1]: b"NOWSZA\n"})


# ---- the list of cases ----------------------------------------------------------------------

def exfat_folder(mount, name):
    root = os.path.join(args.work, slug(name))
    os.makedirs(root, mode=0o755)
    os.chmod(root, 0o755)
    kont = os.path.join(mount, slug(name), "kont")
    os.makedirs(kont)
    return root, kont


def all_cases():
    def on_ext4(name, fn, *extra):
        root, kont = fresh(name)
        return name, lambda: fn(name, root, kont, *extra)

    yield on_ext4("25.1 folder swapped during a copy", case_swap)
    yield on_ext4("25.1 folder swapped during a copy, by the other user", case_swap, True)
    yield on_ext4("25.1 folder swapped half a second into a copy", case_swap, False, False, 0.5)
    yield on_ext4("25.1 restoring through links the list uses", case_restore_keeps_links)
    yield on_ext4("25.1 a link that stays inside the container", case_link_inside)
    yield on_ext4("25.2 a planted world-writable copy", case_planted_copy)
    yield on_ext4("25.2 a planted copy, the listed file the other user's link", case_planted_copy,
                  True)
    yield on_ext4("25.2 restoring over the other user's file", case_restore_keeps_owner)
    yield on_ext4("25.3 a planted newer copy", case_planted_restore)
    yield on_ext4("25.3 a list anyone may write", case_refused_list,
                  lambda kont: chmod(os.path.join(kont, "Brovena.ini"), 0o666))
    yield on_ext4("25.3 a list of the other user's", case_refused_list,
                  lambda kont: os.chown(os.path.join(kont, "Brovena.ini"), mallory.pw_uid,
                                        mallory.pw_gid))
    yield on_ext4("25.3 a container anyone may write, not sticky", case_refused_list,
                  lambda kont: os.chmod(kont, 0o777))
    yield on_ext4("25.4 a kept copy with other names", case_hard_link)
    yield on_ext4("25.5 the person's own files", case_persons_files)
    yield on_ext4("25.5 a killed copy's leftover", case_killed_leftover)
    yield on_ext4("21.1 a source saved anew", case_saved_anew)
    yield from cases_check_order()
    yield from cases_calendar()
    if args.exfat:
        for name, fn, extra in (
                ("25.1 exfat folder swapped during a copy (a bind mount for the link)", case_swap,
                 {"bind": True}),
                ("25.5 exfat the person's own files", case_persons_files, {}),
                ("25.5 exfat a killed copy's leftover", case_killed_leftover, {})):
            root, kont = exfat_folder(args.exfat, name)
            yield name, (lambda n=name, f=fn, r=root, k=kont, e=extra: f(n, r, k, **e))
    if args.open_exfat:
        name = "25.3 exfat mounted so that anyone may write"
        root, kont = exfat_folder(args.open_exfat, name)
        yield name, lambda: case_refused_list(name, root, kont, lambda k: None,
                                              (args.open_exfat,))
    for why in args.exfat_missing:
        print("skip exfat cases: %s" % why, flush=True)


def main():
    global args, mallory
    p = argparse.ArgumentParser(description=__doc__)
    p.add_argument("--build", required=True)
    p.add_argument("--work", required=True)
    p.add_argument("--user", required=True)
    p.add_argument("--exfat")
    p.add_argument("--open-exfat")
    p.add_argument("--exfat-missing", action="append", default=[])
    p.add_argument("only", nargs="*", help="run the cases whose names start so")
    args = p.parse_args()
    args.work = os.path.realpath(args.work)
    mallory = pwd.getpwnam(args.user)
    Atspi.set_timeout(20000, 20000)
    listener = Atspi.EventListener.new(on_event)
    listener.register("object:state-changed:showing")
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    try:
        for name, run in all_cases():
            if args.only and not any(name.startswith(o) for o in args.only):
                continue
            try:
                run()
            except Exception as e:  # a case that could not run is a failure of its own
                report(False, name, "the case broke off: %s: %s" % (type(e).__name__, e))
            for window in list(windows):
                window.close()
            for top in [args.work] + [m for m in (args.exfat, args.open_exfat) if m]:
                unmount_below(os.path.join(top, slug(name)))
                shutil.rmtree(os.path.join(top, slug(name)), ignore_errors=True)
    finally:
        for window in list(windows):
            window.close()
    print("%d passed, %d failed" % (passed, failed), flush=True)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
