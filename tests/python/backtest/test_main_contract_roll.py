"""The continuous main contract over a long backtest rolls onto contracts
listed during the replay."""

import datetime as dt

import pandas as pd

import lumak2

BEIJING = "Asia/Shanghai"


def test_one_year_main_contract_series_rolls():
    # A year of daily bars: the contracts that lead at the end were listed
    # after the start of the period.
    start, end = dt.date(2024, 6, 3), dt.date(2025, 5, 30)
    api = lumak2.LkApi(auth="backtest-tester,backtest-secret", disable_print=True,
                       backtest=lumak2.LkBacktest(start, end))
    df = api.get_kline_serial("MAIN@DCE.m", 86400, 300)
    # The replay wakes the strategy at every one-minute bar close: a year is
    # some 130,000 steps.
    try:
        for _ in range(400_000):
            api.wait_update()
    except lumak2.BacktestFinished:
        pass
    finally:
        api.close()
    bars = df.dropna(subset=["close"])
    days = pd.to_datetime(bars["datetime"], utc=True).dt.tz_convert(BEIJING).dt.date
    # The series runs to the end of the period (its last bar still
    # forming), on a contract still trading in volume: an expiring one dries
    # up to a few percent of its volume in its last days.
    assert days.iloc[-1] == dt.date(2025, 5, 30)
    settled = bars["volume"].iloc[:-1]
    assert (settled.iloc[-10:] > settled.median() / 10).all()
