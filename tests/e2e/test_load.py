"""Load, bounded in count and time, on loopback only: many idle connections,
many keep-alive requests, many senders, and a client sending headers one byte
at a time."""

import re
import resource
import socket
import subprocess
import time
from concurrent.futures import ThreadPoolExecutor

import pytest

from conftest import WINDOWS, curl, http, raw_exchange

RECORD = re.compile(r"^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d:\d{3}  -->  [0-9.]+  -->  (.*)$")


@pytest.fixture(autouse=True)
def _enough_descriptors():
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    want = min(hard, 8192)
    if soft < want:
        resource.setrlimit(resource.RLIMIT_NOFILE, (want, hard))
    if want < 2500:
        pytest.skip(f"only {want} file descriptors allowed")


def test_thousand_idle_connections_do_not_block_a_new_client(server):
    run = server()
    idle = []
    try:
        # From four addresses, each within its share of connections.
        for i in range(1000):
            idle.append(socket.create_connection((run.address, run.port), timeout=10,
                                                 source_address=(f"127.0.0.{10 + i % 4}", 0)))
        started = time.time()
        result = curl("--max-time", "10", "-o", "/dev/null", "-w", "%{http_code}",
                      "--interface", "127.0.0.4", run.base + "/")
        assert result.stdout == b"200"
        print(f"1000 idle connections held; page fetched in {time.time() - started:.3f} s")
        # The idle ones are still open.
        assert sum(1 for s in idle[:50] if s.fileno() >= 0) == 50
    finally:
        for s in idle:
            s.close()


def test_ten_thousand_requests_from_fifty_keep_alive_clients(server, tmp_path):
    run = server()
    (tmp_path / "SaveToHere" / "small.txt").write_bytes(b"x" * 4096)
    urls = []
    for _ in range(200):
        urls += ["-o", "/dev/null", run.base + "/files/small.txt"]

    def client(_):
        out = subprocess.run(["curl", "-sS", "-w", "%{http_code}\n", *urls],
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120)
        return out.stdout.decode().split()

    started = time.time()
    with ThreadPoolExecutor(50) as pool:
        codes = [code for result in pool.map(client, range(50)) for code in result]
    elapsed = time.time() - started
    print(f"{len(codes)} requests from 50 clients in {elapsed:.2f} s")
    assert codes == ["200"] * 10000


def test_two_thousand_messages_from_fifty_clients(server, tmp_path):
    run = server()

    def client(c):
        args = ["curl", "-sS"]
        for m in range(40):
            if m:
                args.append("--next")
            args += ["-o", "/dev/null", "-w", "%{http_code}\n", "-d", f"data=c{c}-m{m}-" + "z" * ((c * m) % 300),
                     run.base + "/message"]
        out = subprocess.run(args, stdout=subprocess.PIPE, timeout=120)
        return out.stdout.decode().split()

    with ThreadPoolExecutor(50) as pool:
        codes = [code for result in pool.map(client, range(50)) for code in result]
    assert codes == ["200"] * 2000
    raw = (tmp_path / "SaveToHere" / "message.txt").read_bytes().decode()
    if WINDOWS:
        raw = raw.replace("\r\n", "\n")
    texts = [RECORD.match(line).group(1) for line in raw.split("\n")[:-1]]
    expected = [f"c{c}-m{m}-" + "z" * ((c * m) % 300) for c in range(50) for m in range(40)]
    assert sorted(texts) == sorted(expected)


def test_three_thousand_one_request_connections_each_end_their_thread(server):
    """Every connection is served on a thread that ends with it: thread ends
    by the thousand must leave the server whole (a runtime that frees a
    thread's storage too early crashed it here now and then)."""
    run = server()
    request = (f"GET /files/none HTTP/1.1\r\nHost: {run.address}:{run.port}\r\n"
               "Connection: close\r\n\r\n").encode()

    def one(_):
        try:
            return raw_exchange(run, request)[:12]
        except OSError as error:
            return repr(error).encode()

    with ThreadPoolExecutor(32) as pool:
        answers = list(pool.map(one, range(3000)))
    assert run.proc.poll() is None, run.err[-2000:]
    assert [a for a in answers if a != b"HTTP/1.1 404"] == []


def test_slow_header_client_is_cut_off_and_blocks_nobody(server):
    run = server()
    slow = socket.create_connection((run.address, run.port), timeout=5)
    request = b"GET / HTTP/1.1\r\nHost: slow\r\nX-Padding: " + b"p" * 100
    started = time.time()
    cut_after = None
    try:
        for i, byte in enumerate(request):
            slow.sendall(bytes([byte]))
            if i % 3 == 0:
                assert http(run.base + "/", "--max-time", "5")[0] == 200
            time.sleep(1)
            if time.time() - started > 30:
                break
    except OSError:
        cut_after = time.time() - started
    if cut_after is None:
        try:
            slow.settimeout(5)
            cut_after = time.time() - started if slow.recv(100) == b"" else None
        except OSError:
            cut_after = time.time() - started
    slow.close()
    print(f"slow client cut off after {cut_after} s")
    assert cut_after is not None and cut_after < 30


def test_connection_that_sends_nothing_is_closed(server):
    run = server()
    with socket.create_connection((run.address, run.port), timeout=40) as silent:
        started = time.time()
        try:
            answer = silent.recv(100)
        except OSError:
            answer = b""
        waited = time.time() - started
    print(f"silent connection closed after {waited:.1f} s")
    assert answer == b"" and 10 < waited < 30


@pytest.mark.slow
def test_client_that_stops_reading_is_let_go(server, tmp_path):
    run = server()
    size = 64 << 20
    (tmp_path / "SaveToHere" / "big.bin").write_bytes(b"\0" * size)
    stalled = socket.socket()
    stalled.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
    stalled.settimeout(10)
    stalled.connect((run.address, run.port))
    stalled.sendall(b"GET /files/big.bin HTTP/1.1\r\nHost: x\r\n\r\n")
    # Past the server's 60 s limit for an answer that makes no progress.
    time.sleep(75)
    assert http(run.base + "/", "--max-time", "10")[0] == 200
    received = 0
    try:
        while chunk := stalled.recv(1 << 20):
            received += len(chunk)
    except OSError:
        pass
    stalled.close()
    print(f"stalled client got {received} of {size} bytes")
    # A server still waiting would now send the rest.
    assert received < size
