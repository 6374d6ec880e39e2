"""Backtest throughput: lumak2 against backtrader, and lumak2 ticks per second.

1. lumak2 replays a period of the simulated exchange with a double
   moving-average crossover on the one-minute K-lines of a main contract
   (the strategy of examples/double_ma_backtest.py), trading one lot; the
   simulated exchange's one-minute bars of the period are then exported to
   CSV.
2. backtrader (from bench/requirements.txt, installed into a separate
   environment under build/bench-venv, not into the project's .venv) runs the
   same strategy over the same CSV bars.
3. lumak2 replays a few days tick by tick with a strategy that only counts.

Prints bars per second for both and their ratio, then ticks per second.
Run with `make bench` or, with the package importable,
`python bench/bench_backtest.py`. Figures vary with the machine.

An order subscribes the quote of its contract, and a backtest with a quote
replays every 500 ms tick (orders fill against the quote of their moment);
the lumak2 figure therefore includes a tick replay from the first order on,
where backtrader fills at the next bar's open.
"""

import csv
import datetime
import os
import pathlib
import subprocess
import sys
import tempfile
import time

import numpy as np

from lumak2 import BacktestFinished, LkApi, LkAuth, LkBacktest, LkSim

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


def lumak2_bars():
    """Runs the strategy; returns the period's one-minute bars as CSV rows and
    the seconds the backtest took."""
    api = LkApi(account=LkSim(init_balance=1_000_000.0), auth=auth(),
                backtest=LkBacktest(BAR_START, BAR_END), disable_print=True)
    klines = api.get_kline_serial(SYMBOL, 60, data_length=BAR_WINDOW)
    # The last bar before the replay starts.
    before_start = klines["datetime"].iat[-1]
    started = time.perf_counter()
    try:
        double_ma_backtest.trade(api, klines, SYMBOL)
    except BacktestFinished:
        pass
    elapsed = time.perf_counter() - started
    # The frame keeps its last window once the backtest has ended.
    rows = []
    for row in klines.itertuples():
        if row.datetime > before_start and not np.isnan(row.close):
            at = datetime.datetime.fromtimestamp(row.datetime / 1e9, BEIJING)
            rows.append((at.strftime("%Y-%m-%d %H:%M"), row.open, row.high, row.low, row.close,
                         int(row.volume)))
    return rows, elapsed


def lumak2_ticks():
    api = LkApi(account=LkSim(), auth=auth(), backtest=LkBacktest(TICK_START, TICK_END),
                disable_print=True)
    api.get_quote(SYMBOL)
    ticks = 0
    started = time.perf_counter()
    try:
        while True:
            if api.wait_update():
                ticks += 1
    except BacktestFinished:
        pass
    return ticks, time.perf_counter() - started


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
    rows, lumak2_time = lumak2_bars()
    bt_time = backtrader_seconds(rows)
    lumak2_rate = len(rows) / lumak2_time
    bt_rate = len(rows) / bt_time
    print(f"one-minute bars: {len(rows)} ({SYMBOL}, {BAR_START} to {BAR_END})")
    print(f"lumak2     {lumak2_rate:12.0f} bars/s  ({lumak2_time:.2f} s)")
    print(f"backtrader {bt_rate:12.0f} bars/s  ({bt_time:.2f} s)")
    print(f"ratio lumak2/backtrader {lumak2_rate / bt_rate:.2f}")
    ticks, tick_time = lumak2_ticks()
    print(f"lumak2 ticks: {ticks} in {tick_time:.2f} s = {ticks / tick_time:.0f} ticks/s "
          f"({SYMBOL}, {TICK_START} to {TICK_END})")


if __name__ == "__main__":
    main()
