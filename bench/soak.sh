#!/usr/bin/env bash
# Ten minutes of mixed load against a Release build, inside the test
# namespace (loopback only). Usage: bench/soak.sh [SECONDS]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh" g++ cmake ninja-build libboost-dev zlib1g-dev libsystemd-dev pkg-config curl python3 iproute2 util-linux
dir="$root/build-bench"
cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZENTIPLY_TESTS=OFF >/dev/null
cmake --build "$dir" --target zentiply
work="$dir/soak"
rm -rf "$work"
mkdir -p "$work"
trap 'rm -rf "$work"' EXIT
"$root/tests/e2e/in_netns.sh" python3 "$root/bench/soak.py" --binary "$dir/zentiply" \
    --work "$work" --seconds "${1:-600}"
