"""LkMarketMaker over a tick replay: where its quote pair cannot sit evenly
around the middle of a one-tick market, the half tick goes against the
position it holds; and its hedges work through the pause after a fill."""

import datetime as dt

import pytest

import lumak2

SYMBOL = "SHFE.rb2510"   # tick 1; the book is one tick wide
WINDOW = [("090000", "093000")]


@pytest.fixture
def replay(tz):
    """Starts a tick replay of 08:59 to 09:40 (exchange time) with a market
    maker; closes it afterwards."""
    tz("CST-8")
    made = []

    def start(name, **settings):
        api = lumak2.LkApi(account=lumak2.LkSim(account_id=name),
                           auth="backtest-tester,backtest-secret",
                           backtest=lumak2.LkBacktest(dt.datetime(2025, 6, 11, 8, 59),
                                                      dt.datetime(2025, 6, 11, 9, 40)),
                           disable_print=True)
        made.append(api)
        quote, ticks = api.get_quote(SYMBOL), api.get_tick_serial(SYMBOL)
        maker = lumak2.LkMarketMaker(api, SYMBOL)
        maker.set_market_maker(time_range=WINDOW, **settings)
        return api, quote, ticks, maker

    yield start
    for api in made:
        api.close()


def test_an_even_spread_leans_against_the_position(replay):
    api, quote, ticks, maker = replay("mm-lean", quote_spread=2, quote_volume=1,
                                      net_position_limit=5)
    position, orders = api.get_position(SYMBOL), api.get_order()
    # The price of each side placed at a tick, by the position it was placed at.
    expected = {(True, "BUY"): lambda: quote.bid_price1 - 1,
                (True, "SELL"): lambda: quote.ask_price1,
                (False, "BUY"): lambda: quote.bid_price1,
                (False, "SELL"): lambda: quote.ask_price1 + 1}
    seen = set()
    while quote.datetime < "2025-06-11 09:10:00":
        api.wait_update()
        # The column holds floats: within a millisecond is this tick.
        now = ticks["datetime"].iloc[-1]
        for o in orders.values():
            if o.status == "ALIVE" and abs(o.insert_date_time - now) < 1e6:
                side = (position.pos >= 0, o.direction)
                assert o.limit_price == expected[side](), (quote.datetime, side)
                seen.add(side)
    assert seen == set(expected)
    # It never drifts to its net position limit.
    assert not maker.status_msg.startswith("暂停: 净持仓")


def test_hedges_fill_through_the_pause_after_a_fill(replay):
    api, quote, _, _ = replay("mm-hedge", quote_spread=3, quote_volume=1, run_hedge=True,
                              hedge_order_max_price_adjust=0, pause_seconds_when_trade=5)
    trades = api.get_trade()
    while quote.datetime < "2025-06-11 09:12:00":
        api.wait_update()
    orders = api.get_order()
    # A hedge: placed at the moment of a quote's fill, the other way, at its price.
    hedges = {o.order_id for t in trades.values() for o in orders.values()
              if o.order_id != t.order_id and o.insert_date_time == t.trade_date_time
              and o.direction != t.direction and o.limit_price == t.price}
    assert len(hedges) > 5
    # None is cancelled: each has filled or still works, and only the fills
    # of those still working are not hedged yet.
    working = [orders[i] for i in hedges if orders[i].volume_left > 0]
    assert all(o.status == "ALIVE" for o in working)
    unhedged = sum(1 if o.direction == "SELL" else -1 for o in working)
    assert api.get_position(SYMBOL).pos == unhedged
