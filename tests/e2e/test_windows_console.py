"""The Windows build writing to a real console, not a pipe: under Wine a
pseudo-terminal on all three standard handles is the program's console, as a
double-click or cmd would give it. Chinese text and colour sequences must
arrive whole, and a line typed at the exit prompt must end it."""

import codecs
import fcntl
import os
import pty
import re
import select
import shutil
import signal
import struct
import subprocess
import termios
import time

import pytest

from conftest import ESC, RULE, STARTUP_TIMEOUT, WINDOWS, Run, command, next_port

pytestmark = pytest.mark.skipif(not WINDOWS, reason="Windows build only")

# Wine's console draws with cursor moves of its own: hide and show the
# cursor, clear to the end of the line, home, clear screen, move right.
_CURSOR = re.compile(rb"\x1b\[\?25[lh]|\x1b\[K|\x1b\[H|\x1b\[2J|\x1b\[[0-9;]*[ABD]")


def screen_text(raw):
    """What a console run shows, with Wine's cursor moves taken out."""
    text = _CURSOR.sub(b"", raw)
    text = re.sub(rb"\x1b\[(\d*)C", lambda m: b" " * int(m.group(1) or 1), text)
    text = text.replace(b"\r\r\n", b"\n").replace(b"\r\n", b"\n")
    # Strict, but a read may have stopped inside a character: that tail waits.
    return codecs.getincrementaldecoder("utf-8")("strict").decode(text, final=False)


class ConsoleRun:
    """The program with a pseudo-terminal, 300 columns wide unless told, as
    its console."""

    def __init__(self, args, cwd, columns=300):
        self.master, slave = pty.openpty()
        fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 50, columns, 0, 0))
        self.proc = subprocess.Popen(command(args), cwd=cwd, stdin=slave, stdout=slave,
                                     stderr=slave, close_fds=True, start_new_session=True)
        os.close(slave)
        self.raw = b""

    def read_until(self, needle, timeout=STARTUP_TIMEOUT):
        deadline = time.time() + timeout
        while time.time() < deadline:
            if needle in self.text():
                return True
            ready, _, _ = select.select([self.master], [], [], 0.2)
            if ready:
                try:
                    chunk = os.read(self.master, 65536)
                except OSError:
                    return needle in self.text()
                if not chunk:
                    return needle in self.text()
                self.raw += chunk
        return needle in self.text()

    def text(self):
        return screen_text(self.raw)

    def type(self, keys):
        os.write(self.master, keys)

    def finish(self, timeout=30):
        deadline = time.time() + timeout
        while self.proc.poll() is None and time.time() < deadline:
            self.read_until("\0", timeout=0.5)
        self.read_until("\0", timeout=0.5)
        if self.proc.poll() is None:
            self.proc.kill()
        os.close(self.master)
        return self.proc.wait()


def piped(args, cwd):
    run = Run(args, cwd)
    run.finish()
    return run.out


def test_help_screen_reaches_the_console_whole(tmp_path):
    expected = piped(["-h"], tmp_path)
    assert "自定义参数工具" in expected and ESC + "[032m" in expected
    run = ConsoleRun(["-h"], tmp_path)
    assert run.read_until("共享文件夹目录"), run.raw[-2000:]
    run.finish()
    # Every line, colours included, as the pipe gets it.
    for line in expected.strip("\n").splitlines():
        assert line in run.text(), (line, run.text()[-3000:])


def test_banner_and_address_line_with_a_chinese_folder(tmp_path):
    (tmp_path / "共享").mkdir()
    port = next_port()
    run = ConsoleRun(["-p", str(port), "-s", "共享", "-dir", "保存"], tmp_path)
    try:
        assert run.read_until("终止进程以停止服务器..."), run.raw[-2000:]
        shown = run.text()
        assert " " * 8 + "2. sharingDirectory = 共享\n" in shown
        assert ESC + "[033m【Quorvath】" + ESC + "[0m" in shown
        assert (ESC + "[33m服务器已开启" + ESC + "[0m, 设备浏览器输入" + ESC + "[33m http://127.0.0.2:"
                + str(port) + " " + ESC + "[0m或") in shown
    finally:
        os.killpg(run.proc.pid, signal.SIGINT)
        run.finish()


def test_the_qr_code_on_the_console_can_be_read(tmp_path):
    """Wine's console counts the bytes of colour sequences as columns and
    breaks a row of the code inside a sequence once they pass its width
    (80 columns: 27 rows instead of 17, unreadable). A Windows console
    processes the sequences and gives them no columns ("Console Virtual
    Terminal Sequences"); this console is wide enough to stand for one."""
    from test_qr import UPPER_HALF, blocks_to_pgm
    if not shutil.which("zbarimg"):
        pytest.skip("zbarimg (zbar-tools) is not installed")
    port = next_port()
    run = ConsoleRun(["-p", str(port)], tmp_path)
    try:
        assert run.read_until("终止进程以停止服务器..."), run.raw[-2000:]
        run.read_until("\0", timeout=2)
        after = run.text().split("终止进程以停止服务器...\n\n", 1)[1]
        rows = []
        for line in after.split("\n"):
            if UPPER_HALF not in line:
                break
            rows.append(line)
        width = blocks_to_pgm(rows, tmp_path / "console.pgm")
        assert len(rows) == (width + 1) // 2
        decoded = subprocess.run(["zbarimg", "--raw", "-q", str(tmp_path / "console.pgm")],
                                 stdout=subprocess.PIPE, text=True).stdout.strip()
        assert decoded == f"http://127.0.0.2:{port}"
    finally:
        os.killpg(run.proc.pid, signal.SIGINT)
        run.finish()


def test_failure_screen_and_a_typed_line_at_the_prompt(tmp_path):
    run = ConsoleRun(["-p", "70000"], tmp_path)
    assert run.read_until("按 Enter 键退出..."), run.raw[-2000:]
    shown = run.text()
    # The console shows a tab as blanks up to the next tab stop.
    assert ("终止进程以停止服务器...\n\n端口号 70000 不在 0 到 65535 之间\n" + RULE + "\n" + ESC
            + "[31m无效参数, 可能原因:\n" + " " * 8 + "1. 端口号非正整数\n"
            + " " * 8 + "2. 文件夹路径不存在\n" + " " * 8 + "3. 路径分割符异常\n" + ESC + "[0m\n"
            + "按 Enter 键退出...") in shown, shown[-1500:]
    # Any characters typed, then Enter, end the prompt. Wine's console now
    # and then drops keys that arrive before the program's read is pending
    # (a Windows console keeps them), so the line is typed again as a person
    # would when nothing happens.
    for _ in range(5):
        time.sleep(1)
        run.type("好的 ok\r".encode())
        if run.read_until("\0", timeout=3) or run.proc.poll() is not None:
            break
    assert run.finish() == 0
    assert "好的 ok" in run.text()
