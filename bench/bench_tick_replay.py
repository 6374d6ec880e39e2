"""Tick replay with an empty loop: the engine's per-tick cost in a backtest.

Replays DAYS trading days of one contract with its tick series and quote
subscribed, calling wait_update with nothing else in the loop, and prints
ticks per second (ticks counted from the tick series' ids) and wait_update
calls per second. With STATUSES > 0 the loop also watches the trading
status of that many contracts (each backtest step then brings their phases
up to the clock). Does not fail on time.

Usage (after `make build`):
    PYTHONPATH=build/release/python .venv/bin/python bench/bench_tick_replay.py [STATUSES]
"""

import datetime as dt
import os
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


def main():
    statuses = int(sys.argv[1]) if len(sys.argv) > 1 else 0
    api = lumak2.LkApi(auth="bench,bench-password", disable_print=True,
                       backtest=lumak2.LkBacktest(START, START + dt.timedelta(days=DAYS)))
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


if __name__ == "__main__":
    main()
