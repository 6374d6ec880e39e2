"""A TargetPosTask whose target flips at the last quote of an SHFE day: the
close it plans on today's lot executes after the day has settled, when the
lot is yesterday's. The task closes it as what it is then and reaches its
target in the night session, without ending the strategy."""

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
    with pytest.raises(lumak2.BacktestFinished):
        while True:
            api.wait_update()
            if flipped_at is None and quote.datetime >= "2025-03-05 14:59:59":
                flipped_at = quote.datetime
                assert position.pos == 1
                task.set_target_volume(-1)
    assert flipped_at.startswith("2025-03-05 14:59:59")
    assert position.pos == -1
    assert (position.volume_long, position.volume_short) == (0, 1)
    placed = orders_of(api)
    assert placed[0][:3] == ("BUY", "OPEN", 1)
    # The yesterday's lot is closed as such, then the short lot opened.
    assert [o[:3] for o in placed if o[3] == "全部成交"] == [
        ("BUY", "OPEN", 1), ("SELL", "CLOSE", 1), ("SELL", "OPEN", 1)]
