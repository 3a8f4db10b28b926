"""The files of an upload: the temporary one never outlives its process,
a start sweeps what a killed run left but not what a running copy writes,
and uploads of one name at once all succeed and leave one whole file."""

import os
import signal
import socket
import threading
import time
from pathlib import Path

import pytest

from conftest import WINDOWS, Run, Server, curl, http, next_port

PREFIX = ".zentiply-upload-"


def temporary_files(folder):
    return sorted(p.name for p in folder.iterdir() if p.name.startswith(PREFIX))


def begin_upload(run, name, size=64 << 20, sent=4 << 20):
    """An upload of `size` bytes of which only `sent` have gone: it stays
    under way until the socket is closed."""
    head = (f'--b\r\nContent-Disposition: form-data; name="file"; filename="{name}"\r\n'
            "Content-Type: application/octet-stream\r\n\r\n").encode()
    s = socket.create_connection((run.address, run.port), timeout=30)
    s.sendall(b"POST / HTTP/1.1\r\nHost: x\r\nContent-Type: multipart/form-data; boundary=b\r\n"
              b"Content-Length: %d\r\n\r\n" % (len(head) + size + 8) + head)
    s.sendall(os.urandom(sent))
    return s


def wait_for_upload_on_disk(run, folder, seconds=20):
    """Until the server has written a temporary file or holds one open."""
    deadline = time.time() + seconds
    while time.time() < deadline:
        if temporary_files(folder) or open_temporaries(run):
            return
        time.sleep(0.1)


def open_temporaries(run):
    """Files the server holds open in the save folder, named or not (an
    unnamed one shows as "/path/#NNN (deleted)")."""
    try:
        return [os.readlink(f"/proc/{run.proc.pid}/fd/{fd}")
                for fd in os.listdir(f"/proc/{run.proc.pid}/fd")
                if "SaveToHere" in os.readlink(f"/proc/{run.proc.pid}/fd/{fd}")
                and "message.txt" not in os.readlink(f"/proc/{run.proc.pid}/fd/{fd}")]
    except OSError:
        return []


@pytest.fixture
def memory_group():
    """A memory cgroup of the test's own, whose memory.stat counts the dirty
    pages of the processes in it."""
    root = Path("/sys/fs/cgroup/memory")
    if os.geteuid() != 0 or not (root / "memory.stat").exists():
        pytest.skip("needs root and the cgroup v1 memory controller")
    group = root / f"zentiply-test-{os.getpid()}-{next_port()}"
    group.mkdir()
    try:
        yield group
    finally:
        for pid in (group / "cgroup.procs").read_text().split():
            try:
                (root / "cgroup.procs").write_text(pid)
            except OSError:
                pass
        group.rmdir()


def not_yet_on_disk(group):
    """Bytes of the group's files that the page cache holds unwritten or
    that are being written."""
    stat = dict(line.split() for line in (group / "memory.stat").read_text().splitlines())
    return int(stat["dirty"]) + int(stat["writeback"])


def written_by(pid):
    for line in Path(f"/proc/{pid}/io").read_text().splitlines():
        if line.startswith("wchar:"):
            return int(line.split()[1])
    return 0


def wait_until(condition, seconds=60):
    deadline = time.time() + seconds
    while not condition() and time.time() < deadline:
        time.sleep(0.1)
    return condition()


def test_an_upload_goes_to_disk_as_it_arrives_not_all_at_its_commit(server, tmp_path, memory_group):
    """The answer waits for the file to be on disk: handed to the disk
    while it arrives, the commit has little left to wait for, however slow
    the disk; left in the page cache, all of it."""
    prefix = ["sh", "-c", f'echo $$ > {memory_group}/cgroup.procs && exec "$@"', "sh"]
    run = server(prefix=prefix)
    size = 256 << 20
    head = ('--b\r\nContent-Disposition: form-data; name="file"; filename="video.mp4"\r\n'
            "Content-Type: video/mp4\r\n\r\n").encode()
    tail = b"\r\n--b--\r\n"
    s = socket.create_connection((run.address, run.port), timeout=60)
    s.sendall(b"POST / HTTP/1.1\r\nHost: x\r\nContent-Type: multipart/form-data; boundary=b\r\n"
              b"Content-Length: %d\r\nConnection: close\r\n\r\n" % (len(head) + size + len(tail)) + head)
    block = os.urandom(1 << 20)
    for _ in range(size >> 20):
        s.sendall(block)
    # Every byte but the end written by the server, the upload not yet whole:
    assert wait_until(lambda: written_by(run.proc.pid) >= size), written_by(run.proc.pid)
    assert wait_until(lambda: not_yet_on_disk(memory_group) < 32 << 20), \
        f"{not_yet_on_disk(memory_group) >> 20} MiB of the upload still only in the page cache"
    s.sendall(tail)
    answer = b""
    while chunk := s.recv(65536):
        answer += chunk
    s.close()
    assert answer.startswith(b"HTTP/1.1 200 OK") and b"video.mp4" in answer
    assert (tmp_path / "SaveToHere" / "video.mp4").read_bytes() == block * (size >> 20)


@pytest.mark.parametrize("end", ["ctrl-c", "kill"])
def test_an_upload_cut_by_the_end_of_the_program_leaves_nothing(server, tmp_path, end):
    run = server()
    save = tmp_path / "SaveToHere"
    upload = begin_upload(run, "big.bin")
    try:
        wait_for_upload_on_disk(run, save)
        # While it runs no visible partial file is in the folder: the temporary
        # one has no name (Linux), or is hidden and goes with its handle (Windows).
        assert not (save / "big.bin").exists()
        if end == "ctrl-c":
            assert run.stop() == 0
        else:
            run.proc.send_signal(signal.SIGKILL)
            run.proc.wait(timeout=30)
    finally:
        upload.close()
    again = server(port=next_port())
    assert http(again.base + "/")[0] == 200
    assert temporary_files(save) == []
    assert sorted(p.name for p in save.iterdir()) == ["message.txt"]


def test_a_start_sweeps_what_a_killed_run_left_but_not_a_running_upload(server, tmp_path):
    save = tmp_path / "SaveToHere"
    save.mkdir()
    # Left by an earlier run that was killed, whatever its age.
    left = save / (PREFIX + "0123456789abcdef")
    left.write_bytes(b"left by a killed run")
    first = server()
    assert not left.exists()
    upload = begin_upload(first, "in-progress.bin", size=8 << 20, sent=1 << 20)
    try:
        wait_for_upload_on_disk(first, save)
        # A second copy on the same folders starts while the first one
        # writes: its sweep must leave that upload alone.
        second = server(port=next_port())
        assert http(second.base + "/")[0] == 200
        upload.sendall(os.urandom((7 << 20)) + b"\r\n--b--\r\n")
        answer = b""
        while b"</html>" not in answer:
            chunk = upload.recv(65536)
            if not chunk:
                break
            answer += chunk
        assert b" 200 OK" in answer.split(b"\r\n", 1)[0]
    finally:
        upload.close()
    assert (save / "in-progress.bin").stat().st_size == 8 << 20
    assert temporary_files(save) == []


def test_uploads_of_one_name_at_once_all_succeed_and_leave_one_whole_file(server, tmp_path):
    run = server()
    save = tmp_path / "SaveToHere"
    contents = [bytes([i]) * (3 << 20) for i in range(20)]
    sources = []
    for i, content in enumerate(contents):
        source = tmp_path / f"source-{i}.bin"
        source.write_bytes(content)
        sources.append(source)
    statuses = [None] * len(sources)

    def send(i):
        statuses[i] = http(run.base + "/", "-F", f"file=@{sources[i]};filename=same.bin")[0]
    senders = [threading.Thread(target=send, args=(i,)) for i in range(len(sources))]
    for sender in senders:
        sender.start()
    for sender in senders:
        sender.join()
    assert statuses == [200] * len(sources)
    assert (save / "same.bin").read_bytes() in contents
    assert sorted(p.name for p in save.iterdir()) == ["message.txt", "same.bin"]
    # Nothing is left for a restart to find either.
    assert run.stop() == 0
    again = server(port=next_port())
    assert sorted(p.name for p in save.iterdir()) == ["message.txt", "same.bin"]


def test_downloads_while_their_file_is_replaced_get_one_whole_version(server, tmp_path):
    run = server()
    save = tmp_path / "SaveToHere"
    contents = [bytes([ord("a") + i % 26]) * ((1 << 20) + i) for i in range(50)]
    (save / "same.bin").write_bytes(contents[0])
    sources = []
    for i, content in enumerate(contents):
        source = tmp_path / f"source-{i}.bin"
        source.write_bytes(content)
        sources.append(source)
    uploads, downloads = [], []

    def upload(indexes):
        for i in indexes:
            uploads.append(http(run.base + "/", "-F", f"file=@{sources[i]};filename=same.bin")[0])

    def download():
        for _ in range(40):
            status, _, body = http(run.base + "/files/same.bin")
            downloads.append((status, body in contents))
    threads = [threading.Thread(target=upload, args=(range(k, 50, 5),)) for k in range(5)]
    threads += [threading.Thread(target=download) for _ in range(5)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert uploads == [200] * 50
    assert downloads == [(200, True)] * 200
    assert sorted(p.name for p in save.iterdir()) == ["message.txt", "same.bin"]


@pytest.mark.slow
def test_kills_during_replaces_leave_one_whole_version_after_the_next_start(server, tmp_path):
    save = tmp_path / "SaveToHere"
    contents = [bytes([ord("a") + i]) * (2 << 20) for i in range(6)]
    sources = []
    for i, content in enumerate(contents):
        source = tmp_path / f"source-{i}.bin"
        source.write_bytes(content)
        sources.append(source)
    for round_ in range(4 if WINDOWS else 8):
        run = server(port=next_port())
        stop = threading.Event()

        def upload():
            i = 0
            while not stop.is_set():
                http(run.base + "/", "-F", f"file=@{sources[i % 6]};filename=same.bin", timeout=30)
                i += 1

        def download():
            # Readers hold the file open, so the replace moves it aside
            # where the system cannot replace an open file.
            while not stop.is_set():
                curl("-o", "/dev/null", "--limit-rate", "20M", run.base + "/files/same.bin",
                     timeout=30)
        threads = [threading.Thread(target=upload), threading.Thread(target=download)]
        for thread in threads:
            thread.start()
        time.sleep(0.5 + (round_ % 4) * 0.37)
        run.kill()
        stop.set()
        for thread in threads:
            thread.join()
        again = server(port=next_port())
        assert http(again.base + "/")[0] == 200
        names = sorted(p.name for p in save.iterdir())
        if (save / "same.bin").exists():
            assert (save / "same.bin").read_bytes() in contents
            assert names == ["message.txt", "same.bin"]
        else:
            # Killed before the first upload was stored.
            assert round_ == 0 and names == ["message.txt"], names
        again.stop()
