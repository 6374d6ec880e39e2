"""The year of one-minute bars the backtest benchmarks replay, and the loops
they time over it.

Every loop runs a bar-driven backtest of MAIN@DCE.m from START to END with a
one-minute K-line series subscribed (the window the example's strategy
reads), so Python wakes at each step of the bars:

- `bare_loop`: wait_update only, the quote subscribed as well;
- `reads_loop`: and the example's two DataFrame reads after each update;
- `orders_loop`: and the example's targets, set through a TargetPosTask at
  the steps where the example sets them (`record_plan` records them from a
  run of the example), without computing them;
- `example_loop`: the example's strategy itself, its numpy included.

Importing this module pins the exchange's time zone (dates given to
LkBacktest stand for whole trading days in UTC+8) and keeps numpy's BLAS
worker threads, which spin-wait after they start and take CPU from the
replay on a shared machine, to one.
"""

import datetime
import os
import pathlib
import sys
import time

os.environ["TZ"] = "CST-8"
time.tzset()
os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")

from lumak2 import BacktestFinished, LkApi, LkAuth, LkBacktest, LkSim, TargetPosTask  # noqa: E402

ROOT = pathlib.Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "examples"))
import double_ma_backtest  # noqa: E402  the strategy under test

SYMBOL = "MAIN@DCE.m"
START, END = datetime.date(2024, 6, 3), datetime.date(2025, 5, 30)
SHORT, LONG = double_ma_backtest.SHORT, double_ma_backtest.LONG
# The example keeps LONG + 2 bars in its window.
WINDOW = LONG + 2
BEIJING = datetime.timezone(datetime.timedelta(hours=8))


def backtest_api(start=START, end=END):
    auth = LkAuth(os.environ.get("LUMAK2_USER", "demo"),
                  os.environ.get("LUMAK2_PASSWORD", "demo-password"))
    return LkApi(account=LkSim(init_balance=1_000_000.0), auth=auth,
                 backtest=LkBacktest(start, end), disable_print=True)


def seconds_until_finished(run):
    """Seconds `run` takes until the backtest ends."""
    started = time.perf_counter()
    try:
        run()
    except BacktestFinished:
        pass
    return time.perf_counter() - started


def timed(loop, *args):
    """Seconds `loop(api, klines, *args)` takes over the year."""
    api = backtest_api()
    klines = api.get_kline_serial(SYMBOL, 60, data_length=WINDOW)
    return seconds_until_finished(lambda: loop(api, klines, *args))


def bare_loop(api, klines):
    api.get_quote(SYMBOL)
    while True:
        api.wait_update()


def reads_loop(api, klines):
    api.get_quote(SYMBOL)
    while True:
        api.wait_update()
        klines["datetime"].iat[-1]
        klines["close"].to_numpy()[-LONG - 2:-1]


def orders_loop(api, klines, plan):
    """The reads, and at the steps of `plan` ({step: [(contract, volume)]})
    the targets the example set there, as the example sets them."""
    quote = api.get_quote(SYMBOL)
    tasks = {}
    step = 0
    while True:
        api.wait_update()
        step += 1
        klines["datetime"].iat[-1]
        klines["close"].to_numpy()[-LONG - 2:-1]
        for contract, volume in plan.get(step, ()):
            _ = quote.underlying_symbol
            if contract not in tasks:
                tasks[contract] = TargetPosTask(api, contract)
            tasks[contract].set_target_volume(volume)


def example_loop(api, klines):
    double_ma_backtest.trade(api, klines, SYMBOL)


class _StepCounter:
    """An LkApi standing in for the one it wraps, counting wait_update."""

    def __init__(self, api):
        self.api, self.steps = api, 0

    def wait_update(self, *args, **kwargs):
        self.steps += 1
        return self.api.wait_update(*args, **kwargs)

    def __getattr__(self, name):
        return getattr(self.api, name)


def record_plan():
    """Runs the example once over the year: returns the targets it set by
    step ({step: [(contract, volume)]}) and the number of one-minute bars
    it saw (distinct bar times of its series)."""
    api = backtest_api()
    klines = api.get_kline_serial(SYMBOL, 60, data_length=WINDOW)
    counter = _StepCounter(api)
    plan = {}
    bars = set()

    def recording_task(_, contract):
        task = TargetPosTask(api, contract)

        class Recorder:
            def set_target_volume(self, volume):
                plan.setdefault(counter.steps, []).append((contract, volume))
                task.set_target_volume(volume)

        return Recorder()

    original_wait = counter.wait_update

    def wait_and_see():
        changed = original_wait()
        bars.add(int(klines["datetime"].iat[-1]))
        return changed

    counter.wait_update = wait_and_see
    double_ma_backtest.TargetPosTask, saved = recording_task, double_ma_backtest.TargetPosTask
    try:
        seconds_until_finished(lambda: double_ma_backtest.trade(counter, klines, SYMBOL))
    finally:
        double_ma_backtest.TargetPosTask = saved
    return plan, len(bars)


def export_bars():
    """The year's one-minute bars as (time "%Y-%m-%d %H:%M", open, high, low,
    close, volume) rows, oldest first, from an empty replay."""
    api = backtest_api()
    klines = api.get_kline_serial(SYMBOL, 60, data_length=WINDOW)
    # The last bar before the replay starts.
    before_start = int(klines["datetime"].iat[-1])
    rows = {}

    def collect():
        while True:
            api.wait_update()
            # The last finished bar and the forming one; a later step's
            # values of a bar replace the earlier ones.
            for row in klines.iloc[-2:].itertuples():
                if row.datetime > before_start and row.close == row.close:  # not NaN
                    rows[int(row.datetime)] = (row.open, row.high, row.low, row.close,
                                               int(row.volume))

    seconds_until_finished(collect)
    return [(datetime.datetime.fromtimestamp(at / 1e9, BEIJING).strftime("%Y-%m-%d %H:%M"),
             *values) for at, values in sorted(rows.items())]
