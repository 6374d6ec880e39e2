"""A double moving-average crossover, backtested on the simulated exchange.

The strategy follows the continuous main contract of soybean meal on the
Dalian Commodity Exchange. At the end of every 30-minute bar it compares a
short and a long moving average of the bar closes: when the short one crosses
above the long one it goes long one lot, when it crosses below it goes short
one lot (closing the opposite position first). Orders go to the local
simulator account at the opposite best price.

The backtest replays the period in simulated time at full speed; at its end
lumak2 prints the trade log, the daily account log and the summary line, and
raises BacktestFinished. Run it with `make demo` or, with the package
importable, `python examples/double_ma_backtest.py`.
"""

import datetime
import os
import time

from lumak2 import BacktestFinished, LkApi, LkAuth, LkBacktest, LkSim

SYMBOL = "MAIN@DCE.m"
BAR_MINUTES = 30
SHORT, LONG = 5, 20
START = datetime.date(2025, 3, 3)
END = datetime.date(2025, 5, 30)


class BarCloses:
    """The closes of the last finished bars of BAR_MINUTES, built from a quote."""

    def __init__(self, quote, length):
        self.quote = quote
        self.length = length
        self.closes = []
        self.bar = None
        self.last = None

    def update(self):
        """True when a bar has just finished."""
        stamp = self.quote.datetime  # "YYYY-MM-DD HH:MM:SS.ffffff"
        if not stamp:
            return False
        bar = (stamp[:10], (int(stamp[11:13]) * 60 + int(stamp[14:16])) // BAR_MINUTES)
        finished = self.bar is not None and bar != self.bar
        if finished:
            self.closes = (self.closes + [self.last])[-self.length:]
        self.bar = bar
        self.last = self.quote.last_price
        return finished


def average(values):
    return sum(values) / len(values)


def main(start=START, end=END, symbol=SYMBOL, disable_print=False):
    # A date given to LkBacktest stands for a whole trading day when it is
    # read as midnight of the exchange's time zone (China, UTC+8).
    os.environ["TZ"] = "CST-8"
    time.tzset()
    sim = LkSim(init_balance=1_000_000.0)
    # The embedded identity store enrols a user name at its first sign-in.
    auth = LkAuth(os.environ.get("LUMAK2_USER", "demo"),
                  os.environ.get("LUMAK2_PASSWORD", "demo-password"))
    api = LkApi(account=sim, auth=auth, backtest=LkBacktest(start, end),
                disable_print=disable_print)
    quote = api.get_quote(symbol)
    bars = BarCloses(quote, LONG + 1)
    position, holding = 0, None  # lots (+ long, - short) and the contract that holds them
    try:
        while True:
            api.wait_update()
            if not bars.update() or len(bars.closes) <= LONG:
                continue
            before = average(bars.closes[-SHORT - 1:-1]) - average(bars.closes[-LONG - 1:-1])
            now = average(bars.closes[-SHORT:]) - average(bars.closes[-LONG:])
            target = position
            if before <= 0 < now:
                target = 1
            elif before >= 0 > now:
                target = -1
            if target == position:
                continue
            # Marketable limit orders: buy at the ask, sell at the bid.
            if position:
                direction = "SELL" if position > 0 else "BUY"
                price = quote.bid_price1 if direction == "SELL" else quote.ask_price1
                api.insert_order(holding, direction, "CLOSE", abs(position), limit_price=price)
            holding = quote.underlying_symbol
            direction = "BUY" if target > 0 else "SELL"
            price = quote.ask_price1 if direction == "BUY" else quote.bid_price1
            api.insert_order(holding, direction, "OPEN", abs(target), limit_price=price)
            position = target
    except BacktestFinished as finished:
        print(finished)
        print("lumak_stat:", sim.lumak_stat)


if __name__ == "__main__":
    main()
