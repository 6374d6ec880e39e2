"""The end-of-backtest report over a long trade history.

Builds an account history of about 10,000 trades of one symbol (a round
trip of one lot each: buy to open, sell to close, then sell to open, buy to
close), with a daily account snapshot, and times the report over it
(quiet, so the printing is left out). Does not fail on time.

Usage (after `make build`):
    PYTHONPATH=build/release/python:tests/python/backtest \
        .venv/bin/python bench/bench_report.py [trades]
"""

import sys
import time

import lumak2  # noqa: F401
import lumak2_testing as t
from history import account, snapshot, trade

HEAD = {"account_key": "acc", "init_balance": 10_000_000.0, "start_balance": 10_000_000.0}
TRADES_PER_DAY = 40


def history(trades):
    entries = []
    sides = [("BUY", "OPEN"), ("SELL", "CLOSE"), ("SELL", "OPEN"), ("BUY", "CLOSE")]
    for i in range(trades):
        direction, offset = sides[i % 4]
        entries.append(trade(direction, offset, 1, 3000 + (i * 7) % 50, at=i + 1))
        if i % TRADES_PER_DAY == TRADES_PER_DAY - 1:
            entries.append(snapshot(i + 1, {"acc": account(10_000_000.0 + i, 10_000_000.0)}))
    return entries


def main():
    trades = int(sys.argv[1]) if len(sys.argv) > 1 else 10_000
    entries = history(trades)
    best = float("inf")
    for _ in range(3):
        started = time.perf_counter()
        r, _ = t.run_report(entries, {"SHFE.cu2601": 10.0}, HEAD, True)
        best = min(best, time.perf_counter() - started)
    print(f"report over {trades:,} trades: {best * 1e3:.1f} ms "
          f"(open {r['open_times']}, close {r['close_times']}, "
          f"profit {r['profit_value']:.0f}, loss {r['loss_value']:.0f})")


if __name__ == "__main__":
    main()
