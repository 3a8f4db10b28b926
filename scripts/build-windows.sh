#!/usr/bin/env bash
# Cross-builds the self-contained Windows program build-windows/zentiply.exe
# with mingw-w64 and the same Boost headers, statically linked. With
# ZENTIPLY_PLATFORM_TESTS=ON also the platform tests, tests/platform/platform_tests.exe;
# with ZENTIPLY_BENCH=ON also the benchmarks' bench/bare_server.exe.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=${1:-"$root/build-windows"}
"$root/scripts/install-deps.sh" g++-mingw-w64-x86-64-posix cmake ninja-build libboost-dev libz-mingw-w64-dev
cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZENTIPLY_TESTS=OFF \
    -DZENTIPLY_PLATFORM_TESTS="${ZENTIPLY_PLATFORM_TESTS:-OFF}" -DZENTIPLY_BENCH="${ZENTIPLY_BENCH:-OFF}" \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" >/dev/null
cmake --build "$dir"
echo "Built $dir/zentiply.exe"
