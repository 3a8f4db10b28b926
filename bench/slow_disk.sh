#!/usr/bin/env bash
# An upload onto a disk slower than the network: the seconds from its last
# byte to the answer, two builds side by side (the second optional), inside
# the test namespace. Usage: bench/slow_disk.sh [BINARY [BINARY]] [-- ARGS]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh" g++ cmake ninja-build libboost-dev zlib1g-dev libsystemd-dev pkg-config python3 iproute2 util-linux
binaries=()
while [[ $# -gt 0 && $1 != -- ]]; do binaries+=("$(realpath "$1")"); shift; done
[[ ${1:-} == -- ]] && shift
if [[ ${#binaries[@]} -eq 0 ]]; then
    dir="$root/build-bench"
    cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZENTIPLY_TESTS=OFF >/dev/null
    cmake --build "$dir" --target zentiply
    binaries=("$dir/zentiply")
fi
exec "$root/tests/e2e/in_netns.sh" python3 "$root/bench/slow_disk.py" "${binaries[@]}" "$@"
