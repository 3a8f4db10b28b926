"""Strict on the wire, exact on disk: requests whose framing or host cannot be
trusted are refused and end their connection, preconditions are honoured,
compressed files arrive as stored, refused uploads change nothing, a file
being downloaded can be replaced, and no request byte can steer the console."""

import gzip
import http.client
import io
import os
import signal
import shutil
import socket
import subprocess
import tarfile
import time
from pathlib import Path

import pytest

from conftest import WINDOWS, http as fetch, raw_exchange

HIDDEN = b"GET /files/secret.txt HTTP/1.1\r\nHost: x\r\n\r\n"


@pytest.fixture
def shared(tmp_path):
    share = tmp_path / "share"
    share.mkdir()
    (share / "secret.txt").write_text("hidden request served")
    (share / "a.txt").write_text("a")
    return share


@pytest.fixture
def run(server, shared):
    return server(["-s", "share", "-dir", "save"])


def answers(raw):
    return [line for line in raw.split(b"\r\n") if line.startswith(b"HTTP/1.")]


@pytest.mark.parametrize("framing,status", [
    (b"Transfer-Encoding: xchunked\r\n", 400),
    (b"Transfer-Encoding: gzip\r\n", 400),
    (b"Transfer-Encoding: identity\r\n", 400),
    (b"Transfer-Encoding: chunked, identity\r\n", 400),
    (b"Transfer-Encoding: gzip, chunked\r\n", 501),
    (b"Transfer-Encoding: chunked\r\nContent-Length: 46\r\n", 400),
    (b"Content-Length: 46\r\nContent-Length: 5\r\n", 400),
    (b"Content-Length: 46, 5\r\n", 400),
    (b"Content-Length: 4_6\r\n", 400),
], ids=["xchunked", "gzip", "identity", "chunked-not-last", "unknown-coding", "coding-and-length",
        "two-lengths", "length-list", "not-decimal"])
def test_unknowable_body_length_is_refused_and_the_connection_closed(run, framing, status):
    request = b"POST /message HTTP/1.1\r\nHost: x\r\n" + framing + b"\r\n" + HIDDEN
    raw = raw_exchange(run, request)
    lines = answers(raw)
    assert len(lines) == 1 and lines[0].startswith(b"HTTP/1.1 %d " % status), raw
    assert b"Connection: close" in raw
    assert b"hidden request served" not in raw


@pytest.mark.parametrize("headers", [b"", b"Host: a\r\nHost: b\r\n", b"Host: a b\r\n"],
                         ids=["no-host", "two-hosts", "bad-host"])
def test_http11_needs_exactly_one_valid_host(run, headers):
    raw = raw_exchange(run, b"GET /files/a.txt HTTP/1.1\r\n" + headers + b"\r\n")
    assert answers(raw) == [b"HTTP/1.1 400 Bad Request"]
    assert raw_exchange(run, b"GET /files/a.txt HTTP/1.0\r\n\r\n").endswith(b"\r\n\r\na")


def test_preconditions(run):
    # One case of each answer on the wire; the order of evaluation is tested
    # at its own level (tests/unit/preconditions_test.cpp).
    url = run.base + "/files/a.txt"
    _, headers, _ = fetch(url)
    tag = headers["etag"]
    cases = [
        (["-H", f"If-Match: {tag}"], 200),
        (["-H", 'If-Match: "other"'], 412),
        (["-H", "If-Unmodified-Since: Sat, 01 Jan 2000 00:00:00 GMT"], 412),
        (["-H", f"If-Match: {tag}", "-H", f"If-None-Match: {tag}"], 304),
        (["-r", "0-0", "-H", 'If-Match: "other"'], 412),
    ]
    for args, expected in cases:
        status, _, body = fetch(url, *args)
        assert status == expected, args
        if expected == 412:
            assert b"hidden" not in body and b"a" != body


def test_what_plain_clients_read_follows_rfc_9110(run, shared):
    # A file dated in the future (a wrong clock where it was made) is
    # announced as modified no later than the answer's Date (section 8.8.2.1).
    future = shared / "future.txt"
    future.write_text("from the future")
    os.utime(future, (4102444800, 4102444800))  # 2100
    _, headers, _ = fetch(run.base + "/files/future.txt")
    assert headers["last-modified"] == headers["date"]
    # Empty elements of the range list are allowed and mean nothing (5.6.1).
    for header in ["bytes=0-1,", "bytes=,0-1", "bytes= 0-1 , , "]:
        status, headers, body = fetch(run.base + "/files/secret.txt", "-H", "Range: " + header)
        assert (status, headers.get("content-range"), body) == (206, "bytes 0-1/21", b"hi"), header
    # "OPTIONS *" asks about the server itself (section 9.3.7).
    answer = raw_exchange(run, b"OPTIONS * HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
    head = answer.split(b"\r\n\r\n", 1)[0].decode()
    assert head.startswith("HTTP/1.1 200 OK\r\n"), head
    assert "\r\nAllow: GET, HEAD, OPTIONS, POST\r\n" in head, head


def make_tar_gz(path):
    buffer = io.BytesIO()
    with tarfile.open(fileobj=buffer, mode="w") as tar:
        for i in range(3):
            data = (f"file {i}\n" * 200).encode()
            info = tarfile.TarInfo(f"dir/f{i}.txt")
            info.size = len(data)
            tar.addfile(info, io.BytesIO(data))
    path.write_bytes(gzip.compress(buffer.getvalue()))


def test_compressed_files_arrive_as_stored(run, shared, tmp_path):
    make_tar_gz(shared / "arch.tar.gz")
    stored = (shared / "arch.tar.gz").read_bytes()
    connection = http.client.HTTPConnection(run.address, run.port, timeout=10)
    connection.request("GET", "/files/arch.tar.gz", headers={"Accept-Encoding": "gzip"})
    answer = connection.getresponse()
    assert answer.getheader("Content-Type") == "application/gzip"
    assert answer.getheader("Content-Encoding") is None
    assert answer.read() == stored
    connection.close()
    # httpie undoes a declared encoding, as browsers do.
    saved = tmp_path / "saved.tar.gz"
    subprocess.run(["http", "--ignore-stdin", "--body", "--download", "--output", str(saved),
                    run.base + "/files/arch.tar.gz"], check=True, capture_output=True, timeout=60)
    assert saved.read_bytes() == stored
    with tarfile.open(saved) as tar:
        assert tar.getnames() == ["dir/f0.txt", "dir/f1.txt", "dir/f2.txt"]


@pytest.mark.parametrize("tail", [
    b"--XyZ?garbage\r\n",
    b"--XyZ\r\nContent-Disposition: form-data; name=\"x\"\r\n\r\nunterminated",
    b"",
], ids=["damaged-boundary", "cut-in-next-part", "no-closing-delimiter"])
def test_a_refused_upload_leaves_the_save_folder_as_it_was(server, tmp_path, tail):
    run = server()
    save = tmp_path / "SaveToHere"
    (save / "keep.txt").write_bytes(b"old")
    body = (b"--XyZ\r\nContent-Disposition: form-data; name=\"file\"; filename=\"keep.txt\"\r\n"
            b"Content-Type: text/plain\r\n\r\nnew bytes\r\n" + tail)
    request = (b"POST / HTTP/1.1\r\nHost: x\r\nContent-Type: multipart/form-data; boundary=XyZ\r\n"
               b"Content-Length: %d\r\n\r\n" % len(body)) + body
    raw = raw_exchange(run, request)
    assert answers(raw) == [b"HTTP/1.1 400 Bad Request"]
    assert (save / "keep.txt").read_bytes() == b"old"
    assert sorted(p.name for p in save.iterdir()) == ["keep.txt", "message.txt"]


def test_a_file_being_downloaded_can_be_replaced(server, tmp_path):
    run = server()
    save = tmp_path / "SaveToHere"
    old = os.urandom(16 << 20)
    (save / "big.bin").write_bytes(old)
    # A download that has begun and then stalls keeps its file open.
    reader = socket.create_connection((run.address, run.port), timeout=30)
    reader.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 16384)
    reader.sendall(b"GET /uploads/big.bin HTTP/1.1\r\nHost: x\r\n\r\n")
    received = reader.recv(65536)
    new = tmp_path / "big.bin"
    new.write_bytes(b"the new version")
    status, _, body = fetch(run.base + "/", "-F", f"file=@{new}")
    assert status == 200 and b"big.bin" in body
    assert (save / "big.bin").read_bytes() == b"the new version"
    # The running download still delivers the bytes it began with.
    while True:
        chunk = reader.recv(1 << 20)
        if not chunk:
            break
        received += chunk
        if len(received) >= len(old) + 200 and received.split(b"\r\n\r\n", 1)[1][-16:] == old[-16:]:
            break
    reader.close()
    assert received.split(b"\r\n\r\n", 1)[1] == old


def test_c1_controls_and_invalid_utf8_never_reach_the_console(run):
    for target in [b"/files/\xc2\x9b31mC1", b"/files/\x9b31mRAW", b"/files/\xff\xfeBAD"]:
        raw_exchange(run, b"GET " + target + b" HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
    raw_exchange(run, "GET /files/中文.txt HTTP/1.0\r\n\r\n".encode())
    assert run.console.wait_for("BAD")
    assert run.console.wait_for("中文.txt")
    console = bytes(run.console.out)
    for raw in [b"/\xc2\x9b31mC1", b"/\x9b31mRAW", b"/\xff\xfeBAD"]:
        assert raw not in console
    assert b"\\xc2\\x9b31mC1" in console and b"\\x9b31mRAW" in console


@pytest.mark.skipif(WINDOWS or shutil.which("strace") is None, reason="needs strace on Linux")
def test_uploads_and_messages_reach_the_disk_before_they_are_answered(server, tmp_path):
    trace = tmp_path / "trace.txt"
    run = server(prefix=["strace", "-f", "-qq", "-s", "256", "-o", str(trace), "-e",
                         "trace=fdatasync,fsync,rename,write,sendto,writev,sendmsg"])
    src = tmp_path / "photo.jpg"
    src.write_bytes(b"jpeg bytes")
    assert fetch(run.base + "/", "-F", f"file=@{src}")[0] == 200
    assert fetch(run.base + "/message", "-d", "data=durable")[0] == 200
    # strace itself keeps Ctrl+C from the program: interrupt the program.
    child = int(Path(f"/proc/{run.proc.pid}/task/{run.proc.pid}/children").read_text().split()[0])
    os.kill(child, signal.SIGINT)
    assert run.finish() == 0
    calls = [line.split(None, 1)[1] for line in trace.read_text().splitlines() if " " in line]
    rename = next(i for i, c in enumerate(calls) if c.startswith("rename(") and "photo.jpg" in c)
    assert any(c.startswith("fdatasync(") for c in calls[:rename]), calls[:rename]
    assert any(c.startswith("fsync(") for c in calls[rename:]), calls[rename:]
    record = next(i for i, c in enumerate(calls) if c.startswith("write(") and "durable" in c)
    assert calls[record + 1].startswith("fdatasync("), calls[record:record + 3]
    answer = next(i for i in range(record, len(calls))
                  if calls[i].startswith(("sendto(", "writev(", "write(", "sendmsg(")) and "HTTP/1.1 200" in calls[i])
    assert answer > record + 1
