"""A double moving-average crossover, backtested on the simulated exchange.

The strategy follows the continuous main contract of soybean meal on the
Dalian Commodity Exchange on a 30-minute K-line series. When a bar has
finished it compares a short and a long moving average of the bar closes:
when the short one crosses above the long one it goes long one lot, when it
crosses below it goes short one lot. A TargetPosTask per contract turns the
wanted position into orders: it closes the opposite position first, opens
once the close has filled, and prices its orders at the opposite best price;
they go to the local simulator account.

No tick series is subscribed, so the replay steps by one-minute bars: every
wait_update() moves the clock to the open of the next minute (its first
tick), where the 30-minute series ends with its forming bar (the row of a
bar that opens then appears at once, the one before it complete) and the
quote (subscribed by the first order) shows that minute's open. Orders fill
against that quote, and an order still resting meets the path of the prices
until the next step (first, the nearer extreme, the farther one, last)
inside the simulator. Subscribing a tick series would replay every 500 ms
tick instead.

The backtest replays the period in simulated time at full speed; at its end
lumak2 prints the trade log, the daily account log and the summary line, and
raises BacktestFinished. Run it with `make demo` or, with the package
importable, `python examples/double_ma_backtest.py`.
"""

import datetime
import os

import numpy as np

from lumak2 import BacktestFinished, LkApi, LkAuth, LkBacktest, LkSim, TargetPosTask

SYMBOL = "MAIN@DCE.m"
BAR_MINUTES = 30
SHORT, LONG = 5, 20
START = datetime.date(2025, 3, 3)
END = datetime.date(2025, 5, 30)


def trade(api, klines, symbol):
    """Trades the crossovers of the bars in `klines` (a K-line series of
    `symbol`) until the backtest ends with BacktestFinished."""
    quote = None  # subscribed at the first order
    last_bar = last_minute = None
    position, holding = 0, None  # lots (+ long, - short) and the contract that holds them
    tasks = {}  # one target-position task per contract traded

    def set_target(contract, volume):
        if contract not in tasks:
            tasks[contract] = TargetPosTask(api, contract)
        tasks[contract].set_target_volume(volume)

    while True:
        api.wait_update()
        # Once the quote replays every tick, a bar can only start with a
        # new minute; reading the DataFrame costs more than a tick.
        if quote is not None:
            minute = quote.datetime[:16]
            if minute == last_minute:
                continue
            last_minute = minute
        bar = klines["datetime"].iat[-1]
        if bar == last_bar:
            continue
        # A new bar has started: the ones before it are finished.
        last_bar = bar
        closes = klines["close"].to_numpy()[-LONG - 2:-1]
        if np.isnan(closes).any():
            continue
        before = closes[-SHORT - 1:-1].mean() - closes[-LONG - 1:-1].mean()
        now = closes[-SHORT:].mean() - closes[-LONG:].mean()
        target = position
        if before <= 0 < now:
            target = 1
        elif before >= 0 > now:
            target = -1
        if target == position:
            continue
        quote = quote or api.get_quote(symbol)
        # After a roll of the main contract the old contract goes flat.
        contract = quote.underlying_symbol
        if holding and holding != contract:
            set_target(holding, 0)
        set_target(contract, target)
        holding, position = contract, target


def main(start=START, end=END, symbol=SYMBOL, disable_print=False):
    # A date given to LkBacktest is a whole trading day, whatever the
    # machine's time zone.
    sim = LkSim(init_balance=1_000_000.0)
    # The embedded identity store enrols a user name at its first sign-in.
    auth = LkAuth(os.environ.get("LUMAK2_USER", "demo"),
                  os.environ.get("LUMAK2_PASSWORD", "demo-password"))
    api = LkApi(account=sim, auth=auth, backtest=LkBacktest(start, end),
                disable_print=disable_print)
    # The bars, oldest first; the last row is the bar now forming.
    klines = api.get_kline_serial(symbol, BAR_MINUTES * 60, data_length=LONG + 2)
    try:
        trade(api, klines, symbol)
    except BacktestFinished as finished:
        print(finished)
        print("lumak_stat:", sim.lumak_stat)


if __name__ == "__main__":
    main()
