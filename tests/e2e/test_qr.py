"""The QR code of the address on the console: after the address lines,
before any access-log line, and a phone camera (zbarimg here) reads the URL."""

import re
import shutil
import subprocess

import pytest

from conftest import http

UPPER_HALF = "\u2580"


def blocks_to_pgm(lines, path, scale=6):
    """Turns the printed half-block lines back into a picture."""
    rows = []
    for line in lines:
        top, bottom = [], []
        fg = bg = None
        for token in re.findall(r"\x1b\[(\d+)m|(\u2580)", line):
            code, char = token
            if code:
                code = int(code)
                if code in (30, 97):
                    fg = code == 30
                elif code in (40, 107):
                    bg = code == 40
            elif char:
                top.append(fg)
                bottom.append(bg)
        rows += [top, bottom]
    width = len(rows[0])
    assert all(len(r) == width for r in rows)
    with open(path, "wb") as f:
        f.write(f"P5\n{width * scale} {len(rows) * scale}\n255\n".encode())
        for row in rows:
            line = bytes(0 if dark else 255 for dark in row for _ in range(scale))
            f.write(line * scale)
    return width


def test_console_shows_a_readable_code_of_the_address(server, tmp_path):
    if not shutil.which("zbarimg"):
        pytest.skip("zbarimg (zbar-tools) is not installed")
    run = server()
    http(run.base + "/")
    run.console.wait_for("GET / HTTP/1.1")
    out = run.out
    after = out.split("终止进程以停止服务器...\n\n", 1)[1]
    code_lines = []
    for line in after.split("\n"):
        if UPPER_HALF not in line:
            break
        code_lines.append(line)
    assert code_lines, "no code after the address lines"
    # The access-log line comes after the code.
    assert after.index("GET / HTTP/1.1") > after.index(code_lines[-1])
    width = blocks_to_pgm(code_lines, tmp_path / "console.pgm")
    # Two rows of modules a line, the quiet zone included (21 + 8 modules for version 1).
    assert len(code_lines) == (width + 1) // 2 and width >= 29
    decoded = subprocess.run(["zbarimg", "--raw", "-q", str(tmp_path / "console.pgm")],
                             stdout=subprocess.PIPE, text=True).stdout.strip()
    assert decoded == run.base
