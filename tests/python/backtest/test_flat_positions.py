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
STRIKE = 74000
TICK = 1                     # of rb
MULTIPLE = 5                 # of the copper options and futures
RATE = 0.09                  # the copper futures margin rate in the catalogue


def exact(value):
    """A figure compared exactly, NaN equal to NaN."""
    return repr(value) if isinstance(value, float) else value


def figures(api, account, symbols):
    a = api.get_account(account=account)
    row = [a.balance, a.available, a.margin, a.float_profit, a.position_profit, a.market_value]
    for symbol in symbols:
        p = api.get_position(symbol, account=account)
        row += [p.pos_long, p.pos_short, p.open_price_long, p.float_profit_long,
                p.float_profit_short, p.margin_long, p.margin_short, p.position_price_long]
    row += sorted((o.order_id, o.status, o.volume_left, exact(o.trade_price), o.last_msg)
                  for o in api.get_order(account=account).values())
    row += sorted((t.order_id, t.price, t.volume, t.trade_date_time)
                  for t in api.get_trade(account=account).values())
    return tuple(exact(v) for v in row)


def step_until(api, done):
    for _ in range(100_000):
        if done():
            return
        api.wait_update()
    raise AssertionError("the condition never held")


def finished(*orders):
    return lambda: all(o.status == "FINISHED" for o in orders)


def backtest(*accounts):
    return lumak2.LkApi(account=list(accounts), auth="backtest-tester,backtest-secret",
                        backtest=lumak2.LkBacktest(dt.date(2025, 8, 20), dt.date(2025, 8, 22)),
                        disable_print=True)


def round_trip(api, account, *symbols):
    """One lot of each symbol bought at 09:30 and sold at 10:00 on the first
    day; returns the buys and the sales."""
    quotes = [api.get_quote(s) for s in symbols]
    step_until(api, lambda: quotes[0].datetime >= "2025-08-20 09:30")
    bought = [api.insert_order(s, "BUY", "OPEN", 1, q.ask_price1, account=account)
              for s, q in zip(symbols, quotes, strict=True)]
    step_until(api, finished(*bought))
    step_until(api, lambda: quotes[0].datetime >= "2025-08-20 10:00")
    sold = [api.insert_order(s, "SELL", "CLOSETODAY", 1, q.bid_price1, account=account)
            for s, q in zip(symbols, quotes, strict=True)]
    step_until(api, finished(*sold))
    return bought, sold


def run(keeper_holds_flat):
    """The trader's figures at every step of three days, FLAT traded again on
    the third; with `keeper_holds_flat` a second account holds a lot of FLAT
    throughout, so the simulator follows its quotes at every step. Every
    order is placed at a set time of the replay, so both runs place them at
    the same quotes."""
    trader, keeper = lumak2.LkSim(account_id="trader"), lumak2.LkSim(account_id="keeper")
    api = backtest(trader, keeper)
    flat = api.get_quote(FLAT)
    if keeper_holds_flat:
        step_until(api, finished(api.insert_order(FLAT, "BUY", "OPEN", 1, flat.upper_limit,
                                                  account=keeper)))
    round_trip(api, trader, FLAT)
    step_until(api, lambda: flat.datetime >= "2025-08-20 10:30")
    seen, again, prices = [], None, None
    try:
        while True:
            api.wait_update()
            seen.append((flat.datetime, figures(api, trader, [FLAT])))
            if flat.datetime >= "2025-08-22 09:30" and again is None:
                # Flat for a day and a night: one lot at the market, one
                # resting three ticks under the bid.
                again = (api.insert_order(FLAT, "BUY", "OPEN", 1, flat.ask_price1,
                                          account=trader),
                         api.insert_order(FLAT, "BUY", "OPEN", 1, flat.bid_price1 - 3 * TICK,
                                          account=trader))
                prices = flat.ask_price1, flat.bid_price1
    except lumak2.BacktestFinished:
        pass
    api.close()
    return seen, again, prices


def test_a_flat_contract_keeps_the_figures_of_one_followed_at_every_quote():
    seen, again, (ask, bid) = run(keeper_holds_flat=False)
    followed, _, _ = run(keeper_holds_flat=True)
    assert len(seen) > 500
    for step, followed_step in zip(seen, followed, strict=True):
        assert step == followed_step
    # Traded again at the prices of its step, and where its price was met.
    market, resting = again
    assert (market.status, market.volume_left, market.trade_price) == ("FINISHED", 0, ask)
    assert (resting.status, resting.volume_left, resting.trade_price) == (
        "FINISHED", 0, bid - 3 * TICK)


def test_a_put_written_on_a_flat_underlying_is_valued_at_its_quotes():
    trader = lumak2.LkSim(account_id="trader")
    api = backtest(trader)
    future, put = api.get_quote(FUTURE), api.get_quote(PUT)
    step_until(api, lambda: future.datetime >= "2025-08-20 09:30")
    written = api.insert_order(PUT, "SELL", "OPEN", 1, put.bid_price1, account=trader)
    round_trip(api, trader, FUTURE)
    assert (written.status, written.volume_left) == ("FINISHED", 0)
    assert api.get_position(FUTURE, account=trader).pos == 0
    for day in ("2025-08-21", "2025-08-22"):
        step_until(api, lambda at=day + " 10:00": put.datetime >= at)
        p = api.get_position(PUT, account=trader)
        # The writer posts the put's settlement of the day before plus the
        # larger of the two standard formulas at the underlying's previous
        # settlement; it has won the premium less the put's price.
        underlying = future.pre_settlement * MULTIPLE * RATE
        out_of_money = max(future.pre_settlement - STRIKE, 0) * MULTIPLE
        assert p.margin_short == pytest.approx(
            put.pre_settlement * MULTIPLE + max(underlying - out_of_money / 2, underlying / 2),
            abs=1e-6)
        assert p.float_profit_short == pytest.approx(
            (written.trade_price - put.last_price) * MULTIPLE, abs=1e-6)
    api.close()
