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
