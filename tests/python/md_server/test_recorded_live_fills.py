"""A live simulated account on a symbol recorded as one-minute K-lines meets
each bar's walk as a backtest does (open -> nearer extreme -> farther
extreme -> close), not only the book of the close that the quote shows once
the bar is complete."""

import datetime
import time

import pytest

from conftest import BAR_COLUMNS, epoch_nano, series_folder, write_csv

SYMBOL = "DCE.m2509"  # price tick 1
DAY = datetime.date(2025, 6, 11)
# 09:10 opens at 3,000, rises to 3,004 (the nearer extreme: bid 3,003), falls
# to 2,990 (ask 2,991) and closes at 3,001 rising (bid 3,000, ask 3,001).
SWING = dict(open=3000, high=3004, low=2990, close=3001)


@pytest.fixture(scope="module")
def folder(tmp_path_factory):
    root = tmp_path_factory.mktemp("recorded-live-fills")
    rows = [dict(datetime=epoch_nano(DAY, 9, m), open=3000, high=3000, low=3000, close=3000,
                 volume=10, open_oi=1000, close_oi=1000) for m in range(30)]
    rows[10].update(SWING)
    write_csv(series_folder(root, SYMBOL, 60) / "20250611.csv", BAR_COLUMNS, rows)
    return root


# (direction, limit, filled at): the low and the high reached are the bid
# and ask a tick outside them; the book of the close alone fills none.
LADDER = [("BUY", 2990, None), ("BUY", 2991, 2991.0), ("SELL", 3003, 3003.0),
          ("SELL", 3004, None)]


@pytest.mark.serial
def test_a_live_account_meets_the_walk_of_a_recorded_bar(folder, start_server, make_api):
    start = epoch_nano(DAY, 9, 10, 57)
    server = start_server(folder, start_time=start)
    api = make_api(_md_url=server.url, _mock_date_time=start)
    quote = api.get_quote(SYMBOL)
    assert (quote.datetime, quote.bid_price1, quote.ask_price1) == (
        "2025-06-11 09:10:00.000000", 2999.0, 3000.0)
    orders = [(d, limit, api.insert_order(SYMBOL, d, "OPEN", 1, limit)) for d, limit, _ in LADDER]
    deadline = time.time() + 20
    while quote.datetime != "2025-06-11 09:11:00.000000":
        assert time.time() < deadline, quote.datetime
        api.wait_update(deadline=deadline)
    assert (quote.bid_price1, quote.ask_price1) == (3000.0, 3001.0)
    trades = api.get_trade().values()
    got = [(d, limit, [t.price for t in trades if t.order_id == order.order_id])
           for d, limit, order in orders]
    assert got == [(d, limit, [price] if price else []) for d, limit, price in LADDER]
    assert [order.status for _, _, order in orders] == ["ALIVE", "FINISHED", "FINISHED", "ALIVE"]
