"""One client address cannot take every connection: past its share a new
connection from it is closed at once, while another address is served."""

import resource
import socket
import threading
import time

import pytest

from conftest import WINDOWS, http

SHARE = 256


def closed_by_server(sockets):
    """How many of `sockets` the server has closed (or reset) by now."""
    closed = 0
    for s in sockets:
        s.setblocking(False)
        try:
            closed += s.recv(1) == b""
        except BlockingIOError:
            pass
        except OSError:
            closed += 1
    return closed


def connect_from(source, run, count, expect_closed):
    """Opens `count` bare connections from `source` and waits until the
    server has closed `expect_closed` of them (a slow build, a sanitizer or
    Wine, takes its time); gives the connections and how many it closed."""
    held = []
    for _ in range(count):
        s = socket.socket()
        s.bind((source, 0))
        s.settimeout(5)
        s.connect((run.address, run.port))
        held.append(s)
    deadline = time.time() + (30 if WINDOWS else 15)
    while (closed := closed_by_server(held)) < expect_closed and time.time() < deadline:
        time.sleep(0.2)
    # A moment more would show a server that closes too many.
    time.sleep(0.5)
    return held, closed_by_server(held)


def test_a_flooding_address_gets_its_share_and_others_are_served(server):
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    if soft < 2000:
        resource.setrlimit(resource.RLIMIT_NOFILE, (min(hard, 4096), hard))
    run = server()
    flood, closed = connect_from("127.0.0.3", run, SHARE + 150, expect_closed=150)
    try:
        assert closed == 150, closed
        # Blocked, the page would wait for the idle timeout (15 s) and curl
        # would give up after 5.
        for _ in range(5):
            assert http(run.base + "/", "--interface", "127.0.0.4", "--max-time", "5")[0] == 200
    finally:
        for s in flood:
            s.close()
    # Once the flood is gone the address is served again.
    assert http(run.base + "/", "--interface", "127.0.0.3")[0] == 200


# Under Wine the flood fills the listen queue faster than Wine accepts and
# closes, and the kernel then drops every client's SYN; curl tries again
# after 1, 3 and 7 s. The page came in 1.3 s on a quiet machine.
FLOOD_PATIENCE = "10" if WINDOWS else "5"


def test_during_a_flood_of_five_thousand_connections_another_address_is_served(server):
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    if hard < 12000:
        pytest.skip(f"only {hard} file descriptors allowed")
    resource.setrlimit(resource.RLIMIT_NOFILE, (max(soft, 12000), hard))
    run = server()
    flood, failures = [], []

    def open_flood():
        try:
            for _ in range(5000):
                s = socket.socket()
                s.bind(("127.0.0.3", 0))
                s.settimeout(10)
                s.connect((run.address, run.port))
                flood.append(s)
        except OSError as error:
            failures.append(error)

    flooder = threading.Thread(target=open_flood)
    flooder.start()
    times = []
    try:
        while flooder.is_alive():
            started = time.time()
            status = http(run.base + "/", "--interface", "127.0.0.4", "--max-time", FLOOD_PATIENCE)[0]
            times.append(time.time() - started)
            assert status == 200, f"after {len(flood)} flooding connections"
            time.sleep(0.1)
        flooder.join()
        assert failures == []
        print(f"{len(times)} pages during the flood, slowest {max(times):.3f} s")
        # Let the server close what it refused, then count what it holds.
        time.sleep(2.0 if not WINDOWS else 5.0)
        held = 0
        for s in flood:
            s.setblocking(False)
            try:
                held += s.recv(1) != b""
            except BlockingIOError:
                held += 1
            except OSError:
                pass
        assert 0 < held <= SHARE
    finally:
        for s in flood:
            s.close()
