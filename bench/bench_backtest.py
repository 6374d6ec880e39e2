"""Backtest throughput over a year of one-minute bars: lumak2 against
backtrader and backtesting.py, and lumak2's tick replay.

The contenders, each run in a process of its own:

- lumak2, the example: the double moving-average crossover of
  examples/double_ma_backtest.py, unchanged, on the one-minute K-lines of
  MAIN@DCE.m from 2024-06-03 to 2025-05-30 (bench/year_of_bars.py), trading
  one lot through a TargetPosTask; the replay steps by one-minute bars.
- lumak2, an empty loop over the same year: wait_update with the K-line
  series and the quote subscribed, nothing else: the engine's floor.
- backtrader and backtesting.py (bench/requirements.txt, installed into a
  separate environment under build/bench-venv, never into the project's
  .venv): the same crossover (short and long means of the closes, one lot
  long or short, trading at the bar's close) over the same bars, exported
  from lumak2's replay to CSV.
- lumak2's tick replay of a week, an empty loop with one and with five tick
  series subscribed (ticks counted from the series' ids).

The contenders take turns over several rounds, so that a slower moment of
the machine weighs on all of them alike; each line shows the median of the
rounds and their range. Every time counts the replay alone (not the start
of the interpreter, the sign-in or the loading of the CSV). The peak
resident memory of each process is shown beside it. Does not fail on time.

Usage (after `make build`):
    PYTHONPATH=build/release/python .venv/bin/python bench/bench_backtest.py [rounds]
"""

import csv
import datetime
import inspect
import json
import pathlib
import statistics
import subprocess
import sys
import tempfile

ROOT = pathlib.Path(__file__).resolve().parent.parent
BENCH_VENV = ROOT / "build" / "bench-venv"
TICK_START, TICK_END = datetime.date(2025, 3, 3), datetime.date(2025, 3, 7)
TICK_SYMBOLS = ["MAIN@DCE.m", "MAIN@SHFE.cu", "MAIN@SHFE.rb", "MAIN@DCE.i", "MAIN@CZCE.SR"]


def peak_rss_mb():
    """This process's peak resident memory since it started its program (the
    kernel's high-water mark, which unlike the resource usage counts nothing
    of the process it was forked from)."""
    for line in pathlib.Path("/proc/self/status").read_text().splitlines():
        if line.startswith("VmHWM:"):
            return int(line.split()[1]) / 1024
    return float("nan")


def lumak2_run(kind):
    """One lumak2 contender in this process: {"seconds", "count", "rss_mb"}."""
    import year_of_bars as year

    count = None
    if kind == "example":
        seconds = year.timed(year.example_loop)
    elif kind == "empty":
        seconds = year.timed(year.bare_loop)
    else:
        api = year.backtest_api(TICK_START, TICK_END)
        series = [api.get_tick_serial(symbol, 2) for symbol in TICK_SYMBOLS[:int(kind[5:])]]
        first = [int(ticks["id"].iat[-1]) for ticks in series]

        def loop():
            while True:
                api.wait_update()

        seconds = year.seconds_until_finished(loop)
        last = [int(ticks["id"].iat[-1]) for ticks in series]
        count = sum(end - start for end, start in zip(last, first, strict=True))
    return {"seconds": seconds, "count": count, "rss_mb": peak_rss_mb()}


TIMED_RUN = r'''
import json, pathlib, sys, time
%(body)s
started = time.perf_counter()
run()
seconds = time.perf_counter() - started
%(peak_rss)s
print(json.dumps({"seconds": seconds, "count": None, "rss_mb": peak_rss_mb()}))
'''

BACKTRADER = r'''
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
# Market orders fill at the close of the bar they are placed at.
cerebro.broker.set_coc(True)
run = cerebro.run
'''

BACKTESTING = r'''
import warnings
import pandas as pd
from backtesting import Backtest, Strategy

warnings.simplefilter("ignore")

def mean(values, n):
    return pd.Series(values).rolling(n).mean().to_numpy()

class DoubleMa(Strategy):
    def init(self):
        self.short = self.I(mean, self.data.Close, %(short)d)
        self.long = self.I(mean, self.data.Close, %(long)d)
    def next(self):
        short, long = self.short, self.long
        if short[-2] <= long[-2] and short[-1] > long[-1]:
            target = 1
        elif short[-2] >= long[-2] and short[-1] < long[-1]:
            target = -1
        else:
            return
        if self.position.size != target:
            self.position.close()
            if target > 0:
                self.buy(size=1)
            else:
                self.sell(size=1)

bars = pd.read_csv(sys.argv[1], index_col=0, parse_dates=True)
bars.columns = ["Open", "High", "Low", "Close", "Volume"]
test = Backtest(bars, DoubleMa, cash=1_000_000, trade_on_close=True)
run = test.run
'''


def peer_python():
    """The benchmark environment's interpreter, with bench/requirements.txt installed."""
    python = BENCH_VENV / "bin" / "python"
    if not python.exists():
        subprocess.run([sys.executable, "-m", "venv", str(BENCH_VENV)], check=True)
    check = subprocess.run([str(python), "-c", "import backtrader, backtesting"],
                           capture_output=True)
    if check.returncode != 0:
        subprocess.run([str(python), "-m", "pip", "install", "-q", "-r",
                        str(ROOT / "bench" / "requirements.txt")], check=True)
    return python


def run_child(command):
    out = subprocess.run(command, capture_output=True, text=True)
    if out.returncode != 0:
        sys.exit(f"{' '.join(command)} failed:\n{out.stderr}")
    return json.loads(out.stdout.strip().splitlines()[-1])


def write_bars(folder):
    import year_of_bars as year

    rows = year.export_bars()
    path = pathlib.Path(folder) / "bars.csv"
    with path.open("w", newline="") as f:
        writer = csv.writer(f)
        writer.writerow(["datetime", "open", "high", "low", "close", "volume"])
        writer.writerows(rows)
    return path, len(rows)


def spread(values, scale=1.0):
    values = [v * scale for v in values]
    return statistics.median(values), min(values), max(values)


def main():
    rounds = int(sys.argv[1]) if len(sys.argv) > 1 else 5
    import year_of_bars as year

    lumak2_python = [sys.executable, __file__, "--run"]
    peer = str(peer_python())
    settings = {"short": year.SHORT, "long": year.LONG}
    with tempfile.TemporaryDirectory() as folder:
        bars_csv, bars = write_bars(folder)
        scripts = {}
        for name, body in [("backtrader", BACKTRADER), ("backtesting.py", BACKTESTING)]:
            # Named apart from the packages they import.
            scripts[name] = pathlib.Path(folder) / ("run_" + name.replace(".", "_") + ".py")
            scripts[name].write_text(TIMED_RUN % {"body": body % settings,
                                                  "peak_rss": inspect.getsource(peak_rss_mb)})
        bar_runs = {
            "lumak2 example, bar-driven": lumak2_python + ["example"],
            "lumak2 empty loop, bar-driven": lumak2_python + ["empty"],
            "backtrader": [peer, str(scripts["backtrader"]), str(bars_csv)],
            "backtesting.py": [peer, str(scripts["backtesting.py"]), str(bars_csv)],
        }
        tick_runs = {f"lumak2 tick replay, empty loop, {n} tick series":
                     lumak2_python + [f"ticks{n}"] for n in (1, 5)}
        results = {name: [] for name in {**bar_runs, **tick_runs}}
        for _ in range(rounds):
            for name, command in {**bar_runs, **tick_runs}.items():
                results[name].append(run_child(command))

    print(f"{year.SYMBOL} {year.START} to {year.END}: {bars:,} one-minute bars, {rounds} rounds "
          f"(median, range)")
    rates = {name: spread([bars / r["seconds"] for r in runs]) for name, runs in results.items()
             if name in bar_runs}
    for name in bar_runs:
        rate, low, high = rates[name]
        ratios = "  ".join(f"{rate / rates[peer_name][0]:5.2f} x {peer_name}"
                           for peer_name in ("backtrader", "backtesting.py"))
        rss = statistics.median(r["rss_mb"] for r in results[name])
        print(f"{name:32} {rate:9,.0f} bars/s ({low:,.0f} .. {high:,.0f})  "
              f"{1e6 / rate:6.2f} us/bar  {ratios}  peak RSS {rss:,.0f} MB")
    print(f"lumak2 tick replay: {TICK_START} to {TICK_END}")
    for name in tick_runs:
        ticks = results[name][0]["count"]
        rate, low, high = spread([r["count"] / r["seconds"] for r in results[name]])
        rss = statistics.median(r["rss_mb"] for r in results[name])
        print(f"{name:48} {rate:11,.0f} ticks/s ({low:,.0f} .. {high:,.0f}), "
              f"{ticks:,} ticks  peak RSS {rss:,.0f} MB")


if __name__ == "__main__":
    if sys.argv[1:2] == ["--run"]:
        sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
        print(json.dumps(lumak2_run(sys.argv[2])))
    else:
        main()
