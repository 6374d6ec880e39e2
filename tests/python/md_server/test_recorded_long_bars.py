"""K-lines built from recorded minutes, and the minutes themselves, are
complete when the session that ends in them closes: the day's last minute,
the two- and four-hour bars over 15:00 and the day bar at the close's last
tick (14:59:59.5), inside the session and on the backtest's last day too."""

import datetime

import pytest

import lumak2
from conftest import BAR_COLUMNS, epoch_nano, series_folder, write_csv

SYMBOL = "SHFE.rb2510"  # night session 21:00-23:00
DAY = datetime.date(2025, 6, 11)  # its night session opens on 06-10 at 21:00
EVE = datetime.date(2025, 6, 10)

# The sessions of DAY: (date, first hour, first minute, minutes).
SESSIONS = [(EVE, 21, 0, 120), (DAY, 9, 0, 75), (DAY, 10, 30, 60), (DAY, 13, 30, 90)]
# Bars off the flat 3,260 (open, high, low, close): the night opens at 3,257
# and sets the low, 10:05 the high, the last minute closes the day.
SPECIAL = {
    (EVE, 21, 0): (3257, 3258, 3253, 3256),
    (DAY, 10, 5): (3270, 3287, 3268, 3280),
    (DAY, 14, 59): (3261, 3263, 3259, 3262),
}


def minute_bars():
    rows = []
    for day, hour, minute, count in SESSIONS:
        for m in range(count):
            h, mm = hour + (minute + m) // 60, (minute + m) % 60
            o, hi, lo, c = SPECIAL.get((day, h, mm), (3260, 3261, 3259, 3260))
            rows.append(dict(datetime=epoch_nano(day, h, mm), open=o, high=hi, low=lo, close=c,
                             volume=10, open_oi=1000, close_oi=1000))
    return rows


@pytest.fixture(scope="module")
def folder(tmp_path_factory):
    root = tmp_path_factory.mktemp("recorded-long-bars")
    write_csv(series_folder(root, SYMBOL, 60) / "20250611.csv", BAR_COLUMNS, minute_bars())
    return root


def rows_at_end(make_api, server, duration):
    """The rows of the series of `duration` once a backtest of DAY that
    follows only that series has ended."""
    api = make_api(backtest=lumak2.LkBacktest(DAY, DAY), _md_url=server.url)
    frame = api.get_kline_serial(SYMBOL, duration, data_length=8)
    with pytest.raises(lumak2.BacktestFinished):
        while True:
            api.wait_update()
    return [(int(r.datetime), r.open, r.high, r.low, r.close, int(r.volume))
            for r in frame.itertuples() if r.datetime > 0]


HOUR_BARS = {
    # Two hours: 20:00 and 22:00 of the night, 08:00 to 14:00 of the day
    # (10:00 holds 10:00-10:14 and 10:30-11:29); the last one holds
    # 14:00-14:59 only.
    7200: [(epoch_nano(EVE, 20, 0), 3257, 3261, 3253, 3260, 600),
           (epoch_nano(EVE, 22, 0), 3260, 3261, 3259, 3260, 600),
           (epoch_nano(DAY, 8, 0), 3260, 3261, 3259, 3260, 600),
           (epoch_nano(DAY, 10, 0), 3260, 3287, 3259, 3260, 750),
           (epoch_nano(DAY, 12, 0), 3260, 3261, 3259, 3260, 300),
           (epoch_nano(DAY, 14, 0), 3260, 3263, 3259, 3262, 600)],
    14400: [(epoch_nano(EVE, 20, 0), 3257, 3261, 3253, 3260, 1200),
            (epoch_nano(DAY, 8, 0), 3260, 3287, 3259, 3260, 1350),
            (epoch_nano(DAY, 12, 0), 3260, 3263, 3259, 3262, 900)],
    # The trading day from its night: opened at 3,257, 3,287 / 3,253, 345
    # minutes of 10 lots.
    86400: [(epoch_nano(DAY, 0, 0), 3257, 3287, 3253, 3262, 3450)],
}


@pytest.mark.parametrize("duration", sorted(HOUR_BARS))
def test_bars_over_the_close_are_there_on_the_last_day(folder, start_server, make_api,
                                                       exchange_time_zone, duration):
    assert rows_at_end(make_api, start_server(folder), duration) == HOUR_BARS[duration]


def test_a_one_day_backtest_of_the_daily_series_runs_its_day(folder, start_server, make_api,
                                                             exchange_time_zone):
    server = start_server(folder)
    api = make_api(backtest=lumak2.LkBacktest(DAY, DAY), _md_url=server.url)
    frame = api.get_kline_serial(SYMBOL, 86400, data_length=2)
    shown = []
    with pytest.raises(lumak2.BacktestFinished):
        while True:
            api.wait_update()
            shown.append(int(frame.iloc[-1].datetime))
    # Nothing changes before the close, whose step brings the day's bar;
    # the day's end follows, not the end of the backtest at once.
    assert shown[0] == epoch_nano(DAY, 0, 0)
    assert set(shown) == {epoch_nano(DAY, 0, 0)} and len(shown) > 1
    # The window of two rows holds one bar: an empty row before it.
    empty = frame.iloc[0]
    assert (empty["datetime"], empty["id"], empty["volume"], empty["open_oi"]) == (0, 0, 0, 0)
    assert empty[["open", "high", "low", "close"]].isna().all()
