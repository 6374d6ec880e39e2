"""wait_update calls per second with one subscribed quote ticking every step.

The engine runs at a mocked clock inside the day session. Before each call
the testing module moves the subscribed quote one price tick (a locally made
record), so every call runs the whole loop: one engine step that applies the
change, rotates the snapshots, runs the views, and returns True. Prints the
rate; does not fail on time.

Usage (after `make build`):
    PYTHONPATH=build/release/python .venv/bin/python bench/bench_wait_update.py [seconds]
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
IN_SESSION = datetime.datetime(2025, 6, 11, 10, 0, 0, tzinfo=BEIJING)
SYMBOL = "SHFE.cu2508"


def main():
    seconds = float(sys.argv[1]) if len(sys.argv) > 1 else 5.0
    api = lumak2.LkApi(
        auth="bench,bench-password",
        disable_print=True,
        _mock_date_time=int(IN_SESSION.timestamp()) * 1_000_000_000,
    )
    api.get_quote(SYMBOL)
    calls = changes = 0
    start = time.perf_counter()
    while time.perf_counter() - start < seconds:
        lumak2_testing.tick_quote(api, SYMBOL)
        changes += api.wait_update()
        calls += 1
    elapsed = time.perf_counter() - start
    api.close()
    print(f"wait_update: {calls / elapsed:,.0f} calls/s ({calls} calls, {changes} changes, "
          f"{elapsed:.1f} s, one quote of {SYMBOL} ticking)")


if __name__ == "__main__":
    main()
