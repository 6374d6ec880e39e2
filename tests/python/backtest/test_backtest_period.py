import datetime as dt

import pytest

import lumak2
import lumak2_testing as t


def epoch_ns(year, month, day, hour=0, minute=0, second=0, micro=0, utc_offset_hours=8):
    at = dt.datetime(year, month, day, hour, minute, second,
                     tzinfo=dt.timezone(dt.timedelta(hours=utc_offset_hours)))
    return int(at.timestamp()) * 1_000_000_000 + micro * 1000


@pytest.mark.parametrize(
    "zone,start,end,expected",
    [
        (
            "Asia/Shanghai",
            dt.date(2026, 1, 5),
            dt.date(2026, 1, 9),
            (epoch_ns(2026, 1, 5), epoch_ns(2026, 1, 9)),
        ),
        # Two equal dates: the whole of that trading day.
        (
            "Asia/Shanghai",
            dt.date(2026, 1, 5),
            dt.date(2026, 1, 5),
            (epoch_ns(2026, 1, 5), epoch_ns(2026, 1, 5)),
        ),
        (
            "Asia/Shanghai",
            dt.datetime(2026, 1, 5, 9, 30, 15, 250),
            dt.datetime(2026, 1, 5, 14, 0),
            (epoch_ns(2026, 1, 5, 9, 30, 15, 250), epoch_ns(2026, 1, 5, 14)),
        ),
        # The wall-clock fields are local time; an attached zone is ignored.
        (
            "Asia/Shanghai",
            dt.datetime(2026, 1, 5, 9, tzinfo=dt.UTC),
            dt.datetime(2026, 1, 6, tzinfo=dt.timezone(dt.timedelta(hours=-5))),
            (epoch_ns(2026, 1, 5, 9), epoch_ns(2026, 1, 6)),
        ),
        # A date is that trading day whatever the machine's zone: the
        # exchange's midnight; a datetime keeps the machine's wall clock.
        (
            "UTC",
            dt.date(2026, 1, 5),
            dt.datetime(2026, 1, 5, 0, 0, 0, 1),
            (
                epoch_ns(2026, 1, 5),
                epoch_ns(2026, 1, 5, micro=1, utc_offset_hours=0),
            ),
        ),
        (
            "UTC",
            dt.date(2026, 1, 5),
            dt.date(2026, 1, 9),
            (epoch_ns(2026, 1, 5), epoch_ns(2026, 1, 9)),
        ),
        (
            "America/New_York",
            dt.date(2026, 1, 5),
            dt.date(2026, 1, 5),
            (epoch_ns(2026, 1, 5), epoch_ns(2026, 1, 5)),
        ),
        # A time of day lies on 1 January 1970.
        (
            "UTC",
            dt.time(0, 0, 1),
            dt.time(12, 0, 0, 5),
            (1_000_000_000, 12 * 3600 * 1_000_000_000 + 5000),
        ),
    ],
)
def test_period_in_local_time(tz, zone, start, end, expected):
    tz(zone)
    assert t.backtest_period(lumak2.LkBacktest(start, end)) == expected
    assert t.backtest_period(lumak2.LkBacktest(start_dt=start, end_dt=end)) == expected


@pytest.mark.parametrize(
    "start,end",
    [
        (dt.date(2026, 1, 6), dt.date(2026, 1, 5)),
        (dt.datetime(2026, 1, 5, 9), dt.datetime(2026, 1, 5, 9)),
        (dt.datetime(2026, 1, 5, 9), dt.date(2026, 1, 5)),
    ],
)
def test_period_must_end_after_it_starts(tz, start, end):
    tz("Asia/Shanghai")
    with pytest.raises(ValueError, match="end_dt"):
        lumak2.LkBacktest(start, end)


# Only the years 1678 to 2261 lie wholly inside the clock's nanoseconds;
# beyond them an end wrapped around: refused as ending before it starts,
# or taken for another time.
@pytest.mark.parametrize(
    "start,end,name",
    [
        (dt.date(2025, 6, 11), dt.date.max, "end_dt"),
        (dt.date(2025, 6, 11), dt.date(2262, 1, 1), "end_dt"),
        (dt.datetime(2025, 6, 11), dt.datetime(2300, 1, 1), "end_dt"),
        (dt.date.min, dt.date(2025, 6, 11), "start_dt"),
        (dt.datetime(1677, 12, 31, 23), dt.datetime(2025, 6, 11), "start_dt"),
    ],
)
def test_period_outside_the_years_a_clock_holds_is_named(tz, start, end, name):
    tz("UTC")
    with pytest.raises(ValueError, match=f"^回测时间 {name} 须在 1678 年至 2261 年之间.$"):
        lumak2.LkBacktest(start, end)
    # The first and last of those years are taken as they are.
    assert t.backtest_period(lumak2.LkBacktest(dt.date(1678, 1, 1), dt.date(2261, 12, 31))) == (
        epoch_ns(1678, 1, 1), epoch_ns(2261, 12, 31))


@pytest.mark.parametrize("args", [("2026-01-05", "2026-01-09"), (dt.date(2026, 1, 5), 5), ()])
def test_other_argument_types_are_rejected(args):
    with pytest.raises(TypeError, match="datetime.datetime"):
        lumak2.LkBacktest(*args)


def test_backtest_finished_is_the_modules_exception():
    assert issubclass(lumak2.BacktestFinished, Exception)
    assert lumak2.BacktestFinished.__module__ == lumak2.lumak2.__name__
    assert lumak2.BacktestFinished.__name__ == "BacktestFinished"
    with pytest.raises(lumak2.BacktestFinished, match="^回测结束!$"):
        t.raise_backtest_finished("回测结束!")


def test_constructor_documents_both_times():
    doc = lumak2.LkBacktest.__init__.__doc__
    assert "start_dt: datetime.datetime, end_dt: datetime.datetime" in doc
    assert "start_dt (datetime)" in doc and "end_dt (datetime)" in doc


@pytest.mark.parametrize("zone", ["UTC", "CST-8"])
def test_dates_replay_the_same_trading_days_in_any_zone(tz, zone):
    tz(zone)
    api = lumak2.LkApi(account=lumak2.LkSim(), auth="backtest-tester,backtest-secret",
                       disable_print=True,
                       backtest=lumak2.LkBacktest(dt.date(2025, 6, 10), dt.date(2025, 6, 11)))
    quote = api.get_quote("SHFE.cu2508")
    api.get_kline_serial("SHFE.cu2508", 60)
    seen = []
    with pytest.raises(lumak2.BacktestFinished):
        while True:
            api.wait_update()
            seen.append(quote.datetime)
    # The night of 06-10 opens on 06-09 at 21:00; 06-11 closes at 15:00.
    # (A date read as the machine's midnight cut both trading days on UTC.)
    assert (len(seen), seen[0], seen[-1]) == \
        (941, "2025-06-09 21:00:00.000000", "2025-06-11 14:59:59.500000")
    # One date twice: that whole trading day, accepted in every zone.
    lumak2.LkBacktest(dt.date(2025, 6, 11), dt.date(2025, 6, 11))
