"""The securities book of the reference trade server: the price rules a
limit order meets, and orders placed while the market is closed."""

import pytest

import lumak2
from trade_server_support import (
    IN_SESSION,
    TradeServer,
    identity_folder,
    sign_in,
    step_for,
    wait_until,
)

SECOND = 1_000_000_000
MOUTAI = "SSE.600519"   # tick 0.01; on 2025-06-11 its limits are 1,508.65 and 1,843.91
BANK = "SSE.600036"
# 2025-06-11 02:10 in Beijing: the last quote is the one of 14:59:59.5 the day before.
NIGHT = IN_SESSION - (7 * 3600 + 50 * 60) * SECOND
# 2025-06-14 (a Saturday) and 2025-10-01 (a holiday) at 10:00 in Beijing.
SATURDAY = IN_SESSION + 3 * 86400 * SECOND
HOLIDAY = IN_SESSION + 112 * 86400 * SECOND
# The morning session of 2025-06-11 opens at 09:30; a second before.
OPEN = IN_SESSION - 30 * 60 * SECOND
JUST_BEFORE_OPEN = OPEN - SECOND
OFF_TICK = "下单失败, 委托价格不是最小变动价位的整数倍"
OUT_OF_LIMIT = "下单失败, 委托价格超出涨跌停板"
NOT_TRADING = "下单失败, 当前不在交易时段内"
REBOUND = ("get_account", "get_order", "get_trade", "get_position", "insert_order",
           "cancel_order")


@pytest.fixture
def stock_api(tmp_path, tls, closing_lkapi, request):
    """An API on the securities account of a server whose clock starts, as
    the API's, at the test's parameter (default: inside the session)."""
    start = getattr(request, "param", IN_SESSION)
    sign_in()
    server = TradeServer(tmp_path, tls, identity_folder(), mock_date_time=start)
    server.start()
    # The securities account rebinds these LkApi methods for the process.
    saved = {name: lumak2.LkApi.__dict__[name] for name in REBOUND}
    stock = lumak2.LkRizoStock(_td_url=server.url)
    yield closing_lkapi(account=stock, auth=sign_in(), _mock_date_time=start, disable_print=True)
    for name, method in saved.items():
        setattr(lumak2.LkApi, name, method)
    server.stop()


@pytest.mark.parametrize("price,status,status_msg", [
    pytest.param(1675.074, "FINISHED", OFF_TICK, id="off-tick"),
    pytest.param(1848.91, "FINISHED", OUT_OF_LIMIT, id="above-upper-limit"),
    pytest.param(1503.65, "FINISHED", OUT_OF_LIMIT, id="below-lower-limit"),
    pytest.param(1843.91, "FINISHED", "全部成交", id="at-upper-limit"),
    pytest.param(1508.65, "ALIVE", "", id="at-lower-limit"),
])
def test_limit_price_on_the_tick_and_inside_the_limits(stock_api, price, status, status_msg):
    quote = stock_api.get_quote(MOUTAI)
    assert (quote.lower_limit, quote.upper_limit, quote.price_tick) == (1508.65, 1843.91, 0.01)
    order = stock_api.insert_order(MOUTAI, "BUY", 100, limit_price=price)
    wait_until(stock_api, lambda: order.status == status and order.status_msg == status_msg)
    step_for(stock_api, 1)
    assert (order.status, order.status_msg) == (status, status_msg)
    assert order.volume_left == (0 if status_msg == "全部成交" else 100)


@pytest.mark.parametrize("stock_api,last_quote,ask", [
    pytest.param(NIGHT, "2025-06-10 14:59:59.500000", 45.0, id="02:10"),
    pytest.param(SATURDAY, "2025-06-13 14:59:59.500000", 44.17, id="saturday-10:00"),
    pytest.param(HOLIDAY, "2025-09-30 14:59:59.500000", 54.56, id="holiday-10:00"),
], indirect=["stock_api"])
def test_orders_outside_the_sessions_do_not_meet_the_last_quote_before(stock_api, last_quote, ask):
    quote = stock_api.get_quote(BANK)
    assert (quote.datetime, quote.ask_price1) == (last_quote, ask)
    # A limit at the ask crosses the last quote; the order rests all the same.
    resting = stock_api.insert_order(BANK, "BUY", 300, limit_price=ask)
    market = stock_api.insert_order(BANK, "BUY", 300)
    wait_until(stock_api, lambda: resting.status == "ALIVE" and market.status == "FINISHED")
    step_for(stock_api, 2)
    assert (resting.status, resting.volume_left) == ("ALIVE", 300)
    assert market.status_msg == NOT_TRADING
    assert len(stock_api.get_trade()) == 0


@pytest.mark.parametrize("stock_api", [pytest.param(JUST_BEFORE_OPEN, id="09:29:59")],
                         indirect=True)
def test_order_placed_around_the_open_trades_on_a_quote_of_the_session(stock_api):
    """Whether the order reaches the server before the open (it rests until
    the first quote of the session) or after it, it trades at the ask of a
    quote of the session, never at the close of the day before."""
    order = stock_api.insert_order(BANK, "BUY", 100, limit_price=49.0)
    wait_until(stock_api, lambda: order.status == "FINISHED", seconds=120)
    [trade] = stock_api.get_trade().values()
    assert trade.trade_date_time >= OPEN
    # The API's own market shows the same quotes.
    ticks = stock_api.get_tick_serial(BANK)
    wait_until(stock_api, lambda: ticks.datetime.iloc[-1] >= trade.trade_date_time)
    session = ticks[(ticks.datetime >= OPEN) & (ticks.datetime <= trade.trade_date_time)]
    assert trade.price in set(session.ask_price1)


@pytest.mark.parametrize("stock_api", [pytest.param(OPEN - 8 * SECOND, id="09:29:52")],
                         indirect=True)
def test_order_placed_before_the_open_meets_the_limits_of_its_session(stock_api):
    """Before: at 09:29:40 a buy at 40.50 (the day's lower limit) was refused
    by the limits of the day before, and one at 49.55 (above the day's
    upper limit 49.50) accepted and filled at the open."""
    at_lower = stock_api.insert_order(BANK, "BUY", 100, limit_price=40.5)
    above_upper = stock_api.insert_order(BANK, "BUY", 100, limit_price=49.55)
    wait_until(stock_api, lambda: at_lower.status == "ALIVE" and above_upper.status == "ALIVE")
    wait_until(stock_api, lambda: above_upper.status == "FINISHED", seconds=120)
    # The limits of the day before were 40.57 and 49.59; the day's:
    quote = stock_api.get_quote(BANK)
    wait_until(stock_api, lambda: (quote.lower_limit, quote.upper_limit) == (40.5, 49.5))
    assert (above_upper.status_msg, above_upper.volume_left) == (OUT_OF_LIMIT, 100)
    step_for(stock_api, 1)
    assert (at_lower.status, at_lower.volume_left) == ("ALIVE", 100)
    assert len(stock_api.get_trade()) == 0


# 2025-06-11 15:29:45 in Beijing: the day's sessions are over.
DAY_END = IN_SESSION + (5 * 3600 + 29 * 60 + 45) * SECOND


@pytest.mark.parametrize("stock_api", [pytest.param(DAY_END, id="15:29:45")], indirect=True)
def test_a_day_order_ends_with_its_trading_day(stock_api):
    """Before: an order of the day stayed ALIVE after the close and could
    fill the next trading day on a server that kept running."""
    order = stock_api.insert_order(BANK, "BUY", 100, limit_price=40.5)
    wait_until(stock_api, lambda: order.status == "ALIVE")
    cash = stock_api.get_account().available
    wait_until(stock_api, lambda: order.status == "FINISHED", seconds=120)
    assert (order.status_msg, order.volume_left) == ("交易日结束, 当日委托已撤销", 100)
    # What it held back is free again: 4,050.00 and the least fee 5.00.
    wait_until(stock_api, lambda: stock_api.get_account().available == cash + 4055)
