#!/usr/bin/env bash
# Builds Brovena with optimisation and runs the benchmark against rsync and cp:
#   bash bench/run-bench.sh [--dir FOLDER] [--sizes 1000,10000,100000] [--large-mib 1024]
#                           [--repeat N] [--window-only] [--keep]
# Run as root so that the page cache can be dropped before every timed run. The files go
# to a fresh folder under FOLDER (default /tmp) and need about 3 GiB there. The whole run
# takes about half an hour; --repeat 1 --sizes 1000,10000 gives a quick look.
set -euo pipefail

top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="$top/build-bench"

for tool in rsync cp cmake ninja; do
    command -v "$tool" >/dev/null || { echo "run-bench.sh: $tool is missing (bash setup.sh test installs it)" >&2; exit 1; }
done

cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBROVENA_BENCH=ON -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" --target brovena_bench >/dev/null
exec env QT_QPA_PLATFORM=offscreen "$build/bench/brovena_bench" "$@"
