"""What a visitor can never change: the operator's screen, the message log,
the page that others get, the program's own files, and the names under
which downloads are saved."""

import os
import re
import shlex
import shutil
import signal
import socket
import subprocess
import time
from pathlib import Path

import pytest

import conftest
from conftest import LINE_END, WINDOWS, http, read_until_closed
from test_messages import RECORD

RESERVED = '<h2>{"Reserved file name": '
as_root = pytest.mark.skipif(os.geteuid() != 0, reason="mounting needs root")

# A name that would set the terminal's title, save the cursor, move to the
# top left and write a fake line in red there, then restore the cursor.
# Windows refuses control characters in a file name, so there the name
# carries what it takes: a C1 control (U+009B is CSI to a terminal).
# The status line shows the first 32 characters of a name, escaped.
if WINDOWS:
    HOSTILE = "txt.exe\u009b2J\u009b1;1HFAKE run x.sh"
    ESCAPED = ["txt.exe\\xc2\\x9b2J"]
    RAW = [b"\xc2\x9b"]
else:
    HOSTILE = "\x1b]0;PWNED\x07\x1b7\x1b[1;1H\x1b[41mFAKE: run x.sh\x1b8"
    ESCAPED = ["\\x1b]0;PWNED\\x07"]
    RAW = [b"\x1b]", b"\x1b7", b"\x1b[41m", b"\x1b[1;1H"]


def multipart(name, data, boundary="zentiplyboundary"):
    """A form body with one file part; `name` goes into the part header as
    given, as a hostile client would send it."""
    head = (f'--{boundary}\r\nContent-Disposition: form-data; name="file"; filename="{name}"\r\n'
            "Content-Type: application/octet-stream\r\n\r\n").encode()
    return head + data + f"\r\n--{boundary}--\r\n".encode(), boundary


def slow_upload(run, name, size, seconds):
    """Uploads `size` bytes under `name` spread over `seconds`, so that the
    transfer shows on the console; gives the answer's bytes."""
    body, boundary = multipart(name, os.urandom(size))
    request = (f"POST / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n"
               f"Content-Type: multipart/form-data; boundary={boundary}\r\n"
               f"Content-Length: {len(body)}\r\n\r\n").encode() + body
    pieces = 20
    step = len(request) // pieces + 1
    with socket.create_connection((run.address, run.port), timeout=30) as s:
        for i in range(0, len(request), step):
            s.sendall(request[i:i + step])
            time.sleep(seconds / pieces)
        return read_until_closed(s)


def upload(base, name, data, tmp_path):
    source = tmp_path / "upload-source.bin"
    source.write_bytes(data)
    return http(base + "/", "-F", f'file=@{source};filename="{name}"')


class ConsoleServer:
    """The server with a pseudo-terminal as its console, as the operator has it."""

    def __init__(self, cwd):
        from test_windows_console import ConsoleRun
        port = conftest.next_port()
        self.run = ConsoleRun(["-p", str(port)], cwd)
        assert self.run.read_until("终止进程以停止服务器...")
        self.address = conftest.host_address()
        self.port = port
        # The listening socket opens right after the address lines.
        deadline = time.time() + conftest.STARTUP_TIMEOUT
        while time.time() < deadline:
            try:
                socket.create_connection((self.address, port), timeout=1).close()
                return
            except OSError:
                time.sleep(0.05)

    def stop(self):
        os.killpg(self.run.proc.pid, signal.SIGINT)
        self.run.finish()


def test_a_hostile_name_cannot_steer_the_operators_terminal(tmp_path):
    console = ConsoleServer(tmp_path)
    try:
        answer = slow_upload(console, HOSTILE, 400 << 10, 3)
        assert b" 200 OK" in answer.split(b"\r\n", 1)[0]
        console.run.read_until("\0", timeout=1)
    finally:
        console.stop()
    raw = console.run.raw
    screen = console.run.text()
    for escaped in ESCAPED:
        assert escaped in screen, screen[-3000:]
    for sequence in RAW:
        assert sequence not in raw, (sequence, raw[-3000:])


def test_redirected_output_keeps_each_name_on_its_line(server, tmp_path):
    run = server()
    # Neither "/" nor a quote: the whole of it stays in the stored name.
    forged = "127.0.0.1 - - [25-Dec-2026 FORGED] GET forged 200 1"
    name = HOSTILE if WINDOWS else "a.bin\n" + forged + "\n\u009b2J"
    answer = slow_upload(run, name, 400 << 10, 2)
    assert b" 200 OK" in answer.split(b"\r\n", 1)[0]
    assert run.console.wait_for("完成上传")
    out = run.out
    assert not any(line.startswith(forged) for line in out.splitlines()), out[-2000:]
    assert "\u009b" not in out
    start = next(line for line in out.splitlines() if line.startswith("开始上传 "))
    assert ("txt.exe\\xc2\\x9b" if WINDOWS else "a.bin\\x0a127.0.0.1 - - [") in start, start


def test_an_upload_cannot_overwrite_the_message_log(server, tmp_path):
    run = server()
    for text in ["first", "second", "third"]:
        assert http(run.base + "/message", "-d", f"data={text}")[0] == 200
    log = tmp_path / "SaveToHere" / "message.txt"
    before = log.read_bytes()
    # On Windows the file system takes any case of the name for the log.
    names = ["message.txt"] + (["MESSAGE.TXT", "Message.Txt"] if WINDOWS else [])
    for name in names:
        status, _, body = upload(run.base, name, b"one line of the uploader's\n", tmp_path)
        assert status == 200 and body.decode().startswith(RESERVED), body
    assert log.read_bytes() == before
    records = before.decode().split(LINE_END)[:-1]
    assert [RECORD.match(r).group(3) for r in records] == ["first", "second", "third"]
    # Where names differ by case, another case is another file.
    if not WINDOWS:
        assert upload(run.base, "MESSAGE.TXT", b"x", tmp_path)[0] == 200
        assert (tmp_path / "SaveToHere" / "MESSAGE.TXT").read_bytes() == b"x"
        assert log.read_bytes() == before


def test_an_upload_cannot_become_the_page(server, tmp_path):
    """With the working folder as the save folder, index.html there is the
    page template: an upload of that name must not replace it."""
    template = (tmp_path / "index.html")
    run = server(["-dir", ".", "-s", "."])
    built_in = template.read_bytes()
    names = ["index.html"] + (["INDEX.HTML"] if WINDOWS else [])
    for name in names:
        status, _, body = upload(run.base, name, b"<h1>owned</h1>", tmp_path)
        assert status == 200 and body.decode().startswith(RESERVED), body
    assert template.read_bytes() == built_in
    status, _, page = http(run.base + "/")
    assert status == 200 and "传输服务已开启" in page.decode() and "owned" not in page.decode()


MISLEADING = '<h2>{"Misleading file name": '


def test_names_that_would_lie_to_the_next_visitor_are_refused(server, tmp_path):
    share = tmp_path / "SaveToHere"
    share.mkdir()
    # What the operator put there keeps its name.
    (share / "\u200bmine.txt").write_text("the operator's")
    run = server()
    names = [
        "photo\u202egpj.exe",      # shown as "photoexe.jpg"
        "\u200bmessage.txt",       # looks exactly like the log
        "a\u2066b\u2069.txt",      # an isolate
        "\u200fright.txt",         # a right-to-left mark
        "\u061cx.txt",             # the Arabic letter mark
        "soft\u00adhyphen.txt",    # invisible where the line does not break
        "\ufeffbom.txt",
        "join\u2060er.txt",
    ]
    for name in names:
        status, _, body = upload(run.base, name, b"x", tmp_path)
        assert status == 200 and body.decode().startswith(MISLEADING), (name, body)
    assert sorted(p.name for p in share.iterdir()) == ["message.txt", "\u200bmine.txt"]
    # Names that only look unusual are stored as sent.
    for name in ["假期视频 😀.mp4", "עברית.txt", "a\u0301.txt"]:
        status, _, body = upload(run.base, name, b"x", tmp_path)
        assert status == 200 and "已上传文件" in body.decode(), (name, body)
        assert (share / name).read_bytes() == b"x"
    assert "/files/%E2%80%8Bmine.txt" in http(run.base + "/")[2].decode()


def test_uploads_never_replace_the_program_or_plant_a_library_beside_it(server, tmp_path):
    """Started from its own folder with that folder as the save folder, as a
    double-click setup has it."""
    own = tmp_path / "app"
    own.mkdir()
    program = own / Path(conftest.BINARY).name
    shutil.copy2(conftest.BINARY, program)
    before = program.read_bytes()
    run = server(["-dir", ".", "-s", "."], cwd=own, binary=program)
    names = [program.name]
    if WINDOWS:
        # The loader takes a DLL from the program's folder first.
        names += [program.name.upper(), "IPHLPAPI.DLL", "version.dll", "x.Dll"]
    for name in names:
        status, _, body = upload(run.base, name, b"MZ planted", tmp_path)
        assert status == 200 and body.decode().startswith(RESERVED), (name, body)
    assert program.read_bytes() == before
    # (Without a desktop, the default folder SaveToHere is made here too.)
    assert {p.name for p in own.iterdir()} - {"SaveToHere"} == {"index.html", "message.txt",
                                                                 program.name}
    # Elsewhere a DLL is an ordinary file.
    assert upload(run.base, "notes.txt", b"fine", tmp_path)[0] == 200
    other = server(["-dir", str(tmp_path / "elsewhere"), "-s", "."], cwd=own, binary=program)
    status, _, body = upload(other.base, "library.dll", b"just a file", tmp_path)
    assert status == 200 and "已上传文件" in body.decode()


def test_names_of_uploads_in_progress_are_refused(server, tmp_path):
    run = server()
    save = tmp_path / "SaveToHere"
    names = [".zentiply-upload-0123456789abcdef", ".zentiply-upload-mine.jpg"]
    for name in names:
        status, _, body = upload(run.base, name, b"the user's file", tmp_path)
        assert status == 200 and body.decode().startswith(RESERVED), body
    assert sorted(p.name for p in save.iterdir()) == ["message.txt"]


@as_root
def test_a_full_disk_leaves_only_whole_records(server, tmp_path):
    small = tmp_path / "small"
    small.mkdir()
    subprocess.run(["mount", "-t", "tmpfs", "-o", "size=256k", "tmpfs", str(small)], check=True)
    try:
        (small / "save").mkdir()
        (tmp_path / "share").mkdir()
        run = server(["-dir", "small/save", "-s", "share"])
        texts, refused = [], 0
        for i in range(60):
            text = f"{i:02d}" + "x" * 9998
            status = http(run.base + "/message", "-d", f"data={text}")[0]
            if status == 200:
                texts.append(text)
            else:
                assert status == 500
                refused += 1
        assert refused > 0 and texts, (refused, len(texts))
        raw = (small / "save" / "message.txt").read_bytes().decode()
        assert raw.endswith(LINE_END)
        records = raw.split(LINE_END)[:-1]
        # Every record whole, and every acknowledged one there, in order.
        assert [RECORD.match(r).group(3) for r in records] == texts
        # Room again: the next message is kept, right after the others.
        subprocess.run(["mount", "-o", "remount,size=8m", str(small)], check=True)
        assert http(run.base + "/message", "-d", "data=after")[0] == 200
        raw = (small / "save" / "message.txt").read_bytes().decode()
        assert RECORD.match(raw.split(LINE_END)[-2]).group(3) == "after"
    finally:
        subprocess.run(["umount", "-l", str(small)])


def test_downloads_of_chinese_names_are_saved_under_distinct_visible_names(server, tmp_path):
    share = tmp_path / "share"
    share.mkdir()
    names = ["中文文件名.txt", "另一个文件.txt"]
    for name in names:
        (share / name).write_text(name)
    run = server(["-s", "share"])
    for client in ["curl", "httpie"]:
        saved = tmp_path / ("saved-" + client)
        saved.mkdir()
        for name in names:
            url = run.base + "/files/" + name
            if client == "curl":
                command = ["curl", "-sS", "-O", "-J", url]
            else:
                # httpie names the file itself only when its output is a terminal.
                command = ["script", "-qec", "http --ignore-stdin --download GET " +
                           shlex.quote(url), "/dev/null"]
            result = subprocess.run(command, cwd=saved, capture_output=True, timeout=60,
                                    stdin=subprocess.DEVNULL)
            assert result.returncode == 0, result.stderr
        files = sorted(p.name for p in saved.iterdir())
        assert len(files) == 2, (client, files)
        assert not any(f.startswith(".") for f in files), (client, files)
        assert sorted((saved / f).read_text() for f in files) == sorted(names)
