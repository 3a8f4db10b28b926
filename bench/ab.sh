#!/usr/bin/env bash
# Two builds in alternating rounds (bench/ab.py), inside a private network
# namespace. Usage: bench/ab.sh BINARY_A BINARY_B [--rounds N] [--terminal]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh" wrk python3 iproute2 util-linux procps
a=$1 b=$2
shift 2
exec "$root/tests/e2e/in_netns.sh" python3 "$root/bench/ab.py" --a "$a" --b "$b" "$@"
