"""The operator's console: a warning when other devices probably cannot open
the printed address, naming the machine's LAN address; none when the
address is fine. The LAN is a veth end inside the test's own network
namespace, so no traffic leaves it."""

import os
import shutil
import subprocess
from pathlib import Path

import pytest

from conftest import ESC, http

UPPER_HALF = "\u2580"
WARNING = ESC + "[33m注意: 其他设备可能无法打开这个地址"

needs_namespace = pytest.mark.skipif(
    os.geteuid() != 0 or os.environ.get("ZENTIPLY_IN_NETNS") != "1" or shutil.which("ip") is None,
    reason="needs root, ip and the test's own network namespace (tests/e2e/in_netns.sh)")


def ip(*args):
    subprocess.run(["ip", *args], check=True)


@pytest.fixture
def lan(request):
    """A private address on an interface of the namespace; with
    `default_route`, the namespace's default route leaves through it."""
    ip("link", "add", "lan0", "type", "veth", "peer", "name", "lan0p")
    try:
        ip("addr", "add", "192.168.77.5/24", "dev", "lan0")
        ip("link", "set", "lan0", "up")
        ip("link", "set", "lan0p", "up")
        if getattr(request, "param", False):
            ip("route", "add", "default", "via", "192.168.77.1", "dev", "lan0")
        yield
    finally:
        subprocess.run(["ip", "link", "del", "lan0"], check=False)


@pytest.fixture
def host_name_maps_to_lan():
    hosts = Path("/etc/hosts")
    before = hosts.read_text()
    hosts.write_text(before.replace("127.0.0.2 ", "192.168.77.5 "))
    try:
        yield
    finally:
        hosts.write_text(before)


def console_after_start(run):
    # The QR code and the warning follow the address lines on the log's thread.
    http(run.base + "/")
    assert run.console.wait_for("GET / HTTP/1.1"), run.out
    return run.out


@needs_namespace
def test_a_loopback_address_is_warned_of_with_the_lan_address(server, lan):
    out = console_after_start(server())
    assert WARNING in out, out[-2000:]
    last_qr = out.rindex(UPPER_HALF)
    warning = out.index(WARNING)
    assert last_qr < warning < out.index("GET / HTTP/1.1")
    lines = out[warning:].splitlines()
    assert "127.0.0.2是本机回环地址" in lines[0]
    assert "192.168.77.5 (lan0)" in lines[1]
    assert lines[2] == (ESC + "[33m修改方法: 在 " + ("C:\\Windows\\System32\\drivers\\etc\\hosts"
                        if "windows" == os.environ.get("ZENTIPLY_TARGET") else "/etc/hosts")
                        + " 中加入一行 \"192.168.77.5  zentiply-test\", 然后重新启动." + ESC + "[0m")


@needs_namespace
@pytest.mark.parametrize("lan", [True], indirect=True)
def test_no_warning_when_the_host_name_maps_to_the_lan(server, lan, host_name_maps_to_lan):
    run = server()
    assert run.address == "192.168.77.5"
    out = console_after_start(run)
    assert "注意:" not in out
    if os.environ.get("ZENTIPLY_TARGET") != "windows":
        # Wine's network list names every network public, so only Linux can
        # show the absence of the firewall line.
        assert "公用网络" not in out
    assert UPPER_HALF in out
