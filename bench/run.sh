#!/usr/bin/env bash
# Benchmarks zentiply next to nginx and python's http.server on loopback, in
# a private network namespace. Prints one table (see bench/README.md).
# Usage: bench/run.sh [--runs N] [--wrk-seconds S]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh" g++ cmake ninja-build libboost-dev zlib1g-dev libsystemd-dev pkg-config nginx wrk curl python3 \
    iproute2 util-linux procps
dir="$root/build-bench"
cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZENTIPLY_TESTS=OFF \
    -DZENTIPLY_BENCH=ON >/dev/null
cmake --build "$dir" --target zentiply bare_server
work="$dir/work"
mkdir -p "$work"
trap 'rm -rf "$work"' EXIT
"$root/tests/e2e/in_netns.sh" python3 "$root/bench/bench.py" --binary "$dir/zentiply" \
    --bare "$dir/bench/bare_server" --work "$work" --svg "$root/bench/latest.svg" "$@"
