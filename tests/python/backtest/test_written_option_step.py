"""A written put whose quote and underlying's quote move in the same step
(the day's closing quotes, which bring both settlements): its margin is the
writer formula at the underlying's quote of that step, at every step and in
every run. Which of the two records the simulator met first once depended on
where they lay in memory, so the replay runs in a fresh interpreter under
two allocator settings that lay the records out differently."""

import json
import math
import os
import pathlib
import subprocess
import sys

import pytest

import lumak2

FUTURE = "SHFE.cu2509"
PUT = "SHFE.cu2509P74000"
STRIKE = 74000
MULTIPLE = 5   # of the copper options and futures
RATE = 0.09    # the copper futures margin rate in the catalogue

# Writes one lot of a put (the second argument; the first is its underlying)
# at 09:30 on 20 August 2025 and prints, at every step up to the one that
# brings the underlying's settlement, the put's trade price, the underlying's
# settlement and previous settlement, and the put's margin.
REPLAY_SCRIPT = """
import datetime as dt, json, math, sys
import lumak2
FUTURE, PUT = sys.argv[1:3]
trader = lumak2.LkSim(account_id="trader")
api = lumak2.LkApi(account=trader, auth="backtest-tester,backtest-secret",
                   backtest=lumak2.LkBacktest(dt.date(2025, 8, 20), dt.date(2025, 8, 20)),
                   disable_print=True)
future, put = api.get_quote(FUTURE), api.get_quote(PUT)
while future.datetime < "2025-08-20 09:30":
    api.wait_update()
written = api.insert_order(PUT, "SELL", "OPEN", 1, put.bid_price1)
while written.status != "FINISHED":
    api.wait_update()
settled = False
while not settled:
    api.wait_update()
    settled = not math.isnan(future.settlement)
    print(json.dumps([put.datetime, future.datetime, written.trade_price, future.settlement,
                      future.pre_settlement, api.get_position(PUT).margin_short]))
api.close()
"""


def writer_margin(trade_price, underlying):
    """One lot written today: the price it was written at, plus the larger of
    the underlying's margin less half the out-of-the-money amount, and half
    the underlying's margin."""
    underlying_margin = underlying * MULTIPLE * RATE
    out_of_money = max(underlying - STRIKE, 0) * MULTIPLE
    return trade_price * MULTIPLE + max(underlying_margin - 0.5 * out_of_money,
                                        0.5 * underlying_margin)


@pytest.mark.parametrize("allocator", ["", "glibc.malloc.tcache_count=0"],
                         ids=["default", "no-thread-cache"])
def test_a_written_put_is_margined_at_its_underlying_quote_of_the_same_step(allocator):
    env = dict(os.environ, GLIBC_TUNABLES=allocator)
    here = pathlib.Path(lumak2.__file__).parent.parent
    env["PYTHONPATH"] = os.pathsep.join([str(here), env.get("PYTHONPATH", "")])
    done = subprocess.run([sys.executable, "-c", REPLAY_SCRIPT, FUTURE, PUT], env=env,
                          capture_output=True, text=True, timeout=600)
    assert done.returncode == 0, done.stderr
    steps = [json.loads(line) for line in done.stdout.splitlines() if line.startswith("[")]
    assert len(steps) > 100
    for put_at, _, trade_price, settlement, pre_settlement, margin in steps:
        # The day's settlement once it is known, else the previous one.
        underlying = pre_settlement if math.isnan(settlement) else settlement
        assert (put_at, margin) == (put_at, writer_margin(trade_price, underlying))
    # The closing step: both quotes at 14:59:59.5, the future settled at
    # 76,900; written at 36: 180 + max(34,605 - 7,250, 17,302.5).
    put_at, future_at, trade_price, settlement, _, margin = steps[-1]
    assert (put_at, future_at, trade_price, settlement, margin) == (
        "2025-08-20 14:59:59.500000", "2025-08-20 14:59:59.500000", 36.0, 76900.0, 27535.0)
