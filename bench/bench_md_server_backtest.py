"""The README's demo over its period (61 trading days, bar-driven), on the
embedded simulated exchange and through a lumak2-md-server serving the
simulated exchange on this machine (a fresh server each round).

Each line shows the median wall time of the replay over the rounds and their
range: from the LkApi's creation to BacktestFinished, the interpreter's start
and the server's excluded. The two take turns, so that a slower moment of the
machine weighs on both alike. Does not fail on time.

Usage (after `make build`):
    PYTHONPATH=build/release/python .venv/bin/python bench/bench_md_server_backtest.py [rounds]
"""

import os
import pathlib
import statistics
import subprocess
import sys
import time

ROOT = pathlib.Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "examples"))

import double_ma_backtest as demo  # noqa: E402

from lumak2 import _programs  # noqa: E402

MAKE_API = demo.LkApi


def start_server():
    server = subprocess.Popen([str(pathlib.Path(_programs.BIN) / "lumak2-md-server"),
                               "--run-path", str(_programs.DATA), "--port", "0"],
                              stdout=subprocess.PIPE, text=True)
    port = int(server.stdout.readline().split()[1])
    return server, f"ws://127.0.0.1:{port}/"


def replay_seconds(md_url=None):
    demo.LkApi = (lambda *args, **kwargs: MAKE_API(*args, _md_url=md_url, **kwargs)) if md_url \
        else MAKE_API
    started = time.perf_counter()
    demo.main(disable_print=True)
    return time.perf_counter() - started


def main(rounds):
    # Dates are whole trading days in any zone; Beijing time keeps the
    # printed times readable.
    os.environ["TZ"] = "CST-8"
    time.tzset()
    times = {"embedded": [], "through the server": []}
    for _ in range(rounds):
        times["embedded"].append(replay_seconds())
        server, url = start_server()
        try:
            times["through the server"].append(replay_seconds(url))
        finally:
            server.terminate()
            server.wait()
    embedded = statistics.median(times["embedded"])
    for name, seconds in times.items():
        median = statistics.median(seconds)
        print(f"{name:>20}: {median:6.2f} s (range {min(seconds):.2f}-{max(seconds):.2f}), "
              f"{median / embedded:4.1f}x the embedded replay")


if __name__ == "__main__":
    main(int(sys.argv[1]) if len(sys.argv) > 1 else 3)
