#!/usr/bin/env bash
# Builds zentiply and runs every test: the normal build, then the whole suite
# again under AddressSanitizer with UndefinedBehaviorSanitizer, and under
# ThreadSanitizer, and once more against the Windows build under Wine.
# Large-transfer tests run in the normal builds only. Last, every fuzzer runs
# for 30 s (scripts/fuzz.sh SECONDS runs them longer).
#
# scripts/test.sh --quick: the edit-run loop, within about 90 s once built:
# the unit tests and the Linux end-to-end suite of the normal build, without
# its large transfers (marked slow) and the clients that trickle for a
# minute (e2e_slow_clients). CI runs all.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
quick=false
if [[ "${1:-}" == "--quick" ]]; then
    quick=true
fi
"$root/scripts/install-deps.sh" g++ cmake ninja-build libboost-dev zlib1g-dev libsystemd-dev pkg-config libgtest-dev googletest \
    curl wget httpie strace python3 python3-pytest python3-pyte iproute2 util-linux \
    g++-mingw-w64-x86-64-posix libz-mingw-w64-dev wine wine64 chromium fonts-noto-cjk zbar-tools qrencode \
    dpkg-dev file lintian python3-pefile git dbus-daemon python3-gi gir1.2-glib-2.0
# Node.js and npm may come from elsewhere than Debian on this machine.
command -v npm >/dev/null || "$root/scripts/install-deps.sh" nodejs npm
# The browser driver, exactly as the lock file pins it; it uses the Chromium above.
(cd "$root/tests/browser" && npm ci --no-audit --no-fund --loglevel=error)
jobs=$(nproc)

run_suite() {
    local name=$1 sanitize=$2 pytest_options=$3 windows_exe=${4:-} browser=${5:-OFF}
    local packages=${6:-OFF} ctest_exclude=${7:-}
    local dir="$root/build-test-$name"
    local windows_platform_tests=""
    if [[ -n "$windows_exe" ]]; then
        windows_platform_tests="$(dirname "$windows_exe")/tests/platform/platform_tests.exe"
    fi
    echo "=== $name build ==="
    cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DZENTIPLY_SANITIZE="$sanitize" -DZENTIPLY_WINDOWS_EXE="$windows_exe" \
        -DZENTIPLY_WINDOWS_PLATFORM_TESTS="$windows_platform_tests" \
        -DZENTIPLY_BROWSER_TESTS="$browser" -DZENTIPLY_PACKAGE_TESTS="$packages" >/dev/null
    cmake --build "$dir"
    (cd "$dir" && PYTEST_ADDOPTS="$pytest_options" ctest --output-on-failure -j "$jobs" \
        ${ctest_exclude:+-E "$ctest_exclude"})
}

if $quick; then
    run_suite quick "" "-m 'not slow'" "" OFF OFF "^e2e_slow_clients$"
    echo "Quick suites passed (unit tests and the Linux end-to-end suite without its slow cases)."
    exit 0
fi

export ASAN_OPTIONS=detect_leaks=0:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1

echo "=== Windows build ==="
ZENTIPLY_PLATFORM_TESTS=ON "$root/scripts/build-windows.sh" "$root/build-test-windows"

# The normal build also runs the end-to-end suite against zentiply.exe under
# Wine, and the Windows build's platform tests.
# It also builds the release packages twice and checks them (tests/e2e/test_package.py).
run_suite normal "" "" "$root/build-test-windows/zentiply.exe" ON ON
run_suite asan address "-m 'not slow'"
run_suite tsan thread "-m 'not slow'"
echo "=== fuzzers ==="
"$root/scripts/fuzz.sh" 30
echo "All test suites passed. The page after an upload: build-test-normal/page-after-upload.png"
