"""A double moving-average crossover, backtested on the simulated exchange.

The strategy follows the continuous main contract of soybean meal on the
Dalian Commodity Exchange. On every new one-minute bar it compares a short and a long
moving average of the closes: when the short one crosses above the long one
it goes long one lot, when it crosses below it goes short one lot (closing
the opposite position first). Orders go to the local simulator account at
the opposite best price.

The backtest replays the period in simulated time at full speed; at its end
lumak2 prints the trade log, the daily account log and the summary line, and
raises BacktestFinished. Run it with `make demo` or, with the package
importable, `python examples/double_ma_backtest.py`.
"""

import datetime
import os

from lumak2 import BacktestFinished, LkApi, LkAuth, LkBacktest, LkSim

SYMBOL = "MAIN@DCE.m"
SHORT, LONG = 5, 20
START = datetime.date(2025, 3, 3)
END = datetime.date(2025, 5, 30)


class MinuteCloses:
    """The closes of the last finished one-minute bars of a quote."""

    def __init__(self, quote, length):
        self.quote = quote
        self.length = length
        self.closes = []
        self.minute = None
        self.last = None

    def update(self):
        """True when a minute bar has just finished."""
        if not self.quote.datetime:
            return False
        minute = self.quote.datetime[:16]
        finished = self.minute is not None and minute != self.minute
        if finished:
            self.closes = (self.closes + [self.last])[-self.length:]
        self.minute = minute
        self.last = self.quote.last_price
        return finished


def average(values):
    return sum(values) / len(values)


def main(start=START, end=END, symbol=SYMBOL, disable_print=False):
    sim = LkSim(init_balance=1_000_000.0)
    # The embedded identity store enrols a user name at its first sign-in.
    auth = LkAuth(os.environ.get("LUMAK2_USER", "demo"),
                  os.environ.get("LUMAK2_PASSWORD", "demo-password"))
    api = LkApi(account=sim, auth=auth, backtest=LkBacktest(start, end),
                disable_print=disable_print)
    quote = api.get_quote(symbol)
    bars = MinuteCloses(quote, LONG + 1)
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
        print(sim.lumak_stat)


if __name__ == "__main__":
    main()
