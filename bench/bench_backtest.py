"""Backtest throughput: lumak2 against backtrader, and lumak2 ticks per second.

1. lumak2 replays a period of the simulated exchange with a double
   moving-average crossover on the one-minute K-lines of a main contract
   (the strategy of examples/double_ma_backtest.py, unchanged), trading one
   lot. Without a tick series the replay steps by one-minute bars (Python
   wakes once per bar; resting orders meet each bar's path in the
   simulator). The simulated exchange's one-minute bars of the period are
   then exported to CSV.
2. The same strategy with a tick series subscribed: the replay moves tick by
   tick (120 wake-ups a minute).
3. An empty loop over the same period, bar-driven: the engine's floor.
4. backtrader (from bench/requirements.txt, installed into a separate
   environment under build/bench-venv, not into the project's .venv) runs the
   same strategy over the same CSV bars.
5. lumak2 replays a few days tick by tick (a tick series subscribed) with a
   strategy that only counts.

Prints bars per second of each and their ratios to backtrader, then ticks
per second. Run with `make bench` or, with the package importable,
`python bench/bench_backtest.py`. Figures vary with the machine.
"""

import csv
import datetime
import os
import pathlib
import subprocess
import sys
import tempfile
import time

# numpy's BLAS worker threads spin-wait for a while after they start, taking
# CPU from the replay on a machine whose cores are shared; the strategies here
# do no BLAS work. Set before numpy loads; backtrader's process inherits it.
os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")

import numpy as np  # noqa: E402

from lumak2 import BacktestFinished, LkApi, LkAuth, LkBacktest, LkSim  # noqa: E402

ROOT = pathlib.Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "examples"))
import double_ma_backtest  # noqa: E402  the strategy under test

BENCH_VENV = ROOT / "build" / "bench-venv"
SYMBOL = "MAIN@DCE.m"
BAR_START, BAR_END = datetime.date(2025, 3, 3), datetime.date(2025, 3, 28)
TICK_START, TICK_END = datetime.date(2025, 3, 3), datetime.date(2025, 3, 7)
# More one-minute bars than the bar period holds, so that the series window
# still reaches back to its start when the backtest ends.
BAR_WINDOW = 9000
BEIJING = datetime.timezone(datetime.timedelta(hours=8))


def auth():
    return LkAuth(os.environ.get("LUMAK2_USER", "demo"),
                  os.environ.get("LUMAK2_PASSWORD", "demo-password"))


def pin_exchange_time_zone():
    """Dates given to LkBacktest stand for whole trading days in UTC+8."""
    os.environ["TZ"] = "CST-8"
    time.tzset()


def backtest_api(start, end):
    return LkApi(account=LkSim(init_balance=1_000_000.0), auth=auth(),
                 backtest=LkBacktest(start, end), disable_print=True)


def finish(run):
    """Seconds `run` takes until the backtest ends."""
    started = time.perf_counter()
    try:
        run()
    except BacktestFinished:
        pass
    return time.perf_counter() - started


def until_finished(api):
    while True:
        api.wait_update()


def lumak2_bars(ticks=False):
    """Runs the strategy (with a tick series subscribed when `ticks`); returns
    the period's one-minute bars as CSV rows and the seconds the backtest
    took."""
    api = backtest_api(BAR_START, BAR_END)
    klines = api.get_kline_serial(SYMBOL, 60, data_length=BAR_WINDOW)
    if ticks:
        api.get_tick_serial(SYMBOL)
    # The last bar before the replay starts.
    before_start = klines["datetime"].iat[-1]
    elapsed = finish(lambda: double_ma_backtest.trade(api, klines, SYMBOL))
    # The frame keeps its last window once the backtest has ended.
    rows = []
    for row in klines.itertuples():
        if row.datetime > before_start and not np.isnan(row.close):
            at = datetime.datetime.fromtimestamp(row.datetime / 1e9, BEIJING)
            rows.append((at.strftime("%Y-%m-%d %H:%M"), row.open, row.high, row.low, row.close,
                         int(row.volume)))
    return rows, elapsed


def lumak2_empty_loop():
    """Seconds of a bar-driven replay of the period that does nothing."""
    api = backtest_api(BAR_START, BAR_END)
    api.get_kline_serial(SYMBOL, 60, data_length=BAR_WINDOW)
    api.get_quote(SYMBOL)
    return finish(lambda: until_finished(api))


def lumak2_ticks():
    api = backtest_api(TICK_START, TICK_END)
    api.get_quote(SYMBOL)
    api.get_tick_serial(SYMBOL)
    ticks = 0

    def count():
        nonlocal ticks
        while True:
            if api.wait_update():
                ticks += 1

    elapsed = finish(count)
    return ticks, elapsed


BACKTRADER_SCRIPT = r'''
import sys, time
import backtrader as bt

class DoubleMa(bt.Strategy):
    def __init__(self):
        self.cross = bt.ind.CrossOver(bt.ind.SMA(period=%(short)d), bt.ind.SMA(period=%(long)d))
    def next(self):
        if self.cross > 0:
            self.order_target_size(target=1)
        elif self.cross < 0:
            self.order_target_size(target=-1)

cerebro = bt.Cerebro(stdstats=False)
cerebro.adddata(bt.feeds.GenericCSVData(
    dataname=sys.argv[1], dtformat="%%Y-%%m-%%d %%H:%%M", timeframe=bt.TimeFrame.Minutes,
    datetime=0, open=1, high=2, low=3, close=4, volume=5, openinterest=-1, headers=True))
cerebro.addstrategy(DoubleMa)
cerebro.broker.setcash(1_000_000.0)
started = time.perf_counter()
cerebro.run()
print(time.perf_counter() - started)
''' % {"short": double_ma_backtest.SHORT, "long": double_ma_backtest.LONG}


def backtrader_python():
    """The benchmark environment's interpreter, with bench/requirements.txt installed."""
    python = BENCH_VENV / "bin" / "python"
    if not python.exists():
        subprocess.run([sys.executable, "-m", "venv", str(BENCH_VENV)], check=True)
    check = subprocess.run([str(python), "-c", "import backtrader"], capture_output=True)
    if check.returncode != 0:
        subprocess.run([str(python), "-m", "pip", "install", "-q", "-r",
                        str(ROOT / "bench" / "requirements.txt")], check=True)
    return python


def backtrader_seconds(rows):
    python = backtrader_python()
    with tempfile.TemporaryDirectory() as folder:
        data = pathlib.Path(folder) / "bars.csv"
        with data.open("w", newline="") as f:
            writer = csv.writer(f)
            writer.writerow(["datetime", "open", "high", "low", "close", "volume"])
            writer.writerows(rows)
        script = pathlib.Path(folder) / "run.py"
        script.write_text(BACKTRADER_SCRIPT)
        out = subprocess.run([str(python), str(script), str(data)], check=True,
                             capture_output=True, text=True)
    return float(out.stdout.strip().splitlines()[-1])


def main():
    pin_exchange_time_zone()
    rows, bar_time = lumak2_bars()
    _, tick_replay_time = lumak2_bars(ticks=True)
    empty_time = lumak2_empty_loop()
    bt_time = backtrader_seconds(rows)
    bt_rate = len(rows) / bt_time
    print(f"one-minute bars: {len(rows)} ({SYMBOL}, {BAR_START} to {BAR_END})")
    for name, seconds in [("lumak2 example, bar-driven", bar_time),
                          ("lumak2 example, tick replay", tick_replay_time),
                          ("lumak2 empty loop, bar-driven", empty_time),
                          ("backtrader", bt_time)]:
        rate = len(rows) / seconds
        print(f"{name:30} {rate:12.0f} bars/s  ({seconds:.2f} s)  "
              f"{rate / bt_rate:6.2f} x backtrader")
    ticks, tick_time = lumak2_ticks()
    print(f"lumak2 tick replay, empty loop: {ticks} ticks in {tick_time:.2f} s = "
          f"{ticks / tick_time:.0f} ticks/s ({SYMBOL}, {TICK_START} to {TICK_END})")


if __name__ == "__main__":
    main()
