"""Start-up: the console text byte for byte, index.html, the failure screen,
the missing shared folder, interrupts and the listening address."""

import os
import signal
import socket
import time
from pathlib import Path

import pytest

from conftest import (ESC, INVOCATION, LINE_END, RULE, STARTUP_TIMEOUT, WINDOWS, Run, curl,
                      default_folder, host_address, next_port)

INDEX_FILE = Path(__file__).resolve().parents[2] / "tests" / "e2e" / "index_page.txt"


def expected_index():
    """The built-in page as the platform keeps it on disk."""
    return INDEX_FILE.read_bytes().rstrip(b"\n").replace(b"\n", LINE_END.encode())


def banner(port, sharing, static):
    return (f"{ESC}[033m【Quorvath】{ESC}[0m\n"
            "注意事项:\n"
            "\t1. 确保在同一网段下, 如同一热点或 WIFI 等\n"
            "\t2. 涉及到路径问题, 建议使用英文反斜杠号或使用双引号\n"
            "\t3. 设置好的目录, 系统会自动创建文件夹, 不必人为创建\n"
            "\t4. 共享文件夹不易过大, 加载需要一定时间\n"
            "初始化默认配置:\n"
            f"\t1. port = {port}\n"
            f"\t2. sharingDirectory = {sharing}\n"
            f"\t3. staticDirectory = {static}\n"
            f"若更改配置, 在终端输入{ESC}[036m {INVOCATION} --h {ESC}[0m查看文档...\n")


def address_lines(port):
    a = host_address()
    return (f"{ESC}[33m服务器已开启{ESC}[0m, 设备浏览器输入{ESC}[33m http://{a}:{port} {ESC}[0m"
            f"或{ESC}[33m {a}:{port} {ESC}[0m\n终止进程以停止服务器...\n\n")


FAILURE_SCREEN = (RULE + "\n" + ESC + "[31m无效参数, 可能原因:\n\t1. 端口号非正整数\n"
                  "\t2. 文件夹路径不存在\n\t3. 路径分割符异常\n" + ESC + "[0m\n按 Enter 键退出...")


def in_use(port):
    return f"端口 {port} 已被其他程序占用, 请关闭它或用 -p 换一个端口\n"


def test_default_start_prints_banner_and_address_and_creates_folder(server, tmp_path):
    run = server()
    default = default_folder(tmp_path)
    assert run.out.startswith("\n" + banner(run.port, default, default) + RULE + "\n" + address_lines(run.port))
    assert (tmp_path / "SaveToHere" / "message.txt").read_bytes() == b""
    assert (tmp_path / "index.html").read_bytes() == expected_index()
    assert run.stop() == 0
    # Ctrl+C while serving ends quietly: only access-log lines follow.
    assert "无效参数" not in run.out


def test_index_html_kept_when_equal_apart_from_line_ends(tmp_path):
    lf = INDEX_FILE.read_bytes().rstrip(b"\n")
    crlf = lf.replace(b"\n", b"\r\n") if not WINDOWS else lf
    page = tmp_path / "index.html"
    page.write_bytes(crlf)
    os.utime(page, (1_000_000_000, 1_000_000_000))
    run = Run(["-h"], tmp_path)
    assert run.finish() == 0
    assert page.read_bytes() == crlf
    assert page.stat().st_mtime == 1_000_000_000


@pytest.mark.parametrize("change", ["one character", "final line end", "byte-order mark", "not utf-8", "empty"])
def test_index_html_rewritten_when_different_even_for_help(tmp_path, change):
    original = expected_index()
    changed = {
        "one character": original.replace(b"<ul>", b"<ol>", 1),
        "final line end": original + LINE_END.encode(),
        "byte-order mark": b"\xef\xbb\xbf" + original,
        "not utf-8": original.replace("上传".encode(), b"\xff\xfe"),
        "empty": b"",
    }[change]
    page = tmp_path / "index.html"
    page.write_bytes(changed)
    run = Run(["-h"], tmp_path)
    assert run.finish() == 0
    assert page.read_bytes() == original


def test_help_ends_with_status_zero_and_no_banner(tmp_path):
    for word in ("-h", "--h", "--help"):
        run = Run([word, "-p", "bad"], tmp_path)
        assert run.finish() == 0
        assert run.out.startswith(f"\nusage: {INVOCATION} [-h(查看帮助)] [-p(端口号)] [-dir(保存路径)] [-s(共享路径)]\n")
        assert "-p PORT, --p PORT, -port PORT, --port PORT" in run.out
        assert "注意事项" not in run.out and RULE not in run.out


def test_command_line_error_exits_2_with_usage_and_one_error_line(tmp_path):
    run = Run(["-p", "abc"], tmp_path)
    assert run.finish() == 2
    assert run.out == "\n"
    name = INVOCATION.replace("\\", "/").rsplit("/", 1)[-1]
    assert run.err == (f"usage: {INVOCATION} [-h(查看帮助)] [-p(端口号)] [-dir(保存路径)] [-s(共享路径)]\n"
                       f"{name}: error: argument -p/--p/-port/--port: invalid int value: 'abc'\n")


def test_unrecognised_words_are_reported_together(tmp_path):
    run = Run(["one", "-x", "-p", "9", "two"], tmp_path)
    assert run.finish() == 2
    assert run.err.splitlines()[-1].endswith("error: unrecognized arguments: one -x two")


@pytest.mark.parametrize("port", ["70000", "-1"])
def test_port_out_of_range_is_shown_then_fails(tmp_path, port):
    run = Run(["-p", port], tmp_path)
    assert run.finish() == 0
    default = default_folder(tmp_path)
    # Standard output is the screen alone; the cause, which the screen
    # never names, is on the error stream.
    assert run.out == ("\n" + banner(int(port), default, default) + RULE + "\n"
                       + address_lines(int(port)) + FAILURE_SCREEN)
    assert run.err == f"端口号 {port} 不在 0 到 65535 之间\n"


def test_save_folder_that_is_a_file_shows_failure_screen(tmp_path):
    (tmp_path / "afile").write_text("x")
    run = Run(["-dir", "afile", "-s", "."], tmp_path)
    assert run.finish() == 0
    assert run.out.endswith(RULE + "\n" + FAILURE_SCREEN)
    assert run.err == "保存目录 afile 是一个文件, 不是文件夹\n"


@pytest.mark.skipif(WINDOWS or os.geteuid() != 0, reason="mounts a folder read-only (Linux, root)")
def test_a_save_folder_that_cannot_be_written_is_named_with_the_systems_reason(tmp_path):
    import subprocess
    save = tmp_path / "save"
    save.mkdir()
    subprocess.run(["mount", "--bind", str(save), str(save)], check=True)
    try:
        subprocess.run(["mount", "-o", "remount,ro,bind", str(save)], check=True)
        run = Run(["-dir", "save", "-s", "."], tmp_path)
        assert run.finish() == 0
        assert run.out.endswith(address_lines(port_of(run)) + FAILURE_SCREEN), run.out[-600:]
        assert run.err == "保存目录无法写入, 不能创建 save/message.txt: Read-only file system\n"
    finally:
        subprocess.run(["umount", "-l", str(save)])


def port_of(run):
    return int(run.out.split("port = ", 1)[1].split("\n", 1)[0])


def test_port_taken_shows_failure_screen(tmp_path):
    port = next_port()
    holder = socket.socket()
    holder.bind((host_address(), port))
    holder.listen()
    try:
        run = Run(["-p", str(port)], tmp_path)
        # Wine once ended this run with 1 in a full parallel suite; what it
        # wrote is kept to say why if it does again.
        assert run.finish() == 0, (run.out[-300:], run.console.err.decode("utf-8", "replace"))
        assert run.out.endswith(address_lines(port) + FAILURE_SCREEN)
        assert run.err == in_use(port)
    finally:
        holder.close()


def test_failure_screen_waits_for_enter(tmp_path):
    run = Run(["-p", "70000"], tmp_path, keep_stdin_open=True)
    assert run.console.wait_for("按 Enter 键退出...")
    time.sleep(0.3)
    assert run.proc.poll() is None
    run.enter()
    assert run.finish() == 0


def test_missing_shared_folder_shows_red_line_and_prompt_only(tmp_path):
    run = Run(["-s", "no/such\\folder"], tmp_path, keep_stdin_open=True)
    assert run.console.wait_for("按 Enter 键退出...")
    run.enter()
    assert run.finish() == 0
    assert run.out.endswith(RULE + "\n" + ESC + "[31m* 无效共享目录 --> no/such\\folder" + ESC + "[0m\n按 Enter 键退出...")
    # The save folder was created before the check.
    assert (tmp_path / "SaveToHere").is_dir()


def test_shared_folder_that_is_a_file_passes_the_check(server, tmp_path):
    (tmp_path / "plain").write_text("x")
    run = server(["-s", "plain"])
    assert "<li>" not in curl(run.base + "/").stdout.decode()


def test_interrupt_at_missing_folder_prompt_shows_failure_screen(tmp_path):
    run = Run(["-s", "missing"], tmp_path, keep_stdin_open=True)
    assert run.console.wait_for("按 Enter 键退出...")
    run.interrupt()
    assert run.console.wait_for(FAILURE_SCREEN)
    run.enter()
    assert run.finish() == 0
    assert run.out.endswith("[0m\n按 Enter 键退出..." + FAILURE_SCREEN)


def test_existing_message_log_is_not_truncated(server, tmp_path):
    (tmp_path / "SaveToHere").mkdir()
    (tmp_path / "SaveToHere" / "message.txt").write_bytes(b"old record\n")
    run = server()
    run.stop()
    assert (tmp_path / "SaveToHere" / "message.txt").read_bytes() == b"old record\n"


def test_listens_on_host_address_only(server):
    if host_address() == "127.0.0.1":
        pytest.skip("the host name resolves to 127.0.0.1 itself")
    run = server()
    assert curl(run.base + "/").returncode == 0
    refused = curl(f"http://127.0.0.1:{run.port}/", "--max-time", "3")
    assert refused.returncode != 0


def test_a_restart_right_after_ctrl_c_with_connections_open_succeeds(server, tmp_path):
    first = server()
    (tmp_path / "SaveToHere" / "big.bin").write_bytes(os.urandom(32 << 20))
    # An idle kept-alive connection and a download that stalls are open
    # when the operator presses Ctrl+C.
    idle = socket.create_connection((first.address, first.port))
    idle.sendall(b"GET / HTTP/1.1\r\nHost: x\r\n\r\n")
    idle.recv(65536)
    stalled = socket.create_connection((first.address, first.port))
    stalled.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
    stalled.sendall(b"GET /uploads/big.bin HTTP/1.1\r\nHost: x\r\n\r\n")
    stalled.recv(1024)
    try:
        assert first.stop() == 0
        second = server(port=first.port)
        assert curl(second.base + "/").returncode == 0
    finally:
        idle.close()
        stalled.close()


def test_a_second_copy_on_the_same_port_shows_the_failure_screen(server, tmp_path):
    first = server()
    other = tmp_path / "other"
    other.mkdir()
    second = Run(["-p", str(first.port)], other, stdin_data=b"\n")
    assert second.finish(timeout=STARTUP_TIMEOUT + 10) == 0
    assert second.out.endswith(address_lines(first.port) + FAILURE_SCREEN), second.out[-500:]
    assert second.err == in_use(first.port)
    # The first copy keeps the port and every request.
    for _ in range(5):
        assert curl(first.base + "/", "--max-time", "10").returncode == 0
