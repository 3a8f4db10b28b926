"""Connections whose clients have gone are released at once: after 3,000
connections opened and closed by their clients before any timeout, a new
client is served at once (curl gives up after 5 s, 12 s under Wine; the idle
timeout is 15 s)."""

import resource
import socket
import time

from conftest import WINDOWS, http


# How long the page may take, below the idle timeout that would free the
# places anyway. Under Wine its one server process handles each close in
# turn: 1.5 s on a quiet machine, several seconds beside other test suites
# (before reads stopped waiting in WSAPoll: 114 s).
PATIENCE = 12 if WINDOWS else 5


def test_connections_closed_by_their_clients_free_their_places(server):
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    if soft < 4000:
        resource.setrlimit(resource.RLIMIT_NOFILE, (min(hard, 8192), hard))
    run = server()
    opened = []
    # Twelve addresses, each within its share.
    for i in range(3000):
        s = socket.socket()
        s.bind((f"127.0.0.{20 + i % 12}", 0))
        s.settimeout(10)
        s.connect((run.address, run.port))
        opened.append(s)
    # Every connection is being served before they close.
    run.wait_until_holding(3000)
    for s in opened:
        s.close()
    started = time.time()
    status = http(run.base + "/", "--interface", "127.0.0.4", "--max-time", str(PATIENCE))[0]
    print(f"page after 3,000 closed connections: {time.time() - started:.2f} s")
    assert status == 200
    assert http(run.base + "/", "--interface", "127.0.0.4", "--max-time", "5")[0] == 200
