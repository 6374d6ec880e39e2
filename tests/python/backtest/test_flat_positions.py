"""A contract an account traded and is flat in again: a quote of it changes
nothing in the account while no order works on it, yet its figures are those
of an account that follows it at every quote, when the day is settled, when
it trades again, and when an option written on it is valued."""

import datetime as dt

import pytest

import lumak2

FLAT = "SHFE.rb2510"         # opened and closed, then traded again
FUTURE = "SHFE.cu2509"       # opened and closed; the underlying of PUT
PUT = "SHFE.cu2509P74000"    # written and held
TICK = 1                     # of rb
MULTIPLE = 5                 # of the copper options and futures
RATE = 0.09                  # the copper futures margin rate in the catalogue


def exact(value):
    """A figure compared exactly, NaN equal to NaN."""
    return repr(value) if isinstance(value, float) else value


def figures(api, account):
    a = api.get_account(account=account)
    row = [a.balance, a.available, a.margin, a.float_profit, a.position_profit, a.market_value]
    for symbol in (FLAT, FUTURE, PUT):
        p = api.get_position(symbol, account=account)
        row += [p.pos_long, p.pos_short, p.open_price_long, p.float_profit_long,
                p.float_profit_short, p.margin_long, p.margin_short, p.position_price_long]
    orders = api.get_order(account=account)
    row += sorted((o.order_id, o.status, o.volume_left, exact(o.trade_price), o.last_msg)
                  for o in orders.values())
    row += sorted((t.order_id, t.price, t.volume, t.trade_date_time)
                  for t in api.get_trade(account=account).values())
    return tuple(exact(v) for v in row)


def wait_finished(api, *orders):
    for _ in range(1000):
        if all(o.status == "FINISHED" for o in orders):
            return
        api.wait_update()
    raise AssertionError("orders never finished")


def run(keeper_holds_flat):
    """The trader's figures at every step of three days; with
    `keeper_holds_flat` a second account holds a lot of FLAT throughout, so
    the simulator follows its quotes at every step."""
    trader, keeper = lumak2.LkSim(account_id="trader"), lumak2.LkSim(account_id="keeper")
    api = lumak2.LkApi(account=[trader, keeper], auth="backtest-tester,backtest-secret",
                       backtest=lumak2.LkBacktest(dt.date(2025, 8, 20), dt.date(2025, 8, 22)),
                       disable_print=True)
    flat, future, put = (api.get_quote(s) for s in (FLAT, FUTURE, PUT))
    api.wait_update()
    if keeper_holds_flat:
        wait_finished(api, api.insert_order(FLAT, "BUY", "OPEN", 1, flat.ask_price1,
                                            account=keeper))
    opened = [api.insert_order(s, "BUY", "OPEN", 1, q.ask_price1, account=trader)
              for s, q in ((FLAT, flat), (FUTURE, future))]
    written = api.insert_order(PUT, "SELL", "OPEN", 1, put.bid_price1, account=trader)
    wait_finished(api, *opened, written)
    wait_finished(api, *(api.insert_order(s, "SELL", "CLOSETODAY", 1, q.bid_price1,
                                          account=trader)
                         for s, q in ((FLAT, flat), (FUTURE, future))))
    seen, marks = [], {}
    again = None
    try:
        while True:
            api.wait_update()
            seen.append((flat.datetime, figures(api, trader)))
            if flat.datetime >= "2025-08-22 09:30" and again is None:
                # Flat for a day and a night: one lot at the market, one
                # resting three ticks under the bid.
                again = (api.insert_order(FLAT, "BUY", "OPEN", 1, flat.ask_price1,
                                          account=trader),
                         api.insert_order(FLAT, "BUY", "OPEN", 1, flat.bid_price1 - 3 * TICK,
                                          account=trader))
                marks["ask"], marks["bid"] = flat.ask_price1, flat.bid_price1
            if flat.datetime >= "2025-08-22 10:00" and "put" not in marks:
                p = api.get_position(PUT, account=trader)
                marks["put"] = (p.margin_short, p.float_profit_short, put.pre_settlement,
                                put.last_price, future.pre_settlement, written.trade_price)
    except lumak2.BacktestFinished:
        pass
    api.close()
    return seen, marks, again


def test_a_flat_contract_keeps_the_figures_of_one_followed_at_every_quote():
    seen, marks, again = run(keeper_holds_flat=False)
    followed, _, _ = run(keeper_holds_flat=True)
    assert len(seen) > 500
    for step, followed_step in zip(seen, followed, strict=True):
        assert step == followed_step

    # Traded again at the prices of its step.
    market, resting = again
    assert (market.status, market.volume_left, market.trade_price) == ("FINISHED", 0, marks["ask"])
    assert (resting.status, resting.volume_left, resting.trade_price) == (
        "FINISHED", 0, marks["bid"] - 3 * TICK)

    # The put written on the flat underlying, a day later: its own settlement
    # plus the writer's margin at the underlying's previous settlement.
    margin, float_profit, put_settlement, put_last, future_settlement, sold_at = marks["put"]
    underlying = future_settlement * MULTIPLE * RATE
    out_of_money = max(future_settlement - 74000, 0) * MULTIPLE
    assert margin == pytest.approx(
        put_settlement * MULTIPLE + max(underlying - out_of_money / 2, underlying / 2), abs=1e-6)
    assert float_profit == pytest.approx((sold_at - put_last) * MULTIPLE, abs=1e-6)
