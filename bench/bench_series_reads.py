"""Column reads on a live series DataFrame against a plain pandas one.

Times, per call, three reads a strategy makes after each update:
df["close"], df["datetime"].iat[-1] and df.close.to_numpy(), on the live
one-minute K-line frame and the live tick frame of a backtest, and on plain
pandas copies of them (same columns, same size). The live frames are read
both between updates (the window stands still) and right after a window
move. Does not fail on time.

Usage (after `make build`):
    PYTHONPATH=build/release/python .venv/bin/python bench/bench_series_reads.py
"""

import datetime as dt
import os
import tempfile
import timeit

# Keep the benchmark's sign-in out of the user's configuration folder.
os.environ["HOME"] = tempfile.mkdtemp(prefix="lumak2-bench-")

import pandas as pd  # noqa: E402

import lumak2  # noqa: E402

SYMBOL = "DCE.m2509"
DAY = dt.date(2025, 6, 11)
LENGTH = 200
NUMBER = 20_000
MOVES = 2_000

# label -> read of a frame whose price column is `price` ("close" for
# K-lines, "last_price" for ticks)
READS = {
    "df[price]": lambda df, price: df[price],
    "df['datetime'].iat[-1]": lambda df, price: df["datetime"].iat[-1],
    "df.price.to_numpy()": lambda df, price: getattr(df, price).to_numpy(),
}


def per_call_us(read, df):
    return min(timeit.repeat(lambda: read(df), number=NUMBER, repeat=5)) / NUMBER * 1e6


def after_move_us(api, read, df):
    """One read after each update: the first read of a moved window, less
    what timing an empty call costs."""
    total = idle = 0.0
    for _ in range(MOVES):
        api.wait_update()
        total += timeit.timeit(lambda: read(df), number=1)
        idle += timeit.timeit(lambda: None, number=1)
    return (total - idle) / MOVES * 1e6


def main():
    api = lumak2.LkApi(auth="bench,bench-password", disable_print=True,
                       backtest=lumak2.LkBacktest(DAY, DAY + dt.timedelta(days=1)))
    frames = {
        "kline": (api.get_kline_serial(SYMBOL, 60, LENGTH), "close"),
        "tick": (api.get_tick_serial(SYMBOL, LENGTH), "last_price"),
    }
    for _ in range(50):
        api.wait_update()
    for kind, (live, price) in frames.items():
        plain = pd.DataFrame({name: live[name].to_numpy().copy() for name in live.columns})
        for label, read_column in READS.items():
            def read(df, read_column=read_column, price=price):
                return read_column(df, price)
            live_us = per_call_us(read, live)
            plain_us = per_call_us(read, plain)
            moved_us = after_move_us(api, read, live)
            print(f"{kind:5} {label.replace('price', price):28} live {live_us:6.2f} us, "
                  f"after a move {moved_us:6.2f} us, plain pandas {plain_us:6.2f} us")
    api.close()


if __name__ == "__main__":
    main()
