"""The route table: 404, 405 with Allow, 308 for merged slashes, HEAD,
OPTIONS, decoding before matching, and malformed requests."""

import pytest

from conftest import curl, http, raw_exchange


@pytest.fixture
def base(server):
    return server().base


@pytest.mark.parametrize("path", ["/nothing", "/uploads/", "/files/", "/static/", "/message/",
                                  "/uploads/a/b", "/uploads/message.txt/", "/index.html"])
def test_unknown_paths_are_404(base, path):
    status, _, body = http(base + path)
    assert status == 404
    assert path.encode() not in body or path == "/"


def test_wrong_method_is_405_with_allow(base):
    status, headers, _ = http(base + "/message")
    assert status == 405
    assert headers["allow"] == "OPTIONS, POST"
    status, headers, _ = http(base + "/files/message.txt", "-X", "POST", "-d", "x=1")
    assert status == 405
    assert headers["allow"] == "GET, HEAD, OPTIONS"
    status, headers, _ = http(base + "/", "-X", "DELETE")
    assert status == 405
    assert headers["allow"] == "GET, HEAD, OPTIONS, POST"


@pytest.mark.parametrize("path,location", [("//", None), ("//message", "/message"),
                                           ("/files//message.txt", "/files/message.txt"),
                                           ("//uploads///message.txt", "/uploads/message.txt")])
def test_merged_slashes_redirect_with_308(base, path, location):
    status, headers, _ = http(base + path, "-X", "OPTIONS" if path == "//message" else "GET")
    if location is None:
        assert status == 308 and headers["location"] == "/"
    else:
        assert status == 308
        assert headers["location"] == location


def test_options_on_every_route(base):
    for path, allow in [("/", "GET, HEAD, OPTIONS, POST"), ("/message", "OPTIONS, POST"),
                        ("/uploads/x", "GET, HEAD, OPTIONS"), ("/files/a/b", "GET, HEAD, OPTIONS"),
                        ("/static/x.css", "GET, HEAD, OPTIONS")]:
        status, headers, body = http(base + path, "-X", "OPTIONS")
        assert (status, headers["allow"], body) == (200, allow, b""), path


def test_head_gives_get_headers_without_body(base):
    _, get_headers, get_body = http(base + "/")
    status, head_headers, head_body = http(base + "/", "-I")
    assert status == 200
    assert head_body == b""
    assert head_headers["content-length"] == str(len(get_body)) == get_headers["content-length"]
    assert head_headers["content-type"] == "text/html; charset=utf-8"


def test_path_is_decoded_before_matching(base):
    status, _, body = http(base + "/%6Dessage", "-d", "data=hi")
    assert status == 200 and "消息已发送" in body.decode()
    status, _, _ = http(base + "/files%2Fmessage.txt")
    assert status == 200


@pytest.mark.parametrize("raw,refusal", [
    (b"GARBAGE\r\n\r\n", b"HTTP/1.1 4"),
    # RFC 9110 section 15.6.6: a major version we do not speak.
    (b"GET / HTTP/9.9\r\n\r\n", b"HTTP/1.1 505 "),
    (b"GET / HTTP/1.1\r\nBad Header\r\n\r\n", b"HTTP/1.1 4"),
    (b"GET / HTTP/1.1\r\nX: " + b"a" * (1 << 20) + b"\r\n\r\n", b"HTTP/1.1 4")],
    ids=["garbage", "bad version", "bad header", "huge header"])
def test_malformed_requests_are_refused_and_server_survives(server, raw, refusal):
    run = server()
    answer = raw_exchange(run, raw)
    assert answer == b"" or answer.startswith(refusal)
    assert http(run.base + "/")[0] == 200


def test_keep_alive_serves_several_requests_on_one_connection(base):
    result = curl("-v", base + "/files/message.txt", base + "/files/message.txt", base + "/")
    assert result.returncode == 0
    assert b"Re-using existing connection" in result.stderr
