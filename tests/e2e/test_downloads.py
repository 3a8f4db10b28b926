"""Downloads from the save folder, the shared folder and "static": bytes,
headers, refusals, conditional and range requests, resumption, big files."""

import email.utils
import math
import os
import re
import subprocess
import threading
import time
import urllib.parse

import pytest

from conftest import WINDOWS, curl, http, raw_exchange


@pytest.fixture
def shared(tmp_path):
    share = tmp_path / "share"
    (share / "sub").mkdir(parents=True)
    (share / "sub" / "b.txt").write_text("in sub")
    (share / "空 格.txt").write_text("chinese and space")
    (share / "data.csv.gz").write_bytes(b"\x1f\x8b fake")
    (share / "digits.bin").write_bytes(bytes(range(256)) * 40)
    (tmp_path / "outside.txt").write_text("canary")
    os.symlink(share / "sub" / "b.txt", share / "inner-link.txt")
    if not WINDOWS:
        # Opening a FIFO for reading would wait for a writer.
        os.mkfifo(share / "pipe")
        os.symlink(share / "nowhere.txt", share / "dangling.txt")
    return share


@pytest.fixture
def base(server, shared):
    return server(["-s", "share", "-dir", "save"]).base


def test_uploaded_photo_is_served_with_image_type(server, tmp_path):
    run = server()
    photo = tmp_path / "photo.jpg"
    photo.write_bytes(os.urandom(5000))
    http(run.base + "/", "-F", f"file=@{photo}")
    status, headers, body = http(run.base + "/uploads/photo.jpg")
    assert status == 200 and body == photo.read_bytes()
    assert headers["content-type"] == "image/jpeg"
    assert headers["content-length"] == "5000"
    assert headers["content-disposition"] == 'inline; filename="photo.jpg"'
    assert http(run.base + "/uploads/message.txt")[0] == 200


def test_file_in_subfolder_and_links_inside(base):
    status, headers, body = http(base + "/files/sub/b.txt")
    assert (status, body) == (200, b"in sub")
    assert headers["content-type"] == "text/plain; charset=utf-8"
    assert headers["cache-control"] == "no-cache"
    assert headers["accept-ranges"] == "bytes"
    assert "etag" in headers and "last-modified" in headers
    assert http(base + "/files/inner-link.txt")[2] == b"in sub"


@pytest.mark.parametrize("path", ["/files/../outside.txt", "/files/%2e%2e/outside.txt", "/files/sub/../../outside.txt",
                                  "/files/sub/%2E%2E/%2e%2e/outside.txt", "/files/..%2Foutside.txt",
                                  "/files/sub/..%5C..%5Coutside.txt", "/files/%00outside.txt",
                                  "/files//etc/passwd", "/files/sub", "/files/sub/", "/files/", "/files/nothing.txt",
                                  "/uploads/..", "/uploads/%2e%2e%2fshare%2fsub%2fb.txt", "/static/../index.html",
                                  "/files/pipe", "/files/dangling.txt"])
def test_refusals_are_404(base, path):
    status, _, body = http(base + path, "-L")
    assert status == 404, path
    assert b"canary" not in body


def test_names_with_spaces_and_chinese_raw_or_encoded(server, shared):
    run = server(["-s", "share", "-dir", "save"])
    status, headers, body = http(run.base + "/files/%E7%A9%BA%20%E6%A0%BC.txt")
    assert (status, body) == (200, b"chinese and space")
    # Dropping the Chinese characters would leave " .txt": clients that read
    # only the ASCII form get the encoded name instead.
    assert headers["content-disposition"] == \
        "inline; filename=\"%E7%A9%BA%20%E6%A0%BC.txt\"; filename*=UTF-8''%E7%A9%BA%20%E6%A0%BC.txt"
    # As typed into an address bar: the Chinese characters sent as raw UTF-8.
    answer = raw_exchange(
        run, "GET /files/空%20格.txt HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n".encode())
    assert answer.startswith(b"HTTP/1.1 200 OK") and answer.endswith(b"\r\n\r\nchinese and space")


def test_a_listed_name_opens_exactly_its_own_file(server, tmp_path):
    """Windows drops trailing dots and spaces from names it is given, so
    "dot." would open "dot"; other systems (and Linux tools on a shared
    disk) make such names, and each must deliver its own bytes."""
    share = tmp_path / "share"
    (share / "dir.").mkdir(parents=True)
    files = {"dot": b"plain", "dot.": b"one dot", "dot..": b"two dots", "space ": b"a space",
             "dir./inner.txt": b"under a dotted folder"}
    for name, content in files.items():
        (share / name).write_bytes(content)
    run = server(["-s", "share", "-dir", "save"])
    page = http(run.base + "/")[2].decode()
    for name, content in files.items():
        link = "/files/" + name.replace(" ", "%20")
        assert f"href={link}>" in page, name
        status, _, body = http(run.base + link)
        assert (status, body) == (200, content), name
    # Nor does a name that is not there open its namesake without the dots.
    assert http(run.base + "/files/plain...")[0] == 404
    assert http(run.base + "/files/dir/inner.txt")[0] == 404


def make_deep_folder(top, names):
    """Folders nested under `top`, made one relative to the other: the whole
    path is longer than the kernel takes at once."""
    fd = os.open(top, os.O_RDONLY | os.O_DIRECTORY)
    for name in names:
        os.mkdir(name, dir_fd=fd)
        inner = os.open(name, os.O_RDONLY | os.O_DIRECTORY, dir_fd=fd)
        os.close(fd)
        fd = inner
    return fd


@pytest.mark.skipif(WINDOWS, reason="Wine opens by the Unix path, which Linux takes only up to "
                                    "4,096 bytes; Windows itself reaches 32,767 characters")
def test_a_share_deeper_than_the_systems_path_limit_is_listed_and_downloads(server, tmp_path):
    share = tmp_path / "share"
    share.mkdir()
    # 21 folders of 70 Chinese characters (210 bytes) each: over 4,400 bytes.
    names = [f"{i:02d}" + "长长的中文文件夹名字" * 7 for i in range(21)]
    fd = make_deep_folder(share, names)
    try:
        with open(os.open("深处的文件.txt", os.O_WRONLY | os.O_CREAT, 0o644, dir_fd=fd), "wb") as f:
            f.write(b"found at the bottom")
    finally:
        os.close(fd)
    relative = "/".join(names) + "/深处的文件.txt"
    assert len(relative.encode()) > 4400
    run = server(["-s", "share", "-dir", "save"])
    page = http(run.base + "/")[2].decode()
    assert f">/{relative}</a>" in page
    link = "/files/" + "/".join(urllib.parse.quote(part) for part in relative.split("/"))
    assert f"href={link}>" in page
    status, _, body = http(run.base + link)
    assert (status, body) == (200, b"found at the bottom")
    assert http(run.base + link + ".missing")[0] == 404


def test_conditional_requests_get_304(base):
    _, headers, _ = http(base + "/files/sub/b.txt")
    status, again, body = http(base + "/files/sub/b.txt", "-H", f"If-None-Match: {headers['etag']}")
    assert (status, body) == (304, b"")
    assert again["etag"] == headers["etag"]
    assert http(base + "/files/sub/b.txt", "-H", 'If-None-Match: "other"')[0] == 200
    assert http(base + "/files/sub/b.txt", "-H", f"If-Modified-Since: {headers['last-modified']}")[0] == 304
    assert http(base + "/files/sub/b.txt", "-H", "If-Modified-Since: Sat, 01 Jan 2000 00:00:00 GMT")[0] == 200


@pytest.mark.parametrize("when", [-1, -0.5, -315619200, 13569465600], ids=["1969", "1969.5", "1960", "2400"])
def test_any_file_time_gets_a_date_that_conditions_take(server, tmp_path, when):
    """A file time before 1970 or past the year 2262 still gets a valid date,
    never later than the answer's own, which If-Modified-Since takes back."""
    share = tmp_path / "share"
    share.mkdir()
    (share / "dated.txt").write_text("dated")
    os.utime(share / "dated.txt", (when, when))
    base = server(["-s", "share", "-dir", "save"]).base
    status, headers, body = http(base + "/files/dated.txt")
    assert (status, body) == (200, b"dated")
    date_form = re.compile(r"^(Mon|Tue|Wed|Thu|Fri|Sat|Sun), \d\d (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) "
                           r"\d{4} \d\d:\d\d:\d\d GMT$")
    assert date_form.match(headers["last-modified"]), headers["last-modified"]
    modified = email.utils.parsedate_to_datetime(headers["last-modified"])
    assert modified <= email.utils.parsedate_to_datetime(headers["date"])
    condition = headers["last-modified"]
    if when < 10**10:
        assert modified.timestamp() == math.floor(when)
    else:
        # A time in the future is given as the answer's own date (RFC 9110
        # section 8.8.2.1), which moves on with the clock: the next second
        # the file counts as changed since then. A later date takes it back.
        condition = "Fri, 31 Dec 9999 23:59:59 GMT"
    assert http(base + "/files/dated.txt", "-H", f"If-Modified-Since: {condition}")[0] == 304


def test_far_future_files_are_listed_as_newest(server, tmp_path):
    share = tmp_path / "share"
    share.mkdir()
    for name, when in [("now.txt", time.time()), ("2400.txt", 13569465600), ("1960.txt", -315619200)]:
        (share / name).write_text(name)
        os.utime(share / name, (when, when))
    # One folder for both: the list is newest first.
    base = server(["-s", "share", "-dir", "share"]).base
    links = re.findall(r"<li><a href=([^>]*)>", http(base + "/")[2].decode())
    links.remove("/files/message.txt")
    assert links == ["/files/2400.txt", "/files/now.txt", "/files/1960.txt"]


def test_a_replaced_file_of_the_same_size_and_time_is_served_new(server, tmp_path):
    """Backup and sync tools put a file in place with its times kept: a move
    over it, or the bytes rewritten and the time put back. A request after
    the change gets the new bytes, however often the old ones were sent."""
    share = tmp_path / "share"
    share.mkdir()
    target = share / "note.txt"
    target.write_text("first version")
    then = time.time() - 3600
    os.utime(target, (then, then))
    base = server(["-s", "share", "-dir", "save"]).base
    for _ in range(3):
        assert http(base + "/files/note.txt")[2] == b"first version"
    fresh = share / ".incoming"
    fresh.write_text("other version")
    os.utime(fresh, (then, then))
    os.replace(fresh, target)
    assert http(base + "/files/note.txt")[2] == b"other version"
    for _ in range(3):
        http(base + "/files/note.txt")
    with open(target, "r+b") as rewrite:
        rewrite.write(b"third version")
    os.utime(target, (then, then))
    assert http(base + "/files/note.txt")[2] == b"third version"


def test_folders_swapped_while_downloading_never_serve_the_other_folders_bytes(server, tmp_path):
    """Two folders holding a file of the same name, size and time are swapped
    by renames while a client keeps downloading it: once a swap has ended,
    a request gets the file that is there now, never the other folder's."""
    share = tmp_path / "share"
    for folder, byte in [("cur", b"A"), ("other", b"B")]:
        (share / folder).mkdir(parents=True)
        (share / folder / "f").write_bytes(byte * 100)
        os.utime(share / folder / "f", (1000, 1000))
    # Settled, as shared files are: not changed in the last few seconds.
    time.sleep(3.5)
    base = server(["-s", "share", "-dir", "save"]).base
    stop = threading.Event()

    def keep_downloading():
        # Python's own client on one keep-alive connection: far more requests
        # a second than a curl each.
        import http.client
        host, port = base.split("//")[1].split(":")
        connection = http.client.HTTPConnection(host, int(port), timeout=10)
        while not stop.is_set():
            connection.request("GET", "/files/cur/f")
            connection.getresponse().read()
        connection.close()

    hammers = [threading.Thread(target=keep_downloading) for _ in range(4)]
    for hammer in hammers:
        hammer.start()
    wrong = []
    try:
        for burst in range(100):
            for _ in range(5):
                os.rename(share / "cur", share / "swap")
                os.rename(share / "other", share / "cur")
                os.rename(share / "swap", share / "other")
            expected = (share / "cur" / "f").read_bytes()
            got = http(base + "/files/cur/f")[2]
            if got != expected:
                wrong.append(burst)
    finally:
        stop.set()
        for hammer in hammers:
            hammer.join()
    assert wrong == [], f"the other folder's bytes after bursts {wrong}"


def test_ranges(base, shared):
    data = (shared / "digits.bin").read_bytes()
    status, headers, body = http(base + "/files/digits.bin", "-r", "100-355")
    assert (status, body) == (206, data[100:356])
    assert headers["content-range"] == f"bytes 100-355/{len(data)}"
    status, _, body = http(base + "/files/digits.bin", "-r", "-10")
    assert (status, body) == (206, data[-10:])
    status, headers, _ = http(base + "/files/digits.bin", "-r", "0-1,5-6")
    assert status == 416 and headers["content-range"] == f"bytes */{len(data)}"
    assert http(base + "/files/digits.bin", "-r", f"{len(data)}-")[0] == 416
    _, headers, _ = http(base + "/files/digits.bin")
    assert http(base + "/files/digits.bin", "-r", "0-9", "-H", 'If-Range: "stale"')[0] == 200
    assert http(base + "/files/digits.bin", "-r", "0-9", "-H", f"If-Range: {headers['etag']}")[0] == 206


def test_sizes_around_the_small_answer_limit_arrive_whole_on_one_connection(base, shared, tmp_path):
    """Small files go out with their header in one write, larger ones from the
    file itself: both kinds, and ranges of each, must frame the next answer
    on the same connection."""
    sizes = [0, 1, 16383, 16384, 16385, 300000]  # the limit is kInlineFileLimit, 16 KiB
    urls, expected = [], []
    for size in sizes:
        data = os.urandom(size)
        (shared / f"size-{size}.bin").write_bytes(data)
        urls.append(f"{base}/files/size-{size}.bin")
        expected.append(data)
    args = []
    for i, url in enumerate(urls):
        args += [url, "-o", str(tmp_path / f"got-{i}")]
    result = curl("-v", "--fail", *args, check=True)
    # curl's wording of a reused connection changed over versions.
    assert len(re.findall(rb"(?i)re-?using existing", result.stderr)) == len(urls) - 1
    for i, data in enumerate(expected):
        assert (tmp_path / f"got-{i}").read_bytes() == data, f"{sizes[i]} bytes"
    big = expected[-1]
    for first, last in [(0, 16383), (1, 16384), (100, 16485), (234000, 299999)]:
        status, _, body = http(urls[-1], "-r", f"{first}-{last}")
        assert (status, body) == (206, big[first:last + 1]), (first, last)


def test_head_matches_get(base):
    _, get_headers, _ = http(base + "/files/digits.bin")
    status, head_headers, body = http(base + "/files/digits.bin", "-I")
    assert status == 200 and body == b""
    for name in ("content-length", "content-type", "etag", "last-modified"):
        assert head_headers[name] == get_headers[name]


def test_new_files_are_served_at_once(base, shared):
    (shared / "fresh.txt").write_text("just now")
    assert http(base + "/files/fresh.txt")[2] == b"just now"


def test_small_files_asked_again_show_every_change_of_their_name(base, shared):
    """Small files asked for again and again come from memory once they have
    settled: whatever happens under the name afterwards shows at the next
    answer."""
    note, digits = shared / "note.txt", shared / "digits.bin"
    note.write_bytes(b"first version")
    time.sleep(3.2)  # changed more than a moment ago: kept once read
    data = digits.read_bytes()
    for _ in range(3):
        assert http(base + "/files/note.txt")[2] == b"first version"
        status, headers, body = http(base + "/files/digits.bin", "-r", "100-355")
        assert (status, body) == (206, data[100:356])
    assert http(base + "/files/digits.bin", "-I")[1]["content-length"] == str(len(data))
    old = note.stat().st_mtime

    def changed(change, expected):
        change()
        status, _, body = http(base + "/files/note.txt")
        assert (status, body if status == 200 else None) == expected, change.__doc__

    def rewritten_in_place():
        """the same number of bytes written over, its time set back"""
        with open(note, "r+b") as f:
            f.write(b"FIRST")
        os.utime(note, (old - 60, old - 60))

    def replaced():
        """another file of the same size renamed onto the name"""
        other = shared / "other.tmp"
        other.write_bytes(b"other version")
        os.utime(other, (old - 120, old - 120))
        os.replace(other, note)

    def grown():
        """bytes appended"""
        with open(note, "ab") as f:
            f.write(b"!")

    changed(rewritten_in_place, (200, b"FIRST version"))
    changed(replaced, (200, b"other version"))
    changed(grown, (200, b"other version!"))
    def removed():
        """the file deleted"""
        note.unlink()

    def folder():
        """a folder in its place"""
        note.mkdir()

    changed(removed, (404, None))
    changed(folder, (404, None))


def test_a_change_that_keeps_size_and_times_shows_within_seconds(base, shared):
    """Bytes written over with the size and both times put back: POSIX's
    change time gives it away at once; a lookup by name on Windows tells
    nothing, and kept bytes are read again after a few seconds."""
    note = shared / "note.txt"
    note.write_bytes(b"first version")
    time.sleep(3.2)
    assert http(base + "/files/note.txt")[2] == b"first version"
    before = note.stat()
    with open(note, "r+b") as f:
        f.write(b"FIRST")
    os.utime(note, ns=(before.st_atime_ns, before.st_mtime_ns))
    if WINDOWS:
        time.sleep(5.2)
    assert http(base + "/files/note.txt")[2] == b"FIRST version"


def test_unreadable_file_is_500_and_list_still_served(base, shared):
    locked = shared / "locked.txt"
    locked.write_text("secret")
    locked.chmod(0)
    if os.access(locked, os.R_OK) and os.geteuid() == 0:
        # root reads anything; a directory with the same name as a file cannot be opened instead
        locked.chmod(0o644)
        pytest.skip("root can read files without read permission")
    assert http(base + "/files/locked.txt")[0] == 500
    assert http(base + "/")[0] == 200


def test_cut_and_resumed_download_is_identical(server, shared, tmp_path):
    run = server(["-s", "share", "-dir", "save"])
    big = shared / "big.bin"
    big.write_bytes(os.urandom(64 << 20))
    out = tmp_path / "got.bin"
    curl("--limit-rate", "4M", "--max-time", "1", "-o", str(out), run.base + "/files/big.bin")
    assert 0 < out.stat().st_size < big.stat().st_size
    result = curl("-C", "-", "-o", str(out), run.base + "/files/big.bin")
    assert result.returncode == 0, result.stderr.decode() + run.out[-2000:] + run.err[-2000:]
    assert out.read_bytes() == big.read_bytes(), result.stderr
    wget_out = tmp_path / "wget.bin"
    wget_out.write_bytes(big.read_bytes()[:12345])
    subprocess.run(["wget", "-q", "-c", "-O", str(wget_out), run.base + "/files/big.bin"], check=True, timeout=60)
    assert wget_out.read_bytes() == big.read_bytes()


@pytest.mark.slow
def test_two_gib_sparse_file_with_bounded_memory(server, shared):
    run = server(["-s", "share", "-dir", "save"])
    sparse = shared / "sparse.bin"
    with open(sparse, "wb") as f:
        f.truncate((1 << 31) + 4096)
        f.seek((1 << 31) + 10)
        f.write(b"END")
    before = run.vm_hwm_kib()
    start = time.time()
    result = curl("-o", "/dev/null", "-w", "%{size_download}", run.base + "/files/sparse.bin", check=True)
    elapsed = time.time() - start
    assert result.stdout == str((1 << 31) + 4096).encode()
    grown = (run.vm_hwm_kib() - before) / 1024
    print(f"2 GiB download: {elapsed:.2f} s, peak memory grew by {grown:.1f} MiB")
    assert grown < 64
    tail = http(run.base + "/files/sparse.bin", "-r", f"{(1 << 31) + 10}-{(1 << 31) + 12}")
    assert tail[0] == 206 and tail[2] == b"END"


def test_offsets_past_four_gib(server, shared):
    run = server(["-s", "share", "-dir", "save"])
    huge = shared / "huge.bin"
    size = (5 << 30) + 7
    with open(huge, "wb") as f:
        f.truncate(size)
        f.seek((4 << 30) + 100)
        f.write(b"past 4 GiB")
    status, headers, _ = http(run.base + "/files/huge.bin", "-I")
    assert status == 200 and headers["content-length"] == str(size)
    first = (4 << 30) + 100
    status, headers, body = http(run.base + "/files/huge.bin", "-r", f"{first}-{first + 9}")
    assert (status, body) == (206, b"past 4 GiB")
    assert headers["content-range"] == f"bytes {first}-{first + 9}/{size}"
