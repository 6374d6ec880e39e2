"""A TargetPosTask whose target flips at the last quote of an SHFE day: the
day has settled before the task's next step, when the lot is yesterday's and
the market is closed. The task waits for the night session, closes the lot
as what it is then and reaches its target, without ending the strategy."""

import datetime as dt

import pytest

import lumak2

SYMBOL = "SHFE.al2505"


def orders_of(api):
    """(direction, offset, volume, last_msg) of every order, in the order placed."""
    placed = sorted(api.get_order().values(), key=lambda o: (o.insert_date_time, o.order_id))
    return [(o.direction, o.offset, o.volume_orign, o.last_msg) for o in placed]


def test_target_flipped_at_the_close_is_reached_across_the_night(tz):
    tz("CST-8")
    api = lumak2.LkApi(account=lumak2.LkSim(account_id="bt-target-night"),
                       auth="backtest-tester,backtest-secret",
                       backtest=lumak2.LkBacktest(dt.date(2025, 3, 5), dt.date(2025, 3, 6)))
    quote = api.get_quote(SYMBOL)
    position = api.get_position(SYMBOL)
    task = lumak2.TargetPosTask(api, SYMBOL)
    task.set_target_volume(1)
    flipped_at = None
    # The API object is closed once the backtest has finished: what the
    # test checks is read at every step.
    with pytest.raises(lumak2.BacktestFinished):
        while True:
            api.wait_update()
            placed, net, sides = orders_of(api), position.pos, (position.volume_long,
                                                               position.volume_short)
            if flipped_at is None and quote.datetime >= "2025-03-05 14:59:59":
                flipped_at = quote.datetime
                assert net == 1
                task.set_target_volume(-1)
    assert flipped_at.startswith("2025-03-05 14:59:59")
    assert (net, sides) == (-1, (0, 1))
    # No close of today's lot planned at the closed market (it was refused
    # there, "下单失败, 可平今仓手数不足", before the task waited for the
    # session): at the night's first quote the task closed the lot as
    # yesterday's, then opened the short lot.
    assert placed == [
        ("BUY", "OPEN", 1, "全部成交"),
        ("SELL", "CLOSE", 1, "全部成交"),
        ("SELL", "OPEN", 1, "全部成交"),
    ]


def placed_orders(api):
    """(direction, offset, volume, volume left, last_msg, Beijing insert time) of
    every order, in the order placed."""
    placed = sorted(api.get_order().values(), key=lambda o: (o.insert_date_time, o.order_id))
    beijing = dt.timezone(dt.timedelta(hours=8))
    return [(o.direction, o.offset, o.volume_orign, o.volume_left, o.last_msg,
             dt.datetime.fromtimestamp(o.insert_date_time / 1e9, beijing).strftime("%m-%d %H:%M"))
            for o in placed]


def test_order_cancelled_at_the_days_end_is_placed_again_at_the_night(tz):
    """A buy 20 ticks under the bid set at 14:58: the day's end cancels it;
    the task places it again at the night's first quote instead of ending
    the strategy, and reaches its target."""
    tz("CST-8")
    symbol = "SHFE.rb2510"
    api = lumak2.LkApi(account=lumak2.LkSim(account_id="bt-target-day-end"),
                       auth="backtest-tester,backtest-secret", disable_print=True,
                       backtest=lumak2.LkBacktest(dt.date(2025, 6, 12), dt.date(2025, 6, 13)))
    quote = api.get_quote(symbol)
    limit = {}
    task = lumak2.TargetPosTask(api, symbol, price=lambda direction: limit["price"])
    with pytest.raises(lumak2.BacktestFinished):
        while True:
            api.wait_update()
            if not limit and quote.datetime >= "2025-06-12 14:58:00":
                limit["price"] = quote.bid_price1 - 20 * quote.price_tick
                task.set_target_volume(1)
            placed = placed_orders(api)
    # Placed at the task's first step after the target, the next minute.
    assert placed == [
        ("BUY", "OPEN", 1, 1, "交易日结束, 已自动撤单", "06-12 14:59"),
        # The night opened 20 ticks lower: the order placed again filled.
        ("BUY", "OPEN", 1, 0, "全部成交", "06-12 21:00"),
    ]


def test_changed_target_cancels_the_resting_buy_at_once(tz):
    """Target 3 rests as BUY OPEN 3 under the bid; target -1 cancels it with
    the target, so that it has ended at the next step, where one lot is
    sold: net -1, with no round trip."""
    tz("CST-8")
    symbol = "SHFE.rb2510"
    api = lumak2.LkApi(account=lumak2.LkSim(account_id="bt-target-changed"),
                       auth="backtest-tester,backtest-secret",
                       backtest=lumak2.LkBacktest(dt.date(2025, 6, 12), dt.date(2025, 6, 12)))
    quote = api.get_quote(symbol)
    position = api.get_position(symbol)
    prices = {}

    def price(direction):
        return prices["buy"] if direction == "BUY" else quote.bid_price1

    task = lumak2.TargetPosTask(api, symbol, price=price)
    steps_to_cancel = None
    with pytest.raises(lumak2.BacktestFinished):
        while True:
            api.wait_update()
            orders = sorted(api.get_order().values(), key=lambda o: o.insert_date_time)
            if not prices and quote.datetime >= "2025-06-12 09:30:00":
                prices["buy"] = quote.bid_price1 - 20 * quote.price_tick
                task.set_target_volume(3)
            elif prices and "changed" not in prices and orders:
                prices["changed"] = 0
                task.set_target_volume(-1)
            elif "changed" in prices and steps_to_cancel is None:
                prices["changed"] += 1
                if orders[0].status == "FINISHED":
                    steps_to_cancel = prices["changed"]
            net, placed = position.pos, placed_orders(api)
    assert steps_to_cancel == 1
    assert net == -1
    assert [o[:5] for o in placed] == [
        ("BUY", "OPEN", 3, 3, "已撤单"),
        ("SELL", "OPEN", 1, 0, "全部成交"),
    ]


def test_changed_target_cancels_before_the_next_quote_fills(tz):
    """A passive BUY OPEN 1 rests at 2,410 under the 09:01 ask; the target
    goes back to 0 after that step, and the 09:02 ask comes down to 2,410.
    The cancel goes out with the new target, ahead of that quote: the buy
    never fills, and the net never leaves 0."""
    tz("CST-8")
    symbol = "DCE.m2509"
    api = lumak2.LkApi(account=lumak2.LkSim(account_id="bt-target-race"),
                       auth="backtest-tester,backtest-secret", disable_print=True,
                       backtest=lumak2.LkBacktest(dt.date(2025, 6, 12), dt.date(2025, 6, 12)))
    quote = api.get_quote(symbol)
    position = api.get_position(symbol)
    task = lumak2.TargetPosTask(api, symbol, price="PASSIVE")
    nets, seen = set(), []
    with pytest.raises(lumak2.BacktestFinished):
        while True:
            api.wait_update()
            nets.add(position.pos)
            seen.append((quote.datetime[11:16], quote.bid_price1, quote.ask_price1))
            if quote.datetime == "2025-06-12 09:00:00.000000":
                task.set_target_volume(1)
            elif quote.datetime == "2025-06-12 09:01:00.000000":
                task.set_target_volume(0)
            placed = [(o.direction, o.offset, o.volume_orign, o.volume_left, o.limit_price,
                       o.last_msg) for o in api.get_order().values()]
    assert ("09:01", 2410.0, 2411.0) in seen and ("09:02", 2409.0, 2410.0) in seen
    assert nets == {0}
    assert placed == [("BUY", "OPEN", 1, 1, 2410.0, "已撤单")]
