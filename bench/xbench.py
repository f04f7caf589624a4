#!/usr/bin/python3
"""The benchmark as people meet the program: the real brovena on a private Xvfb, the button
clicked with the mouse (xdotool), the end seen from outside (the X bell, through XKB), with the
accessibility bridge off and on, warm and cold page caches, against rsync and cp on the same
files, alternating. Run through bench/run-bench.sh, which builds what it needs."""
import argparse
import atexit
import os
import random
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
TOOLS = ["rsync-fsync", "rsync", "cp", "cp-sync"]


def log(*parts):
    print(*parts, flush=True)


def drop_caches():
    subprocess.run(["sync"], check=True)
    with open("/proc/sys/vm/drop_caches", "w") as f:
        f.write("3\n")


def warm_up(paths):
    # Every file read once, so that the warm runs find them in memory.
    for path in paths:
        with open(path, "rb") as f:
            while f.read(1 << 20):
                pass


# ---- file sets ------------------------------------------------------------------------------

class FileSet:
    def __init__(self, root, name, files):
        self.root = os.path.join(root, name)
        self.name = name
        self.files = files  # absolute source paths
        self.box = os.path.join(self.root, "box")
        self.dest = os.path.join(self.root, "dest")
        self.list = os.path.join(self.root, "files.txt")


def make_small(root, count, rng, name="small", smallest=1024, largest=8192):
    """count files of smallest to largest bytes, 100 to a folder."""
    folders = max(1, count // 100)
    s = FileSet(root, "%s-%d" % (name, count), [])
    for i in range(count):
        folder = os.path.join(s.root, "src", "d%04d" % (i % folders))
        os.makedirs(folder, exist_ok=True)
        path = os.path.join(folder, "f%06d.dat" % i)
        with open(path, "wb") as f:
            f.write(rng.randbytes(rng.randint(smallest, largest)))
        s.files.append(path)
    return s


def make_large(root, name, count, mib):
    s = FileSet(root, name, [])
    os.makedirs(os.path.join(s.root, "src"), exist_ok=True)
    block = os.urandom(1 << 20)
    for i in range(count):
        path = os.path.join(s.root, "src", "large-%d.bin" % i)
        with open(path, "wb") as f:
            for j in range(mib):
                f.write(block[j % 256:] + block[: j % 256])
        s.files.append(path)
    return s


def finish_set(s):
    os.makedirs(s.box, exist_ok=True)
    with open(os.path.join(s.box, "Brovena.ini"), "wb") as f:
        f.write(b"\n".join(os.fsencode(p) for p in s.files))
    src = os.path.join(s.root, "src")
    with open(s.list, "wb") as f:
        f.write(b"".join(os.fsencode(os.path.relpath(p, src)) + b"\n" for p in s.files))


def empty_box(s):
    for name in os.listdir(s.box):
        if name != "Brovena.ini":
            os.unlink(os.path.join(s.box, name))


def fresh_dest(s):
    shutil.rmtree(s.dest, ignore_errors=True)
    os.makedirs(s.dest)


# ---- the tools ------------------------------------------------------------------------------

def run_tool(s, tool):
    src = os.path.join(s.root, "src")
    if tool.startswith("rsync"):
        cmd = ["rsync", "-t"] + (["--fsync"] if tool == "rsync-fsync" else [])
        cmd += ["--no-relative", "--files-from=" + s.list, src + "/", s.dest + "/"]
        start = time.monotonic()
        subprocess.run(cmd, check=True)
        return time.monotonic() - start
    start = time.monotonic()
    subprocess.run(["xargs", "-0", "cp", "--preserve=mode,timestamps,xattr", "--target-directory=" + s.dest],
                   input=b"\0".join(os.fsencode(p) for p in s.files), check=True)
    if tool == "cp-sync":
        subprocess.run(["sync"], check=True)
    return time.monotonic() - start


# ---- the display and the window -------------------------------------------------------------

class Display:
    def __init__(self, number=None):
        if number is not None:
            # A display number of one's own, for a machine shared with other displays.
            self.name = ":%d" % number
            self.proc = subprocess.Popen(
                ["Xvfb", self.name, "-screen", "0", "1280x1024x24", "-nolisten", "tcp"],
                stderr=subprocess.DEVNULL)
            time.sleep(1.0)
            return
        r, w = os.pipe()
        self.proc = subprocess.Popen(
            ["Xvfb", "-displayfd", str(w), "-screen", "0", "1280x1024x24", "-nolisten", "tcp"],
            pass_fds=[w], stderr=subprocess.DEVNULL)
        os.close(w)
        number = b""
        while not number.endswith(b"\n"):
            chunk = os.read(r, 16)
            if not chunk:
                raise SystemExit("xbench: Xvfb did not start")
            number += chunk
        os.close(r)
        self.name = ":" + number.decode().strip()

    def close(self):
        self.proc.terminate()
        self.proc.wait()


class Bus:
    """A private session bus with the accessibility bus on it."""

    def __init__(self, env):
        out = subprocess.run(["dbus-daemon", "--session", "--fork", "--print-address=1",
                              "--print-pid=1"], capture_output=True, text=True, check=True,
                             env=env).stdout.split()
        self.address, self.pid = out[0], int(out[1])
        self.env = dict(env, DBUS_SESSION_BUS_ADDRESS=self.address)
        self.launcher = subprocess.Popen(["/usr/libexec/at-spi-bus-launcher", "--launch-immediately"],
                                         env=self.env, stdout=subprocess.DEVNULL,
                                         stderr=subprocess.DEVNULL)
        time.sleep(1.0)

    def close(self):
        self.launcher.terminate()
        self.launcher.wait()
        os.kill(self.pid, signal.SIGTERM)


class Reader(threading.Thread):
    """Collects a probe's lines: (kind, value, time)."""

    def __init__(self, proc):
        super().__init__(daemon=True)
        self.proc = proc
        self.lines = []
        self.lock = threading.Lock()
        self.start()

    def run(self):
        for line in self.proc.stdout:
            parts = line.split()
            if not parts:
                continue
            with self.lock:
                if parts[0] == "bell":
                    self.lines.append(("bell", 0.0, float(parts[1])))
                elif parts[0] in ("ping", "atspi"):
                    self.lines.append((parts[0], float(parts[1]), float(parts[2])))
                elif parts[0] == "panel":  # lines, time
                    self.lines.append(("panel", float(parts[1]), float(parts[2])))
                else:
                    self.lines.append((parts[0], 0.0, time.monotonic()))

    def since(self, t):
        with self.lock:
            return [entry for entry in self.lines if entry[2] >= t]


class Window:
    def __init__(self, brovena, xprobe, s, env, bridge, panel=None):
        self.s = s
        env = dict(env, QT_QPA_PLATFORM="xcb")
        if bridge:
            env["QT_LINUX_ACCESSIBILITY_ALWAYS_ON"] = "1"
        self.started = time.monotonic()
        self.proc = subprocess.Popen([brovena], cwd=s.box, env=env, stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL)
        self.env = env
        self.atspi = None
        if bridge:
            # Started at once, so that it can watch the start-up listing arrive.
            self.atspi_proc = subprocess.Popen(
                ["/usr/bin/python3", os.path.join(HERE, "atspi_probe.py"), str(self.proc.pid)]
                + ([panel] if panel else []),
                env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
            self.atspi = Reader(self.atspi_proc)
        self.window = self._find_window()
        geometry = dict(line.split("=", 1) for line in subprocess.run(
            ["xdotool", "getwindowgeometry", "--shell", self.window], env=env,
            capture_output=True, text=True, check=True).stdout.split())
        # The client area below the menu bar has the designed 675 pixels; the button's centre
        # is at (83, 54) in it.
        menu = int(geometry["HEIGHT"]) - 675
        self.click_at = (int(geometry["X"]) + 83, int(geometry["Y"]) + menu + 54)
        # "Synchronizuj", in the same row.
        self.sync_at = (int(geometry["X"]) + 395, int(geometry["Y"]) + menu + 54)
        # "Odtwórz z kontenera", between them.
        self.restore_at = (int(geometry["X"]) + 239, int(geometry["Y"]) + menu + 54)
        self.xprobe = subprocess.Popen([xprobe, self.window], env=env, stdin=subprocess.PIPE,
                                       stdout=subprocess.PIPE, text=True)
        self.x = Reader(self.xprobe)
        if bridge:
            deadline = time.monotonic() + 25
            while not any(k in ("atspi-ready", "atspi-missing") for k, _, _ in self.atspi.since(0)):
                if time.monotonic() > deadline:
                    raise SystemExit("xbench: the accessibility probe did not start")
                time.sleep(0.1)
            if any(k == "atspi-missing" for k, _, _ in self.atspi.since(0)):
                raise SystemExit("xbench: the window is not on the accessibility bus")
        time.sleep(0.5)

    def _find_window(self):
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline:
            found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "Brovena"],
                                   env=self.env, capture_output=True, text=True).stdout.split()
            for w in found:
                pid = subprocess.run(["xdotool", "getwindowpid", w], env=self.env,
                                     capture_output=True, text=True).stdout.strip()
                if pid == str(self.proc.pid):
                    return w
            time.sleep(0.02)
        raise SystemExit("xbench: no window")

    def wait_for_listing(self, timeout=300):
        # The listing is done once the window answers again after its start.
        start = time.monotonic()
        time.sleep(0.3)
        while time.monotonic() - start < timeout:
            recent = self.x.since(time.monotonic() - 0.2)
            if any(k == "ping" and v < 50 for k, v, _ in recent):
                return
            time.sleep(0.1)

    def click_and_wait(self, timeout=3600, at=None, bells=1):
        # A synchronisation rings once for each of its two passes.
        at = at or self.click_at
        start = time.monotonic()
        subprocess.run(["xdotool", "mousemove", str(at[0]), str(at[1]),
                        "click", "1"], env=self.env, check=True)
        while True:
            rung = [t for k, _, t in self.x.since(start) if k == "bell"]
            if len(rung) >= bells:
                end = rung[bells - 1]
                break
            if time.monotonic() - start > timeout:
                raise SystemExit("xbench: no bell")
            time.sleep(0.002)
        time.sleep(0.05)  # the answers that straddle the end
        answers = [v for k, v, t in self.x.since(start) if k == "ping" and t <= end + 0.05]
        # A ping still unanswered at the end counts for as long as it waited.
        spoken = []
        if self.atspi:
            spoken = [v for k, v, t in self.atspi.since(start) if k == "atspi" and t <= end + 0.05]
        return end - start, max(answers, default=0.0), max(spoken, default=0.0)

    def peak_kib(self):
        with open("/proc/%d/status" % self.proc.pid) as f:
            for line in f:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1])
        return 0

    def close(self):
        for probe in [self.xprobe] + ([self.atspi_proc] if self.atspi else []):
            probe.stdin.close()
            probe.wait()
        self.proc.terminate()
        self.proc.wait()


# ---- the runs -------------------------------------------------------------------------------

def measure(s, brovena, xprobe, env, bridge, caches, rounds, tools, results):
    window = Window(brovena, xprobe, s, env, bridge)
    window.wait_for_listing()
    bridge_name = "on" if bridge else "off"
    for r in range(rounds):
        for cache in caches:
            empty_box(s)
            subprocess.run(["sync"], check=True)
            if cache == "cold":
                drop_caches()
            else:
                warm_up(s.files)
            elapsed, ping, spoken = window.click_and_wait()
            copied = len(os.listdir(s.box)) - 1
            if copied != len(s.files):
                raise SystemExit("xbench: %s: %d of %d copied" % (s.name, copied, len(s.files)))
            key = (s.name, bridge_name, cache)
            results.setdefault(key, {}).setdefault("brovena", []).append(elapsed)
            results[key].setdefault("ping", []).append(ping)
            if bridge:
                results[key].setdefault("atspi", []).append(spoken)
            log("  %s bridge %s %s round %d: brovena %.3f s, longest answer %.1f ms%s" % (
                s.name, bridge_name, cache, r + 1, elapsed, ping,
                ", accessibility %.1f ms" % spoken if bridge else ""))
            for tool in tools:
                fresh_dest(s)
                subprocess.run(["sync"], check=True)
                if cache == "cold":
                    drop_caches()
                else:
                    warm_up(s.files)
                t = run_tool(s, tool)
                results[key].setdefault(tool, []).append(t)
                log("    %s %.3f s" % (tool, t))
            shutil.rmtree(s.dest, ignore_errors=True)
    results.setdefault((s.name, bridge_name, "peak"), {})["kib"] = [window.peak_kib()]
    window.close()
    empty_box(s)


def make_long_line(root, mib):
    """A list whose first line is /x/ and mib MiB of y, then CR LF and an ordinary file."""
    s = FileSet(root, "long-line-%dmib" % mib, [])
    src = os.path.join(s.root, "src")
    os.makedirs(src, exist_ok=True)
    os.makedirs(s.box, exist_ok=True)
    normal = os.path.join(src, "a.txt")
    with open(normal, "wb") as f:
        f.write(b"a\n")
    s.files.append(normal)
    with open(os.path.join(s.box, "Brovena.ini"), "wb") as f:
        f.write(b"/x/")
        chunk = b"y" * (1 << 20)
        for _ in range(mib):
            f.write(chunk)
        f.write(b"\r\n" + os.fsencode(normal))
    return s


def measure_long_line(s, brovena, xprobe, env, bridge, results):
    """Start-up listing and one "Kopiuj do kontenera" of a list with one enormous line: the time
    until the file panel shows both lines (through the accessibility bridge), the longest wait
    for an answer from the window's appearance to the end of the pass, and the peak memory."""
    bridge_name = "on" if bridge else "off"
    window = Window(brovena, xprobe, s, env, bridge, panel="Pliki do kopiowania")
    listed = None
    if bridge:
        deadline = time.monotonic() + 120
        while listed is None and time.monotonic() < deadline:
            shown = [t for k, v, t in window.atspi.since(0) if k == "panel" and v >= 2]
            if shown:
                listed = shown[0] - window.started
            time.sleep(0.01)
    else:
        window.wait_for_listing()
    empty_box(s)
    elapsed, _, _ = window.click_and_wait()
    copied = len(os.listdir(s.box)) - 1
    if copied != 1:
        raise SystemExit("xbench: %s: %d copied, not 1" % (s.name, copied))
    time.sleep(0.05)
    longest = max((v for k, v, _ in window.x.since(0) if k == "ping"), default=0.0)
    spoken = max((v for k, v, _ in window.atspi.since(0) if k == "atspi"), default=0.0) \
        if bridge else 0.0
    peak = window.peak_kib()
    window.close()
    empty_box(s)
    key = (s.name, bridge_name, "long")
    results[key] = {"listed": listed, "pass": elapsed, "ping": longest, "atspi": spoken,
                    "kib": peak}
    log("  %s bridge %s: %slisted, Kopiuj %.3f s, longest answer %.1f ms%s, peak memory %.1f MiB" % (
        s.name, bridge_name, "%.3f s to " % listed if listed is not None else "",
        elapsed, longest, ", accessibility %.1f ms" % spoken if bridge else "", peak / 1024))


def make_short_lines(root, count):
    """A list of count short lines, each naming a file that is not there, in a folder that is:
    the pass answers each line at once ("Brak pliku źródłowego"), so what is measured is the
    window showing them."""
    s = FileSet(root, "lines-%d" % count, [])
    folder = os.path.join(s.root, "m")
    os.makedirs(folder, exist_ok=True)
    os.makedirs(s.box, exist_ok=True)
    prefix = os.fsencode(folder) + b"/"
    with open(os.path.join(s.box, "Brovena.ini"), "wb") as f:
        for start in range(0, count, 100000):
            f.write(b"".join(prefix + b"%07d\n" % i
                             for i in range(start, min(count, start + 100000))))
    return s, count


def measure_short_lines(s, count, brovena, xprobe, env, bridge, results):
    """Start-up listing and one "Kopiuj do kontenera" of a list of many short lines: the time
    from the start until the window first answers (it is mapped and its event loop runs), until
    the file panel holds every line (read through the accessibility bridge), the longest wait
    for the window's answer while listing and during the pass, the pass, the peak memory."""
    bridge_name = "on" if bridge else "off"
    window = Window(brovena, xprobe, s, env, bridge, panel="Pliki do kopiowania")
    listed = None
    if bridge:
        deadline = time.monotonic() + 120
        while listed is None and time.monotonic() < deadline:
            shown = [t for k, v, t in window.atspi.since(0) if k == "panel" and v >= count]
            if shown:
                listed = shown[0] - window.started
            time.sleep(0.01)
        time.sleep(0.3)
    else:
        window.wait_for_listing()
    pings = [(v, t) for k, v, t in window.x.since(0) if k == "ping"]
    answering = pings[0][1] - window.started if pings else None
    listing_wait = max((v for v, _ in pings), default=0.0)
    listed_kib = window.peak_kib()
    clicked = time.monotonic()
    elapsed, pass_wait, spoken = window.click_and_wait()
    peak = window.peak_kib()
    # When the longest waits of the pass came, from the click.
    waits = sorted(((v, t - v / 1000 - clicked) for k, v, t in window.x.since(clicked)
                    if k == "ping"), reverse=True)[:3]
    window.close()
    key = (s.name, bridge_name, "lines")
    results[key] = {"answering": answering, "listed": listed, "listing": listing_wait,
                    "pass": elapsed, "ping": pass_wait, "atspi": spoken, "kib": peak,
                    "listed_kib": listed_kib}
    log("  %s bridge %s: answering %.3f s after start, %slongest answer %.1f ms while listing, "
        "peak memory %.1f MiB; Kopiuj %.3f s, longest answer %.1f ms%s; peak memory %.1f MiB" % (
            s.name, bridge_name, answering if answering is not None else -1,
            "listed %.3f s, " % listed if listed is not None else "", listing_wait,
            listed_kib / 1024, elapsed, pass_wait,
            ", accessibility %.1f ms" % spoken if bridge else "", peak / 1024))
    log("    longest waits in the pass: " + ", ".join(
        "%.1f ms at %.2f s" % (v, at) for v, at in waits))


def measure_resync(s, brovena, xprobe, env, rounds, results):
    """A Synchronizuj into an empty container, then a second one with every file in sync,
    against rsync -t of the same files into a copy that is already up to date; warm."""
    window = Window(brovena, xprobe, s, env, False)
    window.wait_for_listing()
    key = (s.name, "resync", "warm")
    for r in range(rounds):
        empty_box(s)
        subprocess.run(["sync"], check=True)
        warm_up(s.files)
        first, _, _ = window.click_and_wait(at=window.sync_at, bells=2)
        copied = len(os.listdir(s.box)) - 1
        if copied != len(s.files):
            raise SystemExit("xbench: %s: %d of %d copied" % (s.name, copied, len(s.files)))
        subprocess.run(["sync"], check=True)
        warm_up(s.files)
        before = {name: os.stat(os.path.join(s.box, name)).st_ino for name in os.listdir(s.box)}
        second, ping, _ = window.click_and_wait(at=window.sync_at, bells=2)
        after = {name: os.stat(os.path.join(s.box, name)).st_ino for name in os.listdir(s.box)}
        if after != before:
            raise SystemExit("xbench: %s: the second Synchronizuj replaced copies" % s.name)
        fresh_dest(s)
        run_tool(s, "rsync")
        subprocess.run(["sync"], check=True)
        warm_up(s.files)
        again = run_tool(s, "rsync")
        shutil.rmtree(s.dest, ignore_errors=True)
        for name, value in (("first", first), ("second", second), ("rsync-up-to-date", again)):
            results.setdefault(key, {}).setdefault(name, []).append(value)
        results[key].setdefault("ping", []).append(ping)
        log("  %s round %d: first Synchronizuj %.3f s, second %.3f s (longest answer %.1f ms), "
            "rsync -t up to date %.3f s" % (s.name, r + 1, first, second, ping, again))
    window.close()
    empty_box(s)


# ---- the stick ------------------------------------------------------------------------------

class Stick:
    """An exFAT image of size_gib on a loop device, mounted through exfat-fuse, as a USB stick
    would carry it. skip says why there is none (no root, no /dev/fuse, a tool missing)."""

    def __init__(self, root, size_gib):
        self.image = os.path.join(root, "stick.img")
        self.mount = os.path.join(root, "stick")
        self.loop = None
        self.mounted = False
        self.skip = None
        if os.geteuid() != 0:
            self.skip = "a loop device and a mount need root"
            return
        if not os.path.exists("/dev/fuse"):
            self.skip = "no /dev/fuse here"
            return
        for tool in ("mkfs.exfat", "mount.exfat-fuse", "losetup"):
            if not shutil.which(tool, path="/usr/sbin:/sbin:/usr/bin:/bin"):
                self.skip = "%s is not installed (exfatprogs, exfat-fuse)" % tool
                return
        # Written through, as a stick's cells are there: on a sparse or merely allocated image
        # the first writer of each block pays for the image's own allocation, and the program
        # runs first in every round.
        with open(self.image, "wb") as f:
            zeros = bytes(16 << 20)
            for _ in range((size_gib << 30) // len(zeros)):
                f.write(zeros)
            f.flush()
            os.fsync(f.fileno())
        os.makedirs(self.mount, exist_ok=True)
        try:
            subprocess.run(["mkfs.exfat", self.image], check=True, capture_output=True)
            self.loop = subprocess.run(["losetup", "-f", "--show", self.image], check=True,
                                       capture_output=True, text=True).stdout.strip()
            # Writable by its owner alone, as a desktop mounts a stick: a container that others
            # may write to is refused.
            subprocess.run(["mount.exfat-fuse", "-o", "umask=022", self.loop, self.mount],
                           check=True, capture_output=True)
            self.mounted = True
        except subprocess.CalledProcessError as e:
            self.skip = "%s failed: %s" % (e.cmd[0], (e.stderr or b"").strip())
            self.close()

    def close(self):
        if self.mounted:
            subprocess.run(["umount", self.mount], check=False)
            self.mounted = False
        if self.loop:
            subprocess.run(["losetup", "-d", self.loop], check=False)
            self.loop = None
        if os.path.exists(self.image):
            os.unlink(self.image)


def make_stick_small(root, stick, count, rng):
    """count files of 100 to 600 bytes, 100 to a folder, on this disk; their container and the
    tools' copies on the stick."""
    return on_stick(make_small(root, count, rng, "stick-small", 100, 600), stick)


def on_stick(s, stick):
    s.box = os.path.join(stick.mount, s.name, "box")
    s.dest = os.path.join(stick.mount, s.name, "dest")
    finish_set(s)
    return s


def cp_sync(files, dest):
    start = time.monotonic()
    subprocess.run(["xargs", "-0", "cp", "--preserve=mode,timestamps,xattr",
                    "--target-directory=" + dest],
                   input=b"\0".join(os.fsencode(p) for p in files), check=True)
    subprocess.run(["sync"], check=True)
    return time.monotonic() - start


def timed_sync():
    start = time.monotonic()
    subprocess.run(["sync"], check=True)
    return time.monotonic() - start


def empty_sources(s, graves):
    """Moves the set's source folders aside (kept until the set ends) and makes them again
    empty: a restore then writes into folders as empty as the tools' copies find them. Files
    removed a moment before would make ext4 without a journal skip their inodes one by one for
    whoever makes new files there next."""
    src = os.path.join(s.root, "src")
    grave = os.path.join(graves, "%d" % time.monotonic_ns())
    os.rename(src, grave)
    for folder in sorted({os.path.dirname(p) for p in s.files}):
        os.makedirs(folder, exist_ok=True)
    subprocess.run(["sync"], check=True)


def cp_sync_back(s):
    """cp + sync of every copy in the container back into its own folder, as a restore puts it."""
    by_folder = {}
    for path in s.files:
        by_folder.setdefault(os.path.dirname(path), []).append(
            os.path.join(s.box, os.path.basename(path)))
    start = time.monotonic()
    for folder, copies in by_folder.items():
        subprocess.run(["xargs", "-0", "cp", "--preserve=mode,timestamps,xattr",
                        "--target-directory=" + folder],
                       input=b"\0".join(os.fsencode(p) for p in copies), check=True)
    subprocess.run(["sync"], check=True)
    return time.monotonic() - start


def measure_stick(s, large, brovena, xprobe, env, rounds, results):
    """On the stick, warm, bridge off, alternating in each round: Kopiuj do kontenera into an
    empty container against cp + sync and rsync -t --fsync onto the stick; then a second
    Synchronizuj with every file in sync against rsync -t into the up-to-date copy there; then Odtwórz z
    kontenera of every file against cp + sync of every copy back into its own folder, both into
    the same folders made empty; then the large files backed up onto the stick against cp +
    sync, and a second sync after it."""
    key = (s.name, "stick", "warm")
    row = results.setdefault(key, {})
    graves = os.path.join(s.root, "emptied")
    os.makedirs(graves, exist_ok=True)
    window = Window(brovena, xprobe, s, env, False)
    window.wait_for_listing()
    for r in range(rounds):
        empty_box(s)
        subprocess.run(["sync"], check=True)
        warm_up(s.files)
        copy, _, _ = window.click_and_wait()
        copied = len(os.listdir(s.box)) - 1
        if copied != len(s.files):
            raise SystemExit("xbench: %s: %d of %d copied" % (s.name, copied, len(s.files)))
        fresh_dest(s)
        subprocess.run(["sync"], check=True)
        warm_up(s.files)
        cps = cp_sync(s.files, s.dest)
        cps_again = timed_sync()  # the image's own write, as for the large files below
        fresh_dest(s)
        subprocess.run(["sync"], check=True)
        warm_up(s.files)
        fsync = run_tool(s, "rsync-fsync")

        # A first Synchronizuj, every file already in sync, then the second one measured.
        warm_up(s.files)
        window.click_and_wait(at=window.sync_at, bells=2)
        subprocess.run(["sync"], check=True)
        warm_up(s.files)
        before = {name: os.stat(os.path.join(s.box, name)).st_ino for name in os.listdir(s.box)}
        resync, _, _ = window.click_and_wait(at=window.sync_at, bells=2)
        after = {name: os.stat(os.path.join(s.box, name)).st_ino for name in os.listdir(s.box)}
        if after.get("Brovena.ini") != before.get("Brovena.ini"):
            # The list is never written: the driver has numbered its files anew, since the
            # kernel forgot them (something dropped the caches), and nothing can be told.
            log("  (the stick's file numbers changed meanwhile, the list's too: not checked)")
        elif after != before:
            raise SystemExit("xbench: %s: the Synchronizuj in sync replaced copies" % s.name)
        warm_up(s.files)
        in_sync = run_tool(s, "rsync")  # into the copy rsync -t --fsync has just made

        # Both restore into the same folders, emptied: the program, then cp.
        empty_sources(s, graves)
        restore, _, _ = window.click_and_wait(at=window.restore_at)
        missing = [p for p in s.files if not os.path.exists(p)]
        if missing:
            raise SystemExit("xbench: %s: %d not restored" % (s.name, len(missing)))
        empty_sources(s, graves)
        restore_cp = cp_sync_back(s)
        shutil.rmtree(s.dest, ignore_errors=True)
        for name, value in (("copy", copy), ("cp-sync", cps), ("cp-sync-again", cps_again),
                            ("rsync-fsync", fsync),
                            ("resync", resync), ("rsync-in-sync", in_sync),
                            ("restore", restore), ("restore-cp-sync", restore_cp)):
            row.setdefault(name, []).append(value)
        log("  %s round %d: Kopiuj %.3f s, cp + sync %.3f s (then sync again %.3f s), "
            "rsync -t --fsync %.3f s; Synchronizuj in sync %.3f s, rsync -t in sync %.3f s; "
            "Odtwórz %.3f s, cp + sync back %.3f s" % (s.name, r + 1, copy, cps, cps_again, fsync,
                                                      resync, in_sync, restore, restore_cp))
    window.close()
    empty_box(s)
    shutil.rmtree(graves, ignore_errors=True)
    if not large:
        return
    window = Window(brovena, xprobe, large, env, False)
    window.wait_for_listing()
    for r in range(rounds):
        empty_box(large)
        shutil.rmtree(large.dest, ignore_errors=True)
        subprocess.run(["sync"], check=True)
        warm_up(large.files)
        copy, _, _ = window.click_and_wait()
        if len(os.listdir(large.box)) - 1 != len(large.files):
            raise SystemExit("xbench: %s: not every file copied" % large.name)
        empty_box(large)
        fresh_dest(large)
        subprocess.run(["sync"], check=True)
        warm_up(large.files)
        cps = cp_sync(large.files, large.dest)
        # sync writes the stick's blocks only as far as the image file's page cache; what the
        # program's flush of the device also waits for is the image's own write, which a
        # second sync makes.
        again = timed_sync()
        shutil.rmtree(large.dest, ignore_errors=True)
        row.setdefault("large", []).append(copy)
        row.setdefault("large-cp-sync", []).append(cps)
        row.setdefault("large-sync-again", []).append(again)
        log("  %s round %d: Kopiuj %.3f s, cp + sync %.3f s, then sync again %.3f s"
            % (large.name, r + 1, copy, cps, again))
    window.close()
    empty_box(large)


def report_stick(key, runs):
    row = {name: statistics.median(v) for name, v in runs.items()}
    if "copy" not in row:
        return

    def ratio(a, b):
        return "%.3f s against %.3f s (x %.2f)" % (row[a], row[b], row[a] / row[b])

    again = row["cp-sync"] + row["cp-sync-again"]
    log("%s on the stick, warm, medians of %d: Kopiuj %s for cp + sync (x %.2f with a second "
        "sync, %.3f s), x %.2f of rsync -t --fsync (%.3f s); Synchronizuj in sync %s for rsync -t "
        "in sync; Odtwórz %s for cp + sync back" % (key[0], len(runs["copy"]),
                                                  ratio("copy", "cp-sync"), row["copy"] / again,
                                                  again, row["copy"] / row["rsync-fsync"],
                                                  row["rsync-fsync"],
                                                  ratio("resync", "rsync-in-sync"),
                                                  ratio("restore", "restore-cp-sync")))
    if "large" in row:
        log("  large files onto the stick: Kopiuj %s for cp + sync; with a second sync "
            "%.3f s (x %.2f)" % (ratio("large", "large-cp-sync"),
                                 row["large-cp-sync"] + row["large-sync-again"],
                                 row["large"] / (row["large-cp-sync"] + row["large-sync-again"])))


def report(results):
    log("\n== medians ==")
    for key in sorted(k for k in results if k[1] == "resync"):
        row = {name: statistics.median(v) for name, v in results[key].items()}
        log("%s second Synchronizuj, warm: %.3f s, first %.3f s (x %.2f), rsync -t up to date "
            "%.3f s (x %.2f), longest answer %.1f ms" % (
                key[0], row["second"], row["first"], row["second"] / row["first"],
                row["rsync-up-to-date"], row["second"] / row["rsync-up-to-date"],
                max(results[key]["ping"])))
    for key in sorted(k for k in results if k[1] == "stick"):
        report_stick(key, results[key])
    for key in sorted(k for k in results
                      if k[2] not in ("peak", "long", "lines") and k[1] not in ("resync", "stick")):
        row = {name: statistics.median(v) for name, v in results[key].items()}
        parts = ["%s bridge %s %s: brovena %.3f s" % (key[0], key[1], key[2], row["brovena"])]
        for tool in TOOLS:
            if tool in row:
                parts.append("%s %.3f s (x %.2f)" % (tool, row[tool], row["brovena"] / row[tool]))
        parts.append("longest answer %.1f ms" % max(results[key]["ping"]))
        if "atspi" in row:
            parts.append("accessibility %.1f ms" % max(results[key]["atspi"]))
        log(", ".join(parts))
    for key in sorted(k for k in results if k[2] == "peak"):
        log("%s bridge %s: peak memory %.1f MiB" % (key[0], key[1], results[key]["kib"][0] / 1024))
    for key in sorted(k for k in results if k[2] == "lines"):
        r = results[key]
        log("%s bridge %s: answering %.3f s, %slongest answer %.1f ms while listing, peak memory "
            "%.1f MiB listed; Kopiuj %.3f s, longest answer %.1f ms%s, peak memory %.1f MiB" % (
                key[0], key[1], r["answering"] if r["answering"] is not None else -1,
                "listed %.3f s, " % r["listed"] if r["listed"] is not None else "",
                r["listing"], r["listed_kib"] / 1024, r["pass"], r["ping"],
                ", accessibility %.1f ms" % r["atspi"] if key[1] == "on" else "", r["kib"] / 1024))
    for key in sorted(k for k in results if k[2] == "long"):
        r = results[key]
        log("%s bridge %s: %sKopiuj %.3f s, longest answer %.1f ms%s, peak memory %.1f MiB" % (
            key[0], key[1], "listed %.3f s, " % r["listed"] if r["listed"] is not None else "",
            r["pass"], r["ping"], ", accessibility %.1f ms" % r["atspi"] if key[1] == "on" else "",
            r["kib"] / 1024))


def tools_of(text):
    tools = [t for t in text.split(",") if t]
    for t in tools:
        if t not in TOOLS:
            raise SystemExit("xbench: no tool %s (%s)" % (t, ", ".join(TOOLS)))
    return tools


def main():
    p = argparse.ArgumentParser(description=__doc__)
    p.add_argument("--build", required=True)
    p.add_argument("--xprobe", required=True)
    p.add_argument("--dir", default="/tmp")
    p.add_argument("--sizes", default="10000,100000")
    p.add_argument("--rounds", type=int, default=3, help="alternations of every small set")
    p.add_argument("--big-rounds", type=int, default=1, help="for 100,000 and the large files")
    p.add_argument("--large-mib", type=int, default=256, help="each of four large files")
    p.add_argument("--huge-mib", type=int, default=2048, help="the single file; 0 skips it")
    p.add_argument("--bridge", default="off,on")
    p.add_argument("--caches", default="warm,cold")
    p.add_argument("--tools", default=",".join(TOOLS), help="tools for 10,000 entries and fewer")
    p.add_argument("--big-tools", default="cp,cp-sync",
                   help="tools for 100,000 entries (rsync --fsync takes minutes there)")
    p.add_argument("--long-mib", type=int, default=100,
                   help="a list of /x/ and this many MiB of y, CR LF and a file; 0 skips it")
    p.add_argument("--short-lines", default="1000000",
                   help="lists of this many short lines naming no file, for the window's "
                        "display; comma-separated, empty skips")
    p.add_argument("--display", type=int, help="the Xvfb's display number; a free one by default")
    p.add_argument("--resync", default="10000,large",
                   help="sets that also run a second Synchronizuj (a size, 'large'); '' skips")
    p.add_argument("--stick", default="2000",
                   help="files of 100 to 600 bytes onto an exFAT image through exfat-fuse, with "
                        "the large files (--large-mib) too; '' skips")
    p.add_argument("--stick-gib", type=int, default=4, help="the stick image's size")
    p.add_argument("--stick-rounds", type=int, default=3)
    p.add_argument("--only-stick", action="store_true", help="the stick set and nothing else")
    p.add_argument("--keep", action="store_true")
    a = p.parse_args()
    if os.geteuid() != 0:
        raise SystemExit("xbench: run as root, to drop the page cache")
    brovena = os.path.abspath(os.path.join(a.build, "brovena"))
    root = tempfile.mkdtemp(prefix="brovena-xbench-", dir=a.dir)
    rng = random.Random(5)
    sets = []
    if a.only_stick:
        a.sizes, a.huge_mib, a.long_mib, a.short_lines, a.resync = "", 0, 0, "", ""
    log("making the files under %s" % root)
    for n in [int(x) for x in a.sizes.split(",") if x]:
        sets.append((make_small(root, n, rng), a.rounds if n <= 10000 else a.big_rounds,
                     tools_of(a.tools) if n <= 10000 else tools_of(a.big_tools)))
    large_set = make_large(root, "large-4x%d" % a.large_mib, 4, a.large_mib) if a.large_mib else None
    if large_set and not a.only_stick:
        sets.append((large_set, a.big_rounds,
                     [t for t in tools_of(a.big_tools) if t.startswith("cp")]))
    stick = stick_sets = None
    if a.stick:
        stick = Stick(root, a.stick_gib)
        atexit.register(stick.close)  # unmounted and detached however the run ends
        if stick.skip:
            log("no stick set: %s" % stick.skip)
        else:
            large = None
            if large_set:
                # The same sources, their container on the stick.
                large = FileSet(root, "stick-" + large_set.name, list(large_set.files))
                os.makedirs(large.root, exist_ok=True)
                large = on_stick(large, stick)
            stick_sets = [(make_stick_small(root, stick, int(n), rng), large)
                          for n in a.stick.split(",") if n]
    if a.huge_mib:
        sets.append((make_large(root, "huge-%d" % a.huge_mib, 1, a.huge_mib), a.big_rounds,
                     [t for t in tools_of(a.big_tools) if t == "cp-sync"]))
    for s, _, _ in sets:
        finish_set(s)
    long_line = make_long_line(root, a.long_mib) if a.long_mib else None
    short_lines = [make_short_lines(root, int(n)) for n in a.short_lines.split(",") if n]
    subprocess.run(["sync"], check=True)

    display = Display(a.display)
    env = dict(os.environ, DISPLAY=display.name)
    env.pop("DBUS_SESSION_BUS_ADDRESS", None)
    runtime = None
    if "XDG_RUNTIME_DIR" not in env:
        runtime = env["XDG_RUNTIME_DIR"] = tempfile.mkdtemp(prefix="brovena-xbench-run-")
    results = {}
    resync = [x for x in a.resync.split(",") if x]
    try:
        for s, rounds, _ in sets:
            if s.name.split("-")[-1] in resync or (s.name.startswith("large-") and "large" in resync):
                log("%s, a second Synchronizuj" % s.name)
                measure_resync(s, brovena, a.xprobe, env, a.rounds, results)
        for s, large in stick_sets or []:
            log("%s, on the stick" % s.name)
            measure_stick(s, large, brovena, a.xprobe, env, a.stick_rounds, results)
        for bridge in [b == "on" for b in a.bridge.split(",")] if not a.only_stick else []:
            bus = Bus(env) if bridge else None
            run_env = bus.env if bus else env
            for s, rounds, tools in sets:
                log("%s, bridge %s" % (s.name, "on" if bridge else "off"))
                measure(s, brovena, a.xprobe, run_env, bridge, a.caches.split(","), rounds, tools,
                        results)
            if long_line:
                log("%s, bridge %s" % (long_line.name, "on" if bridge else "off"))
                measure_long_line(long_line, brovena, a.xprobe, run_env, bridge, results)
            for s, count in short_lines:
                log("%s, bridge %s" % (s.name, "on" if bridge else "off"))
                measure_short_lines(s, count, brovena, a.xprobe, run_env, bridge, results)
            if bus:
                bus.close()
    finally:
        display.close()
        if stick:
            stick.close()
        report(results)
        if runtime:
            shutil.rmtree(runtime, ignore_errors=True)
        if not a.keep:
            shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()
