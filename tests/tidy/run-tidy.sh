#!/usr/bin/env bash
# Runs clang-tidy (the checks in .clang-tidy) over the program's sources, from a configured
# build in build/tidy; any finding fails.
# usage: run-tidy.sh [file-regex]   (default: every source of app/, entries/, transfer/, help/)
set -euo pipefail

[ $# -le 1 ] || { echo "usage: $0 [file-regex]" >&2; exit 2; }

top=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build="$top/build/tidy"
files=${1:-"$top/(app|entries|transfer|help)/.*\.cpp"}

cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_EXPORT_COMPILE_COMMANDS=ON -DBUILD_TESTING=OFF >/dev/null
# The window's sources include the headers that uic makes from the form.
cmake --build "$build" --target brovena_window_autogen >/dev/null

run-clang-tidy-14 -p "$build" -quiet -j "$(nproc)" "$files"
