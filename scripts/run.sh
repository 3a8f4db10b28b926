#!/usr/bin/env bash
# Builds zentiply and starts it with its default settings (any arguments are
# passed on, e.g. scripts/run.sh -p 9000).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh" g++ cmake ninja-build libboost-dev zlib1g-dev libsystemd-dev pkg-config
cmake -S "$root" -B "$root/build" -G Ninja -DZENTIPLY_TESTS=OFF >/dev/null
cmake --build "$root/build" --target zentiply
exec "$root/build/zentiply" "$@"
