"""The PC stays awake while a long transfer is under way, and may sleep
again within seconds after it; serving small answers asks nothing. On
Linux through logind (a stand-in on a bus of the test's own), on Windows
through the calls Wine traces."""

import os
import shutil
import socket
import subprocess
import time

import pytest

from conftest import WINDOWS, http

BIG = 64 << 20


def wait_until(condition, seconds=15):
    deadline = time.time() + seconds
    while not condition() and time.time() < deadline:
        time.sleep(0.05)
    return condition()


@pytest.fixture
def private_system_bus(tmp_path):
    """A message bus and a logind stand-in of the test's own: the bus
    address, and the stand-in's log."""
    if shutil.which("dbus-daemon") is None:
        pytest.skip("needs dbus-daemon")
    socket_path = tmp_path / "system_bus_socket"
    config = tmp_path / "bus.conf"
    config.write_text(f"""<busconfig>
  <listen>unix:path={socket_path}</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/><allow own="*"/><allow send_destination="*"/><allow receive_sender="*"/>
  </policy>
</busconfig>""")
    daemon = subprocess.Popen(["dbus-daemon", "--nofork", f"--config-file={config}"])
    log = tmp_path / "logind.log"
    log.write_text("")
    address = f"unix:path={socket_path}"
    assert wait_until(socket_path.exists, 10)
    stand_in = subprocess.Popen(["/usr/bin/python3", os.path.join(os.path.dirname(__file__),
                                                                  "logind_stand_in.py"),
                                 address, str(log)], stdout=subprocess.PIPE, text=True)
    try:
        assert stand_in.stdout.readline().strip() == "ready"
        yield address, log
    finally:
        for process in (stand_in, daemon):
            process.terminate()
            process.wait()


def start_slow_download(run, name):
    """A download whose reader has stopped: the transfer stays under way."""
    s = socket.create_connection((run.address, run.port), timeout=30)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 65536)
    s.sendall(f"GET /files/{name} HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n".encode())
    assert s.recv(4096).startswith(b"HTTP/1.1 200 OK")
    return s


def finish(s):
    while s.recv(1 << 20):
        pass
    s.close()


def small_requests(run):
    assert http(run.base + "/")[0] == 200
    assert http(run.base + "/files/small.txt")[0] == 200
    assert http(run.base + "/message", "-d", "data=hi")[0] == 200


def shared_files(tmp_path):
    share = tmp_path / "share"
    share.mkdir()
    (share / "small.txt").write_text("small")
    with open(share / "video.mp4", "wb") as f:
        f.truncate(BIG)
    return ["-s", "share", "-dir", "save"]


@pytest.mark.skipif(WINDOWS, reason="logind is Linux's")
def test_logind_holds_off_sleep_during_a_transfer_only(server, tmp_path, private_system_bus):
    address, log = private_system_bus
    run = server(shared_files(tmp_path), prefix=["env", f"DBUS_SYSTEM_BUS_ADDRESS={address}"])
    small_requests(run)
    s = start_slow_download(run, "video.mp4")
    assert wait_until(lambda: "inhibit" in log.read_text()), log.read_text()
    assert log.read_text() == "inhibit sleep Zentiply 正在传输文件 block\n"
    finish(s)
    assert wait_until(lambda: "released" in log.read_text()), log.read_text()
    # The small answers before the transfer asked nothing: one lock in all.
    assert log.read_text() == "inhibit sleep Zentiply 正在传输文件 block\nreleased\n"
    assert run.stop() == 0


@pytest.mark.skipif(WINDOWS, reason="logind is Linux's")
def test_without_a_system_bus_transfers_go_on_as_before(server, tmp_path):
    run = server(shared_files(tmp_path),
                 prefix=["env", f"DBUS_SYSTEM_BUS_ADDRESS=unix:path={tmp_path}/no-bus"])
    s = start_slow_download(run, "video.mp4")
    finish(s)
    assert http(run.base + "/")[0] == 200
    assert run.stop() == 0


SET = "NtSetThreadExecutionState (0x80000001"  # ES_CONTINUOUS | ES_SYSTEM_REQUIRED
CLEARED = "NtSetThreadExecutionState (0x80000000"  # ES_CONTINUOUS


@pytest.mark.skipif(not WINDOWS, reason="the Windows build under Wine")
def test_the_exe_keeps_the_system_awake_during_a_transfer_only(server, tmp_path):
    # Wine makes no power request (PowerCreateRequest fails there), so the
    # program asks with the thread's execution state, which Wine traces.
    run = server(shared_files(tmp_path), prefix=["env", "WINEDEBUG=warn+ntdll,fixme+powermgnt"])
    traced = lambda: run.console.err.decode("utf-8", "replace")
    small_requests(run)
    s = start_slow_download(run, "video.mp4")
    assert wait_until(lambda: SET in traced()), traced()[-2000:]
    assert CLEARED not in traced()
    finish(s)
    assert wait_until(lambda: CLEARED in traced()), traced()[-2000:]
    # Once set and once cleared: the small answers asked nothing.
    assert traced().count(SET) == 1 and traced().count(CLEARED) == 1, traced()[-2000:]
    assert run.stop() == 0
