"""lumak2's own cost per bar in the example's backtest, piece by piece.

Replays the year of one-minute bars of bench/year_of_bars.py four ways,
each adding one piece to the one before (rounds interleave the four, so a
slower moment of the machine weighs on all of them alike):

1. bare wait_update with the K-line series and the quote subscribed;
2. + the two DataFrame reads of the example after each update
   (klines["datetime"].iat[-1], klines["close"].to_numpy()[-22:-1]);
3. + the orders: the example's targets through a TargetPosTask at the steps
   where the example set them, the simulator and the quote;
4. + the strategy's own numpy: the example's strategy unchanged.

Prints each piece in microseconds per one-minute bar (medians over the
rounds, the range of the piece's differences beside), lumak2's share (1 to
3: all but the strategy's own work) and the whole example. Does not fail on
time.

Usage (after `make build`):
    PYTHONPATH=build/release/python .venv/bin/python bench/bench_pieces.py [rounds]
"""

import statistics
import sys

import year_of_bars as year

LOOPS = [
    ("bare wait_update, K-line series and quote", year.bare_loop),
    ("two DataFrame reads", year.reads_loop),
    ("orders: TargetPosTask, simulator, quote", year.orders_loop),
    ("the strategy's own numpy", year.example_loop),
]


def main():
    rounds = int(sys.argv[1]) if len(sys.argv) > 1 else 5
    plan, bars = year.record_plan()
    seconds = [[] for _ in LOOPS]
    for _ in range(rounds):
        for times, (_, loop) in zip(seconds, LOOPS, strict=True):
            times.append(year.timed(loop, plan) if loop is year.orders_loop else year.timed(loop))
    per_bar = [[s / bars * 1e6 for s in times] for times in seconds]
    print(f"{year.SYMBOL} {year.START} to {year.END}: {bars:,} one-minute bars, "
          f"{sum(len(p) for p in plan.values())} targets set, {rounds} rounds")
    print(f"{'piece':45} {'us per bar':>10}   range")
    for i, (name, _) in enumerate(LOOPS):
        pieces = [run[i] - (run[i - 1] if i else 0.0) for run in zip(*per_bar, strict=True)]
        print(f"{name:45} {statistics.median(pieces):10.2f}   "
              f"{min(pieces):.2f} .. {max(pieces):.2f}")
    share = statistics.median(per_bar[2])
    whole = statistics.median(per_bar[3])
    print(f"{'lumak2 share (pieces 1 to 3)':45} {share:10.2f}")
    print(f"{'the whole example':45} {whole:10.2f}   ({1e6 / whole:,.0f} bars/s)")


if __name__ == "__main__":
    main()
