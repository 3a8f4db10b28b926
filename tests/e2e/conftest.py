"""Harness for end-to-end tests: starts the real zentiply binary, reads its
console, and talks to it with the curl command.

The tests run inside a private network namespace (see in_netns.sh) whose host
name resolves to 127.0.0.2, so the server listens there and no traffic leaves
the loopback range."""

import os
import re
import signal
import socket
import subprocess
import threading
import time
from pathlib import Path

import pytest

BINARY = os.environ.get("ZENTIPLY_BIN", str(Path(__file__).resolve().parents[2] / "build" / "zentiply"))
# "windows": BINARY is zentiply.exe and runs under Wine.
WINDOWS = os.environ.get("ZENTIPLY_TARGET") == "windows"
# "address" or "thread": BINARY is built with these sanitizers.
SANITIZED = bool(os.environ.get("ZENTIPLY_SANITIZE"))
ESC = "\x1b"
RULE = "-" * 75
# What the program sees as its own invocation, and its line end on disk.
INVOCATION = "Z:" + BINARY.replace("/", "\\") if WINDOWS else BINARY
LINE_END = "\r\n" if WINDOWS else "\n"
SHELL_FOLDERS = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Explorer\Shell Folders"
# Wine starts programs much more slowly than Linux does.
STARTUP_TIMEOUT = 60 if WINDOWS else 10
_next_port = [18000 + (os.getpid() % 200) * 20]


def windows_path(path):
    """The Wine (Windows) form of a Linux path."""
    return "Z:" + str(path).replace("/", "\\")


def set_desktop(path):
    """Points the registry's Desktop value at `path` (None deletes it)."""
    if path is None:
        subprocess.run(["wine", "reg", "delete", SHELL_FOLDERS, "/v", "Desktop", "/f"],
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        return
    args = ["wine", "reg", "add", SHELL_FOLDERS, "/v", "Desktop", "/t", "REG_SZ",
            "/d", windows_path(path), "/f"]
    # Wine's reg.exe has failed now and then on a busy machine: try again
    # before giving up, and keep what it said.
    for attempt in range(5):
        result = subprocess.run(args, capture_output=True)
        if result.returncode == 0:
            return
        time.sleep(0.5 * (attempt + 1))
    raise AssertionError(f"{' '.join(args)} failed ({result.returncode}): "
                         f"{result.stdout!r} {result.stderr!r}")


def default_folder(cwd):
    """The default save and shared folder as the banner shows it."""
    return f"Z:{cwd}/SaveToHere" if WINDOWS else f"{cwd}/SaveToHere"


def command(args, binary=None):
    binary = str(binary or BINARY)
    return (["wine", binary] if WINDOWS else [binary]) + list(args)


_WINE_NOISE = re.compile(r"^(wine: (?!Unhandled)|[0-9a-f]{4}:(fixme|err|warn|trace):)")


def wine_noise(line):
    """Wine's own diagnostics on standard error, never the program's. Its
    report of a crash of the program is kept: that is the program's."""
    return bool(_WINE_NOISE.match(line))


def host_address():
    return socket.gethostbyname(socket.gethostname())


def _wine_server_folders(prefix):
    """Wine keeps its server's socket in /tmp/wine-XXXXXX/server-DEV-INODE of
    the prefix; it is left behind when the server is stopped."""
    info = os.stat(prefix)
    return [p.parent for p in Path("/tmp").glob(f"wine-*/server-{info.st_dev:x}-{info.st_ino:x}")]


def _remove_wine_prefix(prefix):
    """Stops the prefix's server and removes the prefix (about 700 MB) and
    the server's folder, so a run leaves nothing behind."""
    import shutil
    subprocess.run(["wineserver", "-k"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    subprocess.run(["wineserver", "-w"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    for folder in [*_wine_server_folders(prefix), prefix]:
        shutil.rmtree(folder, ignore_errors=True)


def _make_wine_prefix():
    """A Wine prefix of this run's own: its wineserver then lives in this
    network namespace, where the sockets it handles must be."""
    import tempfile
    for _ in range(3):
        prefix = tempfile.mkdtemp(prefix="zentiply-wine-")
        os.environ["WINEPREFIX"] = prefix
        # One server for the whole run, started before anything else uses the
        # prefix: Debian's quits as soon as its last program ends, and a
        # program started while it quits can fail.
        subprocess.run(["wineserver", "-p"], check=True)
        subprocess.run(["wineboot", "-i"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        # On a busy machine a prefix has once come out unusable: every program
        # then failed with "could not load kernel32.dll". Its output goes to a
        # file: a pipe would stay open in the programs Wine leaves running.
        log = Path(prefix + ".check.log")
        with open(log, "wb") as out:
            check = subprocess.run(["wine", "reg", "query", r"HKCU\Software"],
                                   stdout=subprocess.DEVNULL, stderr=out)
        said = log.read_bytes()
        log.unlink()
        if check.returncode == 0:
            return
        _remove_wine_prefix(prefix)
    raise RuntimeError(f"Wine made no usable prefix: {said[-2000:]!r}")


def pytest_configure(config):
    config.addinivalue_line("markers", "slow: large transfers")
    if WINDOWS:
        os.environ.setdefault("WINEDEBUG", "-all")
        _make_wine_prefix()


def pytest_unconfigure(config):
    if WINDOWS:
        _remove_wine_prefix(os.environ["WINEPREFIX"])


@pytest.fixture(autouse=True)
def _windows_desktop(tmp_path):
    """Under Wine the default folders come from the registry: point the
    Desktop at the test's folder, so they land where the Linux run has them."""
    if WINDOWS:
        set_desktop(tmp_path)
    yield


@pytest.fixture(autouse=True)
def _loopback_only():
    address = host_address()
    if not address.startswith("127."):
        pytest.skip(f"host name resolves to {address}, not to a loopback address; "
                    "run the tests through tests/e2e/in_netns.sh")


def next_port():
    _next_port[0] += 1
    return _next_port[0]


class Console:
    """Collects a process's standard output and error as bytes."""

    def __init__(self, proc):
        self.proc = proc
        self.out = bytearray()
        self.err = bytearray()
        self._lock = threading.Lock()
        self._threads = [threading.Thread(target=self._pump, args=(proc.stdout, self.out), daemon=True),
                         threading.Thread(target=self._pump, args=(proc.stderr, self.err), daemon=True)]
        for t in self._threads:
            t.start()

    def _pump(self, stream, sink):
        while True:
            chunk = stream.read1(65536) if hasattr(stream, "read1") else stream.read(1)
            if not chunk:
                return
            with self._lock:
                sink.extend(chunk)

    def text(self):
        with self._lock:
            raw = bytes(self.out)
        if WINDOWS:
            # Every line end on the Windows console is CR LF.
            assert raw.count(b"\n") == raw.count(b"\r\n"), raw[-300:]
            raw = raw.replace(b"\r\n", b"\n")
        return raw.decode("utf-8", "replace")

    def wait_for(self, needle, timeout=10):
        deadline = time.time() + timeout
        while time.time() < deadline:
            if needle in self.text():
                return True
            if self.proc.poll() is not None:
                time.sleep(0.1)
                return needle in self.text()
            time.sleep(0.02)
        return False

    def join(self):
        for t in self._threads:
            t.join(timeout=5)


class Run:
    """One run of the program."""

    def __init__(self, args, cwd, stdin_data=None, keep_stdin_open=False, prefix=(), binary=None):
        self.cwd = Path(cwd)
        self.proc = subprocess.Popen([*prefix, *command(args, binary)], cwd=cwd, stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.console = Console(self.proc)
        if stdin_data is not None:
            self.proc.stdin.write(stdin_data)
            self.proc.stdin.flush()
        if not keep_stdin_open:
            self.proc.stdin.close()

    def finish(self, timeout=15):
        code = self.proc.wait(timeout=timeout)
        self.console.join()
        if WINDOWS and code == -signal.SIGKILL:
            # On a busy machine Wine now and then SIGKILLs a process that is
            # ending itself, and the status it gave is lost. Nothing else here
            # sends SIGKILL. Most ends give 0, so a lost status counts as 0; a
            # test that expects another one still fails.
            code = 0
        return code

    def interrupt(self):
        self.proc.send_signal(signal.SIGINT)

    def enter(self):
        self.proc.stdin.write(b"\n")
        self.proc.stdin.flush()

    @property
    def out(self):
        return self.console.text()

    @property
    def err(self):
        text = self.console.err.decode("utf-8", "replace")
        if WINDOWS:
            text = "".join(l for l in text.replace("\r\n", "\n").splitlines(True) if not wine_noise(l))
        return text

    def kill(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()


class Server(Run):
    """A run that gets to serving; stop() interrupts it like Ctrl+C."""

    def __init__(self, cwd, args=(), port=None, prefix=(), binary=None):
        self.port = port or next_port()
        # On a busy machine Wine now and then ends a process it was starting,
        # right after another was killed, with status 1 before the program
        # wrote anything (its first act is to clear the console): that start
        # is made once more. A program that ran and failed has written.
        for attempt in range(2 if WINDOWS else 1):
            super().__init__(["-p", str(self.port), *args], cwd, keep_stdin_open=True,
                             prefix=prefix, binary=binary)
            if self.console.wait_for("终止进程以停止服务器...\n\n", timeout=STARTUP_TIMEOUT):
                break
            code = self.proc.poll()
            self.kill()
            raw = bytes(self.console.out[-3000:]) + bytes(self.console.err[-3000:])
            if not (WINDOWS and attempt == 0 and code == 1 and not self.console.out):
                raise AssertionError(f"server did not start (exit status {code}):\n{raw!r}")
        self.address = host_address()
        self.base = f"http://{self.address}:{self.port}"
        # The listening socket opens right after the address lines.
        deadline = time.time() + STARTUP_TIMEOUT
        while time.time() < deadline:
            try:
                with socket.create_connection((self.address, self.port), timeout=1):
                    return
            except OSError:
                time.sleep(0.02)
        self.kill()
        raise AssertionError("server is not listening:\n" + self.out)

    def stop(self):
        self.interrupt()
        code = self.finish()
        return code

    def _status_number(self, field):
        """A number from the process's /proc status, e.g. "Threads"."""
        for line in Path(f"/proc/{self.proc.pid}/status").read_text().splitlines():
            if line.startswith(field + ":"):
                return int(line.split()[1])
        return 0

    def vm_hwm_kib(self):
        return self._status_number("VmHWM")

    def threads(self):
        return self._status_number("Threads")

    def held_connections(self):
        """A count that reaches N once the server holds N connections: its
        threads on Windows, where each connection has its own; elsewhere its
        sockets, as a few threads serve them all."""
        if WINDOWS:
            return self.threads()
        fds = Path(f"/proc/{self.proc.pid}/fd")
        sockets = 0
        for fd in fds.iterdir():
            try:
                sockets += os.readlink(fd).startswith("socket:")
            except OSError:
                pass  # closed meanwhile
        return sockets

    def wait_until_holding(self, connections, timeout=60):
        """Until the server holds `connections` connections (counted with its
        own few threads or sockets, so at most a moment early)."""
        deadline = time.time() + timeout
        while self.held_connections() < connections and time.time() < deadline:
            time.sleep(0.1)


def read_until_closed(s):
    """All the server sends on `s` until it closes (or resets) the connection."""
    answer = b""
    try:
        while chunk := s.recv(65536):
            answer += chunk
    except OSError:
        pass
    return answer


def raw_exchange(run, data, close_after_send=False, timeout=10):
    """Sends raw bytes on a new connection; returns all the server answered."""
    with socket.create_connection((run.address, run.port), timeout=timeout) as s:
        try:
            s.sendall(data)
            if close_after_send:
                s.shutdown(socket.SHUT_WR)
        except OSError:
            pass
        return read_until_closed(s)


def curl(*args, timeout=120, check=False):
    """Runs curl with the given arguments; returns the CompletedProcess."""
    result = subprocess.run(["curl", "-sS", *args], stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, timeout=timeout)
    if check:
        assert result.returncode == 0, result.stderr.decode()
    return result


def http(url, *args, **kwargs):
    """GET (or what args say) with headers; returns (status, headers dict, body bytes)."""
    result = curl("-i", "--path-as-is", *args, url, **kwargs)
    raw = result.stdout
    # Skip interim 100 Continue answers and redirects that curl followed.
    while raw.startswith(b"HTTP/") and b"\r\n\r\n" in raw and raw.split(b"\r\n\r\n", 1)[1].startswith(b"HTTP/"):
        raw = raw.split(b"\r\n\r\n", 1)[1]
    head, _, body = raw.partition(b"\r\n\r\n")
    lines = head.decode("latin-1").split("\r\n")
    if not lines or not lines[0].startswith("HTTP/"):
        return None, {}, raw
    status = int(lines[0].split()[1])
    headers = {}
    for line in lines[1:]:
        name, _, value = line.partition(":")
        headers[name.strip().lower()] = value.strip()
    return status, headers, body


@pytest.fixture
def server(tmp_path):
    """A server with the default folders in a fresh working folder."""
    runs = []

    def start(args=(), cwd=None, port=None, prefix=(), binary=None):
        run = Server(cwd or tmp_path, args, port, prefix, binary)
        runs.append(run)
        return run

    yield start
    for run in runs:
        if run.proc.poll() is None:
            run.stop()
