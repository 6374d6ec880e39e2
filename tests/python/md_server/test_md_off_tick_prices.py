"""Recorded prices off their contract's tick are taken to it where they enter:
the quote shows the book a strategy can order at, and a TargetPosTask
trades on it."""

import pytest

import lumak2
from conftest import DAYS, SECOND, TICK_COLUMNS, TICKS, epoch_nano, series_folder, write_csv

# SHFE.cu2508 trades in ticks of 10: the recorded last alternates 78013 and
# 78017, bid 9 below it, ask 2 above it.
LASTS = (78013, 78017)
# (last, bid, ask) as recorded, and taken to the tick: halves away from zero.
ON_TICK = {78013: (78010, 78000, 78020), 78017: (78020, 78010, 78020)}


@pytest.fixture
def off_tick_folder(tmp_path):
    start = epoch_nano(DAYS[1], 9, 0) + SECOND // 2
    rows = []
    for n in range(20 * 60):  # a tick a second, 09:00 to 09:19
        last = LASTS[n % 2]
        rows.append(dict(datetime=start + n * SECOND, last_price=float(last),
                         average=float(last), highest=78017.0, lowest=78013.0, volume=n + 1,
                         amount=float(last) * 5 * (n + 1), open_interest=100,
                         bid_price1=float(last - 9), bid_volume1=5, ask_price1=float(last + 2),
                         ask_volume1=5))
    write_csv(series_folder(tmp_path, TICKS, 0) / "20250611.csv", TICK_COLUMNS, rows)
    return tmp_path


def test_a_target_pos_task_trades_on_the_book_taken_to_the_tick(off_tick_folder, start_server,
                                                                 make_api, exchange_time_zone):
    server = start_server(off_tick_folder)
    api = make_api(_md_url=server.url, backtest=lumak2.LkBacktest(DAYS[1], DAYS[1]))
    quote = api.get_quote(TICKS)
    ticks = api.get_tick_serial(TICKS, 2)  # the replay steps through every tick
    task = lumak2.TargetPosTask(api, TICKS)
    trades = api.get_trade()
    shown, resting = set(), None
    with pytest.raises(lumak2.BacktestFinished):
        for _ in range(1_000_000):
            api.wait_update()
            if quote.last_price != quote.last_price:  # no prices yet
                continue
            shown.add((quote.last_price, quote.bid_price1, quote.ask_price1))
            if resting is None:
                task.set_target_volume(1)
                # An order at the bid shown rests: the price is on the tick.
                resting = api.insert_order(TICKS, "BUY", "OPEN", 1, limit_price=quote.bid_price1)
    assert shown == set(ON_TICK.values())
    assert sorted(ticks[["last_price", "bid_price1", "ask_price1"]].itertuples(index=False)) == \
        sorted(ON_TICK.values())
    assert resting.last_msg != "委托价格不是最小变动价位的整数倍"
    assert resting.limit_price in (78000, 78010)
    fills = sorted(t.price for t in trades.values() if t.order_id != resting.order_id)
    assert fills == [78020]
