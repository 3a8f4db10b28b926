"""The release artifacts as a user takes them: the package command run from
clean clones at two different times gives the same bytes; the .deb unpacks,
names itself and its dependencies, passes lintian and serves the page; the
zip's zentiply.exe carries its version, icon and manifest and serves the page
under Wine."""

import gzip
import os
import re
import shutil
import signal
import subprocess
import time
import zipfile
from pathlib import Path

import pytest

import conftest
from conftest import WINDOWS, curl, next_port

ROOT = Path(__file__).resolve().parents[2]
pytestmark = pytest.mark.skipif(WINDOWS, reason="packages are built and checked once")


def version():
    return re.search(r"project\(zentiply VERSION ([0-9.]+)", (ROOT / "CMakeLists.txt").read_text())[1]


@pytest.fixture(scope="module")
def builds(tmp_path_factory):
    """dist/ of two clean clones of this commit, built a few seconds apart."""
    base = tmp_path_factory.mktemp("packages")
    dists = []
    try:
        for name in ("first", "second"):
            clone = base / name
            subprocess.run(["git", "clone", "--quiet", str(ROOT), str(clone)], check=True)
            result = subprocess.run(["bash", "scripts/package.sh"], cwd=clone, capture_output=True,
                                    text=True, timeout=1500)
            assert result.returncode == 0, result.stdout[-3000:] + result.stderr[-3000:]
            dist = base / f"dist-{name}"
            shutil.move(str(clone / "dist"), dist)
            shutil.rmtree(clone)
            dists.append(dist)
            time.sleep(2)
        yield dists
    finally:
        shutil.rmtree(base, ignore_errors=True)


def artifacts():
    v = version()
    return [f"zentiply_{v}_amd64.deb", f"zentiply-{v}-windows-x64.zip", "SHA256SUMS"]


def test_two_builds_of_one_commit_are_byte_identical(builds):
    first, second = builds
    assert sorted(p.name for p in first.iterdir()) == sorted(artifacts())
    for name in artifacts():
        assert (first / name).read_bytes() == (second / name).read_bytes(), name
    sums = subprocess.run(["sha256sum", "-c", "SHA256SUMS"], cwd=first, capture_output=True, text=True)
    assert sums.returncode == 0, sums.stdout + sums.stderr


def serve_and_fetch(argv, cwd, wine=False):
    """Starts a program, fetches its page and stops it like Ctrl+C."""
    port = next_port()
    proc = subprocess.Popen([*(["wine"] if wine else []), *argv, "-p", str(port)], cwd=cwd,
                            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    console = conftest.Console(proc)
    try:
        assert console.wait_for("终止进程以停止服务器...", timeout=conftest.STARTUP_TIMEOUT if wine else 20) or \
            console.wait_for("终止进程以停止服务器...", timeout=60), bytes(console.out)[-2000:]
        url = f"http://{conftest.host_address()}:{port}/"
        for _ in range(100):
            result = curl("-i", url)
            if result.returncode == 0:
                break
            time.sleep(0.1)
        return result.stdout
    finally:
        proc.send_signal(signal.SIGINT)
        try:
            proc.wait(timeout=30)
        except subprocess.TimeoutExpired:
            proc.kill()


def test_the_deb_names_itself_passes_lintian_and_serves(builds, tmp_path):
    deb = builds[0] / artifacts()[0]
    info = subprocess.run(["dpkg-deb", "-I", str(deb)], capture_output=True, text=True, check=True).stdout
    assert re.search(r"^ Package: zentiply$", info, re.M)
    assert re.search(rf"^ Version: {re.escape(version())}$", info, re.M)
    assert re.search(r"^ Depends: .*libc6 \(>= ", info, re.M), info
    lint = subprocess.run(["lintian", "-I", "--pedantic", str(deb)], capture_output=True, text=True)
    assert not [l for l in lint.stdout.splitlines() if l.startswith("E:")], lint.stdout
    # Built as a distribution builds it (dpkg-buildflags' hardening).
    assert "hardening" not in lint.stdout, lint.stdout
    root = tmp_path / "root"
    subprocess.run(["dpkg-deb", "-x", str(deb), str(root)], check=True)
    assert (root / "usr/share/doc/zentiply/copyright").is_file()
    # The user's README, not the developers'.
    readme = (root / "usr/share/doc/zentiply/README.md").read_text()
    assert "zentiply -dir ~/Inbox -s ~/Share" in readme and "scripts/" not in readme
    assert b".TH ZENTIPLY 1" in gzip.decompress((root / "usr/share/man/man1/zentiply.1.gz").read_bytes())
    work = tmp_path / "work"
    work.mkdir()
    answer = serve_and_fetch([str(root / "usr/bin/zentiply")], work)
    assert answer.startswith(b"HTTP/1.1 200 OK"), answer[:200]
    assert f"\r\nServer: Zentiply/{version()}\r\n".encode() in answer
    assert "传输服务已开启".encode() in answer


def test_the_zip_holds_a_described_exe_that_serves_under_wine(builds, tmp_path):
    import pefile
    with zipfile.ZipFile(builds[0] / artifacts()[1]) as archive:
        assert archive.namelist() == ["zentiply.exe", "README.txt"]
        archive.extractall(tmp_path / "unzipped")
    readme = (tmp_path / "unzipped" / "README.txt").read_bytes()
    assert readme.count(b"\n") == readme.count(b"\r\n") > 20
    assert "防火墙".encode() in readme and b"firewall" in readme
    # What to do when SmartScreen stops the first start, and about OneDrive.
    assert "仍要运行".encode() in readme and b"Run anyway" in readme
    assert b"OneDrive" in readme
    exe = tmp_path / "unzipped" / "zentiply.exe"
    pe = pefile.PE(str(exe))
    strings = {}
    for info in pe.FileInfo[0]:
        if info.Key == b"StringFileInfo":
            for table in info.StringTable:
                strings.update({k.decode(): v.decode() for k, v in table.entries.items()})
    assert strings["ProductName"] == "Zentiply"
    assert strings["FileVersion"] == strings["ProductVersion"] == version()
    assert "Copyright" in strings["LegalCopyright"] and strings["FileDescription"]
    # One self-contained file: nothing but the system's own libraries.
    imports = {entry.dll.decode().lower() for entry in pe.DIRECTORY_ENTRY_IMPORT}
    assert imports <= {"advapi32.dll", "iphlpapi.dll", "kernel32.dll", "shell32.dll", "ws2_32.dll",
                       "msvcrt.dll", "ole32.dll", "user32.dll", "mswsock.dll"}, imports
    kinds = {entry.id: entry for entry in pe.DIRECTORY_ENTRY_RESOURCE.entries}
    assert pefile.RESOURCE_TYPE["RT_GROUP_ICON"] in kinds
    manifest = kinds[pefile.RESOURCE_TYPE["RT_MANIFEST"]].directory.entries[0].directory.entries[0]
    text = pe.get_data(manifest.data.struct.OffsetToData, manifest.data.struct.Size).decode()
    assert "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}" in text  # Windows 10 and 11
    assert ">UTF-8</activeCodePage>" in text and ">true</longPathAware>" in text

    os.environ.setdefault("WINEDEBUG", "-all")
    conftest._make_wine_prefix()
    try:
        work = tmp_path / "work"
        work.mkdir()
        answer = serve_and_fetch([str(exe)], work, wine=True)
        assert answer.startswith(b"HTTP/1.1 200 OK"), answer[:200]
        assert f"\r\nServer: Zentiply/{version()}\r\n".encode() in answer
    finally:
        conftest._remove_wine_prefix(os.environ["WINEPREFIX"])
