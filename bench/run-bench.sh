#!/usr/bin/env bash
# Builds Brovena with optimisation and measures the real program on a private X display:
#   bash bench/run-bench.sh [xbench options: --sizes 10000,100000 --rounds 3 --bridge off,on
#                            --caches warm,cold --large-mib 256 --huge-mib 2048
#                            --long-mib 100 --short-lines 1000000 --display N
#                            --resync 10000,large --stick 2000 --stick-rounds 3
#                            --only-stick --keep ...]
#   bash bench/run-bench.sh --offscreen [brovena_bench options]   # the in-process figure
# Run as root: the page cache is dropped before every cold run. Installs Xvfb, xdotool, the
# accessibility bus and its Python binding, rsync and the exFAT tools where missing. The files
# (about 3.5 GiB) go to a fresh folder under /tmp (--dir). Before the other runs, the 10,000
# set and the large files also time a second Synchronizuj, with every file in sync, against the
# first and against rsync -t into an up-to-date copy. The stick set makes a 4 GiB exFAT image
# under --dir, mounts it through exfat-fuse on a loop device, measures the program against cp +
# sync and rsync onto it, and unmounts it; without root, /dev/fuse or the exFAT tools it says
# why it skips that set. `bench/xbench.py --help` lists the options.
set -euo pipefail

top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="$top/build-bench"

packages=(xvfb xdotool x11-utils libx11-dev dbus at-spi2-core python3-pyatspi gir1.2-atspi-2.0 rsync
          exfatprogs exfat-fuse fuse3)
missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
    sudo=()
    [ "$(id -u)" -eq 0 ] || sudo=(sudo)
    "${sudo[@]}" apt-get update -qq
    "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBROVENA_BENCH=ON -DBUILD_TESTING=OFF >/dev/null
if [ "${1:-}" = "--offscreen" ]; then
    shift
    cmake --build "$build" --target brovena_bench >/dev/null
    exec env QT_QPA_PLATFORM=offscreen "$build/bench/brovena_bench" "$@"
fi
cmake --build "$build" --target brovena >/dev/null
cc -O2 -Wall -Wextra -o "$build/xprobe" "$top/bench/xprobe.c" -lX11
exec /usr/bin/python3 "$top/bench/xbench.py" --build "$build" --xprobe "$build/xprobe" "$@"
