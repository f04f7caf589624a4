#!/usr/bin/env bash
# The container as a hostile local user meets it, from outside, on the real program: run as
# root, with a second local user, the container in a sticky folder anyone may write to, the
# program started in it on a private Xvfb and driven by mouse clicks (xdotool), the end of each
# command seen through the accessibility bridge. Every case compares the files outside the
# container byte for byte, with owners, modes and inodes, before and after, and reads the
# result panel's lines. The cases are in tests/desktop/hostile_check.py.
#   run-hostile-check.sh <build folder> [case name prefix...]
# Needs root, Xvfb, xdotool, dbus, at-spi2-core, python3-gi, gir1.2-atspi-2.0; for the exFAT
# runs also /dev/fuse, exfat-fuse, exfatprogs and a free loop device (skipped without them).
# Takes minutes and about 6 GiB in /tmp. Not run by ctest. Prints "ok <name>" or
# "FAIL <name>: ..." per check and "N passed, N failed"; exits non-zero when any failed.
set -euo pipefail

[ $# -ge 1 ] || { echo "usage: $0 <build folder> [case name prefix...]" >&2; exit 2; }
[ "$(id -u)" -eq 0 ] || { echo "run-hostile-check: run as root" >&2; exit 2; }
build=$(cd "$1" && pwd)
shift
[ -x "$build/brovena" ] || { echo "run-hostile-check: no $build/brovena" >&2; exit 2; }
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
user=brovena-mal3

work=$(mktemp -d /tmp/brovena-hostile-XXXXXX)
# The second user walks down to the containers.
chmod 755 "$work"
pids=()
loops=()
cleanup() {
    local pid target loop
    # The cases first (they close the programs they started), then the display and the buses.
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
    # Whatever the cases left mounted below the work folder, deepest first.
    while read -r target; do
        umount "$target" 2>/dev/null || umount -l "$target" 2>/dev/null || true
    done < <(awk -v w="$work/" 'index($2, w) == 1 { print $2 }' /proc/self/mounts | sort -r)
    for loop in "${loops[@]}"; do losetup -d "$loop" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM HUP

# The second user; another run may be adding users at the same moment.
for attempt in $(seq 30); do
    id -u "$user" >/dev/null 2>&1 && break
    status=0
    useradd -r -M -s /usr/sbin/nologin "$user" 2>"$work/useradd.err" || status=$?
    [ "$status" -eq 0 ] || [ "$status" -eq 9 ] && break
    sleep 0.5
done
id -u "$user" >/dev/null 2>&1 || { echo "run-hostile-check: cannot make user $user" >&2; cat "$work/useradd.err" >&2; exit 2; }

# A display of our own: the first free number from 91.
display=
for n in $(seq 91 140); do
    [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] && continue
    Xvfb ":$n" -screen 0 1280x1024x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
    pids+=($!)
    for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X$n" ] && break; sleep 0.1; done
    if [ -e "/tmp/.X11-unix/X$n" ] && kill -0 "${pids[-1]}" 2>/dev/null; then display=:$n; break; fi
done
[ -n "$display" ] || { echo "run-hostile-check: no free display" >&2; exit 2; }
export DISPLAY=$display
export XDG_RUNTIME_DIR=$work/run
mkdir -m 700 "$XDG_RUNTIME_DIR"

# A private session bus with the accessibility bus on it.
bus=$(dbus-daemon --session --fork --print-address=1 --print-pid=1)
pids+=("$(sed -n 2p <<<"$bus")")
export DBUS_SESSION_BUS_ADDRESS=$(sed -n 1p <<<"$bus")
/usr/libexec/at-spi-bus-launcher --launch-immediately >/dev/null 2>&1 &
pids+=($!)
sleep 1

# exFAT images on loop devices through the FUSE driver: one mounted as a desktop mounts a
# stick for its person (the running user, umask 022), one with the driver's defaults, where
# anyone may write.
exfat_args=()
why=
mount_exfat() { # image and mount point, size, options; sets why on failure
    local point=$1 size=$2 options=$3 loop
    [ -e /dev/fuse ] || { why="no /dev/fuse"; return 1; }
    command -v mkfs.exfat >/dev/null && command -v mount.exfat-fuse >/dev/null ||
        { why="exfatprogs or exfat-fuse not installed"; return 1; }
    truncate -s "$size" "$point.img" && mkfs.exfat "$point.img" >/dev/null 2>&1 ||
        { why="mkfs.exfat failed"; return 1; }
    loop=$(losetup -f --show "$point.img" 2>&1) || { why="losetup: $loop"; return 1; }
    loops+=("$loop")
    mkdir -p "$point"
    mount.exfat-fuse ${options:+-o "$options"} "$loop" "$point" >/dev/null 2>&1 ||
        { why="mount.exfat-fuse failed"; return 1; }
}
if mount_exfat "$work/stick" 5G uid=0,gid=0,umask=022; then
    exfat_args+=(--exfat "$work/stick")
else
    exfat_args+=(--exfat-missing "$why")
fi
if mount_exfat "$work/open-stick" 64M ""; then
    exfat_args+=(--open-exfat "$work/open-stick")
else
    exfat_args+=(--exfat-missing "$why")
fi

/usr/bin/python3 "$here/hostile_check.py" --build "$build" --work "$work" --user "$user" \
    "${exfat_args[@]}" "$@" &
checker=$!
pids=("$checker" "${pids[@]}")
status=0
wait "$checker" || status=$?
exit "$status"
