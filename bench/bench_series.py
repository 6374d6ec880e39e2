"""wait_update with a one-minute K-line series of 8,000 rows subscribed.

The engine runs at a mocked clock on a Sunday, so the market stands still
and only the benchmark moves the series. Before each call the testing module
writes one bar and applies the series' chart record, as the market-data
service does, so every call runs one engine step that applies the record and
runs the wrapper's view callback, which moves the 8,000-row window and
re-points the DataFrame's arrays in place. Two rounds:

  - "same bar": the newest bar is rewritten (a forming bar), the window stays;
  - "new bar":  a bar is appended each call, the window slides by one row.

Prints wait_update calls per second for both, and the cost of reading the
DataFrame's last close after each update (df["close"].iloc[-1] and
df.close.values[-1]). Does not fail on time.

Usage (after `make build`):
    PYTHONPATH=build/release/python .venv/bin/python bench/bench_series.py [seconds]
"""

import datetime
import os
import sys
import tempfile
import time

# Keep the benchmark's sign-in out of the user's configuration folder.
os.environ["HOME"] = tempfile.mkdtemp(prefix="lumak2-bench-")

import lumak2  # noqa: E402
import lumak2_testing  # noqa: E402

BEIJING = datetime.timezone(datetime.timedelta(hours=8))
SUNDAY = datetime.datetime(2025, 6, 15, 10, 0, 0, tzinfo=BEIJING)
SYMBOL = "SHFE.cu2508"
ROWS = 8000
MINUTE = 60 * 1_000_000_000


def run(api, df, seconds, new_bars):
    newest = int(df["id"].iloc[-1])
    close = float(df["close"].iloc[-1])
    calls = 0
    read_series = read_values = 0.0
    start = time.perf_counter()
    while time.perf_counter() - start < seconds:
        close += 1.0
        if new_bars:
            newest += 1
        lumak2_testing.write_series_row(api, SYMBOL, MINUTE, newest, {"close": close})
        lumak2_testing.publish_series(api, SYMBOL, MINUTE, newest)
        if not api.wait_update():
            raise RuntimeError("wait_update saw no change")
        t0 = time.perf_counter()
        last = df["close"].iloc[-1]
        t1 = time.perf_counter()
        last_values = df.close.values[-1]
        t2 = time.perf_counter()
        if last != close or last_values != close:
            raise RuntimeError(f"the frame shows {last}, expected {close}")
        read_series += t1 - t0
        read_values += t2 - t1
        calls += 1
    elapsed = time.perf_counter() - start
    return calls, elapsed, read_series / calls, read_values / calls


def main():
    seconds = float(sys.argv[1]) if len(sys.argv) > 1 else 5.0
    api = lumak2.LkApi(auth="bench,bench-password", disable_print=True,
                       _mock_date_time=int(SUNDAY.timestamp()) * 1_000_000_000)
    df = api.get_kline_serial(SYMBOL, 60, ROWS)
    for label, new_bars in (("same bar", False), ("new bar", True)):
        calls, elapsed, per_series, per_values = run(api, df, seconds, new_bars)
        print(f"wait_update ({label}, {ROWS:,} one-minute bars of {SYMBOL}): "
              f"{calls / elapsed:,.0f} calls/s ({calls} calls, {elapsed:.1f} s); "
              f"last close: df['close'].iloc[-1] {per_series * 1e6:.1f} us, "
              f"df.close.values[-1] {per_values * 1e6:.1f} us")
    api.close()


if __name__ == "__main__":
    main()
