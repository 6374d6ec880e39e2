"""A backtest through the market-data server longer than one answer holds:
its rows come a page at a time, and it replays the same prices and fills as
the embedded simulated exchange."""

import datetime

import pytest

import lumak2

START, END = datetime.date(2025, 3, 3), datetime.date(2025, 3, 14)
CONTRACT = "DCE.m2505"


def replay(make_api, **server):
    """The quote after every step of a two-week bar-driven backtest, and the
    trades of a TargetPosTask that turns long and short every hour."""
    api = make_api(backtest=lumak2.LkBacktest(START, END), **server)
    quote = api.get_quote(CONTRACT)
    api.get_kline_serial(CONTRACT, 60, data_length=5)
    task = lumak2.TargetPosTask(api, CONTRACT)
    trades = api.get_trade()
    seen, target, hour = [], 0, None
    with pytest.raises(lumak2.BacktestFinished):
        for _ in range(1_000_000):
            api.wait_update()
            seen.append((quote.datetime, quote.last_price, quote.bid_price1, quote.ask_price1))
            if quote.datetime and quote.datetime[:13] != hour:
                hour = quote.datetime[:13]
                target = 1 if target <= 0 else -1
                task.set_target_volume(target)
    fills = sorted((t.trade_date_time, t.direction, t.offset, t.volume, t.price)
                   for t in trades.values())
    return seen, fills


def test_two_weeks_through_the_server_replay_as_embedded(start_server, make_api,
                                                         exchange_time_zone):
    # The quote feed alone holds some 400,000 ticks over the period, beyond
    # the 262,144 rows of one answer.
    server = start_server(None)
    remote_steps, remote_fills = replay(make_api, _md_url=server.url)
    embedded_steps, embedded_fills = replay(make_api)
    # Each quote the strategy saw, in order: the server's K-lines give a day's
    # last minute a step of its own at the close, showing the same quote again.
    assert list(dict.fromkeys(remote_steps)) == list(dict.fromkeys(embedded_steps))
    assert len(set(embedded_steps)) > 3000
    assert remote_fills == embedded_fills
    assert len(remote_fills) > 100


@pytest.mark.parametrize("data_length", [300, 5000, 262144])
def test_a_daily_window_reaching_before_the_calendar_is_fetched_from_its_start(
        start_server, make_api, exchange_time_zone, data_length):
    # A look-back of three windows of daily K-lines reaches before 1990 from
    # 5,000 rows on (beyond the integers at 262,144): the backtest asks from
    # the calendar's first day, which the server serves, and gets the
    # contract's every day before the start as with a short window, then the
    # start's own day forming, as embedded.
    server = start_server(None)
    api = make_api(backtest=lumak2.LkBacktest(START, START), _md_url=server.url)
    klines = api.get_kline_serial(CONTRACT, 86400, data_length=data_length)
    api.wait_update()
    rows = klines[klines.datetime > 0]
    assert (len(rows), int(rows.datetime.iloc[0]), int(rows.datetime.iloc[-1])) == (
        191, 1716134400000000000, 1740931200000000000)
    assert float(rows.close.sum()) == 512540.0
