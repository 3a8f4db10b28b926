"""What outside input must never do: name files outside a folder by text,
inject headers, bring markup into pages, forge console lines, or learn the
server's own paths."""

import os
import socket

import pytest

from conftest import WINDOWS, http, raw_exchange

linux_only = pytest.mark.skipif(WINDOWS, reason="Linux file names and links")


@pytest.fixture
def setup(server, tmp_path):
    share = tmp_path / "share"
    share.mkdir()
    (tmp_path / "outside.txt").write_text("canary outside")
    run = server(["-s", "share", "-dir", "save"])
    return run, share, tmp_path


@linux_only
def test_links_inside_the_folder_are_followed_but_text_cannot_leave(setup):
    run, share, root = setup
    os.symlink(root / "outside.txt", share / "link.txt")
    assert http(run.base + "/files/link.txt")[2] == b"canary outside"
    for path in ["/files/../outside.txt", "/files/%2e%2e%2foutside.txt", "/files/link.txt/../../outside.txt",
                 "/files/.%2e/outside.txt", "/uploads/%2e%2e%2foutside.txt", "/static/%2e%2e/%2e%2e/outside.txt"]:
        status, _, body = http(run.base + path)
        assert status == 404 and b"canary" not in body, path


@linux_only
def test_file_names_cannot_inject_headers(setup):
    run, share, _ = setup
    name = 'evil"\\\r\nSet-Cookie: injected=1\r\n\r\nbody.txt'
    (share / name).write_text("harmless")
    page = http(run.base + "/")[2].decode()
    link = page.split("<li><a href=")[1].split(">")[0]
    answer = raw_exchange(run, f"GET {link} HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n".encode())
    head, _, body = answer.partition(b"\r\n\r\n")
    assert body == b"harmless"
    lines = head.split(b"\r\n")
    assert not any(line.lower().startswith(b"set-cookie") for line in lines)
    disposition = [l for l in lines if l.lower().startswith(b"content-disposition:")]
    assert len(disposition) == 1
    assert b"filename*=UTF-8''evil%22%5C%0D%0ASet-Cookie" in disposition[0]


def test_every_value_in_the_page_is_escaped(setup):
    run, share, _ = setup
    name = "x&y.txt" if WINDOWS else "<img src=x onerror='alert(1)'>.txt"
    (share / name).write_text("x")
    page = http(run.base + "/")[2].decode()
    assert "<img src=x" not in page
    if not WINDOWS:
        assert "/&lt;img src=x onerror=&#39;alert(1)&#39;&gt;.txt</a>" in page


def test_error_redirect_and_allow_answers_leak_no_paths(setup):
    run, share, root = setup
    for args in [("/files/nothing",), ("/files//x",), ("/message",), ("/nope",), ("/message", "-X", "OPTIONS")]:
        status, headers, body = http(run.base + args[0], *args[1:])
        assert str(root).encode() not in body
        assert all(str(root) not in v for v in headers.values())


def test_request_text_cannot_forge_console_lines(setup):
    run, _, _ = setup
    with socket.create_connection((run.address, run.port)) as s:
        s.sendall(b"GET /files/%1b[31mFORGED\r\x0bx HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
        while s.recv(65536):
            pass
    http(run.base + "/files/%0aFAKE-LINE%20200")
    run.console.wait_for("FAKE-LINE")
    console = run.out
    assert "\x1b[31mFORGED" not in console
    assert "\nFAKE-LINE" not in console
