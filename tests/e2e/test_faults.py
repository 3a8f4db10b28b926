"""Faults: a full disk, a removed save folder, clients that go away, files
that cannot be read, and malformed requests. Nothing may be lost and the
server must keep serving."""

import os
import shutil
import socket
import subprocess
import tempfile
import time

import pytest

from conftest import WINDOWS, curl, http, raw_exchange

linux_only = pytest.mark.skipif(WINDOWS, reason="needs Linux mounts and users")
as_root = pytest.mark.skipif(os.geteuid() != 0, reason="mounting and changing users need root")


def entries(folder):
    return sorted(p.name for p in folder.iterdir())


@linux_only
@as_root
def test_full_disk_during_upload(server, tmp_path):
    small = tmp_path / "small"
    small.mkdir()
    subprocess.run(["mount", "-t", "tmpfs", "-o", "size=4m", "tmpfs", str(small)], check=True)
    try:
        (small / "save").mkdir()
        (small / "save" / "big.bin").write_bytes(b"older version")
        (tmp_path / "share").mkdir()
        run = server(["-dir", "small/save", "-s", "share"])
        src = tmp_path / "big.bin"
        src.write_bytes(os.urandom(8 << 20))
        status, _, _ = http(run.base + "/", "-F", f"file=@{src}")
        assert status == 500
        assert (small / "save" / "big.bin").read_bytes() == b"older version"
        assert entries(small / "save") == ["big.bin", "message.txt"]
        assert http(run.base + "/")[0] == 200
        ok = tmp_path / "ok.txt"
        ok.write_text("fits")
        assert http(run.base + "/", "-F", f"file=@{ok}")[0] == 200
        assert (small / "save" / "ok.txt").read_text() == "fits"
    finally:
        subprocess.run(["umount", "-l", str(small)])


def test_save_folder_removed_while_serving(server, tmp_path):
    (tmp_path / "share").mkdir()
    (tmp_path / "share" / "a.txt").write_text("a")
    run = server(["-dir", "save", "-s", "share"])
    (tmp_path / "save" / "up.txt").write_text("u")
    shutil.rmtree(tmp_path / "save")
    src = tmp_path / "f.txt"
    src.write_text("x")
    assert http(run.base + "/", "-F", f"file=@{src}")[0] == 500
    assert http(run.base + "/message", "-d", "data=x")[0] == 500
    assert http(run.base + "/uploads/up.txt")[0] == 404
    status, _, body = http(run.base + "/")
    assert status == 200 and b"/files/a.txt" in body
    assert run.proc.poll() is None


def test_clients_that_go_away_mid_transfer(server, tmp_path):
    run = server()
    saved = tmp_path / "SaveToHere"
    (saved / "large.bin").write_bytes(os.urandom(32 << 20))
    # A download cut off by the client.
    with socket.create_connection((run.address, run.port)) as s:
        s.sendall(b"GET /files/large.bin HTTP/1.1\r\nHost: x\r\n\r\n")
        s.recv(1000)
    # A message whose body never arrives whole.
    with socket.create_connection((run.address, run.port)) as s:
        s.sendall(b"POST /message HTTP/1.1\r\nHost: x\r\nContent-Type: application/x-www-form-urlencoded\r\n"
                  b"Content-Length: 100\r\n\r\ndata=partial")
    # An upload cut off half-way.
    with socket.create_connection((run.address, run.port)) as s:
        s.sendall(b"POST / HTTP/1.1\r\nHost: x\r\nContent-Type: multipart/form-data; boundary=b\r\n"
                  b"Content-Length: 1000000\r\n\r\n--b\r\nContent-Disposition: form-data; name=\"file\"; "
                  b"filename=\"cut.bin\"\r\n\r\n" + b"x" * 5000)
    time.sleep(0.5)
    assert (saved / "message.txt").read_bytes() == b""
    assert entries(saved) == ["large.bin", "message.txt"]
    assert http(run.base + "/message", "-d", "data=whole")[0] == 200
    assert curl("-o", "/dev/null", "-w", "%{size_download}", run.base + "/files/large.bin").stdout == b"33554432"


@linux_only
@as_root
def test_unreadable_file_is_500_and_the_list_is_still_served(server):
    # As root every file is readable, so this server runs as nobody.
    cwd = tempfile.mkdtemp(prefix="zentiply-nobody-")
    os.chmod(cwd, 0o777)
    try:
        share = os.path.join(cwd, "share")
        os.mkdir(share)
        os.chmod(share, 0o777)
        for name, mode in [("open.txt", 0o644), ("locked.txt", 0o000)]:
            with open(os.path.join(share, name), "w") as f:
                f.write(name)
            os.chmod(os.path.join(share, name), mode)
        run = server(["-s", "share", "-dir", "save"], cwd=cwd,
                     prefix=["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"])
        assert http(run.base + "/files/locked.txt")[0] == 500
        assert http(run.base + "/files/open.txt")[2] == b"open.txt"
        status, _, body = http(run.base + "/")
        assert status == 200 and b"/locked.txt" in body
    finally:
        shutil.rmtree(cwd, ignore_errors=True)


MALFORMED = [
    # (id, request, the status line's code, or None for a connection closed unanswered)
    ("wrong boundary", b"POST / HTTP/1.1\r\nHost: x\r\nContent-Type: multipart/form-data; boundary=right\r\nContent-Length: 30\r\n\r\n--wrong\r\n\r\n0123456789abcd", 400),
    # Not a multipart body: the page's form answer, the body unread.
    ("no boundary", b"POST / HTTP/1.1\r\nHost: x\r\nContent-Type: multipart/form-data\r\nContent-Length: 5\r\n\r\nhello", 200),
    ("truncated chunked", b"POST /message HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\nContent-Type: application/x-www-form-urlencoded\r\n\r\n5\r\ndata=", 400),
    ("bad chunk size", b"POST / HTTP/1.1\r\nHost: x\r\nContent-Type: multipart/form-data; boundary=b\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", 400),
    ("huge range start", b"GET /files/message.txt HTTP/1.1\r\nHost: x\r\nRange: bytes=99999999999999999999999-\r\n\r\n", 416),
    ("huge suffix", b"GET /files/message.txt HTTP/1.1\r\nHost: x\r\nRange: bytes=-99999999999999999999999\r\n\r\n", 416),
    # RFC 9110 section 14.2: an invalid range is ignored, the whole file sent.
    ("reversed range", b"GET /files/message.txt HTTP/1.1\r\nHost: x\r\nRange: bytes=5-1\r\n\r\n", 200),
    ("encoded nul", b"GET /files/%00 HTTP/1.1\r\nHost: x\r\n\r\n", 404),
    ("raw nul", b"GET /files/\x00 HTTP/1.1\r\nHost: x\r\n\r\n", 400),
    ("backslashes", b"GET /files/..\\..\\x HTTP/1.1\r\nHost: x\r\n\r\n", 404),
    ("encoded dots", b"GET /files/%2e%2e/%2e%2e/etc/passwd HTTP/1.1\r\nHost: x\r\n\r\n", 404),
    ("negative length", b"GET / HTTP/1.1\r\nHost: x\r\nContent-Length: -5\r\n\r\n", 400),
    ("two lengths", b"GET / HTTP/1.1\r\nHost: x\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\n", 400),
    # RFC 9112 section 2.2: empty lines before a request line are ignored;
    # the client then closes without a request.
    ("blank lines", b"\r\n\r\n\r\n", None),
    ("huge target", b"GET " + b"/a" * 40000 + b" HTTP/1.1\r\n\r\n", 431),
]


@pytest.mark.parametrize("request_bytes,expected", [(r, e) for _, r, e in MALFORMED],
                         ids=[i for i, _, _ in MALFORMED])
def test_malformed_requests_get_a_clear_answer(server, request_bytes, expected):
    run = server()
    answer = raw_exchange(run, request_bytes, close_after_send=True)
    first = answer.split(b"\r\n", 1)[0]
    if expected is None:
        assert answer == b"", first
    else:
        assert first.startswith(b"HTTP/1.1 %d " % expected), first
    assert http(run.base + "/")[0] == 200
    assert run.proc.poll() is None
