"""A bar-driven backtest on recorded ticks whose book alone moves: the last
price stands still while for one tick the ask dips below it and for another
the bid rises above it. The limits those asks and bids reach fill, as they
do on a tick series; those a tick beyond them do not."""

import datetime

import pytest

import lumak2
from conftest import SECOND, TICK_COLUMNS, epoch_nano, series_folder, write_csv

SYMBOL = "DCE.m2509"  # price tick 1
DAY = datetime.date(2025, 6, 10)
DIP = (9, 3, 20)  # the ask at 2995 at 20.5 s past 09:03
RISE = (9, 6, 40)  # the bid at 3006 at 40.5 s past 09:06


def rows():
    out = []
    for n in range(10 * 120):
        t = epoch_nano(DAY, 9, 0) + n * SECOND // 2 + SECOND // 2
        bid, ask = 2999.0, 3001.0
        if t == epoch_nano(DAY, *DIP) + SECOND // 2:
            ask = 2995.0
        if t == epoch_nano(DAY, *RISE) + SECOND // 2:
            bid = 3006.0
        out.append(dict(datetime=t, last_price=3000.0, average=3000.0, highest=3000.0,
                        lowest=3000.0, volume=n + 1, amount=float(n + 1) * 30000.0,
                        open_interest=5000, bid_price1=bid, bid_volume1=5, ask_price1=ask,
                        ask_volume1=5))
    return out


@pytest.fixture
def folder(tmp_path):
    write_csv(series_folder(tmp_path, SYMBOL, 0) / "20250610.csv", TICK_COLUMNS, rows())
    return tmp_path


def test_limits_reached_by_the_book_alone_fill(folder, start_server, make_api,
                                               exchange_time_zone):
    server = start_server(folder)
    api = make_api(_md_url=server.url, backtest=lumak2.LkBacktest(DAY, DAY))
    api.get_quote(SYMBOL)
    trades = api.get_trade()
    orders = None
    with pytest.raises(lumak2.BacktestFinished):
        for _ in range(100_000):
            api.wait_update()
            # Placed at the first step (09:01), before the dip and the rise.
            if orders is None:
                orders = [api.insert_order(SYMBOL, direction, "OPEN", 1, limit)
                          for direction, limit in (("BUY", 2996), ("BUY", 2995), ("BUY", 2994),
                                                   ("SELL", 3005), ("SELL", 3006),
                                                   ("SELL", 3007))]
    fills = sorted((t.direction, t.price, t.trade_date_time)
                   for t in trades.values())
    assert [(d, p) for d, p, _ in fills] == [("BUY", 2995.0), ("BUY", 2996.0),
                                            ("SELL", 3005.0), ("SELL", 3006.0)]
    # Each fills at the step that walks the tick: the dip in the stretch of
    # 09:03, the rise in that of 09:06.
    assert [t // SECOND for _, _, t in fills] == [
        epoch_nano(DAY, 9, 4) // SECOND] * 2 + [epoch_nano(DAY, 9, 7) // SECOND] * 2
