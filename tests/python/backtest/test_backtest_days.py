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


@pytest.mark.parametrize("backtest", [5, "2025-06-11", (dt.date(2025, 6, 11), dt.date(2025, 6, 12))])
def test_backtest_of_another_type_is_refused(backtest):
    with pytest.raises(RuntimeError, match="^backtest 参数类型错误, 请传入 LkBacktest 对象.$"):
        lumak2.LkApi(auth="backtest-tester,backtest-secret", disable_print=True, backtest=backtest)
