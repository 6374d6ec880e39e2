"""A contract that lists partway through a backtest: no prices until its
first trading day, then the quote and series of the simulated exchange; an
order before it is refused with the time it lists."""

import datetime as dt
import math
import time

import lumak2

SYMBOL = "SHFE.cu2512"
# SHFE.cu2512 lists on the trading day of 2024-12-17, whose night session
# opens on 2024-12-16 at 21:00 Beijing time.
LISTING_NS = int(dt.datetime(2024, 12, 16, 21, tzinfo=dt.timezone(dt.timedelta(hours=8)))
                 .timestamp()) * 1_000_000_000
REFUSAL = "下单失败, 合约尚未上市, 上市时间 2024-12-16 21:00:00"


def test_contract_listed_during_the_period(closing_lkapi):
    api = closing_lkapi(account=lumak2.LkSim(account_id="late-listing"),
                        auth="backtest-tester,backtest-secret", disable_print=True,
                        backtest=lumak2.LkBacktest(dt.date(2024, 11, 1), dt.date(2025, 1, 10)))
    started = time.monotonic()
    quote = api.get_quote(SYMBOL)
    # At once, where it used to wait 60 s for a quote that never came.
    assert time.monotonic() - started < 10
    bars = api.get_kline_serial(SYMBOL, 60, 2)
    before = {
        "datetime": quote.datetime,
        "last_price": quote.last_price,
        "bid_price1": quote.bid_price1,
        "ask_price1": quote.ask_price1,
        "pre_settlement": quote.pre_settlement,
    }
    # The period starts with its first trading day, which begins once the
    # one before has closed.
    assert before["datetime"] == "2024-10-31 15:30:00.000000"
    assert all(math.isnan(before[k]) for k in before if k != "datetime")
    # Its series hold no bar or tick: their windows show empty rows only.
    ticks = api.get_tick_serial(SYMBOL, 2)
    for frame, prices in ((bars, ["open", "high", "low", "close"]),
                          (ticks, ["last_price", "average", "highest", "lowest", "amount",
                                   "bid_price1", "ask_price1"])):
        counts = ["datetime", "id", "volume", "open_oi" if frame is bars else "open_interest"]
        assert frame[counts].values.tolist() == [[0, 0, 0, 0], [0, 0, 0, 0]]
        assert frame[prices].isna().all().all()

    order = api.insert_order(SYMBOL, "BUY", "OPEN", 1, 70000.0)
    assert (order.status, order.last_msg) == ("FINISHED", REFUSAL)

    while not api.is_changing(quote, "last_price"):
        api.wait_update()
    # The first step after the listing: its first tick and its first bar.
    assert (quote.datetime, quote.last_price, quote.bid_price1, quote.ask_price1,
            quote.pre_settlement, quote.upper_limit, quote.lower_limit) == (
        "2024-12-16 21:00:00.000000", 73760.0, 73760.0, 73770.0, 73760.0, 78920.0, 68600.0)
    assert bars["datetime"].iloc[-1] == LISTING_NS
    assert bars["open"].iloc[-1] == 73760.0
    order = api.insert_order(SYMBOL, "BUY", "OPEN", 1, quote.ask_price1)
    api.wait_update()
    assert (order.status, order.last_msg, order.trade_price) == ("FINISHED", "全部成交", 73770.0)


def test_orders_open_with_the_call_auction_before_the_first_session(tz, closing_lkapi):
    # SHFE.cu2606 lists with the night session of 2025-06-16. Before its call
    # auction an order is refused; one placed in the auction rests and meets
    # the first quote at 21:00, as one on a listed contract does.
    tz("CST-8")
    symbol = "SHFE.cu2606"
    api = closing_lkapi(account=lumak2.LkSim(account_id="auction-listing"),
                        auth="backtest-tester,backtest-secret", disable_print=True,
                        backtest=lumak2.LkBacktest(dt.datetime(2025, 6, 16, 20, 50),
                                                   dt.datetime(2025, 6, 16, 23, 0)))
    status = api.get_trading_status(symbol)
    quote = api.get_quote(symbol)
    early = api.insert_order(symbol, "BUY", "OPEN", 1, 80000.0)
    assert (early.status, early.last_msg) == (
        "FINISHED", "下单失败, 合约尚未上市, 上市时间 2025-06-16 21:00:00")
    while status.trade_status != "AUCTIONORDERING":
        api.wait_update()
    order = api.insert_order(symbol, "BUY", "OPEN", 1, 80000.0)
    assert (order.status, order.last_msg) == ("ALIVE", "报单成功")
    while status.trade_status != "CONTINOUS":
        api.wait_update()
    assert (quote.datetime, quote.ask_price1, order.status, order.trade_price) == (
        "2025-06-16 21:00:00.000000", 74850.0, "FINISHED", 74850.0)
