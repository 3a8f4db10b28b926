"""Text messages: the record on disk, the answer, accumulation across runs,
missing field and failed appends, and many senders at once."""

import os
import re
import shutil
import socket
import threading
import time
from concurrent.futures import ThreadPoolExecutor

import pytest

from conftest import LINE_END, WINDOWS, curl, http, next_port

RECORD = re.compile(r"^(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d:\d{3})  -->  (\d+\.\d+\.\d+\.\d+)  -->  (.*)$")


def read_log(folder):
    """The log's text with LF line ends, after checking the platform's line ends."""
    raw = (folder / "SaveToHere" / "message.txt").read_bytes().decode()
    if WINDOWS:
        assert raw.count("\n") == raw.count("\r\n")
        raw = raw.replace("\r\n", "\n")
    return raw


def test_round_trip_writes_record_and_escapes_answer(server, tmp_path):
    run = server()
    status, headers, body = http(run.base + "/message", "--data-urlencode", "data=<b>你好</b> & 'x'")
    assert status == 200
    assert headers["content-type"] == "text/html; charset=utf-8"
    assert body.decode() == "<h3>消息已发送  -->  &lt;b&gt;你好&lt;/b&gt; &amp; &#39;x&#39;</h3>"
    lines = read_log(tmp_path).split("\n")
    assert lines[-1] == ""
    match = RECORD.match(lines[0])
    assert match, lines[0]
    assert match.group(2) == "127.0.0.1"  # curl's source address towards 127.0.0.2
    assert match.group(3) == "<b>你好</b> & 'x'"


def test_multipart_and_empty_text(server, tmp_path):
    run = server()
    status, _, body = http(run.base + "/message", "-F", "data=多部分")
    assert status == 200 and body.decode() == "<h3>消息已发送  -->  多部分</h3>"
    status, _, body = http(run.base + "/message", "-d", "data=")
    assert body.decode() == "<h3>消息已发送  -->  </h3>"
    log = read_log(tmp_path)
    assert log.endswith("  -->  多部分\n" + log.split("\n")[1] + "\n")
    assert log.split("\n")[1].endswith("  -->  ")


def test_line_breaks_in_text_are_written_as_line_ends(server, tmp_path):
    run = server()
    http(run.base + "/message", "--data-urlencode", "data=a\nb\r\nc")
    raw = (tmp_path / "SaveToHere" / "message.txt").read_bytes()
    expected = "  -->  a\nb\r\nc\n".replace("\n", LINE_END).encode()
    assert raw.endswith(expected)


def test_missing_field_writes_nothing(server, tmp_path):
    run = server()
    status, _, body = http(run.base + "/message", "-d", "other=1")
    assert status == 400
    assert read_log(tmp_path) == ""


def test_messages_accumulate_across_runs_and_log_is_recreated(server, tmp_path):
    first = server()
    http(first.base + "/message", "-d", "data=one")
    first.stop()
    second = server()
    http(second.base + "/message", "-d", "data=two")
    assert [RECORD.match(l).group(3) for l in read_log(tmp_path).splitlines()] == ["one", "two"]
    (tmp_path / "SaveToHere" / "message.txt").unlink()
    http(second.base + "/message", "-d", "data=three")
    assert RECORD.match(read_log(tmp_path).strip()).group(3) == "three"


def test_failed_append_is_500_and_acknowledges_nothing(server, tmp_path):
    (tmp_path / "share").mkdir()
    run = server(["-dir", "save", "-s", "share"])
    shutil.rmtree(tmp_path / "save")
    status, _, body = http(run.base + "/message", "-d", "data=lost")
    assert status == 500
    assert "消息已发送" not in body.decode()
    assert http(run.base + "/")[0] == 200


def test_many_senders_at_once_lose_nothing(server, tmp_path):
    run = server()
    texts = [f"client{c}-message{m}-" + "x" * (m * 37 % 500) for c in range(20) for m in range(25)]

    def send(text):
        return http(run.base + "/message", "-d", "data=" + text)[0]

    with ThreadPoolExecutor(20) as pool:
        statuses = list(pool.map(send, texts))
    assert statuses == [200] * len(texts)
    lines = read_log(tmp_path).split("\n")
    assert lines[-1] == ""
    received = []
    for line in lines[:-1]:
        match = RECORD.match(line)
        assert match, line
        received.append(match.group(3))
    assert sorted(received) == sorted(texts)


def test_a_record_torn_by_a_crash_never_swallows_the_next(server, tmp_path):
    # What a kill in the middle of a large append leaves: part of a record
    # and no line end, which the next run finds.
    saved = tmp_path / "SaveToHere"
    saved.mkdir()
    torn = "2026-12-24 10:00:00:000  -->  127.0.0.1  -->  " + "x" * 1000
    (saved / "message.txt").write_bytes(torn.encode())
    run = server()
    assert http(run.base + "/message", "-d", "data=hello")[0] == 200
    lines = read_log(tmp_path).split("\n")
    assert lines[0] == torn
    assert RECORD.match(lines[1]).group(3) == "hello"
    assert lines[2:] == [""]


def send_message(run, text, result):
    """POSTs `text` on a raw socket; `result` gets the status line, or None
    when the server went away first."""
    body = b"data=" + text.encode()
    try:
        with socket.create_connection((run.address, run.port), timeout=60) as s:
            s.sendall(b"POST /message HTTP/1.1\r\nHost: x\r\n"
                      b"Content-Type: application/x-www-form-urlencoded\r\n"
                      b"Content-Length: %d\r\n\r\n" % len(body) + body)
            answer = s.recv(100)
            result.append(answer.split(b"\r\n", 1)[0] if answer else None)
    except OSError:
        result.append(None)


def kill_while_appending(run, log, size_before):
    """Kills the server as soon as the log has grown, which is while a large
    record is being written or just after."""
    deadline = time.time() + 60
    while time.time() < deadline:
        if log.stat().st_size > size_before:
            break
        time.sleep(0.0002)
    run.kill()


@pytest.mark.slow
def test_kills_during_large_messages_leave_every_acknowledged_record_whole(server, tmp_path):
    log = tmp_path / "SaveToHere" / "message.txt"
    acknowledged = []
    rounds = 4 if WINDOWS else 8
    for i in range(rounds):
        run = server(port=next_port())
        assert http(run.base + "/message", "-d", f"data=small-{i}")[0] == 200
        acknowledged.append(f"small-{i}")
        result = []
        sender = threading.Thread(target=send_message,
                                  args=(run, f"large-{i}-" + "x" * (8 << 20), result))
        size_before = log.stat().st_size
        sender.start()
        kill_while_appending(run, log, size_before)
        sender.join()
        if result and result[0] and b" 200 " in result[0]:
            acknowledged.append(f"large-{i}-" + "x" * (8 << 20))
    last = server(port=next_port())
    assert http(last.base + "/message", "-d", "data=last")[0] == 200
    acknowledged.append("last")
    texts = []
    for line in read_log(tmp_path).split("\n")[:-1]:
        match = RECORD.match(line)
        # A line is a whole record or the torn start of a large one.
        if match and (not match.group(3).startswith("large-") or
                      len(match.group(3)) == len("large-0-") + (8 << 20)):
            texts.append(match.group(3))
        else:
            assert "small-" not in line and "last" not in line, line[:200]
    for text in acknowledged:
        assert text in texts, text[:40]
