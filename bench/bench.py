"""Zentiply next to nginx and python's http.server, measured in one run on
loopback. Run through bench/run.sh, which installs the tools and starts this
inside a private network namespace (so every address here is a loopback one).

Prints one table: per workload the median and min-max of each server and the
ratio ours/peer."""

import argparse
import contextlib
import os
import re
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

GIB = 1 << 30


def log(*args):
    print(*args, file=sys.stderr, flush=True)


def wait_listening(host, port, timeout=20):
    deadline = time.time() + timeout
    while time.time() < deadline:
        try:
            with socket.create_connection((host, port), timeout=1):
                return
        except OSError:
            time.sleep(0.05)
    raise RuntimeError(f"nothing listens on {host}:{port}")


def vm_hwm_kib(pid):
    try:
        for line in Path(f"/proc/{pid}/status").read_text().splitlines():
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    except OSError:
        pass
    return 0


def host_steal_seconds():
    """The time the host has taken from this virtual machine's processors
    (steal, the eighth number of /proc/stat's first line), in seconds summed
    over them; 0 where the system counts none."""
    try:
        fields = Path("/proc/stat").read_text().splitlines()[0].split()
        return int(fields[8]) / os.sysconf("SC_CLK_TCK")
    except (OSError, IndexError, ValueError):
        return 0.0


def reset_hwm(pid):
    # Writing 5 to clear_refs resets the peak resident size of the process.
    try:
        Path(f"/proc/{pid}/clear_refs").write_text("5")
    except OSError:
        pass


class Process:
    def __init__(self, args, cwd, name, output=subprocess.DEVNULL):
        self.name = name
        self.proc = subprocess.Popen(args, cwd=cwd, stdin=subprocess.PIPE, stdout=output,
                                     stderr=output, start_new_session=True)

    def memory_pid(self):
        return self.proc.pid

    def stop(self):
        if self.proc.poll() is None:
            os.killpg(self.proc.pid, signal.SIGINT)
            try:
                self.proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                os.killpg(self.proc.pid, signal.SIGKILL)
                self.proc.wait()


class Ours(Process):
    def __init__(self, binary, cwd, port, shared, save, output=subprocess.DEVNULL):
        super().__init__([binary, "-p", str(port), "-s", shared, "-dir", save], cwd, "zentiply",
                         output)
        self.host = socket.gethostbyname(socket.gethostname())
        self.port = port
        assert self.host.startswith("127."), "the host name must resolve to loopback here"
        self.base = f"http://{self.host}:{port}"
        wait_listening(self.host, port)
        self.file_prefix = "/files/"


class OursOnTerminal(Ours):
    """Ours with its output on a pseudo-terminal, so the live view of
    transfers is drawn; a thread reads the terminal like a console would."""

    def __init__(self, binary, cwd, port, shared, save):
        import pty
        import threading
        master, slave = pty.openpty()
        super().__init__(binary, cwd, port, shared, save, output=slave)
        os.close(slave)

        def drain():
            try:
                while os.read(master, 65536):
                    pass
            except OSError:
                pass
        threading.Thread(target=drain, daemon=True).start()


class Nginx(Process):
    def __init__(self, cwd, port, root, upload_dir):
        conf = Path(cwd) / f"nginx-{port}.conf"
        temp = Path(upload_dir) / ".nginx-temp"
        temp.mkdir(exist_ok=True)
        conf.write_text(f"""
# The workers write uploads into folders this benchmark made as root.
user root;
worker_processes auto;
daemon off;
pid {cwd}/nginx-{port}.pid;
error_log /dev/null crit;
events {{ worker_connections 4096; }}
http {{
    access_log off;
    sendfile on;
    tcp_nopush on;
    keepalive_requests 100000;
    client_body_temp_path {temp};
    client_max_body_size 0;
    server {{
        listen 127.0.0.1:{port};
        root {root};
        autoindex on;
        location /dav/ {{
            alias {upload_dir}/;
            dav_methods PUT;
            create_full_put_path on;
        }}
    }}
}}
""")
        super().__init__(["nginx", "-c", str(conf), "-p", cwd], cwd, "nginx")
        self.base = f"http://127.0.0.1:{port}"
        wait_listening("127.0.0.1", port)
        self.file_prefix = "/"

    def memory_pid(self):
        # The worker does the serving.
        out = subprocess.run(["pgrep", "-P", str(self.proc.pid)], stdout=subprocess.PIPE, text=True).stdout.split()
        return int(out[0]) if out else self.proc.pid


class Bare(Process):
    """bench/bare_server.cpp: a thread per connection and Beast with nothing
    on top, answering every GET with one file, read per request ("file") or
    held in memory ("memory")."""

    def __init__(self, binary, cwd, port, path, mode):
        super().__init__([binary, "127.0.0.1", str(port), path, mode], cwd, f"bare, {mode}")
        self.base = f"http://127.0.0.1:{port}"
        wait_listening("127.0.0.1", port)
        self.file_prefix = "/"


class Python(Process):
    def __init__(self, cwd, port, root):
        super().__init__(["python3", "-m", "http.server", str(port), "--bind", "127.0.0.1",
                          "--directory", root], cwd, "python")
        self.base = f"http://127.0.0.1:{port}"
        wait_listening("127.0.0.1", port)
        self.file_prefix = "/"


def curl_size(url):
    return int(subprocess.run(["curl", "-sS", "-o", "/dev/null", "-w", "%{size_download}", url],
                              stdout=subprocess.PIPE, text=True, timeout=600, check=True).stdout)


def curl_seconds(*args):
    out = subprocess.run(["curl", "-fsS", "-o", "/dev/null", "-w", "%{time_total}", *args],
                         stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, timeout=600)
    if out.returncode != 0:
        raise RuntimeError(out.stderr)
    return float(out.stdout)


def one_download(server, name, size):
    return size / curl_seconds(server.base + server.file_prefix + name) / 1e6


def parallel_downloads(server, name, size, clients=8):
    start = time.time()
    procs = [subprocess.Popen(["curl", "-fsS", "-o", "/dev/null", server.base + server.file_prefix + name])
             for _ in range(clients)]
    for p in procs:
        if p.wait() != 0:
            raise RuntimeError("download failed")
    return clients * size / (time.time() - start) / 1e6


def cpu_seconds(session):
    """User and system CPU time of every process of a session (a server and
    its workers), in seconds."""
    ticks = 0
    for stat in Path("/proc").glob("[0-9]*/stat"):
        try:
            fields = stat.read_text().rsplit(")", 1)[1].split()
        except OSError:
            continue
        # After the name: state is field 3, session 6, utime 14, stime 15.
        if int(fields[3]) == session:
            ticks += int(fields[11]) + int(fields[12])
    return ticks / os.sysconf("SC_CLK_TCK")


def wrk(server, name, seconds, connections=32):
    """Requests per second, p99 in ms, and the server's CPU time per request
    in microseconds."""
    cpu_before = cpu_seconds(server.proc.pid)
    out = subprocess.run(["wrk", "-t4", f"-c{connections}", f"-d{seconds}s", "--latency",
                          server.base + server.file_prefix + name],
                         stdout=subprocess.PIPE, text=True, timeout=seconds + 60).stdout
    cpu = cpu_seconds(server.proc.pid) - cpu_before
    socket_errors = re.search(r"Socket errors: connect (\d+), read (\d+), write (\d+), timeout (\d+)", out)
    if socket_errors and any(int(n) for n in socket_errors.groups()) and server.name != "python":
        raise RuntimeError(f"{server.name}: {socket_errors.group(0)}")
    rps = float(re.search(r"Requests/sec:\s+([\d.]+)", out).group(1))
    p99 = re.search(r"99%\s+([\d.]+)(us|ms|s)", out)
    scale = {"us": 1e-3, "ms": 1.0, "s": 1e3}[p99.group(2)]
    errors = re.search(r"Non-2xx or 3xx responses: (\d+)", out)
    if errors:
        raise RuntimeError(f"{server.name}: {errors.group(1)} failed requests")
    requests = int(re.search(r"(\d+) requests in", out).group(1))
    return rps, float(p99.group(1)) * scale, cpu * 1e6 / max(requests, 1)


def page_seconds(server, path="/"):
    return curl_seconds(server.base + path)


@contextlib.contextmanager
def shaped_loopback(rate):
    """Holds the namespace's loopback to `rate` (a token bucket) while inside."""
    shaped = subprocess.run(["tc", "qdisc", "add", "dev", "lo", "root", "tbf", "rate", rate,
                             "burst", "256kb", "latency", "100ms"], stderr=subprocess.DEVNULL).returncode == 0
    if not shaped:
        log(f"cannot shape loopback to {rate} (tc tbf): skipped")
    try:
        yield shaped
    finally:
        if shaped:
            subprocess.run(["tc", "qdisc", "del", "dev", "lo", "root"], check=False)


def page_gzip(server):
    """Seconds and bytes on the wire for the page asked with gzip accepted."""
    out = subprocess.run(["curl", "-sS", "-o", "/dev/null", "-H", "Accept-Encoding: gzip",
                          "-w", "%{time_total} %{size_download}", server.base + "/"],
                         stdout=subprocess.PIPE, text=True, timeout=600, check=True).stdout.split()
    return float(out[0]), int(out[1])


def vm_rss_kib(pid):
    for line in Path(f"/proc/{pid}/status").read_text().splitlines():
        if line.startswith("VmRSS:"):
            return int(line.split()[1])
    return 0


def never_reading_clients_peak(server, clients, gzip):
    """Peak resident memory above the idle server's while `clients` (from two
    addresses) ask for the page and read none of it."""
    pid = server.memory_pid()
    idle = vm_rss_kib(pid)
    reset_hwm(pid)
    request = b"GET / HTTP/1.1\r\nHost: bench\r\n" + (b"Accept-Encoding: gzip\r\n" if gzip else b"") + b"\r\n"
    sockets = []
    for i in range(clients):
        s = socket.socket()
        s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        s.bind((f"127.0.0.{3 + i % 2}", 0))
        s.connect((server.host, server.port))
        s.sendall(request)
        sockets.append(s)
    # Every answer is being sent once its client has the first bytes.
    for s in sockets:
        s.settimeout(120)
        s.recv(1, socket.MSG_PEEK)
    peak = vm_hwm_kib(pid)
    for s in sockets:
        s.close()
    time.sleep(2)
    return peak - idle


def idle_connections_kib(server, count=1000):
    """Resident memory above the server's own while `count` keep-alive
    connections (from five addresses), each answered once, sit idle: what a
    connection costs while a browser keeps it open. nginx: its workers too."""
    pids = [server.proc.pid] + [int(p) for p in subprocess.run(
        ["pgrep", "-P", str(server.proc.pid)], stdout=subprocess.PIPE, text=True).stdout.split()]
    before = sum(vm_rss_kib(p) for p in pids)
    host, port = server.base.split("//")[1].rsplit(":", 1)
    request = f"GET {server.file_prefix}small.bin HTTP/1.1\r\nHost: bench\r\n\r\n".encode()
    sockets = []
    try:
        for i in range(count):
            s = socket.socket()
            s.bind((f"127.0.0.{20 + i % 5}", 0))
            s.connect((host, int(port)))
            s.settimeout(30)
            s.sendall(request)
            answer = b""
            while not (b"\r\n\r\n" in answer and len(answer.split(b"\r\n\r\n", 1)[1]) >= 4096):
                piece = s.recv(65536)
                assert piece, "the connection closed before its answer"
                answer += piece
            sockets.append(s)
        time.sleep(1)
        return sum(vm_rss_kib(p) for p in pids) - before
    finally:
        for s in sockets:
            s.close()
        time.sleep(2)


def messages_at_once(server, count, size):
    """`count` messages of `size` bytes sent at once: peak resident memory
    above the idle server's, how many were taken, and the seconds for all."""
    import threading
    pid = server.memory_pid()
    idle = vm_rss_kib(pid)
    reset_hwm(pid)
    body = b"data=" + b"m" * (size - 5)
    request = (b"POST /message HTTP/1.1\r\nHost: bench\r\nConnection: close\r\n"
               b"Content-Type: application/x-www-form-urlencoded\r\n"
               b"Content-Length: %d\r\n\r\n" % len(body)) + body
    answers = []

    def send():
        with socket.create_connection((server.host, server.port), timeout=120) as s:
            s.sendall(request)
            answers.append(s.recv(64).split(b"\r\n", 1)[0])
    start = time.time()
    senders = [threading.Thread(target=send) for _ in range(count)]
    for sender in senders:
        sender.start()
    for sender in senders:
        sender.join()
    elapsed = time.time() - start
    return vm_hwm_kib(pid) - idle, answers.count(b"HTTP/1.1 200 OK"), elapsed


def page_seconds_from(server, source, path="/"):
    return curl_seconds("--interface", source, server.base + path)


def flooded_page_seconds(server, path, connections=256, samples=5):
    """Another address's page times while `connections` keep-alive
    connections from one address (wrk's) ask for the same page in a loop,
    each reading it whole."""
    flood = subprocess.Popen(["wrk", "-t4", f"-c{connections}", "-d600s", server.base + path],
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        time.sleep(2)
        return [page_seconds_from(server, "127.0.0.4", path) for _ in range(samples)]
    finally:
        flood.terminate()
        flood.wait()


def find_floor(tree):
    start = time.time()
    subprocess.run(f"find {tree} -type f -printf '%T@ %p\\n' | sort -rn > /dev/null", shell=True, check=True)
    return time.time() - start


def upload_ours(server, source):
    return os.path.getsize(source) / curl_seconds("-F", f"file=@{source}", server.base + "/") / 1e6


def upload_nginx(server, source, name):
    return os.path.getsize(source) / curl_seconds("-T", str(source), f"{server.base}/dav/{name}") / 1e6


def dd_write(source, target):
    start = time.time()
    subprocess.run(["dd", f"if={source}", f"of={target}", "bs=1M", "conv=fdatasync", "status=none"], check=True)
    elapsed = time.time() - start
    os.unlink(target)
    return os.path.getsize(source) / elapsed / 1e6


def messages_ms(server, count=1000):
    """Milliseconds per message, sent one after another on one connection."""
    import http.client
    connection = http.client.HTTPConnection(server.host, server.port, timeout=30)
    headers = {"Content-Type": "application/x-www-form-urlencoded"}
    start = time.time()
    for i in range(count):
        connection.request("POST", "/message", body=f"data=message+{i}", headers=headers)
        answer = connection.getresponse()
        answer.read()
        if answer.status != 200:
            raise RuntimeError(f"message {i}: {answer.status}")
    connection.close()
    return (time.time() - start) * 1000 / count


def appends_ms(folder, sync, count=1000):
    """The floor for one log record: open, append, (fdatasync), close."""
    path = folder / "floor.txt"
    start = time.time()
    for i in range(count):
        fd = os.open(path, os.O_WRONLY | os.O_APPEND | os.O_CREAT, 0o644)
        os.write(fd, f"2026-12-24 09:05:07:005  -->  127.0.0.1  -->  message {i}\n".encode())
        if sync:
            os.fdatasync(fd)
        os.close(fd)
    elapsed = time.time() - start
    path.unlink()
    return elapsed * 1000 / count


def write_random_file(path, size):
    """`size` bytes (a whole number of MiB) of one random MiB repeated."""
    with open(path, "wb") as f:
        block = os.urandom(1 << 20)
        for _ in range(size >> 20):
            f.write(block)


def make_tree(root, files, folders):
    root.mkdir(parents=True, exist_ok=True)
    per = files // folders
    for d in range(folders):
        sub = root / f"dir{d:03d}"
        sub.mkdir(exist_ok=True)
        for f in range(per):
            (sub / f"file{f:05d}.txt").write_bytes(b"x")
    return root


# Peers that are not servers but floors or ceilings of the machine: drawn as
# lines across a workload's bars.
LIMITS = {"find|sort", "dd", "append+fdatasync", "append", "nginx, tmpfs", "alone"}
COLOURS = {"zentiply": "#2b7bba", "nginx": "#4c9f38", "python": "#e69f00"}


def escape(text):
    return text.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")


def shown(value):
    return f"{value:,.0f}" if value >= 100 else f"{value:,.1f}"


def chart_svg(results):
    """One bar chart per workload, each bar a server's median, scaled to the
    largest value of that workload; floors and ceilings are dashed lines."""
    width, label_width, bar_height, gap = 1000, 330, 16, 4
    rows = []
    y = 30
    for workload, per_server in results.items():
        medians = {name: statistics.median(values) for name, values in per_server.items()}
        top = max(medians.values()) or 1
        # Room on the right for the value and a line's label.
        scale = (width - label_width - 190) / top
        rows.append(f'<text x="8" y="{y + 12}" font-weight="bold">{escape(workload)}</text>')
        y += bar_height + gap
        lines = []
        for name, median in medians.items():
            if name in LIMITS:
                lines.append((name, median))
                continue
            colour = COLOURS.get(name, "#999999")
            bar = max(median * scale, 1)
            rows.append(f'<text x="{label_width - 6}" y="{y + 12}" text-anchor="end">{escape(name)}</text>')
            rows.append(f'<rect x="{label_width}" y="{y}" width="{bar:.1f}" height="{bar_height}" fill="{colour}"/>')
            rows.append(f'<text x="{label_width + bar + 4:.1f}" y="{y + 12}">{shown(median)}</text>')
            y += bar_height + gap
        for name, median in lines:
            x = label_width + median * scale
            rows.append(f'<line x1="{x:.1f}" y1="{y - (bar_height + gap) * len(medians)}" x2="{x:.1f}" '
                        f'y2="{y}" stroke="#c00" stroke-dasharray="4 3"/>')
            rows.append(f'<text x="{x + 3:.1f}" y="{y + 11}" fill="#c00">{escape(name)} {shown(median)}</text>')
            y += bar_height
        y += 14
    return (f'<svg xmlns="http://www.w3.org/2000/svg" width="{width}" height="{y + 10}" '
            f'font-family="sans-serif" font-size="12">\n'
            f'<rect width="100%" height="100%" fill="white"/>\n'
            f'<text x="8" y="18" font-size="14">zentiply next to its peers: medians per workload '
            f'(bars scaled per workload; dashed lines are floors and ceilings of the machine)</text>\n'
            + "\n".join(rows) + "\n</svg>\n")


def summary(values):
    return statistics.median(values), min(values), max(values)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--binary", required=True)
    parser.add_argument("--bare", required=True, help="bench/bare_server.cpp, built")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--wrk-seconds", type=int, default=10)
    parser.add_argument("--work", default=None)
    parser.add_argument("--svg", default=None, help="where to draw the results as a chart")
    parser.add_argument("--only", default="", help="comma-separated workload numbers, e.g. 3,4")
    args = parser.parse_args()
    chosen = {int(n) for n in args.only.split(",") if n}

    def want(workload):
        return not chosen or workload in chosen

    # Workload 12 holds a thousand connections open, client and server side.
    import resource
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    wanted = 8192 if hard == resource.RLIM_INFINITY else min(8192, hard)
    if soft < wanted:
        resource.setrlimit(resource.RLIMIT_NOFILE, (wanted, hard))
    work = Path(args.work or tempfile.mkdtemp(prefix="zentiply-bench-"))
    data = work / "data"
    data.mkdir(parents=True, exist_ok=True)
    big = data / "big.bin"
    if not big.exists() or big.stat().st_size != GIB:
        log("making a 1 GiB file")
        write_random_file(big, GIB)
    (data / "small.bin").write_bytes(os.urandom(4096))
    source = work / "upload-source.bin"
    if not source.exists():
        shutil.copyfile(big, source)
    log("making trees of 10,000 and 100,000 files")
    tree10k = make_tree(work / "tree10k", 10_000, 100)
    tree100k = make_tree(work / "tree100k", 100_000, 100)
    uploads = data / "uploads"
    uploads.mkdir(exist_ok=True)

    servers = {
        "zentiply": Ours(args.binary, str(work), 18801, str(data), str(data)),
        "nginx": Nginx(str(work), 18802, str(data), str(uploads)),
        "python": Python(str(work), 18803, str(data)),
    }
    tree_servers = {
        "zentiply10k": Ours(args.binary, str(work), 18804, str(tree10k), str(tree10k)),
        "zentiply100k": Ours(args.binary, str(work), 18805, str(tree100k), str(tree100k)),
        "nginx-tree": Nginx(str(work), 18806, str(work), str(uploads)),
        "python-tree": Python(str(work), 18807, str(work)),
    }
    # The ceiling for downloads: nginx sending the same file from memory.
    shm = Path(tempfile.mkdtemp(prefix="zentiply-bench-", dir="/dev/shm"))
    shm.chmod(0o755)  # nginx's worker runs as another user
    shutil.copyfile(big, shm / "big.bin")
    (shm / "big.bin").chmod(0o644)
    ceiling = Nginx(str(work), 18809, str(shm), str(uploads))
    view_servers = {
        "zentiply": OursOnTerminal(args.binary, str(work), 18808, str(data), str(data)),
        "zentiply, no terminal": servers["zentiply"],
    }
    bare_servers = {
        "bare Beast, file": Bare(args.bare, str(work), 18810, str(data / "small.bin"), "file"),
        "bare Beast, memory": Bare(args.bare, str(work), 18811, str(data / "small.bin"), "memory"),
    }
    results = {}
    # Per row, the processors the host took during each of its measurements,
    # on average: rows measured while it took some are not to be trusted.
    steal = {}
    last = {"when": time.time(), "steal": host_steal_seconds(), "rate": 0.0}

    def record(workload, server, value):
        results.setdefault(workload, {}).setdefault(server, []).append(value)
        now, stolen = time.time(), host_steal_seconds()
        # Records made together come from one measurement and share its rate.
        if now - last["when"] > 0.05:
            last["rate"] = (stolen - last["steal"]) / (now - last["when"])
        last.update(when=now, steal=stolen)
        steal.setdefault(workload, {}).setdefault(server, []).append(last["rate"])

    try:
        log("warm-up")
        for s in servers.values():
            one_download(s, "big.bin", GIB)
            wrk(s, "small.bin", 2)
        wrk(view_servers["zentiply"], "small.bin", 2)
        for s in ("zentiply10k", "zentiply100k"):
            page_seconds(tree_servers[s])
        hwm = {}
        hwm_pages = {}
        for name, s in servers.items():
            reset_hwm(s.memory_pid())
        def rotated_among(group, run):
            # Each run starts with another server, so no one always goes first.
            names = list(group)
            shift = run % len(names)
            return [(n, group[n]) for n in names[shift:] + names[:shift]]

        def rotated(run):
            return rotated_among(servers, run)

        for run in range(args.runs if want(1) or want(2) or want(6) else 0):
            log(f"run {run + 1} of {args.runs}")
            for name, s in rotated(run):
                record("1. 1 GiB, one client (MB/s)", name, one_download(s, "big.bin", GIB))
            record("1. 1 GiB, one client (MB/s)", "nginx, tmpfs", one_download(ceiling, "big.bin", GIB))
            for name, s in rotated(run):
                record("2. 1 GiB, 8 clients (aggregate MB/s)", name, parallel_downloads(s, "big.bin", GIB))
            record("2. 1 GiB, 8 clients (aggregate MB/s)", "nginx, tmpfs",
                   parallel_downloads(ceiling, "big.bin", GIB))
        for name, s in servers.items():
            hwm[name] = vm_hwm_kib(s.memory_pid())
        # The operator's console is a terminal: ours with its access lines on
        # one too, beside ours writing to nowhere.
        small_servers = dict(servers)
        small_servers["zentiply, terminal"] = view_servers["zentiply"]
        small_servers.update(bare_servers)
        for run in range(args.runs if want(3) else 0):
            for connections in (32, 256):
                for name, s in [(n, s) for n, s in rotated_among(small_servers, run)
                                if connections == 32 or n != "python"]:
                    # python's one-thread server cannot hold 256 connections.
                    rps, p99, cpu = wrk(s, "small.bin", args.wrk_seconds, connections=connections)
                    record(f"3. 4 KiB keep-alive, {connections} conns (req/s)", name, rps)
                    record(f"3. 4 KiB keep-alive, {connections} conns (p99 ms)", name, p99)
                    record(f"3. 4 KiB keep-alive, {connections} conns (CPU µs/request)", name, cpu)
        for run in range(args.runs if want(4) else 0):
            for size, ours, top in (("10k", "zentiply10k", "/tree10k/"), ("100k", "zentiply100k", "/tree100k/")):
                record(f"4. page, {size} files (ms)", "zentiply", page_seconds(tree_servers[ours]) * 1000)
                record(f"4. page, {size} files (ms)", "nginx", page_seconds(tree_servers["nginx-tree"], top) * 1000)
                record(f"4. page, {size} files (ms)", "python", page_seconds(tree_servers["python-tree"], top) * 1000)
                record(f"4. page, {size} files (ms)", "find|sort", find_floor(work / f"tree{size}") * 1000)
                seconds, size_gzip = page_gzip(tree_servers[ours])
                record(f"4. page, {size} files, gzip (ms)", "zentiply", seconds * 1000)
                record(f"4. page, {size} files, gzip (ms)", "zentiply, no gzip",
                       page_seconds(tree_servers[ours]) * 1000)
                record(f"4. page bytes, {size} files", "zentiply", size_gzip)
                record(f"4. page bytes, {size} files", "zentiply, no gzip",
                       curl_size(tree_servers[ours].base + "/"))
            # curl's --limit-rate lets a transfer this short through at full
            # speed, so the namespace's loopback itself is held to 50 Mbit/s.
            with shaped_loopback("50mbit") as shaped:
                if shaped:
                    seconds, _ = page_gzip(tree_servers["zentiply10k"])
                    record("4. page at 50 Mbit/s, 10k files (ms)", "zentiply", seconds * 1000)
                    record("4. page at 50 Mbit/s, 10k files (ms)", "zentiply, no gzip",
                           page_seconds(tree_servers["zentiply10k"]) * 1000)
        for gzip in ((False, True) if want(9) else ()):
            peaks = [never_reading_clients_peak(tree_servers["zentiply100k"], 256, gzip) for _ in range(args.runs)]
            hwm_pages[gzip] = max(peaks)
        for run in range(args.runs if want(10) else 0):
            grown, taken, seconds = messages_at_once(servers["zentiply"], 64, 16 << 20)
            record("10. 64 messages of 16 MiB at once: peak above idle (MiB)", "zentiply", grown / 1024)
            record("10. 64 messages of 16 MiB at once: taken", "zentiply", taken)
            record("10. 64 messages of 16 MiB at once: seconds", "zentiply", seconds)
        for run in range(args.runs if want(12) else 0):
            for name in ("zentiply", "nginx"):
                record("12. 1,000 idle keep-alive connections: memory above idle (MiB)", name,
                       idle_connections_kib(servers[name]) / 1024)
        if want(11):
            # nginx serves the same bytes as a file: what any server pays for
            # sending them while 256 others send them too.
            page_file = work / "page100k.html"
            page_file.write_bytes(subprocess.run(["curl", "-s", tree_servers["zentiply100k"].base + "/"],
                                                 stdout=subprocess.PIPE, check=True).stdout)
            page_file.chmod(0o644)
        for run in range(args.runs if want(11) else 0):
            for name, s, path in (("zentiply", tree_servers["zentiply100k"], "/"),
                                  ("nginx, page as a file", tree_servers["nginx-tree"], "/page100k.html"))[
                                      ::1 if run % 2 == 0 else -1]:
                alone = statistics.median(page_seconds_from(s, "127.0.0.4", path) for _ in range(3))
                during = statistics.median(flooded_page_seconds(s, path))
                record("11. page, 100k files, another address, alone (ms)", name, alone * 1000)
                record("11. page, 100k files, another address, flooded (ms)", name, during * 1000)
                record("11. page, 100k files, another address, slow-down (×)", name, during / alone)
        for name, s in servers.items():
            reset_hwm(s.memory_pid())
        for run in range(args.runs if want(5) or want(6) else 0):
            record("5. 1 GiB upload (MB/s)", "zentiply", upload_ours(servers["zentiply"], source))
            record("5. 1 GiB upload (MB/s)", "nginx", upload_nginx(servers["nginx"], source, "up.bin"))
            record("5. 1 GiB upload (MB/s)", "dd", dd_write(source, data / "dd.bin"))
        hwm_upload = {name: vm_hwm_kib(s.memory_pid()) for name, s in servers.items() if name != "python"}
        for run in range(args.runs if want(8) else 0):
            for name, s in (list(view_servers.items()) if run % 2 == 0 else
                            list(reversed(view_servers.items()))):
                record("8. live view: 1 GiB download (MB/s)", name, one_download(s, "big.bin", GIB))
                record("8. live view: 1 GiB upload (MB/s)", name, upload_ours(s, source))
        for run in range(args.runs if want(7) else 0):
            record("7. 1,000 messages (ms each)", "zentiply", messages_ms(servers["zentiply"]))
            record("7. 1,000 messages (ms each)", "append+fdatasync", appends_ms(data, True))
            record("7. 1,000 messages (ms each)", "append", appends_ms(data, False))
    finally:
        for s in (list(servers.values()) + list(tree_servers.values()) + list(bare_servers.values())
                  + [view_servers["zentiply"], ceiling]):
            s.stop()
        shutil.rmtree(shm, ignore_errors=True)

    print()
    print("| workload | server | median | min-max | ours/peer | host's steal |")
    print("|---|---|---|---|---|---|")
    for workload, per_server in results.items():
        ours = statistics.median(per_server["zentiply"])
        for name, values in per_server.items():
            median, low, high = summary(values)
            ratio = "" if name == "zentiply" else f"{ours / median:.2f}"
            taken = max(steal[workload][name])
            print(f"| {workload} | {name} | {median:,.1f} | {low:,.1f}-{high:,.1f} | {ratio} | {taken:.2f} |")
    print("| 6. peak memory, workloads 1-2 (MiB) | " + " / ".join(
        f"{n} {v / 1024:.1f}" for n, v in hwm.items()) + " | | | | |")
    print("| 6. peak memory, workload 5 (MiB) | " + " / ".join(
        f"{n} {v / 1024:.1f}" for n, v in hwm_upload.items()) + " | | | | |")
    if hwm_pages:
        print("| 9. peak memory above idle, 256 clients not reading the 100k page (MiB) | "
              f"no gzip {hwm_pages[False] / 1024:.1f} / gzip {hwm_pages[True] / 1024:.1f} | | | | |")
    if args.svg:
        Path(args.svg).write_text(chart_svg(results))
        print(f"chart: {args.svg}")
    print()
    print("Host's steal: the most processors the host took from this machine, on average,"
          " during one measurement of the row (0 on a machine of its own); ratios from rows"
          " measured while it took some are not to be trusted.")
    print("Workload 4: our page lists the whole tree (and sorts it newest first); the peers' listings"
          " show one folder (the top folder of 100 subfolders). Workload 3 p99 and CPU per request:"
          " lower is better, so the ratio there reads the other way; 'zentiply, terminal' has its"
          " access lines on a pseudo-terminal, as an operator's console is; 'bare Beast' is"
          " bench/bare_server.cpp, a thread per connection with nothing on top (no access line,"
          " no validators, no checks), reading the file per request or holding it in memory. Workload 5: dd writes with conv=fdatasync; zentiply syncs the file before"
          " it answers, nginx does not. Workload 7: one keep-alive client, each message answered"
          " only after its record is synced; the floors append (and sync) the same record directly."
          " Workload 8: zentiply with its output on a terminal, drawing the live view of"
          " transfers, against the same build writing to nowhere. Workload 10: what the server"
          " holds for messages is bounded; those past the budget wait, or get 503."
          " Workload 11: another address's page (the median of 5) while 256 keep-alive connections"
          " from one address ask for it in a loop, against the median of 3 alone; nginx serves"
          " the same bytes as a file under the same flood. Workload 12: a thousand keep-alive"
          " connections, each answered once, held open and idle; both keep an entry in an event"
          " loop for each (ours on Linux; on Windows a thread each).")


if __name__ == "__main__":
    main()
