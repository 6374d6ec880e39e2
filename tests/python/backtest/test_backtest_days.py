"""Which trading days a backtest period replays: the daily account log holds
exactly the days that traded, whatever moment ends the period, and the same
LkBacktest replays its period again for a later API object."""

import datetime as dt
import re

import pytest

import lumak2

SYMBOL = "DCE.m2509"  # trades a night session from 21:00 to 23:00
DAY_LINE = re.compile(r"^ INFO - 日期: (\d{4}-\d{2}-\d{2}), ")


def daily_log_days(backtest, capsys):
    """Runs a strategy that only watches 30-minute bars over the period;
    returns the dates of the daily account log."""
    api = lumak2.LkApi(account=lumak2.LkSim(account_id="bt-days"),
                       auth="backtest-tester,backtest-secret", backtest=backtest)
    api.get_kline_serial(SYMBOL, 1800, 10)
    capsys.readouterr()
    with pytest.raises(lumak2.BacktestFinished):
        for _ in range(10_000):
            api.wait_update()
    lines = capsys.readouterr().out.splitlines()
    return [m.group(1) for m in map(DAY_LINE.match, lines) if m]


@pytest.mark.parametrize(
    "start,end,days",
    [
        (dt.date(2025, 6, 11), dt.date(2025, 6, 12), ["2025-06-11", "2025-06-12"]),
        # A date is a whole trading day: two equal dates replay that day.
        (dt.date(2025, 6, 11), dt.date(2025, 6, 11), ["2025-06-11"]),
        # From the close at 15:30 until the night session opens at 21:00
        # nothing of the next trading day trades yet.
        (dt.date(2025, 6, 11), dt.datetime(2025, 6, 11, 15, 30), ["2025-06-11"]),
        (dt.date(2025, 6, 11), dt.datetime(2025, 6, 11, 18, 0), ["2025-06-11"]),
        (dt.date(2025, 6, 11), dt.datetime(2025, 6, 11, 21, 0), ["2025-06-11"]),
        # Its night session has traded: the next day is settled.
        (dt.date(2025, 6, 11), dt.datetime(2025, 6, 11, 22, 0), ["2025-06-11", "2025-06-12"]),
        # The day after the holiday of 2 June has no night session: before
        # 09:00 it has not opened.
        (dt.date(2025, 5, 30), dt.datetime(2025, 6, 3, 8, 0), ["2025-05-30"]),
        (dt.date(2025, 5, 30), dt.datetime(2025, 6, 3, 9, 30), ["2025-05-30", "2025-06-03"]),
    ],
)
def test_daily_log_holds_the_days_that_traded_on_every_replay(tz, capsys, start, end, days):
    tz("CST-8")
    backtest = lumak2.LkBacktest(start, end)
    assert daily_log_days(backtest, capsys) == days
    # The same period object replays its days again.
    assert daily_log_days(backtest, capsys) == days


@pytest.mark.parametrize(
    "backtest", [5, "2025-06-11", (dt.date(2025, 6, 11), dt.date(2025, 6, 12))]
)
def test_backtest_of_another_type_is_refused(backtest):
    with pytest.raises(RuntimeError, match="^backtest 参数类型错误, 请传入 LkBacktest 对象.$"):
        lumak2.LkApi(auth="backtest-tester,backtest-secret", disable_print=True, backtest=backtest)


# (first day of the period, wait_update() calls before anything is
# subscribed, the quote time a quote subscribed then shows): before any
# subscription the clock walks the first trading day minute by minute from
# its first open, 21:00 the evening before, or 09:00 on 3 June 2025, which
# the holiday of 2 June leaves without a night session.
IDLE_CASES = [
    (dt.date(2025, 6, 11), 1, "2025-06-10 21:00:00.000000"),
    (dt.date(2025, 6, 11), 150, "2025-06-10 23:29:00.000000"),
    (dt.date(2025, 6, 3), 1, "2025-06-03 09:00:00.000000"),
    (dt.date(2025, 6, 3), 3, "2025-06-03 09:02:00.000000"),
]


@pytest.mark.parametrize("start, waits, shown", IDLE_CASES)
def test_a_quote_subscribed_after_idle_steps_starts_where_the_clock_stands(tz, start, waits, shown):
    tz("CST-8")
    api = lumak2.LkApi(account=lumak2.LkSim(), auth="backtest-tester,backtest-secret",
                       disable_print=True,
                       backtest=lumak2.LkBacktest(start, start + dt.timedelta(days=7)))
    try:
        for _ in range(waits):
            assert api.wait_update()
        quote = api.get_quote("MAIN@SHFE.au")  # trades at night until 02:30
        assert quote.datetime == shown
        # From then on the replay steps by its bars: the next opens a minute
        # later.
        api.wait_update()
        next_minute = dt.datetime.strptime(shown, "%Y-%m-%d %H:%M:%S.%f") + dt.timedelta(minutes=1)
        assert quote.datetime == f"{next_minute:%Y-%m-%d %H:%M:%S.%f}"
    finally:
        api.close()


def test_with_nothing_subscribed_every_minute_of_the_day_is_a_step(tz):
    tz("CST-8")
    api = lumak2.LkApi(account=lumak2.LkSim(), auth="backtest-tester,backtest-secret",
                       disable_print=True,
                       backtest=lumak2.LkBacktest(dt.date(2025, 6, 11), dt.date(2025, 6, 11)))
    wakes = 0
    with pytest.raises(lumak2.BacktestFinished):
        for _ in range(5000):
            api.wait_update()
            wakes += 1
    # From 21:00 the evening before to 15:29 a step a minute, then the step
    # at 15:30 that ends the day and the one that shows its settlement.
    assert wakes == (18 * 60 + 30) + 2
