"""The funds of an opening order that trades at once are checked at the price
it trades at: a sell limit under the bid fills at the bid, and its margin
there is what the account must pay for, so that an accepted order never
leaves the available funds below zero."""

import datetime as dt

import pytest

import lumak2

SYMBOL = "DCE.m2509"
NO_FUNDS = "下单失败, 可用资金不足"


def run(balance, place):
    """Sells 10 lots at the step where `place(quote)` says and the limit it
    returns; the order, the bid then and the account's available funds at
    the step the order ended."""
    api = lumak2.LkApi(account=lumak2.LkSim(init_balance=balance, account_id="bt-funds"),
                       auth="backtest-tester,backtest-secret", disable_print=True,
                       backtest=lumak2.LkBacktest(dt.date(2025, 6, 11), dt.date(2025, 6, 12)))
    quote, account = api.get_quote(SYMBOL), api.get_account()
    order, bid, available = None, None, None
    with pytest.raises(lumak2.BacktestFinished):
        while True:
            api.wait_update()
            if order is None:
                limit = place(quote)
                if limit is not None:
                    bid = quote.bid_price1
                    order = api.insert_order(SYMBOL, "SELL", "OPEN", 10, limit)
            if order is not None and available is None and order.status == "FINISHED":
                available = account.available
    return order, bid, available


def test_sell_under_the_bid_is_checked_at_the_bid(tz):
    tz("CST-8")
    # 10 lots margined at the bid 2,395 need 19,160 and fees, more than
    # 18,700; at the limit 2,330 they would need 18,640.
    order, bid, available = run(
        18_700.0, lambda q: 2330.0 if q.datetime >= "2025-06-11 09:30:00" else None)
    assert bid == 2395.0
    assert (order.status, order.volume_left, order.last_msg) == ("FINISHED", 10, NO_FUNDS)
    assert available == 18_700.0


def test_sell_placed_at_the_close_meets_its_funds_at_the_nights_price(tz):
    tz("CST-8")
    # Placed at the day's close step (the market closed) at 2,320, the order
    # would fill at the night's first bid, 2,409, margined at 19,272 and
    # marked at the last price 2,410 (-100): 19,300 does not pay for it.
    seen = []

    def at_the_close(quote):
        seen.append(quote.datetime)
        closing = seen.count("2025-06-11 14:59:59.500000") == 2
        return 2320.0 if closing else None

    order, bid, available = run(19_300.0, at_the_close)
    assert bid == 2413.0
    assert (order.status, order.volume_left, order.last_msg) == ("FINISHED", 10, NO_FUNDS)
    assert available == 19_300.0
