"""The Windows build under Wine next to the Linux build, in one run: pages per
second over 2,000 shared files with 1/10/20 clients at once, a 1 GiB download,
a 4 KiB file over keep-alive (wrk, 32 connections) and a 256 MiB upload; then
the 4 KiB file at 32 and 256 connections next to the bare Beast server.
Started by bench/wine_pages.sh."""

import argparse
import os
import re
import socket
import subprocess
import threading
import time
from pathlib import Path

from bench import GIB, curl_seconds, make_tree, wait_listening, write_random_file


def fetch_page(host, port):
    """One page on a connection of its own, which the client closes, as a
    browser would once it has the whole answer."""
    with socket.create_connection((host, port), timeout=60) as s:
        s.sendall(b"GET / HTTP/1.1\r\nHost: bench\r\n\r\n")
        received = b""
        while b"\r\n\r\n" not in received:
            piece = s.recv(1 << 16)
            if not piece:
                raise RuntimeError("connection closed before the header")
            received += piece
        head, body = received.split(b"\r\n\r\n", 1)
        length = int(re.search(rb"(?im)^content-length:\s*(\d+)", head).group(1))
        while len(body) < length:
            piece = s.recv(1 << 16)
            if not piece:
                raise RuntimeError("connection closed before the body")
            body += piece


def pages_per_second(host, port, clients, seconds):
    count = [0] * clients
    end = time.time() + seconds

    def client(i):
        while time.time() < end:
            fetch_page(host, port)
            count[i] += 1

    threads = [threading.Thread(target=client, args=(i,)) for i in range(clients)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    return sum(count) / seconds


def wrk_rate(url, seconds, connections=32):
    out = subprocess.run(["wrk", "-t4", f"-c{connections}", f"-d{int(seconds)}s", url], stdout=subprocess.PIPE,
                         text=True, timeout=seconds + 120, check=True).stdout
    return float(re.search(r"Requests/sec:\s+([\d.]+)", out).group(1))


def start(command, work, env, host, port):
    proc = subprocess.Popen(command, cwd=work, env=env, stdin=subprocess.DEVNULL,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    wait_listening(host, port, timeout=120)  # Wine starts slowly
    return proc


def stop(proc):
    proc.terminate()
    try:
        proc.wait(timeout=10)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()


def small_file_rates(args, env, host, work, tree):
    """The 4 KiB file over keep-alive at 32 and 256 connections: the .exe next
    to the bare Beast server (the same compiler, the same Wine) reading the
    file per request and holding it in memory. Each server is measured twice,
    in turns, and keeps its better rate."""
    port = 18903
    small = "share/small.bin"  # the .exe's path, from the folder it starts in
    servers = {
        "zentiply.exe": (["wine", args.windows, "-p", str(port), "-s", "share", "-dir", "share"],
                         "/files/small.bin"),
        "bare Beast, file": (["wine", args.bare_windows, host, str(port), small, "file"], "/small.bin"),
        "bare Beast, memory": (["wine", args.bare_windows, host, str(port), small, "memory"], "/small.bin"),
    }
    rates = {name: [0.0, 0.0] for name in servers}
    for _ in range(2):
        for name, (command, path) in servers.items():
            proc = start(command, work, env, host, port)
            try:
                url = f"http://{host}:{port}{path}"
                wrk_rate(url, 1)
                for i, connections in enumerate((32, 256)):
                    rates[name][i] = max(rates[name][i], wrk_rate(url, args.seconds, connections))
            finally:
                stop(proc)
    return rates


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--linux", required=True)
    parser.add_argument("--windows", required=True)
    parser.add_argument("--bare-windows", required=True, help="bench/bare_server.cpp, cross-built")
    parser.add_argument("--work", required=True)
    parser.add_argument("--seconds", type=float, default=5)
    args = parser.parse_args()
    work = Path(args.work)
    tree = work / "share"
    make_tree(tree, 2_000, 20)
    host = socket.gethostbyname(socket.gethostname())
    assert host.startswith("127."), "the host name must resolve to loopback here"
    env = dict(os.environ, WINEPREFIX=str(work / "prefix"), WINEDEBUG="-all")
    builds = [("linux", [args.linux], 18901), ("windows (Wine)", ["wine", args.windows], 18902)]
    write_random_file(tree / "big.bin", GIB)
    (tree / "small.bin").write_bytes(os.urandom(4096))
    upload = work / "upload.bin"
    write_random_file(upload, 256 << 20)
    pages, transfers = {}, {}
    for name, command, port in builds:
        proc = subprocess.Popen(command + ["-p", str(port), "-s", "share", "-dir", "share"], cwd=work,
                                env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)
        try:
            wait_listening(host, port, timeout=120)  # Wine starts slowly
            fetch_page(host, port)
            pages[name] = [pages_per_second(host, port, n, args.seconds) for n in (1, 10, 20)]
            base = f"http://{host}:{port}"
            transfers[name] = [GIB / curl_seconds(base + "/files/big.bin") / 1e6,
                               wrk_rate(base + "/files/small.bin", args.seconds),
                               (256 << 20) / curl_seconds("-F", f"file=@{upload}", base + "/") / 1e6]
        finally:
            proc.terminate()
            try:
                proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait()
    small = small_file_rates(args, env, host, work, tree)
    subprocess.run(["wineserver", "-k"], env=env, check=False)
    print("| build | pages/s, 1 client | 10 clients | 20 clients | 20 / 1 |")
    print("|---|---|---|---|---|")
    for name, rates in pages.items():
        print(f"| {name} | {rates[0]:,.1f} | {rates[1]:,.1f} | {rates[2]:,.1f} | {rates[2] / rates[0]:.2f} |")
    print()
    linux = transfers["linux"]
    print("| build | 1 GiB download (MB/s) | 4 KiB keep-alive (req/s) | 256 MiB upload (MB/s) |")
    print("|---|---|---|---|")
    for name, values in transfers.items():
        cells = " | ".join(f"{v:,.1f}" + ("" if name == "linux" else f" ({v / base:.2f}×)")
                           for v, base in zip(values, linux))
        print(f"| {name} | {cells} |")
    print()
    bare = small["bare Beast, file"]
    print("| under Wine | 4 KiB keep-alive, 32 conns (req/s) | 256 conns (req/s) |")
    print("|---|---|---|")
    for name, rates in small.items():
        cells = " | ".join(f"{v:,.0f} ({v / b:.2f}×)" for v, b in zip(rates, bare))
        print(f"| {name} | {cells} |")


if __name__ == "__main__":
    main()
