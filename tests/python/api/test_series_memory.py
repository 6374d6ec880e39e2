"""Series memory follows what is in use: a long tick replay keeps only the
blocks windows and arrays still view, and a window asked far longer than
any series stays bounded."""

import datetime as dt
import os
import time

import pytest

import lumak2
import lumak2_testing as t
from conftest import WEEKEND

SYMBOL = "DCE.m2509"
PAGE = os.sysconf("SC_PAGE_SIZE")
# Under AddressSanitizer freed memory waits in its quarantine (256 MB) before
# it is used again, so the resident size grows with every allocation the
# replay frees; there the replay runs for its memory errors, and the release
# run checks the bound.
SANITIZED = "asan" in os.environ.get("LD_PRELOAD", "")


def resident_mb():
    with open("/proc/self/statm") as statm:
        return int(statm.read().split()[1]) * PAGE / 2**20


def test_tick_replay_memory_stays_bounded():
    # Two trading days of 500 ms ticks (more than 60,000 rows): today every
    # written block stays, about 190 bytes a tick. Memory is measured after
    # a first warm-up stretch, so that only the growth of the replay counts.
    api = lumak2.LkApi(auth="backtest-tester,backtest-secret",
                       backtest=lumak2.LkBacktest(dt.date(2025, 6, 11), dt.date(2025, 6, 13)),
                       disable_print=True)
    ticks = api.get_tick_serial(SYMBOL, 200)
    first = int(ticks["id"].iloc[-1])
    try:
        while ticks["id"].iloc[-1] - first < 8_000:
            api.wait_update()
        before = resident_mb()
        while ticks["id"].iloc[-1] - first < 68_000:
            api.wait_update()
        grown = resident_mb() - before
    finally:
        api.close()
    # 60,000 pinned ticks would take about 11 MB.
    assert SANITIZED or grown < 4, f"{grown:.1f} MB for 60,000 ticks"


def test_many_short_tick_series_hold_two_blocks_each():
    # Thirty tick series of 200 rows, replayed over three block boundaries
    # (1,024 rows each), which all of them cross in the same steps. Each
    # holds the two blocks its window spans; the columns they retire are
    # kept for reuse only as a few spares for all of them, and what the
    # crossings free goes back to the system. Before, each series kept
    # spares of its own and the allocator the peak of every crossing: the
    # replay grew by 17 MB, now by 7 MB.
    count, length = 30, 200
    api = lumak2.LkApi(auth="backtest-tester,backtest-secret",
                       backtest=lumak2.LkBacktest(dt.date(2025, 6, 11), dt.date(2025, 6, 12)),
                       disable_print=True)
    try:
        symbols = [s for s in api.query_quotes(ins_class="FUTURE", expired=False)
                   if s.startswith("DCE.")][:count]
        series = [api.get_tick_serial(symbol, length) for symbol in symbols]
        first = [int(ticks["id"].iloc[-1]) for ticks in series]
        assert first == [length - 1] * count
        before = resident_mb()
        while min(int(ticks["id"].iloc[-1]) for ticks in series) < 3 * 1024 + length:
            api.wait_update()
        grown = resident_mb() - before
        rows = t.tick_column_rows(api)
    finally:
        api.close()
    assert rows["held"] == count * 2 * 1024
    # At most four spares of one or two blocks.
    assert rows["spares"] <= 4 * 2 * 1024
    # Two blocks of 1,024 ticks for each of the 30 series take 11 MB, of
    # which the first block of each (5.5 MB) was there before.
    assert SANITIZED or grown < 12, f"{grown:.1f} MB for {count} series"


@pytest.mark.skipif(SANITIZED, reason="the sanitizer's memory is no measure of the replay's; "
                    "two weeks of ticks take it minutes")
def test_tick_replay_memory_is_flat_from_day_to_day():
    # Twenty tick series of 200 rows over two weeks. What a replay builds for
    # a contract's trading day is kept while the contract trades that day and
    # the next, not for every day it left behind: before, each series held
    # about 29 KB more every trading day (from 03-04 to 03-14, 4 to 5 MB)
    # until 256 days were held; now the figure stays within a few hundred KB.
    api = lumak2.LkApi(auth="backtest-tester,backtest-secret",
                       backtest=lumak2.LkBacktest(dt.date(2025, 3, 3), dt.date(2025, 3, 14)),
                       disable_print=True)
    try:
        # Contracts that trade on every day of the period.
        symbols = [s for s in api.query_quotes(ins_class="FUTURE", expired=False)
                   if s.startswith("DCE.") and int(s[-4:]) >= 2507][:20]
        assert len(symbols) == 20
        for symbol in symbols:
            api.get_tick_serial(symbol, 200)
        quote = api.get_quote(symbols[0])
        sizes = {}
        while "2025-03-14" not in sizes:
            api.wait_update()
            day = quote.datetime[:10]
            if day not in sizes:
                sizes[day] = resident_mb()
    finally:
        api.close()
    # The first step shows the day before the period, then its ten days.
    assert len(sizes) == 11
    grown = sizes["2025-03-14"] - sizes["2025-03-04"]
    assert SANITIZED or grown < 2, f"{grown:.1f} MB over eight trading days"


@pytest.mark.parametrize("request_series", [
    lambda api: api.get_kline_serial(SYMBOL, 60, 2**31 - 1),
    lambda api: api.get_tick_serial(SYMBOL, 2**31 - 1),
], ids=["kline", "tick"])
def test_longest_window_is_bounded(make_api, request_series):
    api = make_api(_mock_date_time=WEEKEND)
    before = resident_mb()
    started = time.monotonic()
    df = request_series(api)
    assert time.monotonic() - started < 10
    assert resident_mb() - before < 400
    # The newest row is still the last one and the window is whole.
    assert df["id"].iloc[-1] > 0
    assert df["id"].iloc[-2] == df["id"].iloc[-1] - 1


def test_longer_window_after_a_replay_gets_every_row():
    # The rows older than the first window were unpinned and freed; a longer
    # window asked later has them written again.
    api = lumak2.LkApi(auth="backtest-tester,backtest-secret",
                       backtest=lumak2.LkBacktest(dt.date(2025, 6, 11), dt.date(2025, 6, 12)),
                       disable_print=True)
    try:
        short = api.get_tick_serial(SYMBOL, 200)
        first = int(short["id"].iloc[-1])
        while short["id"].iloc[-1] - first < 5_000:
            api.wait_update()
        long = api.get_tick_serial(SYMBOL, 4_000)
        assert long["id"].tolist() == list(range(long["id"].iloc[0], long["id"].iloc[0] + 4000))
        assert not long["last_price"].isna().any()
        assert long["datetime"].is_monotonic_increasing
        assert long["datetime"].iloc[-200:].tolist() == short["datetime"].tolist()
    finally:
        api.close()
