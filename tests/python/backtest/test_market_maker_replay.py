"""LkMarketMaker over a tick replay: where its quote pair cannot sit evenly
around the middle of a one-tick market, the half tick goes against the
position it holds, and the pair is never narrower than its spread; its
hedges work through the pause after a fill, and a hedge on another contract
is priced from that contract's quote; a refused quote pauses it, and it
tries again after a wait that doubles with each refusal, its quotes that
close the position held working on through the wait."""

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

    def start(name, init_balance=10_000_000.0, **settings):
        api = lumak2.LkApi(account=lumak2.LkSim(account_id=name, init_balance=init_balance),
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
        # Whatever the market or the position did, the pair in the market is
        # at least its 2 ticks wide, also while a side follows a move.
        alive = [o for o in orders.values() if o.status == "ALIVE"]
        bids = [o.limit_price for o in alive if o.direction == "BUY"]
        asks = [o.limit_price for o in alive if o.direction == "SELL"]
        if bids and asks:
            assert min(asks) - max(bids) >= 2, (quote.datetime, bids, asks)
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


def test_a_hedge_on_another_contract_is_priced_from_its_quote(replay):
    hedge_symbol = "SHFE.rb2601"
    api, quote, _, _ = replay("mm-other-hedge", quote_spread=3, quote_volume=1, run_hedge=True,
                              hedge_instrument_id=hedge_symbol)
    hedge_quote = api.get_quote(hedge_symbol)
    orders = api.get_order()
    priced = {}
    while quote.datetime < "2025-06-11 09:12:00":
        api.wait_update()
        # A hedge placed at this step: a sell at the hedge contract's bid, a
        # buy at its ask, as they are now.
        for o in orders.values():
            if o.instrument_id == "rb2601" and o.order_id not in priced:
                priced[o.order_id] = (o.limit_price, hedge_quote.bid_price1
                                      if o.direction == "SELL" else hedge_quote.ask_price1)
    assert len(priced) > 5
    assert all(price == market for price, market in priced.values())
    # At the market's other side they fill: none still works, and the hedge
    # contract's position offsets the quoted one's.
    assert all(orders[i].status == "FINISHED" and orders[i].volume_left == 0 for i in priced)
    assert api.get_position(hedge_symbol).pos == -api.get_position(SYMBOL).pos != 0


def test_a_refused_quote_pauses_it_and_it_tries_again_later_each_time(replay):
    # 100,000 lots are beyond the account's funds: each quote is refused.
    api, quote, _, maker = replay("mm-refused", quote_spread=2, quote_volume=100000)
    orders = api.get_order()
    while quote.datetime < "2025-06-11 09:04:00":
        api.wait_update()
    placed = sorted(orders.values(), key=lambda o: o.insert_date_time)
    # One order a try, refused at once: the first at 09:00, the next ones
    # 30, 60 and 120 s after each refusal (at the first tick from then on).
    assert [(o.direction, o.volume_orign, o.status, o.last_msg) for o in placed] == [
        ("BUY", 100000, "FINISHED", "下单失败, 可用资金不足")] * 4
    times = [o.insert_date_time for o in placed]
    gaps = [(b - a) / 1e9 for a, b in zip(times, times[1:], strict=False)]
    assert [int(g) for g in gaps] == [30, 60, 120]
    assert (maker.status, maker.status_msg) == (
        "PAUSE", "暂停: 报单被拒绝, 240 秒后重试: 下单失败, 可用资金不足")


def test_quotes_that_close_work_on_while_an_opening_quote_is_refused(replay):
    # Short 5 lots at 3588: 20,000 less 5 x 3229.2 of margin, 17.94 of fee
    # and 50 of loss at 3589 leave 3786.06, short of the 6458.4 that a
    # 2-lot opening sell needs. That sell is refused; the 2-lot buy that
    # closes is not, and it works on through the wait, bringing the
    # position down.
    api, quote, _, maker = replay("mm-closing", init_balance=20000.0, quote_spread=2,
                                  net_position_limit=10)
    while quote.datetime < "2025-06-11 09:00:00":
        api.wait_update()
    short = api.insert_order(SYMBOL, "SELL", "OPEN", 5, quote.bid_price1)
    while short.status == "ALIVE":
        api.wait_update()
    account, position = api.get_account(), api.get_position(SYMBOL)
    assert (short.volume_left, position.pos_short) == (0, 5)
    assert account.available == pytest.approx(3786.06)
    maker.set_market_maker(quote_volume=2)
    orders = api.get_order()
    while quote.datetime < "2025-06-11 09:00:06":
        api.wait_update()
        assert maker.status_msg == "暂停: 报单被拒绝, 30 秒后重试: 下单失败, 可用资金不足"
    placed = sorted((o for o in orders.values() if o.order_id != short.order_id),
                    key=lambda o: o.insert_date_time)
    # Short, it bids at the bid (3588, then 3589 and 3587 as the bid moves).
    assert [(o.direction, o.offset, o.limit_price, o.status, o.last_msg) for o in placed] == [
        ("BUY", "CLOSETODAY", 3588.0, "FINISHED", "已撤单"),
        ("SELL", "OPEN", 3590.0, "FINISHED", "下单失败, 可用资金不足"),
        ("BUY", "CLOSETODAY", 3589.0, "FINISHED", "全部成交"),
        ("BUY", "CLOSETODAY", 3588.0, "FINISHED", "已撤单"),
        ("BUY", "CLOSETODAY", 3587.0, "FINISHED", "已撤单"),
        ("BUY", "CLOSETODAY", 3589.0, "FINISHED", "全部成交")]
    assert position.pos_short == 1
    # 30 s after the refusal, it quotes both sides again.
    while maker.status != "RUNNING":
        api.wait_update()
    assert quote.datetime == "2025-06-11 09:00:30.500000"
