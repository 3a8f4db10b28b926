"""Two builds of zentiply in alternating rounds: 4 KiB over keep-alive at 32
and 256 connections (wrk), with the output to nowhere or on a drained
pseudo-terminal. For a mechanism measured on and off: build A with it, build
B without (a throwaway change), the same machine, the same minute.

Run inside the test's own network namespace (bench/ab.sh does), where the
host name resolves to loopback; all traffic stays there.

    python3 bench/ab.py --a BUILD_A/zentiply --b BUILD_B/zentiply [--rounds 5]
        [--seconds 5] [--terminal]
"""

import argparse
import os
import statistics
import sys
import tempfile
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from bench import Ours, OursOnTerminal, host_steal_seconds, log, wrk  # noqa: E402


def one_round(binary, work, port, seconds, terminal):
    server_class = OursOnTerminal if terminal else Ours
    server = server_class(binary, work, port, str(work / "share"), str(work / "save"))
    try:
        wrk(server, "4k.bin", 1)  # warm-up
        rows = {}
        for connections in (32, 256):
            rows[connections] = wrk(server, "4k.bin", seconds, connections)
        return rows
    finally:
        server.stop()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--a", required=True, help="the build with the mechanism")
    parser.add_argument("--b", required=True, help="the build without it")
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--seconds", type=int, default=5)
    parser.add_argument("--terminal", action="store_true")
    args = parser.parse_args()
    work = Path(tempfile.mkdtemp(prefix="zentiply-ab-"))
    (work / "share").mkdir()
    (work / "save").mkdir()
    (work / "share" / "4k.bin").write_bytes(os.urandom(4096))
    # Older than the cache's settling time, as a shared file usually is.
    os.utime(work / "share" / "4k.bin", (1, 1))
    results = {"A": [], "B": []}
    port = 21000
    for round_number in range(args.rounds):
        order = ["A", "B"] if round_number % 2 == 0 else ["B", "A"]
        for name in order:
            port += 1
            steal_before = host_steal_seconds()
            rows = one_round(getattr(args, name.lower()), work, port, args.seconds, args.terminal)
            rows["steal"] = host_steal_seconds() - steal_before
            results[name].append(rows)
            log(f"round {round_number + 1} {name}: "
                + ", ".join(f"{c}: {r[0]:,.0f}/s p99 {r[1]:.2f} ms {r[2]:.1f} us"
                            for c, r in rows.items() if c != "steal")
                + f", steal {rows['steal']:.1f} s")
    print(f"{'build':6} {'conns':>5} {'req/s median':>13} {'range':>22} {'p99 ms':>7} {'CPU us':>7}")
    for name in ("A", "B"):
        for connections in (32, 256):
            rates = [r[connections][0] for r in results[name]]
            p99 = statistics.median(r[connections][1] for r in results[name])
            cpu = statistics.median(r[connections][2] for r in results[name])
            print(f"{name:6} {connections:>5} {statistics.median(rates):>13,.0f} "
                  f"{min(rates):>10,.0f}-{max(rates):<10,.0f} {p99:>7.2f} {cpu:>7.1f}")
    for connections in (32, 256):
        a = statistics.median(r[connections][0] for r in results["A"])
        b = statistics.median(r[connections][0] for r in results["B"])
        print(f"A/B at {connections}: {a / b:.2f}x")


if __name__ == "__main__":
    main()
