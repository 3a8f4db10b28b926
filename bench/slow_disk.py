#!/usr/bin/env python3
"""An upload sent at a phone's pace onto a disk slower than that, as a hard
disk or a USB stick is: the seconds from its last byte to the answer, which
waits for the file to be on disk. The server runs in a blkio cgroup whose
writes to the save folder's disk are held to a rate (cgroup v1
blkio.throttle.write_bps_device: it holds what the process's own threads
submit, not the kernel's flusher threads). Beside it, dd with
conv=fdatasync writing the same bytes under the same hold.

Usage (through bench/slow_disk.sh): slow_disk.py BINARY [BINARY...]
    [--size-mib 1024] [--send-mib-s 60] [--disk-mb-s 100] [--rounds 2]"""

import argparse
import os
import socket
import subprocess
import sys
import tempfile
import time
from pathlib import Path

BLKIO = Path("/sys/fs/cgroup/blkio")


def whole_disk(path):
    """major:minor of the disk that holds `path` (a partition's disk)."""
    dev = os.stat(path).st_dev
    link = Path(f"/sys/dev/block/{os.major(dev)}:{os.minor(dev)}")
    if (link / "partition").exists():
        link = link.resolve().parent
    return (link / "dev").read_text().strip()


def held_group(disk, bytes_per_second):
    group = BLKIO / f"zentiply-bench-{os.getpid()}"
    group.mkdir(exist_ok=True)
    (group / "blkio.throttle.write_bps_device").write_text(f"{disk} {bytes_per_second}")
    return group


def wait_listening(host, port):
    for _ in range(500):
        try:
            socket.create_connection((host, port), timeout=1).close()
            return
        except OSError:
            time.sleep(0.02)
    raise SystemExit("the server did not listen")


def upload_tail_seconds(host, port, size, rate):
    """Sends `size` bytes at `rate` bytes a second; the seconds from the
    last byte sent to the first byte of the answer, and the whole time."""
    head = ('--b\r\nContent-Disposition: form-data; name="file"; filename="video.mp4"\r\n'
            "Content-Type: video/mp4\r\n\r\n").encode()
    tail = b"\r\n--b--\r\n"
    block = os.urandom(1 << 20)
    s = socket.create_connection((host, port), timeout=600)
    begun = time.time()
    s.sendall(b"POST / HTTP/1.1\r\nHost: x\r\nContent-Type: multipart/form-data; boundary=b\r\n"
              b"Content-Length: %d\r\nConnection: close\r\n\r\n" % (len(head) + size + len(tail)) + head)
    for i in range(size >> 20):
        ahead = begun + (i + 1) * len(block) / rate - time.time()
        if ahead > 0:
            time.sleep(ahead)
        s.sendall(block)
    s.sendall(tail)
    last = time.time()
    first = s.recv(64)
    answered = time.time()
    assert first.startswith(b"HTTP/1.1 200"), first
    while s.recv(65536):
        pass
    s.close()
    return answered - last, answered - begun


def run_server(binary, work, group, port):
    save = work / "save"
    save.mkdir(exist_ok=True)
    proc = subprocess.Popen(["sh", "-c", f'echo $$ > {group}/cgroup.procs && exec "$@"', "sh",
                             binary, "-p", str(port), "-dir", str(save), "-s", str(save)],
                            cwd=work, stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
    host = socket.gethostbyname(socket.gethostname())
    wait_listening(host, port)
    return proc, host, save


def dd_seconds(group, work, size):
    # The source is made first and read from the page cache, so dd's time
    # is the writing and the sync alone.
    source, target = work / "source.bin", work / "dd.bin"
    block = os.urandom(1 << 20)
    with open(source, "wb") as f:
        for _ in range(size >> 20):
            f.write(block)
    subprocess.run(["sync"])
    start = time.time()
    subprocess.run(["sh", "-c", f'echo $$ > {group}/cgroup.procs && exec "$@"', "sh", "dd",
                    f"if={source}", f"of={target}", "bs=1M", "conv=fdatasync", "status=none"],
                   check=True)
    seconds = time.time() - start
    target.unlink()
    source.unlink()
    return seconds


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("binaries", nargs="+")
    parser.add_argument("--size-mib", type=int, default=1024)
    parser.add_argument("--send-mib-s", type=float, default=60)
    parser.add_argument("--disk-mb-s", type=float, default=100)
    parser.add_argument("--rounds", type=int, default=2)
    args = parser.parse_args()
    if os.geteuid() != 0 or not BLKIO.exists():
        sys.exit("needs root and the cgroup v1 blkio controller")
    work = Path(tempfile.mkdtemp(prefix="zentiply-slow-disk-", dir="/var/tmp"))
    group = held_group(whole_disk(work), int(args.disk_mb_s * 1e6))
    size = args.size_mib << 20
    print(f"{args.size_mib} MiB sent at {args.send_mib_s:g} MiB/s onto a disk held to "
          f"{args.disk_mb_s:g} MB/s ({whole_disk(work)}); rounds alternate the builds")
    try:
        subprocess.run(["sync"])
        for round_ in range(args.rounds):
            order = args.binaries if round_ % 2 == 0 else args.binaries[::-1]
            for binary in order:
                proc, host, save = run_server(binary, work, group, 18900 + round_)
                try:
                    tail, whole = upload_tail_seconds(host, 18900 + round_, size,
                                                      args.send_mib_s * (1 << 20))
                finally:
                    proc.send_signal(2)
                    proc.wait()
                (save / "video.mp4").unlink()
                subprocess.run(["sync"])
                print(f"{binary}: answer {tail:.2f} s after the last byte, {whole:.1f} s in all",
                      flush=True)
        # The upload row's floor: the same bytes written and synced by dd, at
        # the disk's full speed (not the network's pace).
        print(f"dd conv=fdatasync under the same hold: {dd_seconds(group, work, size):.1f} s")
    finally:
        for pid in (group / "cgroup.procs").read_text().split():
            (BLKIO / "cgroup.procs").write_text(pid)
        group.rmdir()
        subprocess.run(["rm", "-rf", str(work)])


if __name__ == "__main__":
    main()
