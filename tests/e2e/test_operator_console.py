"""The operator's console: a warning when other devices probably cannot open
the printed address, naming the machine's LAN address; none when the
address is fine. The LAN is a veth end inside the test's own network
namespace, so no traffic leaves it."""

import contextlib
import os
import re
import shutil
import signal
import socket
import subprocess
import time
from pathlib import Path

import pytest

import conftest
from conftest import ESC, curl, http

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
    assert "127.0.0.2 是本机回环地址" in lines[0]
    assert "192.168.77.5 (lan0)" in lines[1]
    if "windows" == os.environ.get("ZENTIPLY_TARGET"):
        # The hosts file is in the system folder, as the system names it
        # (under Wine C:\windows\system32), and Wine's holds no line for the
        # name, which it looks up in the Linux one.
        advice = ["修改方法: 在 " + r"C:\windows\system32\drivers\etc\hosts" + " 中加入这一行, 然后重新启动本程序:"]
    else:
        advice = ["修改方法: 把 /etc/hosts 中的这一行", "    127.0.0.2  zentiply-test",
                  "换成这一行, 然后重新启动本程序:"]
    advice.append("    192.168.77.5  zentiply-test")
    expected = [ESC + "[33m" + line + ESC + "[0m" for line in advice]
    assert [line.lower() for line in lines[2:2 + len(expected)]] == [line.lower() for line in expected]


@pytest.fixture
def debian_hosts():
    hosts = Path("/etc/hosts")
    before = hosts.read_text()
    hosts.write_text("127.0.0.1\tlocalhost\n127.0.1.1\tzentiply-test\n")
    try:
        yield
    finally:
        hosts.write_text(before)


@needs_namespace
@pytest.mark.skipif(os.environ.get("ZENTIPLY_TARGET") == "windows",
                    reason="the Windows hosts file is another file")
@pytest.mark.parametrize("lan", [True], indirect=True)
def test_on_debian_the_advice_is_to_replace_the_127_0_1_1_line_and_it_works(server, lan, debian_hosts):
    run = server()
    assert run.address == "127.0.1.1"
    lines = console_after_start(run).splitlines()
    at = next(i for i, line in enumerate(lines) if "修改方法" in line)
    assert lines[at:at + 4] == [ESC + "[33m" + line + ESC + "[0m" for line in (
        "修改方法: 把 /etc/hosts 中的这一行", "    127.0.1.1  zentiply-test",
        "换成这一行, 然后重新启动本程序:", "    192.168.77.5  zentiply-test")]
    assert run.stop() == 0
    # Done as it says, the next start listens on the LAN with no warning.
    hosts = Path("/etc/hosts")
    hosts.write_text(hosts.read_text().replace("127.0.1.1\tzentiply-test", "192.168.77.5  zentiply-test"))
    again = server()
    assert again.address == "192.168.77.5"
    assert "注意:" not in console_after_start(again)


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


@needs_namespace
@pytest.mark.parametrize("lan", [True], indirect=True)
def test_the_server_follows_the_address_to_another_network(server, lan, host_name_maps_to_lan):
    run = server()
    assert run.address == "192.168.77.5"
    console_after_start(run)
    assert http(run.base + "/")[0] == 200
    # The laptop joins another network: its card's address changes, and the
    # host name resolves to the new one.
    ip("addr", "add", "10.77.0.9/24", "dev", "lan0")
    ip("addr", "del", "192.168.77.5/24", "dev", "lan0")
    hosts = Path("/etc/hosts")
    hosts.write_text(hosts.read_text().replace("192.168.77.5 ", "10.77.0.9 "))
    notice = ESC + "[33m本机地址已从 192.168.77.5 变为 10.77.0.9, 请使用新地址:" + ESC + "[0m\n"
    assert run.console.wait_for(notice, timeout=15), run.out[-2000:]
    shown = run.out[run.out.index(notice) + len(notice):]
    assert shown.startswith(f"{ESC}[33m服务器已开启{ESC}[0m, 设备浏览器输入{ESC}[33m http://10.77.0.9:"
                            f"{run.port} {ESC}[0m或{ESC}[33m 10.77.0.9:{run.port} {ESC}[0m\n"), shown[:300]
    assert UPPER_HALF in shown  # the QR code of the new address
    status, _, body = http(f"http://10.77.0.9:{run.port}/")
    assert status == 200 and "传输服务已开启" in body.decode()
    # A message sent to the new address is kept as before.
    assert http(f"http://10.77.0.9:{run.port}/message", "--data-urlencode", "data=到了")[0] == 200
    # The name resolves to an address the card does not hold yet: the
    # operator is told why it cannot listen there, once, and the move is
    # made as soon as the card has it.
    ip("addr", "del", "10.77.0.9/24", "dev", "lan0")
    hosts.write_text(hosts.read_text().replace("10.77.0.9 ", "10.77.0.10 "))
    refused = f"但无法在 10.77.0.10:{run.port} 上监听: "
    assert run.console.wait_for(refused, timeout=15), run.out[-2000:]
    ip("addr", "add", "10.77.0.10/24", "dev", "lan0")
    assert run.console.wait_for("本机地址已从 10.77.0.9 变为 10.77.0.10", timeout=15), run.out[-2000:]
    assert run.out.count(refused) == 1
    assert http(f"http://10.77.0.10:{run.port}/")[0] == 200
    assert run.stop() == 0
    assert "到了" in (run.cwd / "SaveToHere" / "message.txt").read_text(encoding="utf-8")


class Screen:
    """A terminal screen, enough of one to show what the operator sees:
    text, line ends, cursor moves and erasing."""

    def __init__(self):
        self.lines = [""]
        self.row = 0
        self.col = 0

    def _put(self, ch):
        line = self.lines[self.row].ljust(self.col)
        self.lines[self.row] = line[:self.col] + ch + line[self.col + 1:]
        self.col += 1

    def feed(self, text):
        i = 0
        while i < len(text):
            ch = text[i]
            if ch == "\x1b":
                m = re.match(r"\x1b\[([0-9;?]*)([A-Za-z])", text[i:])
                if not m:
                    i += 1
                    continue
                i += m.end()
                args, op = m.group(1), m.group(2)
                n = int(args) if args.isdigit() else 1
                if op == "A":
                    self.row = max(0, self.row - n)
                elif op == "C":
                    self.col += n
                elif op == "J":
                    self.lines = self.lines[:self.row + 1]
                    self.lines[self.row] = self.lines[self.row][:self.col]
                elif op == "K":
                    self.lines[self.row] = self.lines[self.row][:self.col]
                elif op == "H":
                    r, _, c = args.partition(";")
                    self.row, self.col = (int(r or 1) - 1), (int(c or 1) - 1)
                    while len(self.lines) <= self.row:
                        self.lines.append("")
                continue
            if ch == "\r":
                self.col = 0
            elif ch == "\n":
                self.row += 1
                self.col = 0
                while len(self.lines) <= self.row:
                    self.lines.append("")
            else:
                self._put(ch)
            i += 1


def percentages(screen, verb, name):
    found = []
    for line in screen.lines:
        m = re.search(verb + r" \S+ " + re.escape(name) + r"\s.*?(\d+)%", line)
        if m:
            found.append(int(m.group(1)))
    return found


@contextlib.contextmanager
def on_a_terminal(tmp_path, columns=300):
    """The server with a pseudo-terminal as its console; gives the run and
    its address, and ends it like Ctrl+C."""
    from test_windows_console import ConsoleRun
    port = conftest.next_port()
    run = ConsoleRun(["-p", str(port)], tmp_path, columns=columns)
    try:
        assert run.read_until("终止进程以停止服务器...")
        wait_until_listening(port)
        yield run, f"http://{conftest.host_address()}:{port}"
    finally:
        os.killpg(run.proc.pid, signal.SIGINT)
        run.finish()


def test_long_transfers_show_in_a_status_area_on_a_terminal(tmp_path):
    with on_a_terminal(tmp_path) as (run, base):
        big = tmp_path / "big.bin"
        big.write_bytes(os.urandom(200 << 20))
        for verb, args in [("上传", ["-F", f"file=@{big}", base + "/"]),
                           ("下载", ["-o", "/dev/null", base + "/uploads/big.bin"])]:
            client = subprocess.Popen(["curl", "-sS", "--limit-rate", "60M", "-o", "/dev/null",
                                       *args])
            seen = []
            while client.poll() is None:
                run.read_until("\0", timeout=0.3)
                screen = Screen()
                screen.feed(run.raw.decode("utf-8", "replace"))
                seen += percentages(screen, verb, "big.bin")[-1:]
            assert client.wait() == 0
            assert len(set(seen)) >= 2 and seen == sorted(seen), (verb, seen)
            run.read_until("\0", timeout=1)
            screen = Screen()
            screen.feed(run.raw.decode("utf-8", "replace"))
            assert percentages(screen, verb, "big.bin") == [], screen.lines[-5:]
        # Every line of the log reached the screen whole.
        assert any(re.search(r'"POST / HTTP/1.1" 200 \d+$', l) for l in screen.lines), screen.lines
        assert any('"GET /uploads/big.bin HTTP/1.1" 200 209715200' in l for l in screen.lines)


def wait_until_listening(port):
    """The listening socket opens right after the address lines."""
    deadline = time.time() + conftest.STARTUP_TIMEOUT
    while time.time() < deadline:
        try:
            socket.create_connection((conftest.host_address(), port), timeout=1).close()
            return
        except OSError:
            time.sleep(0.05)


LONG_NAMES = ["假期视频-" + "一个很长很长的中文文件名" * 6 + ".mp4",
              "holiday-video-" + "with-a-very-long-ascii-name-" * 5 + ".mp4"]
STATUS = re.compile(r"^(上传|下载) ")


@pytest.mark.parametrize("columns", [80, 120])
def test_the_live_view_fits_the_terminal_and_leaves_no_stale_line(tmp_path, columns):
    # pyte (python3-pyte) draws the output as a terminal of that size would:
    # wide characters, wrapping and the cursor moves of Wine's console.
    pyte = pytest.importorskip("pyte")
    with on_a_terminal(tmp_path, columns) as (run, base):
        source = tmp_path / "source.bin"
        source.write_bytes(os.urandom(6 << 20))
        for name in LONG_NAMES:
            client = subprocess.Popen(["curl", "-sS", "--limit-rate", "2M", "-o", "/dev/null",
                                       "-F", f"file=@{source};filename={name}", base + "/"])
            shown = 0
            while client.poll() is None:
                run.read_until("\0", timeout=0.3)
                screen = pyte.Screen(columns, 50)
                pyte.Stream(screen).feed(run.raw.decode("utf-8", "replace"))
                rows = [row.rstrip() for row in screen.display]
                for i, row in enumerate(rows):
                    if STATUS.match(row):
                        shown += 1
                        # A status line that wrapped would go on in the next row.
                        assert "MB/s" in row or "KB/s" in row, (row, rows[i + 1])
            assert client.wait() == 0
            assert shown > 0, "the transfer never showed"
            run.read_until("\0", timeout=1.5)
            screen = pyte.Screen(columns, 50)
            pyte.Stream(screen).feed(run.raw.decode("utf-8", "replace"))
            stale = [row for row in screen.display if STATUS.match(row)]
            assert stale == [], stale


def test_access_lines_name_files_failures_and_answers_cut_short(server, tmp_path):
    run = server()
    save = tmp_path / "SaveToHere"
    (save / "假期视频.mp4").write_bytes(os.urandom(32 << 20))
    encoded = "/files/%E5%81%87%E6%9C%9F%E8%A7%86%E9%A2%91.mp4"
    # A person reads the name, not its percent-encoding.
    assert curl("-o", "/dev/null", "-w", "%{http_code}", run.base + encoded).stdout == b"200"
    assert run.console.wait_for('"GET /files/假期视频.mp4 HTTP/1.1" 200 33554432\n'), run.out[-800:]
    # A download the client cuts says how much went, and that it was cut.
    with socket.create_connection((run.address, run.port)) as s:
        s.sendall(f"GET {encoded} HTTP/1.1\r\nHost: x\r\n\r\n".encode())
        got = 0
        while got < (2 << 20):
            got += len(s.recv(65536))
    assert run.console.wait_for(" 中断\n", timeout=30), run.out[-800:]
    cut = re.search(r'"GET /files/假期视频\.mp4 HTTP/1\.1" 200 (\d+) 中断$', run.out, re.M)
    assert cut and 0 < int(cut.group(1)) < (32 << 20), run.out[-800:]
    # A target that is no UTF-8 once decoded is shown as sent.
    assert http(run.base + "/files/%FF%FE")[0] == 404
    assert run.console.wait_for('"GET /files/%FF%FE HTTP/1.1" 404 '), run.out[-800:]
    # A 500 says, on the next line, what failed and why.
    shutil.rmtree(save)
    source = tmp_path / "a.txt"
    source.write_text("a")
    assert http(run.base + "/", "-F", f"file=@{source}")[0] == 500
    assert http(run.base + "/message", "-d", "data=x")[0] == 500
    assert run.console.wait_for("失败原因: 无法写入消息记录 "), run.out[-800:]
    lines = run.out.splitlines()
    post = next(i for i, l in enumerate(lines) if '"POST / HTTP/1.1" 500' in l)
    assert lines[post + 1].startswith("    失败原因: 无法在保存目录 "), lines[post:post + 2]
    assert "中创建上传的文件: " in lines[post + 1]


def test_redirected_output_gets_one_start_and_one_end_line(server, tmp_path):
    run = server()
    big = tmp_path / "big.bin"
    big.write_bytes(os.urandom(24 << 20))
    assert subprocess.run(["curl", "-sS", "--limit-rate", "10M", "-o", "/dev/null", "-F",
                           f"file=@{big}", run.base + "/"]).returncode == 0
    assert run.console.wait_for("完成上传 big.bin")
    out = run.out
    assert len(re.findall(r"^开始上传 big\.bin \([0-9.]+, 25\.2 MB\)$", out, re.M)) == 1, out[-1500:]
    ends = re.findall(r"^完成上传 big\.bin \([0-9.]+\): 25\.2 MB, [0-9.]+ s, [0-9.]+ MB/s$", out, re.M)
    assert len(ends) == 1, out[-1500:]
    assert "\x1b[J" not in out and "%" not in out


def keep_alive_requests(address, port, count):
    """`count` requests for a small file over one connection, pipelined in
    batches; every answer read."""
    request = (f"GET /uploads/message.txt HTTP/1.1\r\nHost: {address}\r\n\r\n").encode()
    with socket.create_connection((address, port), timeout=10) as s:
        for start in range(0, count, 100):
            batch = min(100, count - start)
            s.sendall(request * batch)
            got = b""
            while got.count(b"HTTP/1.1 200") < batch:
                chunk = s.recv(65536)
                assert chunk, "connection closed"
                got += chunk


def test_ctrl_c_ends_the_program_while_nobody_reads_its_output(tmp_path):
    """Standard output a pipe that nobody reads (as a Windows console with
    text selected, or a paused terminal): the access lines fill it and the
    writer waits in its write. Ctrl+C still ends the program at once, and
    the lines it did not write are counted, not silently gone."""
    port = conftest.next_port()
    proc = subprocess.Popen(conftest.command(["-p", str(port)]), cwd=tmp_path,
                            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE)
    try:
        wait_until_listening(port)
        requests = 3000
        keep_alive_requests(conftest.host_address(), port, requests)
        time.sleep(0.5)
        began = time.monotonic()
        proc.send_signal(signal.SIGINT)
        proc.wait(timeout=30)
        took = time.monotonic() - began
        out = proc.stdout.read().decode("utf-8", "replace")
        err = proc.stderr.read().decode("utf-8", "replace")
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
    # Wine takes a moment of its own to end a process.
    assert took < (8 if conftest.WINDOWS else 2.5), f"took {took:.1f} s to end"
    written = out.count('"GET /uploads/message.txt HTTP/1.1" 200')
    noted = sum(int(n) for n in re.findall(r"\((\d+) access-log lines dropped\)", out + err))
    assert written < requests, "the pipe took every line: the test did not fill it"
    assert written + noted >= requests, (written, noted, err[-500:])


def test_nothing_is_written_after_the_exit_prompt(server, tmp_path):
    """The shared folder vanishes while serving: the next page shows the
    red line and the exit prompt. Downloads still answered meanwhile write
    no access line after the prompt."""
    share = tmp_path / "share"
    share.mkdir()
    run = server(["-s", "share", "-dir", "save"])
    shutil.rmtree(share)
    page = subprocess.Popen(["curl", "-sS", "-m", "5", "-o", "/dev/null", run.base + "/"],
                            stderr=subprocess.DEVNULL)
    assert run.console.wait_for("按 Enter 键退出...")
    for _ in range(20):
        http(run.base + "/uploads/message.txt")
    time.sleep(0.5)
    assert run.out.endswith("按 Enter 键退出..."), run.out[-300:]
    run.enter()
    assert run.finish() == 0
    page.wait()
