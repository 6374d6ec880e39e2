"""The stock exchanges' closing call in a backtest: from 14:57 an order of
an SSE option rests (the status says AUCTIONORDERING), and at 15:00 every
working order of the contract meets one price, the day's close; the orders
whose limit does not reach it stay working until the day ends. The futures
exchanges have no closing call: their orders trade at once until the close."""

import datetime as dt

import pytest

import lumak2

OPTION = "SSE.10023680"  # a 50ETF call; on 2025-06-10 its close is 0.7710
COPPER = "SHFE.cu2507"
CLOSE = 0.771
CALL_END = 1749538800 * 1_000_000_000  # 2025-06-10 15:00:00 in Beijing
NOT_TRADING = "下单失败, 当前不在交易时段内"


def backtest_at(moment):
    return lumak2.LkApi(account=lumak2.LkSim(), auth="backtest-tester,backtest-secret",
                        backtest=lumak2.LkBacktest(moment, dt.datetime(2025, 6, 10, 15, 10)),
                        disable_print=True)


def run_out(api):
    """Steps to the end of the backtest; the trades by order id: price, time."""
    trades = {}
    try:
        while True:
            api.wait_update()
            trades = {t.order_id: (t.price, t.trade_date_time) for t in api.get_trade().values()}
    except lumak2.BacktestFinished:
        pass
    return trades


# Before, the buy at the ask filled at once: at 0.774 at 14:57:30, and at
# 0.771 at 14:59:55.
@pytest.mark.parametrize("placed,ask", [
    pytest.param(dt.datetime(2025, 6, 10, 14, 57, 30), 0.774, id="14:57:30"),
    pytest.param(dt.datetime(2025, 6, 10, 14, 59, 55), 0.771, id="14:59:55"),
])
def test_option_orders_rest_in_the_call_and_meet_the_close_at_its_end(tz, placed, ask):
    tz("CST-8")
    api = backtest_at(placed)
    quote = api.get_quote(OPTION)
    assert api.get_trading_status(OPTION).trade_status == "AUCTIONORDERING"
    assert quote.ask_price1 == ask
    # Each of these crosses the book the quote shows; in the call it rests.
    buy = api.insert_order(OPTION, "BUY", "OPEN", 1, limit_price=ask)
    above = api.insert_order(OPTION, "BUY", "OPEN", 2, limit_price=0.8)
    write = api.insert_order(OPTION, "SELL", "OPEN", 1, limit_price=0.75)
    # Under the close and above it: never crossed.
    low_buy = api.insert_order(OPTION, "BUY", "OPEN", 1, limit_price=0.77)
    high_sell = api.insert_order(OPTION, "SELL", "OPEN", 1, limit_price=0.772)
    cancelled = api.insert_order(OPTION, "BUY", "OPEN", 1, limit_price=0.8)
    fak = api.insert_order(OPTION, "BUY", "OPEN", 1, limit_price=0.8, advanced="FAK")
    api.wait_update()
    assert [o.status for o in (buy, above, write, cancelled)] == ["ALIVE"] * 4
    assert (fak.status, fak.last_msg) == ("FINISHED", NOT_TRADING)
    api.cancel_order(cancelled)
    api.wait_update()
    assert (cancelled.last_msg, cancelled.volume_left) == ("已撤单", 1)

    trades = run_out(api)
    # Nothing traded before 15:00; then each crossing order whole at the close.
    assert quote.datetime == "2025-06-10 14:59:59.500000" and quote.last_price == CLOSE
    assert trades == {o.order_id: (CLOSE, CALL_END) for o in (buy, above, write)}
    for order, volume in ((buy, 1), (above, 2), (write, 1)):
        assert (order.last_msg, order.trade_price) == ("全部成交", CLOSE)
        assert order.volume_orign == volume
    for order in (low_buy, high_sell):
        assert (order.last_msg, order.volume_left) == ("交易日结束, 已自动撤单", 1)


def test_futures_orders_still_trade_at_once_at_the_ask(tz):
    tz("CST-8")
    api = backtest_at(dt.datetime(2025, 6, 10, 14, 58))
    quote = api.get_quote(COPPER)
    assert api.get_trading_status(COPPER).trade_status == "CONTINOUS"
    order = api.insert_order(COPPER, "BUY", "OPEN", 1, limit_price=quote.ask_price1)
    api.wait_update()
    assert (order.status, order.trade_price) == ("FINISHED", quote.ask_price1)
    [trade] = api.get_trade().values()
    assert trade.trade_date_time == CALL_END - 120 * 1_000_000_000  # 14:58:00
    api.close()
