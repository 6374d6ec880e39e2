"""Through the market-data server serving the simulated exchange, a K-line
frame ends with the bar now forming, as on the embedded exchange: the same
rows and the same day fields of the quote at the same steps of a backtest."""

import datetime
import math

import pytest

import lumak2
from conftest import BEIJING, SECOND

CONTRACT = "DCE.m2505"
DAY = datetime.date(2025, 3, 3)
BAR_FIELDS = ["datetime", "open", "high", "low", "close", "volume", "open_oi", "close_oi"]
DURATIONS = [60, 300, 1800, 86400]
# The quote's fields of the day, which the account settles on at its end.
DAY_FIELDS = ["open", "close", "settlement", "pre_settlement", "upper_limit", "lower_limit"]


def shown(value):
    """A field as compared: None when not set (NaN)."""
    return None if math.isnan(value) else value


def bar(hour, minute, *values):
    start = datetime.datetime(DAY.year, DAY.month, DAY.day, hour, minute, tzinfo=BEIJING)
    return (int(start.timestamp()) * SECOND, *values)


def last_rows(frame, rows=2):
    return tuple(tuple(frame[f].iat[i].item() for f in BAR_FIELDS) for i in range(-rows, 0))


def backtest_rows(make_api, **server):
    """At every step of a one-day bar-driven backtest: the quote's time, the
    last two rows of each frame and the quote's day fields."""
    api = make_api(backtest=lumak2.LkBacktest(DAY, DAY), **server)
    frames = [api.get_kline_serial(CONTRACT, seconds, data_length=4) for seconds in DURATIONS]
    quote = api.get_quote(CONTRACT)
    steps = []
    with pytest.raises(lumak2.BacktestFinished):
        for _ in range(100_000):
            api.wait_update()
            day = tuple(shown(getattr(quote, f)) for f in DAY_FIELDS)
            steps.append((quote.datetime, *(last_rows(f) for f in frames), day))
    return steps


def test_a_backtest_shows_the_same_forming_bars_through_the_server(start_server, make_api,
                                                                  exchange_time_zone):
    server = start_server(None)
    remote = backtest_rows(make_api, _md_url=server.url)
    embedded = backtest_rows(make_api)
    # The server's bars give a day's last minute a step of its own at the
    # close, showing the same rows again.
    assert list(dict.fromkeys(remote)) == list(dict.fromkeys(embedded))
    assert len(set(embedded)) > 300
    by_time = {step[0]: step[1:] for step in embedded}
    # At the first tick of 10:03 the minute has just opened and traded
    # nothing; the five-minute bar holds 10:00..10:02 and that tick, the
    # half hour the same since 10:00.
    minute, five, half_hour, daily, day = by_time["2025-03-03 10:03:00.000000"]
    assert minute == (bar(10, 2, 2523.0, 2524.0, 2523.0, 2523.0, 5248, 1698688, 1698638),
                      bar(10, 3, 2523.0, 2523.0, 2523.0, 2523.0, 0, 1698637, 1698637))
    forming = bar(10, 0, 2523.0, 2524.0, 2523.0, 2523.0, 12597, 1698788, 1698637)
    assert five == (bar(9, 55, 2523.0, 2523.0, 2522.0, 2523.0, 21681, 1699039, 1698788), forming)
    assert half_hour == (bar(9, 30, 2525.0, 2525.0, 2522.0, 2523.0, 136165, 1700294, 1698788),
                         forming)
    # The daily K-line ends with the day so far, its night session of
    # Friday 02-28 included, after Friday's whole day.
    friday = int(datetime.datetime(2025, 2, 28, tzinfo=BEIJING).timestamp()) * SECOND
    assert daily == ((friday, 2552.0, 2567.0, 2520.0, 2526.0, 1358546, 1840542, 1707826),
                     bar(0, 0, 2529.0, 2530.0, 2522.0, 2523.0, 956641, 1707826, 1698637))
    # The day opened at 2529 on a settlement of 2548 (limits 2700/2396);
    # the close and the settlement the account settles on appear at its end.
    assert day == (2529.0, None, None, 2548.0, 2700.0, 2396.0)
    assert embedded[-1][-1] == (2529.0, 2523.0, 2524.0, 2548.0, 2700.0, 2396.0)
