"""The main page: the shared-file list, uploads and their preview, and
uploads that go wrong."""

import collections
import itertools
import os
import re
import socket
import subprocess
import time

import pytest

from conftest import WINDOWS, curl, http

LINK = re.compile(r"<li><a href=([^>]*)>([^<]*)</a></li>")


def listed(base):
    status, headers, body = http(base + "/")
    assert status == 200
    assert headers["content-type"] == "text/html; charset=utf-8"
    return LINK.findall(body.decode())


def upload(base, path, name=None):
    form = f"file=@{path}" + (f";filename={name}" if name else "")
    return http(base + "/", "-F", form)


def test_default_page_lists_only_the_message_log(server):
    assert listed(server().base) == [("/files/message.txt", "/message.txt")]


def test_upload_stores_file_shows_preview_and_lists_it_first(server, tmp_path):
    run = server()
    photo = tmp_path / "photo.jpg"
    photo.write_bytes(os.urandom(300_000))
    time.sleep(0.01)
    status, _, body = upload(run.base, photo)
    page = body.decode()
    assert status == 200
    assert (tmp_path / "SaveToHere" / "photo.jpg").read_bytes() == photo.read_bytes()
    assert "<h3>已上传文件 --> photo.jpg</h3>" in page
    assert '<img src="/uploads/photo.jpg" alt="无法显示"' in page
    assert LINK.findall(page)[0] == ("/files/photo.jpg", "/photo.jpg")
    # The message log moves to the top when it changes.
    http(run.base + "/message", "-d", "data=x")
    assert listed(run.base)[0] == ("/files/message.txt", "/message.txt")


@pytest.mark.parametrize("client_name", ["dir/sub/a.txt", "C:\\Users\\me\\a.txt", "..\\..\\a.txt"])
def test_folder_parts_of_client_name_are_dropped(server, tmp_path, client_name):
    run = server()
    src = tmp_path / "src.txt"
    src.write_text("content")
    status, _, body = upload(run.base, src, f'"{client_name}"')
    assert status == 200 and "已上传文件 --> a.txt" in body.decode()
    assert (tmp_path / "SaveToHere" / "a.txt").read_text() == "content"
    assert not (tmp_path / "a.txt").exists()


def test_upload_replaces_existing_file(server, tmp_path):
    run = server()
    src = tmp_path / "src.bin"
    src.write_bytes(b"new")
    (tmp_path / "SaveToHere" / "same.bin").write_bytes(b"old content that is longer")
    upload(run.base, src, "same.bin")
    assert (tmp_path / "SaveToHere" / "same.bin").read_bytes() == b"new"


def test_fragments_for_missing_or_unselected_file(server, tmp_path):
    run = server()
    no_part = '<h2>{"No file part": "无文件..."}</h2>'
    no_selection = '<h2>{"No selected file": "没有选择文件..."}</h2>'
    assert http(run.base + "/", "-d", "file=x")[2].decode() == no_part
    assert http(run.base + "/", "-F", "other=1")[2].decode() == no_part
    assert http(run.base + "/", "-F", "file=plain field")[2].decode() == no_part
    empty = tmp_path / "empty"
    empty.write_bytes(b"")
    assert upload(run.base, empty, '""')[2].decode() == no_selection
    for name in [".", "..", "dir/", "a\\.."]:
        assert upload(run.base, empty, f'"{name}"')[2].decode() == no_selection, name
    assert sorted(os.listdir(tmp_path / "SaveToHere")) == ["message.txt"]


def test_walk_order_with_different_folders(server, tmp_path):
    share = tmp_path / "share"
    (share / "sub" / "deeper").mkdir(parents=True)
    (share / "sub" / "deeper" / "d.txt").write_text("d")
    (share / "sub" / "b.txt").write_text("b")
    (share / "top.txt").write_text("t")
    if not WINDOWS:  # Wine shows a Linux link to a folder as a plain folder
        os.symlink(share / "sub", share / "link-to-folder")
    os.utime(share / "top.txt", (1, 1))
    run = server(["-s", "share", "-dir", "save"])
    assert listed(run.base) == [("/files/top.txt", "/top.txt"), ("/files/sub/b.txt", "/sub/b.txt"),
                                ("/files/sub/deeper/d.txt", "/sub/deeper/d.txt")]


def test_a_share_that_loops_is_walked_once(server, tmp_path):
    share = tmp_path / "share"
    (share / "sub").mkdir(parents=True)
    (share / "top.txt").write_text("t")
    (share / "sub" / "b.txt").write_text("b")
    # Wine shows these links as plain folders, which would lead back up
    # forever; Linux does not enter links to folders.
    os.symlink(".", share / "loopA")
    os.symlink(".", share / "loopB")
    os.symlink("..", share / "sub" / "up")
    mounted = None
    if not WINDOWS and os.geteuid() == 0:
        # A folder mounted inside itself loops on any system (the tests run
        # in a mount namespace of their own).
        mounted = share / "sub" / "mounted"
        mounted.mkdir()
        subprocess.run(["mount", "--bind", str(share), str(mounted)], check=True)
    try:
        run = server(["-s", "share", "-dir", "save"])
        assert listed(run.base) == [("/files/top.txt", "/top.txt"),
                                    ("/files/sub/b.txt", "/sub/b.txt")]
    finally:
        if mounted:
            subprocess.run(["umount", "-l", str(mounted)])


def test_newest_first_with_equal_folders(server, tmp_path):
    share = tmp_path / "both"
    (share / "sub").mkdir(parents=True)
    for name, when in [("old.txt", 100), ("sub/newest.txt", 300), ("middle.txt", 200)]:
        (share / name).write_text(name)
        os.utime(share / name, (when, when))
    run = server(["-s", "both", "-dir", "both"])
    names = [shown for _, shown in listed(run.base)]
    assert names[0] == "/message.txt"
    assert names[1:] == ["/sub/newest.txt", "/middle.txt", "/old.txt"]


def test_trailing_separator_and_escaped_names(server, tmp_path):
    share = tmp_path / "share"
    share.mkdir()
    # "?" and "<>" cannot be in Windows names; Wine would show other characters.
    odd = "空 格#;.txt" if WINDOWS else "空 格#?.txt"
    for name in ["a&b.txt", "<x>.txt" if not WINDOWS else "x.txt", odd]:
        (share / name).write_text(name)
    run = server(["-s", "share/", "-dir", "save"])
    page = http(run.base + "/")[2].decode()
    assert '<li><a href=/files/a&amp;b.txt>/a&amp;b.txt</a></li>' in page
    if not WINDOWS:
        assert '<li><a href=/files/%3Cx%3E.txt>/&lt;x&gt;.txt</a></li>' in page
    link = "/files/%E7%A9%BA%20%E6%A0%BC%23" + ("%3F" if not WINDOWS else ";") + ".txt"
    assert f"<li><a href={link}>/{odd}</a></li>" in page
    assert http(run.base + link)[2].decode() == odd


def test_cut_upload_keeps_old_file_and_leaves_no_temporary(server, tmp_path):
    run = server()
    saved = tmp_path / "SaveToHere"
    (saved / "keep.bin").write_bytes(b"precious")
    boundary = "XyZ"
    head = (f"--{boundary}\r\nContent-Disposition: form-data; name=\"file\"; filename=\"keep.bin\"\r\n\r\n").encode()
    with socket.create_connection((run.address, run.port)) as s:
        s.sendall(b"POST / HTTP/1.1\r\nHost: x\r\nContent-Type: multipart/form-data; boundary=" + boundary.encode()
                  + b"\r\nContent-Length: 10000000\r\n\r\n" + head + b"partial data" * 1000)
        time.sleep(0.3)
    time.sleep(0.3)
    assert (saved / "keep.bin").read_bytes() == b"precious"
    assert sorted(os.listdir(saved)) == ["keep.bin", "message.txt"]
    assert listed(run.base)[0][1] in ("/keep.bin", "/message.txt")


def test_truncated_body_is_refused_and_stores_nothing(server, tmp_path):
    run = server()
    body = b"--B\r\nContent-Disposition: form-data; name=\"file\"; filename=\"t.bin\"\r\n\r\nabc"
    status, _, _ = http(run.base + "/", "-H", "Content-Type: multipart/form-data; boundary=B",
                        "--data-binary", body)
    assert status == 400
    assert sorted(os.listdir(tmp_path / "SaveToHere")) == ["message.txt"]


def test_unwritable_save_folder_gives_500(server, tmp_path):
    import shutil
    (tmp_path / "share").mkdir()
    run = server(["-s", "share", "-dir", "save"])
    shutil.rmtree(tmp_path / "save")
    src = tmp_path / "f.txt"
    src.write_text("x")
    assert upload(run.base, src)[0] == 500
    assert http(run.base + "/")[0] == 200


def test_vanished_shared_folder_shows_red_line_and_prompt(server, tmp_path):
    import shutil
    (tmp_path / "share").mkdir()
    run = server(["-s", "share", "-dir", "save"])
    shutil.rmtree(tmp_path / "share")
    result = curl(run.base + "/", "--max-time", "2")
    assert result.returncode != 0  # that request gets no answer
    assert run.console.wait_for("\x1b[31m* 无效路径\x1b[0m: 1. 路径不存在; 2. 路径分割符存在问题\n按 Enter 键退出...")
    run.enter()
    assert run.finish() == 0


def test_template_is_read_once_at_first_page(server, tmp_path):
    run = server()
    page = tmp_path / "index.html"
    page.write_text(page.read_text().replace("共享服务器目录...", "EDITED"))
    assert "EDITED" in http(run.base + "/")[2].decode()
    page.write_text("later edit")
    assert "EDITED" in http(run.base + "/")[2].decode()


@pytest.fixture
def read_only_folder(tmp_path):
    """A folder no one may write, root included: a read-only mount of it."""
    if os.geteuid() != 0:
        pytest.skip("mounts a folder read-only (root)")
    folder = tmp_path / "protected"
    folder.mkdir()
    subprocess.run(["mount", "--bind", str(folder), str(folder)], check=True)
    try:
        subprocess.run(["mount", "-o", "remount,ro,bind", str(folder)], check=True)
        yield folder
    finally:
        subprocess.run(["umount", "-l", str(folder)])


def test_a_working_folder_that_cannot_be_written_serves_the_built_in_page(server, tmp_path,
                                                                         read_only_folder):
    (tmp_path / "share").mkdir()
    (tmp_path / "share" / "a.txt").write_text("a")
    run = server(["-s", "../share", "-dir", "../save"], cwd=read_only_folder)
    assert not (read_only_folder / "index.html").exists()
    assert "./index.html" in run.err and "主页使用程序内置的页面" in run.err, run.err
    status, _, body = http(run.base + "/")
    assert status == 200
    page = body.decode()
    assert "<h1>传输服务已开启...</h1>" in page and "/files/a.txt" in page
    photo = tmp_path / "photo.png"
    photo.write_bytes(b"\x89PNG" + os.urandom(1000))
    status, _, body = upload(run.base, photo)
    assert status == 200 and "/uploads/photo.png" in body.decode()
    assert (tmp_path / "save" / "photo.png").read_bytes() == photo.read_bytes()


def test_a_stored_upload_is_answered_with_the_page_when_the_template_is_gone(server, tmp_path):
    run = server()
    (tmp_path / "index.html").unlink()
    # The page alone fails while the template is gone, as it always has ...
    assert http(run.base + "/")[0] == 500
    # ... but an upload that was stored is never answered as a failure.
    note = tmp_path / "note.txt"
    note.write_text("kept")
    status, _, body = upload(run.base, note)
    assert status == 200 and "/uploads/note.txt" in body.decode()
    assert (tmp_path / "SaveToHere" / "note.txt").read_text() == "kept"
    deadline = time.time() + 10
    while "上传的文件已保存" not in run.err and time.time() < deadline:
        time.sleep(0.02)
    assert "无法读取页面模板 ./index.html, 上传的文件已保存" in run.err, run.err


@pytest.mark.slow
def test_large_upload_streams_to_disk_with_bounded_memory(server, tmp_path):
    run = server()
    big = tmp_path / "big.bin"
    with open(big, "wb") as f:
        block = os.urandom(1 << 20)
        for i in range(1024):
            f.write(block[i % 7:] + block[:i % 7])
    before = run.vm_hwm_kib()
    start = time.time()
    status, _, body = upload(run.base, big)
    elapsed = time.time() - start
    assert status == 200 and "big.bin" in body.decode()
    grown_mib = (run.vm_hwm_kib() - before) / 1024
    print(f"1 GiB upload: {elapsed:.2f} s, peak memory grew by {grown_mib:.1f} MiB")
    assert grown_mib < 64
    assert os.path.getsize(tmp_path / "SaveToHere" / "big.bin") == 1 << 30
    assert curl("-o", "/dev/null", "-w", "%{size_download}", run.base + "/uploads/big.bin").stdout == b"1073741824"
    with open(big, "rb") as a, open(tmp_path / "SaveToHere" / "big.bin", "rb") as b:
        while True:
            x, y = a.read(1 << 22), b.read(1 << 22)
            assert x == y
            if not x:
                break


def test_a_deep_tree_is_listed_from_a_connection_thread(server, tmp_path):
    # The walk keeps its pending folders off the thread's small stack. Windows
    # paths stay under MAX_PATH unless long paths are switched on system-wide.
    depth = 40 if WINDOWS else 300
    deep = tmp_path / "share"
    folder = deep
    for i in range(depth):
        folder = folder / f"d{i % 10}"
    folder.mkdir(parents=True)
    (folder / "bottom.txt").write_text("found")
    run = server(["-s", "share", "-dir", "save"])
    status, _, body = http(run.base + "/")
    relative = "/".join(f"d{i % 10}" for i in range(depth)) + "/bottom.txt"
    assert status == 200
    assert f"<li><a href=/files/{relative}>/{relative}</a></li>".encode() in body
    assert http(run.base + "/files/" + relative)[2] == b"found"


def test_the_page_is_gzip_compressed_for_clients_that_accept_it(server, tmp_path):
    import gzip
    share = tmp_path / "share"
    share.mkdir()
    for i in range(300):
        (share / f"file {i:03d} 文件.txt").write_text("x")
    run = server(["-s", "share", "-dir", "save"])
    status, plain_headers, plain = http(run.base + "/")
    assert status == 200 and "content-encoding" not in plain_headers
    assert plain_headers["vary"] == "Accept-Encoding"
    for accept in ["gzip", "deflate, gzip;q=0.8", "*", "br, x-gzip"]:
        status, headers, packed = http(run.base + "/", "-H", f"Accept-Encoding: {accept}")
        assert status == 200 and headers["content-encoding"] == "gzip", accept
        assert headers["vary"] == "Accept-Encoding"
        assert int(headers["content-length"]) == len(packed) < len(plain) / 5
        assert gzip.decompress(packed) == plain, accept
    for refused in ["identity", "gzip;q=0", "*;q=0", "br"]:
        _, headers, body = http(run.base + "/", "-H", f"Accept-Encoding: {refused}")
        assert "content-encoding" not in headers and body == plain, refused
    # Files are always sent as stored.
    _, headers, _ = http(run.base + "/files/file%20000%20%E6%96%87%E4%BB%B6.txt", "-H",
                         "Accept-Encoding: gzip")
    assert "content-encoding" not in headers


def _generated_tree(share, rng):
    """A few thousand files in nested folders, with links in and out, odd names
    and times that are sometimes equal."""
    odd = ["plain", "空 格", "a&b", "100%", "hash#"] + ([] if WINDOWS else ["q?", "<x>", "back\\slash"])
    folders = [share]
    for i in range(120):
        parent = rng.choice(folders)
        if len(parent.relative_to(share).parts) < 5:
            folders.append(parent / f"{rng.choice(odd)} d{i}")
            folders[-1].mkdir()
    for i in range(3000):
        path = rng.choice(folders) / f"{rng.choice(odd)} {i}.txt"
        path.write_text(str(i))
        # Every tenth file shares its time with others.
        when = 1_000_000 + (i // 10 * 10 if i % 10 == 0 else i) * 7
        os.utime(path, (when, when))
    (share / ".zentiply-upload-leftover").write_text("not listed")
    if not WINDOWS:
        outside = share.parent / "outside"
        outside.mkdir()
        (outside / "hidden.txt").write_text("not listed")
        os.symlink(outside, folders[3] / "link out")
        os.symlink(folders[5], folders[7] / "link in")
        target = next(p for p in sorted(folders[9].iterdir()) if p.is_file())
        os.symlink(target, share / "file link.txt")
        os.symlink(share / "nowhere", folders[11] / "dangling.txt")


def _reference_walk(folder, relative=""):
    """(relative path, time or None) of every file, top-down, in the order
    the folder reads; links to folders neither listed nor entered."""
    files, subfolders = [], []
    for entry in os.scandir(folder):
        if entry.is_dir():
            if not entry.is_symlink():
                subfolders.append(entry.name)
        elif not entry.name.startswith(".zentiply-upload-"):
            try:
                when = os.stat(entry.path).st_mtime_ns
            except OSError:
                when = None
            files.append((relative + entry.name, when))
    for name in subfolders:
        files += _reference_walk(os.path.join(folder, name), relative + name + "/")
    return files


def test_the_list_matches_a_reference_walk_of_a_generated_tree(server, tmp_path):
    import html
    import random
    share = tmp_path / "share"
    share.mkdir()
    _generated_tree(share, random.Random(16))
    expected = _reference_walk(share)
    newest = sorted(expected, key=lambda item: -(item[1] if item[1] is not None else -2**63))
    walked = server(["-s", "share", "-dir", "save"])
    walk = [html.unescape(shown)[1:] for _, shown in listed(walked.base)]
    sorted_run = server(["-s", "share", "-dir", "share"])
    by_time = [html.unescape(shown)[1:] for _, shown in listed(sorted_run.base)]
    assert by_time[0] == "message.txt"
    by_time = by_time[1:]
    if WINDOWS:
        # Wine may give a folder's entries in another order than Linux does:
        # the same files, and each folder's own files in one run.
        assert sorted(walk) == sorted(path for path, _ in expected)
        runs = [folder for folder, _ in itertools.groupby(path.rpartition("/")[0] for path in walk)]
        assert len(runs) == len(set(runs))
        times = collections.Counter(when for _, when in expected)
        distinct = [path for path, when in newest if times[when] == 1]
        assert [path for path in by_time if path in set(distinct)] == distinct
    else:
        assert walk == [path for path, _ in expected]
        assert by_time == [path for path, _ in newest]
