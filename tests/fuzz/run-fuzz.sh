#!/usr/bin/env bash
# Builds the entry-list fuzzer with clang in build/fuzz and runs it for a bounded time.
# usage: run-fuzz.sh <seconds> [workers]
# Exits non-zero when the fuzzer finds a crash, a sanitizer report, a failed check, a leak or
# a hang; what it found is kept in build/fuzz/findings/.
set -euo pipefail

[ $# -ge 1 ] && [ $# -le 2 ] || { echo "usage: $0 <seconds> [workers]" >&2; exit 2; }
seconds=$1
workers=${2:-1}

top=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build="$top/build/fuzz"

cmake -S "$top" -B "$build" -G Ninja -DBROVENA_FUZZ=ON -DCMAKE_CXX_COMPILER=clang++ \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --parallel

# The fuzzer adds to its working corpus, so it works on a copy and the checked-in seeds stay
# as they are; what earlier runs found is kept and fuzzed again.
corpus="$build/corpus"
findings="$build/findings"
mkdir -p "$corpus" "$findings"
cp -- "$top"/tests/fuzz/corpus/* "$corpus/"

options=(
    -max_total_time="$seconds"
    -max_len=8192
    -timeout=10
    -rss_limit_mb=2048
    -print_final_stats=1
    -artifact_prefix="$findings/"
)
[ "$workers" -gt 1 ] && options+=(-fork="$workers")

cd "$build"
"$build/tests/fuzz/fuzz_entrylist" "${options[@]}" "$corpus"
