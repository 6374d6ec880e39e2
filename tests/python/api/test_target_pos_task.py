"""TargetPosTask on the simulated exchange (and, where a quote is compared with
an order priced from it, on a backtest): the orders that take the net
position to its targets (closes before opens, the ',' rule), the price modes
and price functions, chasing, and the failures that reach wait_update."""

import datetime as dt
import re

import numpy as np
import pytest

import lumak2
import lumak2_testing
from conftest import SYMBOL, wait_until


def orders_of(api):
    """(direction, offset, volume) of every order, in the order placed."""
    placed = sorted(api.get_order().values(), key=lambda o: (o.insert_date_time, o.order_id))
    return [(o.direction, o.offset, o.volume_orign) for o in placed]


def reach(api, position, volume):
    wait_until(api, lambda: position.pos == volume and all(
        o.status == "FINISHED" for o in api.get_order().values()))


def test_targets_go_through_closes_before_opens(make_api):
    api = make_api()
    position = api.get_position(SYMBOL)
    task = lumak2.TargetPosTask(api, SYMBOL)
    steps = [
        (2, [("BUY", "OPEN", 2)]),
        (-1, [("SELL", "CLOSETODAY", 2), ("SELL", "OPEN", 1)]),
        (0, [("BUY", "CLOSETODAY", 1)]),
    ]
    expected = []
    for target, orders in steps:
        task.set_target_volume(target)
        reach(api, position, target)
        expected += orders
        assert orders_of(api) == expected
    assert (position.volume_long, position.volume_short) == (0, 0)


@pytest.mark.parametrize("priority, first_batch", [
    # The comma holds the open back until the close is finished.
    ("今昨,开", [("SELL", "CLOSETODAY", 1)]),
    ("今昨开", [("SELL", "CLOSETODAY", 1), ("SELL", "OPEN", 2)]),
    # Opening only: the long lot stays and a short is opened beside it.
    ("开", [("SELL", "OPEN", 3)]),
])
def test_offset_priority_groups(make_api, priority, first_batch):
    api = make_api()
    quote = api.get_quote(SYMBOL)
    position = api.get_position(SYMBOL)
    opening = api.insert_order(SYMBOL, "BUY", "OPEN", 1, quote.upper_limit)
    wait_until(api, lambda: opening.status == "FINISHED" and position.pos == 1)
    task = lumak2.TargetPosTask(api, SYMBOL, offset_priority=priority)
    task.set_target_volume(-2)
    before = len(api.get_order())
    api.wait_update()
    placed = sorted(api.get_order().values(), key=lambda o: (o.insert_date_time, o.order_id))
    batch = orders_of(api)[before:]
    if priority == "今昨,开" and len(batch) > 1:
        # A slow step may bring the close's fill and the open it held back
        # together: the open went out only once the close had finished.
        assert batch == [("SELL", "CLOSETODAY", 1), ("SELL", "OPEN", 2)]
        close = placed[before]
        assert (close.status, close.volume_left) == ("FINISHED", 0)
        assert placed[before + 1].insert_date_time >= close.insert_date_time
    else:
        assert batch == first_batch
    reach(api, position, -2)


@pytest.fixture
def make_backtest_api(closing_lkapi):
    """Builds a backtest of DCE.m2509's night of 11 June 2025: its clock moves
    only with wait_update, so the quote read after a step is the one the task
    priced from in that step, however slow the machine (on the simulated
    exchange the quote moves in real time between the two)."""
    def make(account_id):
        return closing_lkapi(account=lumak2.LkSim(account_id=account_id),
                             auth="backtest-tester,backtest-secret", disable_print=True,
                             backtest=lumak2.LkBacktest(dt.date(2025, 6, 12), dt.date(2025, 6, 12)))
    return make


BACKTEST_SYMBOL = "DCE.m2509"


def minute(hh_mm):
    return "2025-06-11 " + hh_mm + ":00.000000"


@pytest.mark.parametrize("price, buy_field, limit_price", [
    # The target is set after the 21:01 quote (bid 2,409, ask 2,410): the
    # order goes out at the next step, priced from the 21:02 quote.
    ("ACTIVE", "ask_price1", 2412.0),
    ("PASSIVE", "bid_price1", 2411.0),
])
def test_price_modes(make_backtest_api, price, buy_field, limit_price):
    api = make_backtest_api("bt-target-" + price.lower())
    quote = api.get_quote(BACKTEST_SYMBOL)
    task = lumak2.TargetPosTask(api, BACKTEST_SYMBOL, price=price)
    wait_until(api, lambda: quote.datetime == minute("21:01"))
    assert (quote.bid_price1, quote.ask_price1) == (2409.0, 2410.0)
    task.set_target_volume(1)
    wait_until(api, lambda: len(api.get_order()) > 0)
    (order,) = api.get_order().values()
    assert (order.direction, order.offset) == ("BUY", "OPEN")
    assert (quote.datetime, quote.bid_price1, quote.ask_price1) == (minute("21:02"), 2411.0, 2412.0)
    assert order.limit_price == getattr(quote, buy_field) == limit_price


def test_price_function_is_asked_and_chased(make_api):
    api = make_api()
    quote = api.get_quote(SYMBOL)
    asked = []
    # Far below the market, so the order rests; then one tick higher.
    offset = {"ticks": 10}

    def price(direction):
        asked.append(direction)
        return quote.lower_limit + offset["ticks"] * quote.price_tick

    task = lumak2.TargetPosTask(api, SYMBOL, price=price)
    task.set_target_volume(1)
    wait_until(api, lambda: len(api.get_order()) == 1)
    assert set(asked) == {"BUY"}
    (first,) = api.get_order().values()
    assert first.limit_price == pytest.approx(quote.lower_limit + 10 * quote.price_tick)
    offset["ticks"] = 11
    wait_until(api, lambda: len(api.get_order()) == 2)
    assert first.status == "FINISHED" and first.volume_left == 1
    second = [o for o in api.get_order().values() if o.order_id != first.order_id][0]
    assert second.status == "ALIVE"
    assert second.limit_price == pytest.approx(quote.lower_limit + 11 * quote.price_tick)


def test_price_function_error_reaches_wait_update(make_api):
    api = make_api()

    def price(direction):
        raise ZeroDivisionError("no price for " + direction)

    task = lumak2.TargetPosTask(api, SYMBOL, price=price)
    task.set_target_volume(1)
    with pytest.raises(ZeroDivisionError, match="no price for BUY"):
        wait_until(api, lambda: False)
    assert len(api.get_order()) == 0


def test_refused_order_raises_from_wait_update(make_api):
    api = make_api(account=lumak2.LkSim(init_balance=1000.0))
    task = lumak2.TargetPosTask(api, SYMBOL)
    task.set_target_volume(50)
    with pytest.raises(RuntimeError) as raised:
        wait_until(api, lambda: False)
    (order,) = api.get_order().values()
    assert str(raised.value) == (f"调仓任务下单失败, 合约:{SYMBOL}, 委托单号:{order.order_id}, "
                                 "下单失败, 可用资金不足")
    # A strategy that goes on after the error: the task sends nothing more
    # until it is given a target again, which it then tries once more.
    for _ in range(20):
        api.wait_update()
    assert len(api.get_order()) == 1
    task.set_target_volume(50)
    with pytest.raises(RuntimeError, match="可用资金不足"):
        wait_until(api, lambda: False)
    assert len(api.get_order()) == 2


def test_tasks_of_one_key_share_the_agent(make_api):
    api = make_api()
    position = api.get_position(SYMBOL)
    first = lumak2.TargetPosTask(api, SYMBOL)
    second = lumak2.TargetPosTask(api, SYMBOL, price="PASSIVE", offset_priority="开")
    first.set_target_volume(1)
    second.set_target_volume(2)
    del first, second
    reach(api, position, 2)
    assert orders_of(api) == [("BUY", "OPEN", 2)]


@pytest.mark.parametrize("kwargs, error, message", [
    ({"symbol": "SHFE.xx0000"}, ValueError, "合约代码 SHFE.xx0000 不存在"),
    # At the test's moment the main contract stands for DCE.m2509.
    ({"symbol": "MAIN@DCE.m"}, ValueError,
     re.escape("主连合约 MAIN@DCE.m 不能交易, 它当前对应的合约为 DCE.m2509, 请使用该合约下单.")),
    ({"trading_unit": 1}, RuntimeError, "交易单元功能未启用"),
    ({"offset_priority": "平"}, ValueError, "开平仓顺序 平 错误"),
    ({"trading_unit": 1.5}, TypeError, None),
    # The agent would take an unknown mode for "ACTIVE" without a word.
    ({"price": "MIDDLE"}, ValueError, re.escape(
        'price 参数错误: 下单方式只能为 "ACTIVE" 或 "PASSIVE" (或一个价格函数), 收到 "MIDDLE".')),
    ({"price": "active"}, ValueError, 'price 参数错误: .*收到 "active"'),
])
def test_construction_errors(make_api, kwargs, error, message):
    api = make_api()
    kwargs = {"symbol": SYMBOL, **kwargs}
    with pytest.raises(error, match=message):
        lumak2.TargetPosTask(api, **kwargs)


def test_price_text_is_checked_only_for_a_new_agent(make_api):
    api = make_api()
    position = api.get_position(SYMBOL)
    lumak2.TargetPosTask(api, SYMBOL).set_target_volume(1)
    # A key already held returns its agent: this call's price is not used.
    lumak2.TargetPosTask(api, SYMBOL, price="MIDDLE").set_target_volume(2)
    reach(api, position, 2)
    # The trading-unit check comes first.
    with pytest.raises(RuntimeError, match="交易单元功能未启用"):
        lumak2.TargetPosTask(api, SYMBOL, price="MIDDLE", trading_unit=1)


def test_argument_errors(make_api):
    with pytest.raises(RuntimeError):
        lumak2.TargetPosTask(None, SYMBOL)
    task = lumak2.TargetPosTask(make_api(), SYMBOL)
    # A volume as insert_order takes it: True is no lot count, nor is a
    # numpy bool.
    for volume in (2.5, True, False, "1", np.True_, np.float64(2) > np.float64(1)):
        with pytest.raises(TypeError, match=r"set_target_volume\(\): incompatible"):
            task.set_target_volume(volume)


def test_set_target_volume_docstring_argument_line():
    lines = [line.strip() for line in lumak2.TargetPosTask.set_target_volume.__doc__.splitlines()]
    args = lines.index("Args:")
    assert lines[args - 2:args + 3] == [
        "设置目标持仓手数.", "", "Args:",
        "volume (int): 目标持仓手数，正数表示多头，负数表示空头，0表示空仓", ""]


def test_reached_target_rests_until_a_new_target(make_api):
    api = make_api()
    quote = api.get_quote(SYMBOL)
    position = api.get_position(SYMBOL)
    asked = []

    def price(direction):
        asked.append(direction)
        return quote.upper_limit if direction == "BUY" else quote.lower_limit

    task = lumak2.TargetPosTask(api, SYMBOL, price=price)
    task.set_target_volume(1)
    reach(api, position, 1)
    assert orders_of(api) == [("BUY", "OPEN", 1)]
    # The order was filled while it was being placed: the agent sees it
    # finished, and the target reached, at its next step.
    lumak2_testing.tick_quote(api, SYMBOL)
    api.wait_update()
    # An order of someone else moves the position: the agent, at rest, reads
    # nothing and places nothing.
    asked.clear()
    other = api.insert_order(SYMBOL, "BUY", "OPEN", 1, quote.upper_limit)
    wait_until(api, lambda: other.status == "FINISHED" and position.pos == 2)
    for _ in range(20):
        lumak2_testing.tick_quote(api, SYMBOL)
        api.wait_update()
    assert asked == [] and position.pos == 2 and len(api.get_order()) == 2
    # Setting the target again wakes it.
    task.set_target_volume(1)
    reach(api, position, 1)
    assert orders_of(api)[2:] == [("SELL", "CLOSETODAY", 1)] and asked == ["SELL"]


def test_pending_order_chases_the_quote_it_is_priced_from(make_backtest_api):
    # A passive buy rests at the 21:01 bid; the bid rises at 21:02 (the ask
    # stays above the order, which does not fill); the task cancels it and
    # buys again at the bid of the step the new order goes out in.
    api = make_backtest_api("bt-target-chase")
    quote = api.get_quote(BACKTEST_SYMBOL)
    task = lumak2.TargetPosTask(api, BACKTEST_SYMBOL, price="PASSIVE")
    wait_until(api, lambda: quote.datetime == minute("21:00"))
    task.set_target_volume(1)
    wait_until(api, lambda: len(api.get_order()) == 1)
    (first,) = api.get_order().values()
    assert quote.datetime == minute("21:01")
    assert (first.status, first.limit_price) == ("ALIVE", 2409.0)
    assert first.limit_price == quote.bid_price1
    wait_until(api, lambda: quote.bid_price1 != first.limit_price)
    assert (quote.datetime, quote.bid_price1, quote.ask_price1) == (minute("21:02"), 2411.0, 2412.0)
    wait_until(api, lambda: len(api.get_order()) == 2)
    (second,) = [o for o in api.get_order().values() if o.order_id != first.order_id]
    assert (first.status, first.volume_left, first.last_msg) == ("FINISHED", 1, "已撤单")
    assert (quote.datetime, quote.bid_price1) == (minute("21:03"), 2410.0)
    assert (second.direction, second.offset, second.status, second.limit_price) == (
        "BUY", "OPEN", "ALIVE", 2410.0)
    assert second.limit_price == quote.bid_price1


def resting_buy_price(quote):
    """A price function: buys 10 ticks above the lower limit (the order
    rests), sells at the lower limit (the order fills at the bid)."""
    def price(direction):
        ticks = 10 if direction == "BUY" else 0
        return quote.lower_limit + ticks * quote.price_tick
    return price


def test_order_cancelled_by_another_hand_is_placed_again(make_api):
    # Not the task's own cancel: no fault of the task, which places the
    # order again instead of ending the strategy.
    api = make_api()
    quote = api.get_quote(SYMBOL)
    task = lumak2.TargetPosTask(api, SYMBOL, price=resting_buy_price(quote))
    task.set_target_volume(2)
    wait_until(api, lambda: len(api.get_order()) == 1)
    (first,) = api.get_order().values()
    api.cancel_order(first)
    wait_until(api, lambda: len(api.get_order()) == 2)
    (second,) = [o for o in api.get_order().values() if o.order_id != first.order_id]
    assert (first.status, first.volume_left, first.last_msg) == ("FINISHED", 2, "已撤单")
    assert (second.direction, second.offset, second.volume_orign, second.status) == (
        "BUY", "OPEN", 2, "ALIVE")
    assert second.limit_price == pytest.approx(quote.lower_limit + 10 * quote.price_tick)


@pytest.mark.parametrize("target, first_status, later, net", [
    # The other direction: the buy is cancelled, then one lot sold.
    (-1, "FINISHED", [("SELL", "OPEN", 1)], -1),
    # Fewer lots: cancelled, then one lot bought (it rests too).
    (1, "FINISHED", [("BUY", "OPEN", 1)], 0),
    (0, "FINISHED", [], 0),
    # More lots: the order is still wanted and stays.
    (4, "ALIVE", [], 0),
])
def test_changed_target_cancels_the_orders_it_no_longer_wants(make_api, target, first_status,
                                                              later, net):
    api = make_api()
    quote = api.get_quote(SYMBOL)
    position = api.get_position(SYMBOL)
    task = lumak2.TargetPosTask(api, SYMBOL, price=resting_buy_price(quote))
    task.set_target_volume(3)
    wait_until(api, lambda: len(api.get_order()) == 1)
    (first,) = api.get_order().values()
    assert first.status == "ALIVE"
    task.set_target_volume(target)
    # The agent cancels at its next step: the cancel is done the step after.
    for _ in range(2):
        lumak2_testing.tick_quote(api, SYMBOL)
        api.wait_update()
    assert first.status == first_status
    wait_until(api, lambda: len(api.get_order()) == 1 + len(later) and position.pos == net)
    for _ in range(10):
        lumak2_testing.tick_quote(api, SYMBOL)
        api.wait_update()
    assert orders_of(api) == [("BUY", "OPEN", 3)] + later
    assert (first.volume_left, position.pos) == (3, net)


@pytest.mark.parametrize("target, task_orders", [
    (0, []),
    (-1, [("SELL", "OPEN", 1)]),
    (1, [("BUY", "OPEN", 1)]),
])
def test_working_manual_close_counts_toward_the_target(make_api, target, task_orders):
    # Long 2 with a manual close of both resting: the task reckons from the
    # net the close leaves (0), so the net never passes the target once it
    # fills; cancelled, the task closes the lots itself.
    api = make_api()
    quote = api.get_quote(SYMBOL)
    position = api.get_position(SYMBOL)
    opening = api.insert_order(SYMBOL, "BUY", "OPEN", 2, quote.upper_limit)
    wait_until(api, lambda: opening.status == "FINISHED" and position.pos == 2)
    manual = api.insert_order(SYMBOL, "SELL", "CLOSETODAY", 2, quote.upper_limit)
    wait_until(api, lambda: manual.status == "ALIVE")
    task = lumak2.TargetPosTask(api, SYMBOL)
    task.set_target_volume(target)
    for _ in range(10):
        lumak2_testing.tick_quote(api, SYMBOL)
        api.wait_update()
    assert orders_of(api)[2:] == task_orders
    assert manual.status == "ALIVE"
    api.cancel_order(manual)
    reach(api, position, target)
    assert position.pos == target


@pytest.mark.parametrize("symbol, volume, message", [
    # No order volume reaches 2147483648 lots.
    (SYMBOL, -2147483648, "目标持仓手数 -2147483648 超出范围, 无法形成委托手数."),
    # Expired on 15 May: no order of it is taken.
    ("SHFE.cu2505", 1, "调仓任务设置失败, 合约:SHFE.cu2505, 下单失败, 合约已到期"),
])
def test_targets_that_cannot_be_pursued_are_refused(make_api, symbol, volume, message):
    api = make_api()
    task = lumak2.TargetPosTask(api, symbol)
    with pytest.raises(ValueError, match=re.escape(message)):
        task.set_target_volume(volume)
    for _ in range(3):
        lumak2_testing.tick_quote(api, SYMBOL)
        api.wait_update()
    assert len(api.get_order()) == 0


def test_target_out_of_range_of_the_net_a_working_close_leaves_raises(make_api):
    # Short 1 with a manual close of it resting: the target is 2147483647
    # lots from the net but 2147483648 from the net the close leaves, which
    # is what the task orders toward.
    api = make_api()
    quote = api.get_quote(SYMBOL)
    position = api.get_position(SYMBOL)
    opening = api.insert_order(SYMBOL, "SELL", "OPEN", 1, quote.lower_limit)
    wait_until(api, lambda: opening.status == "FINISHED" and position.pos == -1)
    manual = api.insert_order(SYMBOL, "BUY", "CLOSETODAY", 1, quote.lower_limit)
    wait_until(api, lambda: manual.status == "ALIVE")
    task = lumak2.TargetPosTask(api, SYMBOL)
    task.set_target_volume(-2147483648)
    with pytest.raises(RuntimeError) as raised:
        for _ in range(10):
            lumak2_testing.tick_quote(api, SYMBOL)
            api.wait_update()
    assert str(raised.value) == "目标持仓手数 -2147483648 超出范围, 无法形成委托手数."
    assert len(api.get_order()) == 2
