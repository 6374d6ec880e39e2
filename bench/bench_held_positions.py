"""CPU per step of a bar-driven backtest against the number of contracts an
account trades beside the one the strategy follows.

Each of the N extra contracts is subscribed and, depending on the mode, left
alone ("quotes"), opened and closed again before the timing starts ("flat")
or held one lot long ("held"). Every extra contract trades in the same
sessions as the followed one, so its quote changes at every step: a step's
cost should grow with what changes at it, in proportion to N, whatever the
account once held. Prints the figures; does not fail on time.

Usage (after `make build`):
    PYTHONPATH=build/release/python .venv/bin/python bench/bench_held_positions.py [N ...]
"""

import datetime
import sys

# Sets the zone and imports lumak2 first.
from bench_subscribed_quotes import cpu_of_remaining_steps, follow
from lumak2 import LkApi, LkAuth, LkBacktest, LkSim

START, END = datetime.date(2025, 3, 3), datetime.date(2025, 3, 7)
MODES = ("quotes", "flat", "held")


def trade(api, symbols, offset):
    """One market lot of every symbol at once, then one step for the fills."""
    for symbol in symbols:
        q = api.get_quote(symbol)
        if offset == "OPEN":
            api.insert_order(symbol, "BUY", "OPEN", 1, q.upper_limit)
        else:
            api.insert_order(symbol, "SELL", "CLOSE", 1, q.lower_limit)


def cpu_per_step(extra, mode):
    api = LkApi(account=LkSim(init_balance=100_000_000.0), auth=LkAuth("bench", "bench-password"),
                backtest=LkBacktest(START, END), disable_print=True)
    others = follow(api, extra)
    # Into the first session, where every order fills at once.
    for _ in range(3):
        api.wait_update()
    if mode != "quotes":
        trade(api, others, "OPEN")
        api.wait_update()
    if mode == "flat":
        trade(api, others, "CLOSE")
        api.wait_update()
    positions = api.get_position()
    held = sum(p.pos_long for p in positions.values())
    return *cpu_of_remaining_steps(api), held


def main():
    for extra in [int(a) for a in sys.argv[1:]] or [150, 300]:
        for mode in MODES:
            steps, cpu, held = cpu_per_step(extra, mode)
            print(f"{extra:4d} contracts, {mode:6s}: {cpu * 1e6:7.1f} us CPU per step "
                  f"({steps} steps, {held} lots held)", flush=True)


if __name__ == "__main__":
    main()
