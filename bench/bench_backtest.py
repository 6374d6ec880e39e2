"""Backtest throughput: lumak2 against backtrader, and lumak2 ticks per second.

1. lumak2 replays a period of the simulated exchange with the double
   moving-average strategy of examples/double_ma_backtest.py on one-minute
   bars, and writes those bars to CSV.
2. backtrader (installed from PyPI into a separate environment under
   build/bench-venv, not into the project's .venv) runs the same strategy
   over the same CSV bars.
3. lumak2 replays a few days tick by tick with a strategy that only counts.

Prints bars per second for both and their ratio, then ticks per second.
Run with `make bench` or, with the package importable,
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

from lumak2 import BacktestFinished, LkApi, LkAuth, LkBacktest, LkSim

ROOT = pathlib.Path(__file__).resolve().parent.parent
BENCH_VENV = ROOT / "build" / "bench-venv"
SYMBOL = "MAIN@DCE.m"
SHORT, LONG = 5, 20
BAR_START, BAR_END = datetime.date(2025, 3, 3), datetime.date(2025, 3, 28)
TICK_START, TICK_END = datetime.date(2025, 3, 3), datetime.date(2025, 3, 7)


def auth():
    return LkAuth(os.environ.get("LUMAK2_USER", "demo"),
                  os.environ.get("LUMAK2_PASSWORD", "demo-password"))


class MinuteBars:
    """One-minute OHLCV bars of a quote, finished when the next minute starts."""

    def __init__(self, quote):
        self.quote = quote
        self.rows = []
        self.current = None
        self.volume_at_open = None

    def update(self):
        q = self.quote
        if not q.datetime:
            return False
        minute = q.datetime[:16]
        price = q.last_price
        finished = False
        if self.current and self.current[0] != minute:
            self.current[5] = q.volume - self.volume_at_open if q.volume >= self.volume_at_open else 0
            self.rows.append(tuple(self.current))
            finished = True
            self.current = None
        if self.current is None:
            self.current = [minute, price, price, price, price, 0]
            self.volume_at_open = q.volume
        else:
            self.current[2] = max(self.current[2], price)
            self.current[3] = min(self.current[3], price)
            self.current[4] = price
        return finished


def lumak2_bars():
    api = LkApi(account=LkSim(init_balance=1_000_000.0), auth=auth(),
                backtest=LkBacktest(BAR_START, BAR_END), disable_print=True)
    quote = api.get_quote(SYMBOL)
    bars = MinuteBars(quote)
    position, holding = 0, None
    started = time.perf_counter()
    try:
        while True:
            api.wait_update()
            if not bars.update() or len(bars.rows) <= LONG:
                continue
            closes = [row[4] for row in bars.rows[-LONG - 1:]]
            before = sum(closes[-SHORT - 1:-1]) / SHORT - sum(closes[:-1]) / LONG
            now = sum(closes[-SHORT:]) / SHORT - sum(closes[1:]) / LONG
            target = 1 if before <= 0 < now else -1 if before >= 0 > now else position
            if target == position:
                continue
            if position:
                side = "SELL" if position > 0 else "BUY"
                price = quote.bid_price1 if side == "SELL" else quote.ask_price1
                api.insert_order(holding, side, "CLOSE", abs(position), limit_price=price)
            holding = quote.underlying_symbol
            side = "BUY" if target > 0 else "SELL"
            price = quote.ask_price1 if side == "BUY" else quote.bid_price1
            api.insert_order(holding, side, "OPEN", 1, limit_price=price)
            position = target
    except BacktestFinished:
        pass
    return bars.rows, time.perf_counter() - started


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
''' % {"short": SHORT, "long": LONG}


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
