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


def steps_of(make_api, symbol, period, durations, length, record, **server):
    """At every step of a bar-driven backtest: what `record(quote, frames)`
    gives of its quote and K-line frames."""
    api = make_api(backtest=lumak2.LkBacktest(*period), **server)
    frames = [api.get_kline_serial(symbol, seconds, data_length=length) for seconds in durations]
    quote = api.get_quote(symbol)
    steps = []
    with pytest.raises(lumak2.BacktestFinished):
        for _ in range(100_000):
            api.wait_update()
            steps.append(record(quote, frames))
    return steps


def backtest_rows(make_api, **server):
    """At every step of a one-day bar-driven backtest: the quote's time, the
    last two rows of each frame and the quote's day fields."""
    return steps_of(make_api, CONTRACT, (DAY, DAY), DURATIONS, 4,
                    lambda quote, frames: (quote.datetime, *(last_rows(f) for f in frames),
                                           tuple(shown(getattr(quote, f)) for f in DAY_FIELDS)),
                    **server)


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


def field(value):
    return None if isinstance(value, float) and math.isnan(value) else value


def price_and_rows(quote, frames):
    """The quote's time and price and the last two rows of each K-line frame
    (None for a field not set)."""
    rows = [tuple(tuple(field(f[c].iat[i].item()) for c in BAR_FIELDS) for i in (-2, -1))
            for f in frames]
    return (quote.datetime, shown(quote.last_price), *rows)


def test_forming_bars_hold_the_extremes_their_whole_minutes_show(start_server, make_api,
                                                                exchange_time_zone):
    """A generated minute's extreme may lie between its ticks (its bar's low
    3758.0 at 13:50 of CFFEX.IF2506 on 2025-03-28, its ticks' lowest 3758.4):
    the forming five-, fifteen- and thirty-minute bars take it from the
    minute's bar, through the server as on the embedded exchange."""
    day = datetime.date(2025, 3, 28)
    period, durations = (day, day), [300, 900, 1800]
    server = start_server(None)
    remote = steps_of(make_api, "CFFEX.IF2506", period, durations, 2, price_and_rows,
                      _md_url=server.url)
    embedded = steps_of(make_api, "CFFEX.IF2506", period, durations, 2, price_and_rows)
    assert list(dict.fromkeys(remote)) == list(dict.fromkeys(embedded))
    by_time = {step[0]: step for step in embedded}
    *_, half_hour = by_time["2025-03-28 13:51:00.000000"]

    def at(hour, minute):
        moment = datetime.datetime(2025, 3, 28, hour, minute, tzinfo=BEIJING)
        return int(moment.timestamp()) * SECOND

    assert (half_hour[1][0], half_hour[1][3]) == (at(13, 30), 3758.0)


def test_a_contract_listed_inside_the_period_forms_its_first_bar_through_the_server(
        start_server, make_api, exchange_time_zone):
    """SHFE.cu2606 lists with the night session of 2025-06-16: its ticks,
    asked first, come from then on, and at its first step its K-lines show
    the bar forming at 74850, as embedded."""
    symbol = "SHFE.cu2606"
    period = (datetime.datetime(2025, 6, 16, 20, 50), datetime.datetime(2025, 6, 16, 21, 10))
    server = start_server(None)
    remote = make_api(_md_url=server.url, backtest=lumak2.LkBacktest(*period))
    ticks = remote.get_tick_serial(symbol, 3)
    quote = remote.get_quote(symbol)
    while math.isnan(quote.last_price):
        remote.wait_update()
    assert (quote.datetime, quote.last_price) == ("2025-06-16 21:00:00.000000", 74850.0)
    assert list(ticks["last_price"])[-1] == 74850.0
    remote.close()
    steps = [steps_of(make_api, symbol, period, [60, 300], 2, price_and_rows, **server_args)
             for server_args in ({"_md_url": server.url}, {})]
    first = next(step for step in steps[1] if step[1] is not None)
    assert first[0] == "2025-06-16 21:00:00.000000"
    # The forming bars' opens.
    assert [frame[1][1] for frame in first[2:]] == [74850.0, 74850.0]
    assert list(dict.fromkeys(steps[0])) == list(dict.fromkeys(steps[1]))
