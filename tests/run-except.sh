#!/usr/bin/env bash
# Runs the test functions of a Qt Test program but those named: a sanitized build runs several
# times slower than the waits of a few tests allow.
# usage: run-except.sh <test program> <function>...
set -euo pipefail

[ $# -ge 2 ] || { echo "usage: $0 <test program> <function>..." >&2; exit 2; }
program=$1
shift

mapfile -t functions < <("$program" -functions | sed 's/()$//' | grep -vxF -f <(printf '%s\n' "$@"))
exec "$program" "${functions[@]}"
