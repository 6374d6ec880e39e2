"""CPU per step of a bar-driven backtest against the number of quotes
subscribed beside the one the strategy follows.

Every extra quote is a contract trading in the same sessions, so each one
changes at every step: a step's cost should grow with those changes alone,
not with the quotes times the quotes. Prints the figures; does not fail on
time.

Usage (after `make build`):
    PYTHONPATH=build/release/python .venv/bin/python bench/bench_subscribed_quotes.py [extra ...]
"""

import datetime
import os
import sys
import time

os.environ["TZ"] = "CST-8"
time.tzset()
os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")

from lumak2 import BacktestFinished, LkApi, LkAuth, LkBacktest, LkSim  # noqa: E402

SYMBOL = "SHFE.cu2505"
START, END = datetime.date(2025, 3, 3), datetime.date(2025, 3, 8)
EXCHANGES = ("SHFE.", "DCE.", "CZCE.", "INE.")


def follow(api, extra):
    """Follows SYMBOL's minute bars and quote, and the quotes of `extra` other
    live futures of the same sessions; returns those others."""
    api.get_kline_serial(SYMBOL, 60, data_length=40)
    api.get_quote(SYMBOL)
    others = [s for s in api.query_quotes(ins_class="FUTURE", expired=False)
              if s != SYMBOL and s.startswith(EXCHANGES)][:extra]
    if others:
        api.get_quote_list(others)
    return others


def cpu_of_remaining_steps(api):
    """Steps the backtest to its end: the steps and the CPU seconds a step."""
    steps = 0
    started = time.process_time()
    try:
        while True:
            api.wait_update()
            steps += 1
    except BacktestFinished:
        pass
    return steps, (time.process_time() - started) / steps


def cpu_per_step(extra):
    api = LkApi(account=LkSim(init_balance=1_000_000.0), auth=LkAuth("bench", "bench-password"),
                backtest=LkBacktest(START, END), disable_print=True)
    follow(api, extra)
    return cpu_of_remaining_steps(api)


def main():
    for extra in [int(a) for a in sys.argv[1:]] or [0, 100, 200]:
        steps, cpu = cpu_per_step(extra)
        print(f"{extra:4d} extra quotes: {cpu * 1e6:7.1f} us CPU per step ({steps} steps)",
              flush=True)


if __name__ == "__main__":
    main()
