"""The whole server stays bounded under hostile clients: memory, descriptors
and the work of building pages, whatever many clients ask together. Each
test is the hostile client of one fault, with the server's peak resident
memory (VmHWM) checked and an uninvolved client served meanwhile."""

import os
import re
import resource
import socket
import subprocess
import threading
import time

import pytest

from conftest import LINE_END, SANITIZED, WINDOWS, http, raw_exchange, read_until_closed
from test_messages import RECORD

linux_only = pytest.mark.skipif(
    WINDOWS, reason="descriptor limits are the POSIX system's; Windows has no such limit")
MIB = 1 << 20


def grown_mib(run, before_kib):
    return (run.vm_hwm_kib() - before_kib) / 1024


def uninvolved_page(run, source="127.0.0.4", seconds=30):
    status = http(run.base + "/", "--interface", source, "--max-time", str(seconds))[0]
    assert status == 200


def flood(run, head, endless, limit=64 * MIB, source="127.0.0.3"):
    """Sends `head` and then `endless` over and over until the server answers
    or closes, or `limit` bytes have gone; gives the answer's first line."""
    with socket.create_connection((run.address, run.port), timeout=30,
                                  source_address=(source, 0)) as s:
        s.sendall(head)
        sent = 0
        s.settimeout(0.5)
        try:
            while sent < limit:
                s.sendall(endless)
                sent += len(endless)
        except OSError:
            pass  # closed by the server once it answered
        s.settimeout(30)
        return read_until_closed(s).split(b"\r\n", 1)[0]


CHUNKED = (b"POST /message HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n"
           b"Content-Type: application/x-www-form-urlencoded\r\n\r\n")


@pytest.mark.slow
@pytest.mark.parametrize("head,endless", [
    (CHUNKED + b"6;a=", b"a" * MIB),
    (CHUNKED + b"5\r\ndata=\r\n0\r\nTrailer: ", b"t" * MIB),
    (CHUNKED + b"5\r\ndata=\r\n0\r\n", b"X-Trailer: line\r\n" * 65536),
], ids=["chunk extension", "trailer line", "trailer lines"])
def test_chunk_lines_and_trailers_without_end_take_no_memory(server, head, endless):
    run = server()
    uninvolved_page(run)
    before = run.vm_hwm_kib()
    answer = {}
    sender = threading.Thread(target=lambda: answer.setdefault("line", flood(run, head, endless)))
    sender.start()
    uninvolved_page(run)
    sender.join()
    assert answer["line"] == b"HTTP/1.1 400 Bad Request"
    print(f"peak memory grew by {grown_mib(run, before):.1f} MiB")
    assert grown_mib(run, before) < 16
    assert (run.cwd / "SaveToHere" / "message.txt").read_bytes() == b""


def send_message(run, size, results, index):
    body = b"data=" + b"m" * (size - 5)
    request = (b"POST /message HTTP/1.1\r\nHost: x\r\nConnection: close\r\n"
               b"Content-Type: application/x-www-form-urlencoded\r\n"
               b"Content-Length: %d\r\n\r\n" % len(body)) + body
    try:
        with socket.create_connection((run.address, run.port), timeout=120) as s:
            s.sendall(request)
            answer = b""
            while chunk := s.recv(1 << 20):
                answer += chunk
        results[index] = answer
    except OSError as error:
        results[index] = repr(error).encode()


@pytest.mark.slow
def test_many_large_messages_at_once_stay_within_a_budget(server):
    run = server()
    count = 24 if WINDOWS else 64
    size = 16 * MIB
    before = run.vm_hwm_kib()
    results = [b""] * count
    senders = [threading.Thread(target=send_message, args=(run, size, results, i))
               for i in range(count)]
    for sender in senders:
        sender.start()
    uninvolved_page(run)
    for sender in senders:
        sender.join()
    statuses = [r.split(b"\r\n", 1)[0] for r in results]
    accepted = statuses.count(b"HTTP/1.1 200 OK")
    busy = [r for r in results if r.startswith(b"HTTP/1.1 503 ")]
    assert accepted + len(busy) == count, set(statuses)
    assert all(b"\r\nRetry-After: " in r for r in busy)
    assert accepted > 0
    print(f"{accepted} accepted, {len(busy)} told to retry; "
          f"peak memory grew by {grown_mib(run, before):.1f} MiB")
    # Eight of the largest bodies at most, and what a thread and Wine add.
    assert grown_mib(run, before) < 128 + 64
    # The log holds one whole record per accepted message, and nothing else.
    log = (run.cwd / "SaveToHere" / "message.txt").read_bytes().decode()
    records = log.split(LINE_END)[:-1]
    assert len(records) == accepted
    assert all(RECORD.match(r).group(3) == "m" * (size - 5) for r in records)


def test_a_message_declared_too_large_is_refused_before_its_body(server):
    run = server()
    head = (b"POST /message HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\n"
            b"Content-Type: application/x-www-form-urlencoded\r\n"
            b"Content-Length: %d\r\n\r\n" % (16 * MIB + 1))
    with socket.create_connection((run.address, run.port), timeout=10) as s:
        s.sendall(head)
        answer = s.recv(65536)
    # At once, and no 100 Continue asks for the body.
    assert answer.startswith(b"HTTP/1.1 413 "), answer[:100]
    assert (run.cwd / "SaveToHere" / "message.txt").read_bytes() == b""


def make_tree(share, files, per_folder=1000):
    for i in range(files):
        folder = share / f"d{i // per_folder:03d}"
        if i % per_folder == 0:
            folder.mkdir(parents=True)
        (folder / f"file-{i:06d}.txt").touch()


@pytest.mark.slow
@pytest.mark.parametrize("gzip", [False, True], ids=["plain", "gzip"])
def test_clients_that_never_read_the_page_share_one_copy(server, tmp_path, gzip):
    share = tmp_path / "share"
    files = 20000 if WINDOWS else 100000
    make_tree(share, files)
    run = server(["-s", "share"])
    uninvolved_page(run)
    idle = run.vm_hwm_kib()
    page_bytes = len(http(run.base + "/")[2])
    sockets = []
    for i in range(256):
        s = socket.socket()
        s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        s.bind((f"127.0.0.{3 + i % 2}", 0))
        s.connect((run.address, run.port))
        sockets.append(s)
    request = (b"GET / HTTP/1.1\r\nHost: x\r\n" +
               (b"Accept-Encoding: gzip\r\n" if gzip else b"") + b"\r\n")
    try:
        # A connection costs what it costs (on Windows a thread, under Wine
        # about 1 MiB): the pages are measured above that.
        run.wait_until_holding(256)
        connected = run.vm_hwm_kib()
        for s in sockets:
            s.sendall(request)
        # Every answer is being sent once each client has its first bytes.
        for s in sockets:
            s.settimeout(120)
            assert s.recv(1, socket.MSG_PEEK) == b"H"
        uninvolved_page(run, source="127.0.0.5")
        print(f"256 clients that read nothing of a {page_bytes:,}-byte page: peak memory "
              f"{grown_mib(run, idle):.1f} MiB above idle, "
              f"{grown_mib(run, connected):.1f} MiB above their connections")
        assert grown_mib(run, connected) < 64
        if not WINDOWS:
            assert grown_mib(run, idle) < 64
    finally:
        for s in sockets:
            s.close()


def page_seconds(run, source):
    """How long curl takes for the whole page, as curl itself measures it."""
    result = subprocess.run(["curl", "-sS", "-o", "/dev/null", "-w", "%{http_code} %{time_total}",
                             "--interface", source, "--max-time", "60", run.base + "/"],
                            capture_output=True, timeout=90)
    status, seconds = result.stdout.decode().split()
    assert status == "200", result.stderr
    return float(seconds)


@pytest.mark.slow
def test_a_page_flood_from_one_address_leaves_others_served(server, tmp_path):
    share = tmp_path / "share"
    make_tree(share, 20000 if WINDOWS else 100000)
    run = server(["-s", "share"])
    idle = min(page_seconds(run, "127.0.0.4") for _ in range(3))
    stop = threading.Event()

    def loop():
        while not stop.is_set():
            subprocess.run(["curl", "-s", "-o", "/dev/null", "--interface", "127.0.0.3",
                            run.base + "/"], timeout=120)

    flooders = [threading.Thread(target=loop) for _ in range(16 if WINDOWS else 64)]
    for flooder in flooders:
        flooder.start()
    try:
        time.sleep(2)
        during = [page_seconds(run, "127.0.0.4") for _ in range(5)]
        # No timed assertion: bench/ measures the ratio on a quiet machine.
        print(f"page {idle:.3f} s alone, {max(during):.3f} s at most during the flood")
    finally:
        stop.set()
        for flooder in flooders:
            flooder.join()


def limits_of(pid):
    text = open(f"/proc/{pid}/limits").read()
    soft, hard = re.search(r"^Max open files\s+(\S+)\s+(\S+)", text, re.M).groups()
    return soft, hard


def half_open_upload(run, source):
    """An upload whose body never comes: it holds a connection and a file."""
    s = socket.socket()
    s.bind((source, 0))
    s.connect((run.address, run.port))
    body_head = (b'--b\r\nContent-Disposition: form-data; name="file"; filename="x.bin"\r\n\r\n'
                 b"begun")
    s.sendall(b"POST / HTTP/1.1\r\nHost: x\r\nContent-Type: multipart/form-data; boundary=b\r\n"
              b"Content-Length: 100000000\r\n\r\n" + body_head)
    return s


@linux_only
def test_the_descriptor_limit_is_raised_to_the_hard_one(server):
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    if hard < 4096:
        pytest.skip(f"a hard limit of {hard} descriptors leaves nothing to raise to")
    run = server(prefix=["prlimit", "--nofile=256:4096", "--"])
    assert limits_of(run.proc.pid) == ("4096", "4096")
    # Three addresses with 200 uploads each that never end hold 1,200
    # descriptors; with the soft limit of 256 an uninvolved client waited.
    held = [half_open_upload(run, f"127.0.0.{3 + i % 3}") for i in range(600)]
    try:
        run.wait_until_holding(600, timeout=30)
        for _ in range(3):
            uninvolved_page(run, source="127.0.0.9", seconds=10)
    finally:
        for s in held:
            s.close()


@linux_only
@pytest.mark.skipif(SANITIZED, reason="the sanitizers' runtime opens descriptors of its own "
                    "when it reports or checks, and aborts without them")
def test_when_descriptors_run_out_clients_are_told_so(server, tmp_path):
    share = tmp_path / "share"
    make_tree(share, 200, per_folder=10)
    (share / "d000" / "file-000000.txt").write_text("content")
    run = server(["-s", "share"])
    open_now = len(os.listdir(f"/proc/{run.proc.pid}/fd"))
    # Fewer descriptors than the server planned for, as when other parts of
    # the system take them: 12 more than it holds now.
    subprocess.run(["prlimit", "--pid", str(run.proc.pid), f"--nofile={open_now + 12}"],
                   check=True)
    held = [half_open_upload(run, "127.0.0.3") for _ in range(5)]
    try:
        # Each answer is the right one or an honest 503: never a short list,
        # never a 500, never a connection left waiting.
        for _ in range(10):
            status, headers, body = http(run.base + "/", "--max-time", "20")
            assert status in (200, 503), status
            if status == 200:
                assert body.count(b"<li>") == 200
            else:
                assert "retry-after" in headers
            status, _, body = http(run.base + "/files/d000/file-000000.txt", "--max-time", "20")
            assert status in (200, 503), status
            if status == 200:
                assert body == b"content"
        more = [half_open_upload(run, "127.0.0.4") for _ in range(20)]
        statuses = []
        for s in more:
            s.settimeout(20)
            try:
                statuses.append(s.recv(200).split(b"\r\n", 1)[0])
            except socket.timeout:
                statuses.append(b"waiting")
            s.close()
        print(set(statuses))
        assert set(statuses) <= {b"HTTP/1.1 503 Service Unavailable", b"waiting"}
        assert b"HTTP/1.1 503 Service Unavailable" in statuses
    finally:
        for s in held:
            s.close()
    uninvolved_page(run)


def test_wire_points_of_the_request_line(server):
    run = server()
    for request, first in [
        (b"GET / HTTP/1.2\r\nHost: x\r\nConnection: close\r\n\r\n", b"HTTP/1.1 200 OK"),
        (b"\r\n\r\nGET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", b"HTTP/1.1 200 OK"),
        (b"GET / HTTP/3.0\r\nHost: x\r\n\r\n", b"HTTP/1.1 505 HTTP Version Not Supported"),
    ]:
        answer = raw_exchange(run, request)
        assert answer.split(b"\r\n", 1)[0] == first, request


def upload_request(name):
    body = (f'--b\r\nContent-Disposition: form-data; name="file"; filename="{name}"\r\n'
            "Content-Type: text/plain\r\n\r\nx\r\n--b--\r\n").encode()
    return (b"POST / HTTP/1.1\r\nHost: x\r\nContent-Type: multipart/form-data; boundary=b\r\n"
            b"Content-Length: %d\r\n\r\n" % len(body) + body)


@pytest.mark.slow
def test_uploads_that_never_read_their_pages_stay_within_a_budget(server, tmp_path):
    # Each upload changes the list, so each answer would be a page of its own.
    share = tmp_path / "share"
    # Pages larger than the socket buffers, which would take a whole
    # page of 20,000 files (2 MB) and let it go.
    files = 100000
    make_tree(share, files)
    run = server(["-s", "share", "-dir", "share"])
    uninvolved_page(run)
    idle = run.vm_hwm_kib()
    page_bytes = len(http(run.base + "/")[2])
    uploads = 16
    sockets, waiting = [], []
    try:
        # One after another, each once the last answer has begun (or has
        # been kept waiting a while): every answer is a reading of its own.
        for i in range(uploads):
            s = socket.socket()
            sockets.append(s)
            s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
            s.bind(("127.0.0.3", 0))
            s.connect((run.address, run.port))
            s.sendall(upload_request(f"up-{i:03d}.txt"))
            # Nothing is held yet when the first asks.
            s.settimeout(60 if i == 0 else 2)
            try:
                assert s.recv(12, socket.MSG_PEEK) == b"HTTP/1.1 200"
            except socket.timeout:
                waiting.append(s)
        held = grown_mib(run, idle)
        # The pages still held fill the budget: the waiting ones are refused
        # with a time to come back (or served, once pages were let go).
        answers = []
        for s in waiting:
            s.settimeout(30)
            answers.append(s.recv(4096))
        refused = [a for a in answers if a.startswith(b"HTTP/1.1 503")]
        print(f"{uploads} uploads that read nothing of {page_bytes:,}-byte pages: "
              f"{uploads - len(waiting)} answered at once, {len(refused)} refused, "
              f"peak memory {held:.1f} MiB above idle")
        assert refused and all(b"Retry-After: 5\r\n" in a for a in refused)
        assert all(a.startswith(b"HTTP/1.1 200") for a in answers if a not in refused)
        assert held < 64 + 4 * page_bytes / MIB
    finally:
        for s in sockets:
            s.close()
    # Every upload was stored, and once the slow clients are gone the page
    # is served again.
    assert all((share / f"up-{i:03d}.txt").read_bytes() == b"x" for i in range(uploads))
    uninvolved_page(run)


class KeptConnection:
    """A keep-alive connection that reads its answers one by one."""

    def __init__(self, run, source):
        self.socket = socket.create_connection((run.address, run.port), timeout=30,
                                               source_address=(source, 0))
        self.received = b""

    def _more(self, what):
        piece = self.socket.recv(65536)
        assert piece, f"closed before the answer's {what}"
        self.received += piece

    def answer(self):
        """The next answer (with a Content-Length): its status and body."""
        while b"\r\n\r\n" not in self.received:
            self._more("head")
        head, rest = self.received.split(b"\r\n\r\n", 1)
        length = int(re.search(rb"(?im)^content-length:\s*(\d+)", head).group(1))
        while len(rest) < length:
            self._more("body")
            head, rest = self.received.split(b"\r\n\r\n", 1)
        self.received = rest[length:]
        return int(head.split()[1]), rest[:length]


@pytest.mark.skipif(WINDOWS, reason="on Windows each connection has a thread of its own")
def test_idle_keep_alive_connections_hold_no_thread_and_go_on_being_answered(server, tmp_path):
    share = tmp_path / "share"
    share.mkdir()
    (share / "a.txt").write_bytes(b"a" * 5000)
    (share / "big.bin").write_bytes(os.urandom(3 * MIB))
    run = server(["-s", "share"])
    threads = run.threads()
    connections = [KeptConnection(run, f"127.0.0.{3 + i % 3}") for i in range(600)]
    # Each asks in turn: a small file, a message (which waits for the disk),
    # a large file (a few of them), the page and a pipelined pair.
    small = (b"GET /files/a.txt HTTP/1.1\r\nHost: x\r\n\r\n", b"a" * 5000)
    asks = [[small],
            [(b"POST /message HTTP/1.1\r\nHost: x\r\nContent-Type: application/"
              b"x-www-form-urlencoded\r\nContent-Length: 7\r\n\r\ndata=hi", None)],
            [(b"GET /files/big.bin HTTP/1.1\r\nHost: x\r\n\r\n", (share / "big.bin").read_bytes())],
            [(b"GET / HTTP/1.1\r\nHost: x\r\n\r\n", None)],
            [small, small]]
    try:
        for turn in range(len(asks)):
            for i, connection in enumerate(connections):
                ask = asks[(i + turn) % len(asks)]
                if ask is asks[2] and i % 20 != 0:
                    continue
                connection.socket.sendall(b"".join(request for request, _ in ask))
                for _, body in ask:
                    status, got = connection.answer()
                    assert status == 200
                    assert body is None or got == body
            # Between requests the connections wait without a thread each.
            assert run.threads() < threads + 64, f"{run.threads()} threads for 600 idle connections"
    finally:
        for connection in connections:
            connection.socket.close()
    assert (tmp_path / "SaveToHere" / "message.txt").read_bytes().count(b"hi") == 600
