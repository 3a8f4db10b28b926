#!/usr/bin/env bash
# Builds what a release page offers, into dist/:
#   zentiply_<version>_amd64.deb          (CPack: /usr/bin/zentiply, man page, docs)
#   zentiply-<version>-windows-x64.zip    (zentiply.exe and README.txt)
#   SHA256SUMS
# The same commit gives the same bytes, wherever and whenever it is built:
# every time stamp comes from the last commit (SOURCE_DATE_EPOCH), paths are
# mapped out of the objects, and the archives are written in a fixed order.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh" g++ cmake ninja-build libboost-dev zlib1g-dev libsystemd-dev pkg-config \
    g++-mingw-w64-x86-64-posix libz-mingw-w64-dev \
    dpkg-dev file python3 gzip git
export SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(git -C "$root" log -1 --format=%ct)}
export TZ=UTC LC_ALL=C.UTF-8
version=$(sed -n 's/^project(zentiply VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
work="$root/build-package"
dist="$root/dist"
rm -rf "$work" "$dist"
mkdir -p "$dist"

echo "=== Debian package ==="
# Built with the flags a Debian package gets (PIE, _FORTIFY_SOURCE, the stack
# protector, read-only relocations bound at start), as dpkg-buildflags gives
# them; CMake reads CXXFLAGS and LDFLAGS, so the preprocessor's go in front.
(
    cd "$root"
    eval "$(DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --export=sh)"
    export CXXFLAGS="$CPPFLAGS $CXXFLAGS"
    cmake -S "$root" -B "$work/linux" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZENTIPLY_TESTS=OFF >/dev/null
)
cmake --build "$work/linux"
(cd "$work/linux" && cpack -G DEB >/dev/null)
cp "$work/linux/packages/zentiply_${version}_amd64.deb" "$dist/"

echo "=== Windows zip ==="
cmake -S "$root" -B "$work/windows" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZENTIPLY_TESTS=OFF \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" >/dev/null
cmake --build "$work/windows"
python3 "$root/scripts/make_zip.py" "$dist/zentiply-${version}-windows-x64.zip" \
    "$work/windows/zentiply.exe=zentiply.exe" "$root/packaging/README-windows.txt=README.txt:crlf"

(cd "$dist" && sha256sum -- *.deb *.zip > SHA256SUMS)
echo "Built into $dist:"
(cd "$dist" && ls -l && cat SHA256SUMS)
