#!/usr/bin/env bash
# The Windows build under Wine next to the Linux build in the same run: the
# page over 2,000 shared files with 1, 10 and 20 clients at once, a 1 GiB
# download, a 4 KiB file over keep-alive and a 256 MiB upload; and the 4 KiB
# file next to the bare Beast server (bench/bare_server.cpp) built the same
# way. Wine is not Windows: this shows regressions of the Windows path and
# Wine's own limits, not Windows' speed.
# Usage: bench/wine_pages.sh [SECONDS per measurement, default 5]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-5}
"$root/scripts/install-deps.sh" g++ cmake ninja-build libboost-dev zlib1g-dev libsystemd-dev pkg-config curl python3 \
    g++-mingw-w64-x86-64-posix libz-mingw-w64-dev wine wine64 wrk iproute2 util-linux
dir="$root/build-bench"
cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZENTIPLY_TESTS=OFF >/dev/null
cmake --build "$dir" --target zentiply
ZENTIPLY_BENCH=ON "$root/scripts/build-windows.sh" "$root/build-bench-windows" >/dev/null
work=$(mktemp -d /tmp/zentiply-wine-bench.XXXXXX)
trap 'rm -rf "$work"' EXIT
"$root/tests/e2e/in_netns.sh" /usr/bin/python3 "$root/bench/wine_pages.py" \
    --linux "$dir/zentiply" --windows "$root/build-bench-windows/zentiply.exe" \
    --bare-windows "$root/build-bench-windows/bench/bare_server.exe" \
    --work "$work" --seconds "$seconds"
