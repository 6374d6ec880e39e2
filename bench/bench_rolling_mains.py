"""CPU per step, month by month, of a bar-driven backtest that trades 24 main
contracts the way the README shows: a TargetPosTask per contract that a
`MAIN@` symbol stands for, the old one set to 0 when the main contract rolls.

Each target flips between one lot long and one lot short every 997 steps.
As the months pass the account gathers contracts: those it rolled out of
trade on until they expire, and those expired stay subscribed. A step's cost
should follow the contracts still trading, not all those ever traded. Prints
the figures per month with the contracts traded so far and the most still
trading; does not fail on time.

Usage (after `make build`):
    PYTHONPATH=build/release/python .venv/bin/python bench/bench_rolling_mains.py [START END]
"""

import collections
import datetime
import os
import sys
import time

os.environ["TZ"] = "CST-8"
time.tzset()
os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")

from lumak2 import BacktestFinished, LkApi, LkAuth, LkBacktest, LkSim, TargetPosTask  # noqa: E402

EXCHANGES = ("MAIN@SHFE.", "MAIN@DCE.", "MAIN@CZCE.", "MAIN@INE.")
MAINS = 24
FLIP_STEPS = 997
COUNT_STEPS = 500  # how often the contracts still trading are counted


def run(start, end):
    api = LkApi(account=LkSim(init_balance=100_000_000.0), auth=LkAuth("bench", "bench-password"),
                backtest=LkBacktest(start, end), disable_print=True)
    mains = sorted(s for s in api.query_quotes(ins_class="CONT") if s.startswith(EXCHANGES))[:MAINS]
    quotes = {m: api.get_quote(m) for m in mains}
    klines = api.get_kline_serial(mains[0], 60, data_length=2)
    tasks, held = {}, {}  # contract -> task; main -> (contract, target)
    months = collections.defaultdict(lambda: {"steps": 0, "cpu": 0.0, "trading": 0})
    step, last = 0, time.process_time()
    try:
        while True:
            api.wait_update()
            step += 1
            for i, main in enumerate(mains):
                contract = quotes[main].underlying_symbol
                if not contract:
                    continue
                target = 1 if (step // FLIP_STEPS + i) % 2 else -1
                before = held.get(main)
                if before == (contract, target):
                    continue
                if before is not None and before[0] != contract:
                    tasks[before[0]].set_target_volume(0)
                if contract not in tasks:
                    tasks[contract] = TargetPosTask(api, contract)
                tasks[contract].set_target_volume(target)
                held[main] = (contract, target)
            now = time.process_time()
            bar = datetime.datetime.fromtimestamp(klines["datetime"].iat[-1] / 1e9)
            month = months[bar.strftime("%Y-%m")]
            month["steps"] += 1
            month["cpu"] += now - last
            month["traded"] = len(tasks)
            if step % COUNT_STEPS == 0:
                trading = sum(1 for c in tasks if not api.get_quote(c).expired)
                month["trading"] = max(month["trading"], trading)
            last = time.process_time()
    except BacktestFinished:
        pass
    return months


def main():
    start, end = (datetime.date.fromisoformat(a) for a in sys.argv[1:3]) if len(sys.argv) > 2 \
        else (datetime.date(2024, 6, 3), datetime.date(2025, 5, 30))
    for name, month in sorted(run(start, end).items()):
        print(f"{name}: {month['cpu'] / month['steps'] * 1e6:6.1f} us CPU per step "
              f"({month['steps']} steps, {month['traded']} contracts traded, "
              f"{month['trading']} still trading)", flush=True)


if __name__ == "__main__":
    main()
