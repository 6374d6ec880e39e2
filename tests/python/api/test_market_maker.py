"""LkMarketMaker on the simulated exchange: it quotes both sides, pauses on a
fill and under its limits, resumes, and cancel() leaves no alive order; the
conversions of set_market_maker."""

import pytest

import lumak2
from conftest import SYMBOL, wait_until

# 10:00 of the mocked clock lies inside this window.
MORNING = [("090000", "113000")]


def alive(api):
    return sorted((o.direction, o.limit_price) for o in api.get_order().values()
                  if o.status == "ALIVE")


@pytest.fixture
def maker(make_api):
    api = make_api()
    mm = lumak2.LkMarketMaker(api, SYMBOL)
    return api, mm, api.get_quote(SYMBOL)


def test_quotes_both_sides_and_cancel_leaves_none_alive(maker):
    api, mm, quote = maker
    mm.set_market_maker(quote_spread=4, quote_volume=2, time_range=MORNING)
    wait_until(api, lambda: len(alive(api)) == 2)
    assert mm.status == "RUNNING" and mm.status_msg == "运行中: 做市运行中"
    (buy, bid), (sell, ask) = alive(api)
    assert (buy, sell) == ("BUY", "SELL")
    assert ask - bid == pytest.approx(4 * quote.price_tick)
    assert all(o.volume_orign == 2 and o.offset == "OPEN" for o in api.get_order().values())
    mm.cancel("done")
    assert alive(api) == []
    assert (mm.status, mm.status_msg) == ("NOT_RUNNING", "已停止: done")
    # Stopped, it is still stepped but quotes no more.
    api.wait_update()
    assert alive(api) == []


AWAITING = ("PAUSE", "暂停: 等待设置做市参数 quote_spread, quote_volume, time_range")


def test_waits_for_its_required_settings_before_quoting(maker):
    api, mm, _ = maker
    assert (mm.status, mm.status_msg) == AWAITING
    # Given over two calls, the required settings count once each; until
    # the last of them arrives nothing is quoted.
    for settings in ({}, {"quote_spread": 4, "spread_limit": 50}, {"quote_volume": 1}):
        mm.set_market_maker(**settings)
        for _ in range(3):
            api.wait_update()
        assert (mm.status, mm.status_msg) == AWAITING
        assert len(api.get_order()) == 0
    # An empty window list is a time range too: no restriction.
    mm.set_market_maker(time_range=[])
    wait_until(api, lambda: len(alive(api)) == 2)
    assert mm.status == "RUNNING"


def test_second_quote_pair(maker):
    api, mm, quote = maker
    mm.set_market_maker(quote_spread=4, quote_volume=1, quote_spread_2=10, quote_volume_2=3,
                        time_range=MORNING)
    wait_until(api, lambda: len(alive(api)) == 4)
    volumes = {o.limit_price: o.volume_orign for o in api.get_order().values()
               if o.status == "ALIVE"}
    (_, outer_bid), (_, inner_bid), (_, inner_ask), (_, outer_ask) = sorted(
        alive(api), key=lambda side: side[1])
    assert inner_ask - inner_bid == pytest.approx(4 * quote.price_tick)
    assert outer_ask - outer_bid == pytest.approx(10 * quote.price_tick)
    assert [volumes[p] for p in (outer_bid, inner_bid, inner_ask, outer_ask)] == [3, 1, 1, 3]
    # A second volume of 0 withdraws the second pair only.
    mm.set_market_maker(quote_volume_2=0)
    wait_until(api, lambda: len(alive(api)) == 2)
    (_, bid), (_, ask) = alive(api)
    assert ask - bid == pytest.approx(4 * quote.price_tick)
    assert all(o.volume_orign == 1 for o in api.get_order().values() if o.status == "ALIVE")


def test_pauses_on_a_fill_and_resumes(maker):
    api, mm, quote = maker
    # A zero spread crosses the book: the sell quote fills at once.
    mm.set_market_maker(quote_spread=0, quote_volume=1, time_range=MORNING,
                        pause_seconds_when_trade=600)
    wait_until(api, lambda: mm.status_msg.startswith("暂停: 报单成交"))
    assert mm.status == "PAUSE"
    assert len(api.get_trade()) >= 1
    wait_until(api, lambda: alive(api) == [])
    mm.set_market_maker(quote_spread=6, pause_seconds_when_trade=0)
    wait_until(api, lambda: mm.status == "RUNNING" and len(alive(api)) == 2)


@pytest.mark.parametrize("min_position_volume, quote_volume, sell_offset", [
    (0, 1, "CLOSETODAY"),
    (0, 2, "CLOSETODAY"),
    (1, 1, "CLOSETODAY"),
    # Closing would leave fewer lots than the minimum, or more lots than held.
    (1, 2, "OPEN"),
    (0, 3, "OPEN"),
])
def test_quotes_close_a_held_position(maker, min_position_volume, quote_volume, sell_offset):
    api, mm, quote = maker
    held = api.insert_order(SYMBOL, "BUY", "OPEN", 2, quote.upper_limit)
    wait_until(api, lambda: held.status == "FINISHED")
    assert api.get_position(SYMBOL).pos_long_today == 2
    mm.set_market_maker(quote_spread=4, quote_volume=quote_volume, time_range=MORNING,
                        min_position_volume=min_position_volume)
    wait_until(api, lambda: len(alive(api)) == 2)
    offsets = {o.direction: o.offset for o in api.get_order().values() if o.status == "ALIVE"}
    assert offsets == {"BUY": "OPEN", "SELL": sell_offset}


@pytest.mark.parametrize("held_lots, sell_offsets", [
    # The inner sell quote closes both held lots; the outer one opens.
    (2, ["CLOSETODAY", "OPEN"]),
    (4, ["CLOSETODAY", "CLOSETODAY"]),
])
def test_two_quote_pairs_close_each_lot_once(maker, held_lots, sell_offsets):
    api, mm, quote = maker
    held = api.insert_order(SYMBOL, "BUY", "OPEN", held_lots, quote.upper_limit)
    wait_until(api, lambda: held.status == "FINISHED")
    mm.set_market_maker(quote_spread=4, quote_volume=2, quote_spread_2=10, quote_volume_2=2,
                        time_range=MORNING)
    wait_until(api, lambda: len(alive(api)) == 4)
    sells = sorted((o.limit_price, o.offset) for o in api.get_order().values()
                   if o.status == "ALIVE" and o.direction == "SELL")
    assert [offset for _, offset in sells] == sell_offsets


@pytest.mark.parametrize("adjust", [0, 2, -3])
def test_hedges_a_fill(maker, adjust):
    api, mm, quote = maker
    # At a spread of 0 one quote crosses and fills (which one depends on the
    # moving market); the pause keeps new quotes out.
    mm.set_market_maker(quote_spread=0, quote_volume=1, time_range=MORNING,
                        pause_seconds_when_trade=600, run_hedge=True,
                        hedge_order_max_price_adjust=adjust)
    wait_until(api, lambda: len(api.get_order()) >= 3)
    # The two quotes, then the first hedge (the simulator numbers orders in
    # turn); a slow run may see the market fill the other quote too.
    orders = sorted(api.get_order().values(), key=lambda o: int(o.order_id))
    quotes, hedge = orders[:2], orders[2]
    assert sorted(o.direction for o in quotes) == ["BUY", "SELL"]
    # The hedge closes the lot the fill opened, its price moved toward filling.
    filled = next(o for o in quotes if o.direction != hedge.direction)
    assert filled.volume_left == 0
    assert (hedge.offset, hedge.volume_orign) == ("CLOSETODAY", 1)
    toward = adjust if hedge.direction == "BUY" else -adjust
    assert hedge.limit_price == pytest.approx(filled.limit_price + toward * quote.price_tick)


def test_a_pause_withdraws_the_quotes_but_not_the_hedge(maker):
    api, mm, _ = maker
    # A fill pauses for 600 s; the hedge, 3 ticks away from filling, works on
    # through the pause until it fills, and only cancel() withdraws it.
    mm.set_market_maker(quote_spread=0, quote_volume=1, time_range=MORNING,
                        pause_seconds_when_trade=600, run_hedge=True,
                        hedge_order_max_price_adjust=-3)
    wait_until(api, lambda: len(api.get_order()) >= 3)
    orders = sorted(api.get_order().values(), key=lambda o: int(o.order_id))
    quotes, hedge = orders[:2], orders[2]
    wait_until(api, lambda: all(o.status == "FINISHED" for o in quotes))
    for _ in range(5):
        api.wait_update()
    assert mm.status == "PAUSE"
    assert hedge.status == "ALIVE" or hedge.volume_left == 0, hedge.last_msg
    mm.cancel("done")
    assert hedge.status == "FINISHED"


@pytest.mark.parametrize("settings, message", [
    ({"spread_limit": 0}, "暂停: 买卖价差超过 0 跳"),
    ({"price_limit": 1_000_000}, "暂停: 买卖价接近涨跌停板"),
    ({"net_position_limit": -1}, "暂停: 净持仓超过 -1 手"),
    ({"close_profit_limit": -1.0}, "暂停: 平仓亏损超过阈值"),
    # Any move of the middle price between two quotes is faster than this.
    ({"move_speed_limit": 0.001}, "暂停: 价格变动速度超过 0.001000 跳/秒"),
    # Keys of earlier calls stay: 09:50:00 opens and 09:59:00 closes again.
    ({"time_range": [("095000", "095900")]}, "暂停: 不在做市时间段内"),
])
def test_limits_pause_quoting(maker, settings, message):
    api, mm, _ = maker
    mm.set_market_maker(quote_spread=4, quote_volume=1, time_range=MORNING)
    wait_until(api, lambda: len(alive(api)) == 2)
    mm.set_market_maker(**settings)
    wait_until(api, lambda: mm.status == "PAUSE" and alive(api) == [])
    assert mm.status_msg == message


@pytest.mark.parametrize("window, status", [
    # Texts read as strtol does: "0910" is 910 (00:09:10), "x" is 0.
    (("0910", "x"), "RUNNING"),
    (("x", "0910"), "PAUSE"),
])
def test_time_range_reads_texts_as_strtol(maker, window, status):
    api, mm, _ = maker
    mm.set_market_maker(quote_spread=4, quote_volume=1, time_range=[window])
    quoting = status == "RUNNING"
    wait_until(api, lambda: mm.status == status and (len(alive(api)) == 2) == quoting)


@pytest.mark.parametrize("call, error, message", [
    (lambda mm: mm.set_market_maker(time_range=("091000", "101000")), ValueError,
     "做市时间段格式错误."),
    (lambda mm: mm.set_market_maker(time_range=[("091000", "101000", "x")]), ValueError,
     "做市时间段格式错误."),
    (lambda mm: mm.set_market_maker(time_range=[1]), TypeError, None),
    (lambda mm: mm.set_market_maker(time_range=[(91000, 101000)]), RuntimeError, None),
    (lambda mm: mm.set_market_maker(quote_spread=2, spread_limit=1.5), RuntimeError, None),
    (lambda mm: mm.set_market_maker(run_hedge="yes"), RuntimeError, None),
    (lambda mm: mm.set_market_maker(hedge_instrument_id=1), RuntimeError, None),
    (lambda mm: mm.set_market_maker(1), TypeError, None),
])
def test_set_market_maker_conversion_errors(maker, call, error, message):
    _, mm, _ = maker
    with pytest.raises(error, match=message):
        call(mm)


def test_set_market_maker_accepts_the_documented_types(maker):
    _, mm, _ = maker
    mm.set_market_maker(quote_spread=2, quote_volume=1, quote_spread_2=0, quote_volume_2=0,
                        min_position_volume=0, bid_min_volume=0, ask_min_volume=0,
                        use_quote_command=False, spread_limit=100, price_limit=1,
                        time_range=[["091000", "101000"]], net_position_limit=100,
                        close_profit_limit=10000, move_speed_limit=0.5,
                        pause_seconds_when_trade=1, run_hedge=None,
                        hedge_instrument_id=b"SHFE.cu2509", hedge_order_max_price_adjust=-3,
                        foo=1)


def test_construction_errors(make_api):
    api = make_api()
    with pytest.raises(ValueError, match="合约代码 SHFE.xx0000 不存在"):
        lumak2.LkMarketMaker(api, "SHFE.xx0000")
    # The shared engine stays open.
    assert api.get_quote(SYMBOL).instrument_id == SYMBOL
    with pytest.raises(RuntimeError):
        lumak2.LkMarketMaker(None, SYMBOL)
    two = make_api(account=[lumak2.LkSim(account_id="mm-a"), lumak2.LkSim(account_id="mm-b")])
    with pytest.raises(ValueError, match="做市模块暂不支持多账户模式"):
        lumak2.LkMarketMaker(two, SYMBOL)
