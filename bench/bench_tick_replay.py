"""Tick replay with an empty loop: the engine's per-tick cost in a backtest.

Replays DAYS trading days of one contract with its tick series and quote
subscribed, calling wait_update with nothing else in the loop, and prints
ticks per second (ticks counted from the tick series' ids) and wait_update
calls per second; with STATUSES > 0 the loop also watches the trading
status of that many contracts (each backtest step then brings their phases
up to the clock). Then replays one day of another contract's ticks with
many K-line series of SERIES_ROWS rows subscribed (durations of 1, 2, ...
minutes), as an option-chain or scanner strategy has them, each count in a
process of its own, and prints the seconds each replay takes. Does not fail
on time.

Usage (after `make build`):
    PYTHONPATH=build/release/python .venv/bin/python bench/bench_tick_replay.py [STATUSES]
"""

import datetime as dt
import json
import os
import subprocess
import sys
import tempfile
import time

# Keep the benchmark's sign-in out of the user's configuration folder.
os.environ["HOME"] = tempfile.mkdtemp(prefix="lumak2-bench-")
# numpy's BLAS worker threads spin-wait for a while after they start; the
# replay does no BLAS work.
os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")

import lumak2  # noqa: E402

SYMBOL = "DCE.m2509"
START = dt.date(2025, 6, 9)
DAYS = 3
# Contracts whose trading status is watched, the first STATUSES of them.
STATUS_SYMBOLS = ("DCE.m2509", "DCE.m2601", "DCE.y2509", "DCE.c2509", "SHFE.cu2509",
                  "SHFE.cu2510", "SHFE.rb2510", "CZCE.SR509", "CFFEX.IF2506", "CFFEX.IF2509")

SERIES_SYMBOL = "SHFE.cu2508"
SERIES_DAY = dt.date(2025, 6, 9)
SERIES_ROWS = 200
SERIES_COUNTS = (1, 64, 65, 128)



def backtest_api(start, days):
    return lumak2.LkApi(auth="bench,bench-password", disable_print=True,
                        backtest=lumak2.LkBacktest(start, start + dt.timedelta(days=days)))


def tick_replay(statuses):
    api = backtest_api(START, DAYS)
    api.get_quote(SYMBOL)
    ticks = api.get_tick_serial(SYMBOL, 2)
    for symbol in STATUS_SYMBOLS[:statuses]:
        api.get_trading_status(symbol)
    first = None
    calls = 0
    started = time.perf_counter()
    try:
        while True:
            api.wait_update()
            calls += 1
            if first is None:
                first = int(ticks["id"].iat[-1])
    except lumak2.BacktestFinished:
        pass
    elapsed = time.perf_counter() - started
    count = int(ticks["id"].iat[-1]) - first
    print(f"tick replay, empty loop, {SYMBOL} {DAYS} days, {statuses} statuses: "
          f"{count / elapsed:,.0f} ticks/s, {calls / elapsed:,.0f} wait_update/s "
          f"({count:,} ticks, {elapsed:.2f} s)")


def series_replay(count):
    """Seconds of one day's tick replay with `count` K-line series subscribed."""
    api = backtest_api(SERIES_DAY, 1)
    api.get_tick_serial(SERIES_SYMBOL, 2)
    for minutes in range(1, count + 1):
        api.get_kline_serial(SERIES_SYMBOL, 60 * minutes, data_length=SERIES_ROWS)
    started = time.perf_counter()
    try:
        while True:
            api.wait_update()
    except lumak2.BacktestFinished:
        pass
    return time.perf_counter() - started


def main():
    tick_replay(int(sys.argv[1]) if len(sys.argv) > 1 else 0)
    for count in SERIES_COUNTS:
        out = subprocess.run([sys.executable, __file__, "--series", str(count)],
                             capture_output=True, text=True, check=True)
        seconds = json.loads(out.stdout.strip().splitlines()[-1])
        print(f"tick replay, {SERIES_SYMBOL} {SERIES_DAY}, {count:3} K-line series of "
              f"{SERIES_ROWS} rows: {seconds:.2f} s")


if __name__ == "__main__":
    if sys.argv[1:2] == ["--series"]:
        print(json.dumps(series_replay(int(sys.argv[2]))))
    else:
        main()
