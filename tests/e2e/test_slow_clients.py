"""Slow clients keep no place for long: bodies trickled at a byte a second
are cut within the rate window (60 s) and store nothing, while another
address uploads and sends messages at full speed; a phone-like reader at
20 KiB/s is served to the end."""

import os
import socket
import threading
import time

from conftest import WINDOWS, http

WINDOW = 60


def trickle(run, source, request_head, count, seconds):
    """Opens `count` connections from `source`, sends each header whole and
    then one body byte a second; gives the second at which each was cut."""
    conns = []
    for _ in range(count):
        s = socket.socket()
        s.bind((source, 0))
        s.connect((run.address, run.port))
        s.sendall(request_head)
        s.setblocking(False)
        conns.append(s)
    cut = [None] * count
    start = time.time()
    while time.time() - start < seconds and None in cut:
        for i, s in enumerate(conns):
            if cut[i] is not None:
                continue
            try:
                s.send(b"x")
                if s.recv(65536) == b"":
                    cut[i] = time.time() - start
            except BlockingIOError:
                pass
            except OSError:
                cut[i] = time.time() - start
        time.sleep(1)
    for s in conns:
        s.close()
    return cut


def test_trickled_bodies_are_cut_and_store_nothing(server, tmp_path):
    run = server()
    save = tmp_path / "SaveToHere"
    message_head = (b"POST /message HTTP/1.1\r\nHost: x\r\nContent-Type: application/"
                    b"x-www-form-urlencoded\r\nContent-Length: 100000\r\n\r\ndata=")
    upload_head = (b"POST / HTTP/1.1\r\nHost: x\r\nContent-Type: multipart/form-data; boundary=B\r\n"
                   b"Content-Length: 100000\r\n\r\n--B\r\nContent-Disposition: form-data; name=\"file\";"
                   b" filename=\"trickled.bin\"\r\n\r\n")
    results = {}
    threads = [threading.Thread(target=lambda k=k, h=h: results.__setitem__(
        k, trickle(run, "127.0.0.5", h, 100, WINDOW + 30)))
        for k, h in (("messages", message_head), ("uploads", upload_head))]
    for t in threads:
        t.start()
    # Meanwhile another address is served at full speed.
    big = tmp_path / "big.bin"
    big.write_bytes(os.urandom(100 << 20))
    assert http(run.base + "/", "--interface", "127.0.0.4", "-F", f"file=@{big}")[0] == 200
    for i in range(20):
        assert http(run.base + "/message", "--interface", "127.0.0.4", "-d", f"data=fast{i}")[0] == 200
    for t in threads:
        t.join()
    for kind, cut in results.items():
        assert None not in cut, (kind, cut)
        assert min(cut) >= WINDOW - 5 and max(cut) <= WINDOW + 25, (kind, sorted(cut)[:3], max(cut))
    assert (save / "big.bin").read_bytes() == big.read_bytes()
    assert sorted(p.name for p in save.iterdir()) == ["big.bin", "message.txt"]
    records = (save / "message.txt").read_bytes().decode().splitlines()
    assert [r.rsplit("  -->  ", 1)[1] for r in records] == [f"fast{i}" for i in range(20)]


def test_a_reader_at_20_kib_per_second_is_served_to_the_end(server, tmp_path):
    run = server()
    data = os.urandom(1400 * 1024)  # 70 s at 20 KiB/s: longer than the window
    (tmp_path / "SaveToHere" / "slow.bin").write_bytes(data)
    s = socket.socket()
    s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 8192)
    s.connect((run.address, run.port))
    s.sendall(b"GET /uploads/slow.bin HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
    received = b""
    start = time.time()
    s.settimeout(30)
    while True:
        chunk = s.recv(4096)
        if not chunk:
            break
        received += chunk
        # Read no faster than 20 KiB/s on average.
        ahead = len(received) / (20 * 1024) - (time.time() - start)
        if ahead > 0:
            time.sleep(ahead)
    s.close()
    assert time.time() - start > WINDOW
    assert received.split(b"\r\n\r\n", 1)[1] == data
