#!/usr/bin/env python3
"""A soak of mixed load against one zentiply, on loopback inside the test
namespace: downloads, uploads, page loads, messages, cut connections, a
slow-header client and a connection flood from one address, for a fixed
time. Every 30 s it prints the server's resident memory, open descriptors
and threads; at the end it checks that every message record is present and
whole, every completed upload is byte-identical and no temporary file is
left, and prints the idle level after the load.

Usage (through bench/soak.sh): soak.py --binary PATH --work DIR [--seconds 600]"""

import argparse
import hashlib
import http.client
import os
import random
import signal
import socket
import subprocess
import threading
import time
from pathlib import Path


def status_of(pid):
    fields = {}
    for line in Path(f"/proc/{pid}/status").read_text().splitlines():
        name, _, value = line.partition(":")
        fields[name] = value.strip()
    fds = len(os.listdir(f"/proc/{pid}/fd"))
    return int(fields["VmRSS"].split()[0]) / 1024, fds, int(fields["Threads"])


class Load:
    def __init__(self, host, port, save, deadline):
        self.host, self.port, self.save, self.deadline = host, port, Path(save), deadline
        self.base = f"http://{host}:{port}"
        self.messages = []
        self.uploads = {}
        self.completed = 0
        self.differing = 0
        self.errors = []
        self.lock = threading.Lock()

    def running(self):
        return time.time() < self.deadline

    def downloads(self):
        while self.running():
            r = subprocess.run(["curl", "-sS", "-o", "/dev/null", "-w", "%{http_code}",
                                self.base + "/uploads/big.bin"], capture_output=True, text=True)
            if r.stdout != "200":
                self.errors.append(("download", r.stdout, r.stderr[-200:]))

    def uploads_(self, worker):
        n = 0
        while self.running():
            # Four names per uploader, so each upload also replaces an older
            # one and a long soak does not fill the disk.
            name = f"up-{worker}-{n % 4}.bin"
            data = os.urandom(random.randint(1, 32) << 20)
            src = self.save.parent / f"src-{worker}.bin"
            src.write_bytes(data)
            r = subprocess.run(["curl", "-sS", "-o", "/dev/null", "-w", "%{http_code}", "-F",
                                f"file=@{src};filename={name}", self.base + "/"],
                               capture_output=True, text=True)
            if r.stdout == "200":
                digest = hashlib.sha256(data).hexdigest()
                stored = hashlib.sha256((self.save / name).read_bytes()).hexdigest()
                with self.lock:
                    self.uploads[name] = digest
                    self.completed += 1
                    self.differing += stored != digest
            else:
                self.errors.append(("upload", r.stdout, r.stderr[-200:]))
            n += 1

    def pages_and_messages(self, worker):
        n = 0
        while self.running():
            try:
                c = http.client.HTTPConnection(self.host, self.port, timeout=30)
                c.request("GET", "/")
                c.getresponse().read()
                text = f"soak-{worker}-{n}"
                c.request("POST", "/message", body=f"data={text}",
                          headers={"Content-Type": "application/x-www-form-urlencoded"})
                answer = c.getresponse()
                answer.read()
                if answer.status == 200:
                    with self.lock:
                        self.messages.append(text)
                c.close()
            except OSError as e:
                self.errors.append(("message", str(e)))
            n += 1

    def cut_connections(self):
        while self.running():
            s = socket.create_connection((self.host, self.port))
            s.sendall(b"GET /uploads/big.bin HTTP/1.1\r\nHost: x\r\n\r\n")
            s.recv(65536)
            s.close()
            time.sleep(0.2)

    def slow_header(self):
        while self.running():
            s = socket.create_connection((self.host, self.port))
            try:
                for ch in b"GET / HTTP/1.1\r\nHost: x\r\n":
                    s.send(bytes([ch]))
                    time.sleep(1)
                    if not self.running():
                        break
            except OSError:
                pass
            s.close()

    def flood(self):
        while self.running():
            held = []
            for _ in range(300):
                try:
                    f = socket.socket()
                    f.bind(("127.0.0.9", 0))
                    f.connect((self.host, self.port))
                    held.append(f)
                except OSError:
                    break
            time.sleep(10)
            for f in held:
                f.close()
            time.sleep(20)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--binary", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--seconds", type=int, default=600)
    args = parser.parse_args()
    import resource
    resource.setrlimit(resource.RLIMIT_NOFILE, (8192, 8192))
    work = Path(args.work)
    save = work / "save"
    save.mkdir(parents=True, exist_ok=True)
    (save / "big.bin").write_bytes(os.urandom(64 << 20))
    port = 18901
    server = subprocess.Popen([args.binary, "-p", str(port), "-dir", str(save), "-s", str(save)],
                              cwd=work, stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL, start_new_session=True)
    host = socket.gethostbyname(socket.gethostname())
    for _ in range(100):
        try:
            socket.create_connection((host, port), timeout=1).close()
            break
        except OSError:
            time.sleep(0.1)
    print(f"{'second':>6} {'RSS MiB':>8} {'fds':>5} {'threads':>7}")
    start = time.time()
    print(f"{0:6.0f} {status_of(server.pid)[0]:8.1f} {status_of(server.pid)[1]:5d} "
          f"{status_of(server.pid)[2]:7d}   (idle)", flush=True)
    load = Load(host, port, save, start + args.seconds)
    workers = [threading.Thread(target=load.downloads) for _ in range(2)]
    workers += [threading.Thread(target=load.uploads_, args=(i,)) for i in range(2)]
    workers += [threading.Thread(target=load.pages_and_messages, args=(i,)) for i in range(4)]
    workers += [threading.Thread(target=t) for t in (load.cut_connections, load.slow_header,
                                                     load.flood)]
    for w in workers:
        w.start()
    peak = (0, 0, 0)
    while load.running():
        time.sleep(30)
        now = status_of(server.pid)
        peak = tuple(max(a, b) for a, b in zip(peak, now))
        print(f"{time.time() - start:6.0f} {now[0]:8.1f} {now[1]:5d} {now[2]:7d}", flush=True)
    for w in workers:
        w.join()
    time.sleep(20)  # past the idle timeout
    idle = status_of(server.pid)
    print(f"{time.time() - start:6.0f} {idle[0]:8.1f} {idle[1]:5d} {idle[2]:7d}   (idle again)")
    print(f"peak: {peak[0]:.1f} MiB, {peak[1]} descriptors, {peak[2]} threads")
    records = (save / "message.txt").read_text().splitlines()
    texts = [r.rsplit("  -->  ", 1)[-1] for r in records]
    missing = set(load.messages) - set(texts)
    torn = [r for r in records if r.count("  -->  ") != 2]
    wrong = [n for n, h in load.uploads.items()
             if hashlib.sha256((save / n).read_bytes()).hexdigest() != h]
    temporary = [p.name for p in save.iterdir() if p.name.startswith(".zentiply-upload-")]
    print(f"messages: {len(load.messages)} acknowledged, {len(missing)} missing, {len(torn)} torn")
    wrong += ["(at upload)"] * load.differing
    print(f"uploads: {load.completed} completed, {len(wrong)} differing; "
          f"temporary files left: {len(temporary)}; client errors: {len(load.errors)}")
    os.killpg(server.pid, signal.SIGINT)
    server.wait(timeout=10)
    ok = not missing and not torn and not wrong and not temporary
    raise SystemExit(0 if ok else 1)


if __name__ == "__main__":
    main()
