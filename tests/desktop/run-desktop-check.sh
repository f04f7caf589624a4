#!/usr/bin/env bash
# Runs the built program on a real display with the accessibility bridge on, and drives it
# through AT-SPI (tests/desktop/atspi_window.py): the three commands from the keyboard (X11)
# or by their buttons' actions (Wayland), the file dialog and the error box.
#   run-desktop-check.sh <build folder> x11 <display>        e.g. :57, a running Xvfb
#   run-desktop-check.sh <build folder> wayland <runtime dir>  starts weston's headless backend
# Needs dbus, at-spi2-core, python3-gi and gir1.2-atspi-2.0; weston and qt6-wayland for Wayland.
# Not run by ctest. Exits non-zero when a check fails.
set -euo pipefail

[ $# -eq 3 ] || { echo "usage: $0 <build folder> x11|wayland <display|runtime dir>" >&2; exit 2; }
build=$(cd "$1" && pwd)
platform=$2
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
work=$(mktemp -d /tmp/brovena-desktop-XXXXXX)
pids=()
cleanup() {
    local pid
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT

env_args=(QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 LC_ALL=C.UTF-8)
case "$platform" in
x11)
    # The accessibility registry, started with the bus, sends the key events to this display.
    export DISPLAY=$3
    # The accessibility bus's socket goes under the runtime folder: one of this run's own.
    export XDG_RUNTIME_DIR=$work/run
    mkdir -m 700 "$XDG_RUNTIME_DIR"
    env_args+=(QT_QPA_PLATFORM=xcb XDG_RUNTIME_DIR="$XDG_RUNTIME_DIR")
    mode=keys
    ;;
wayland)
    export XDG_RUNTIME_DIR=$3
    mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
    socket=brovena-check-$$
    weston --backend=headless-backend.so --socket="$socket" --idle-time=0 \
        >"$work/weston.log" 2>&1 &
    pids+=($!)
    for _ in $(seq 50); do [ -S "$XDG_RUNTIME_DIR/$socket" ] && break; sleep 0.1; done
    [ -S "$XDG_RUNTIME_DIR/$socket" ] || { echo "weston did not start" >&2; cat "$work/weston.log" >&2; exit 1; }
    env_args+=(QT_QPA_PLATFORM=wayland WAYLAND_DISPLAY="$socket" XDG_RUNTIME_DIR="$XDG_RUNTIME_DIR")
    mode=actions
    ;;
*) echo "unknown platform $platform" >&2; exit 2 ;;
esac

# A private session bus with the accessibility bus on it.
bus=$(dbus-daemon --session --fork --print-address=1 --print-pid=1)
pids+=("$(sed -n 2p <<<"$bus")")
export DBUS_SESSION_BUS_ADDRESS=$(sed -n 1p <<<"$bus")
/usr/libexec/at-spi-bus-launcher --launch-immediately >/dev/null 2>&1 &
pids+=($!)
sleep 1

# A container with a few files listed, and an empty folder.
mkdir -p "$work/pliki" "$work/kontener" "$work/pusty"
for name in raport notatki plan; do echo "$name" >"$work/pliki/$name.txt"; done
printf '%s\n' "$work/pliki/raport.txt" "$work/pliki/notatki.txt\\notatki-kopia.txt" \
    "$work/pliki/plan.txt" >"$work/kontener/Brovena.ini"

failures=0
run() {
    local folder=$1
    shift
    (cd "$folder" && exec env "${env_args[@]}" "$build/brovena") >"$work/brovena.log" 2>&1 &
    local pid=$!
    # Without a window manager nothing gives the window the keyboard; xdotool does.
    if [ "$platform" = x11 ]; then
        xdotool search --sync --onlyvisible --pid "$pid" --name Brovena windowfocus --sync >/dev/null 2>&1 || true
    fi
    /usr/bin/python3 "$here/atspi_window.py" "$pid" "$@" || failures=$((failures + 1))
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
}
run "$work/kontener" commands "$mode"
for name in raport.txt notatki-kopia.txt plan.txt; do
    if [ -f "$work/kontener/$name" ]; then echo "ok copy $name made"; else
        echo "FAIL copy $name missing"; failures=$((failures + 1)); fi
done
run "$work/kontener" dialog
run "$work/pusty" errorbox
[ "$failures" -eq 0 ] && echo "desktop check: all passed ($platform)" ||
    echo "desktop check: $failures run(s) failed ($platform)"
exit "$failures"
