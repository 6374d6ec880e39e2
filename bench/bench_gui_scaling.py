"""The cost per order of a backtest with and without the web GUI, at 10k,
20k and 40k orders.

The strategy places one order on every new one-minute bar of DCE.p2509
from 2024-12-02, opening and closing one lot in turn, and stops after the
number of orders asked for. Each run is a process of its own; no page is
opened. The time counts the loop alone, from the first wait_update to the
last order (not the start of the interpreter, the sign-in or the GUI's
start). The web GUI's data monitor and console are fed by every step that
changes an order or a trade, so with the GUI's work per step following
what changed in that step the cost per order stays flat as the orders
grow, and the run with the GUI stays near the one without.

Shown per size: the seconds and microseconds per order of both runs (the
median of the rounds and their range) and their ratio. Does not fail on
time.

Usage (after `make build-python`):
    PYTHONPATH=build/release/python .venv/bin/python bench/bench_gui_scaling.py [rounds] [sizes...]
"""

import json
import statistics
import subprocess
import sys
import tempfile

SIZES = (10_000, 20_000, 40_000)
SYMBOL = "DCE.p2509"

STRATEGY = f"""
import datetime as dt
import json
import sys
import time
import lumak2

orders, web_gui = int(sys.argv[1]), sys.argv[2] == "gui"
api = lumak2.LkApi(account=lumak2.LkSim(init_balance=100_000_000.0), auth="bench,bench",
                   web_gui=web_gui, disable_print=True,
                   backtest=lumak2.LkBacktest(dt.date(2024, 12, 2), dt.date(2025, 12, 31)))
quote = api.get_quote("{SYMBOL}")
bars = api.get_kline_serial("{SYMBOL}", 60, 2)
count = 0
last_bar = None
began = time.monotonic()
try:
    while count < orders:
        api.wait_update()
        bar = bars.iloc[-1]["datetime"]
        if bar == last_bar:
            continue
        last_bar = bar
        opening = count % 2 == 0
        price = quote.upper_limit if opening else quote.lower_limit
        api.insert_order("{SYMBOL}", "BUY" if opening else "SELL",
                         "OPEN" if opening else "CLOSE", 1, price)
        count += 1
except lumak2.BacktestFinished:
    pass
seconds = time.monotonic() - began
print(json.dumps({{"orders": count, "seconds": seconds}}), flush=True)
api.close()
"""


def run(orders, with_gui, script):
    done = subprocess.run([sys.executable, script, str(orders), "gui" if with_gui else "plain"],
                          capture_output=True, text=True, timeout=3600)
    lines = [line for line in done.stdout.splitlines() if line.startswith("{")]
    if done.returncode != 0 or not lines:
        raise RuntimeError(f"run failed ({done.returncode}): {done.stderr[-2000:]}")
    return json.loads(lines[-1])


def shown(times, orders):
    """The median of `times` with their range, and the median per order."""
    median = statistics.median(times)
    return (f"{median:.1f} s ({min(times):.1f}-{max(times):.1f}), "
            f"{median / orders * 1e6:.0f} us/order ({orders} orders)")


def main():
    rounds = int(sys.argv[1]) if len(sys.argv) > 1 else 1
    sizes = [int(size) for size in sys.argv[2:]] or SIZES
    with tempfile.NamedTemporaryFile("w", suffix=".py") as script:
        script.write(STRATEGY)
        script.flush()
        for orders in sizes:
            times = {False: [], True: []}
            counts = {}
            # The two runs take turns, so that a slower moment of the
            # machine weighs on both alike.
            for _ in range(rounds):
                for with_gui in (False, True):
                    result = run(orders, with_gui, script.name)
                    times[with_gui].append(result["seconds"])
                    counts[with_gui] = result["orders"]
            ratio = statistics.median(times[True]) / statistics.median(times[False])
            print(f"{orders} orders: without the GUI {shown(times[False], counts[False])}; "
                  f"with it {shown(times[True], counts[True])}; {ratio:.2f}x", flush=True)


if __name__ == "__main__":
    main()
