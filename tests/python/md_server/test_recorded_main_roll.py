"""Over a recorded folder holding several contracts of a product, its main
contract (MAIN@) rolls among them only, by their own recorded open interest:
the month whose open interest passes the main one's at a day's settlement is
main from the next trading day's first session on. Its quote, K-lines and
the fills at its prices follow the contract main at that moment, and its
underlying names it."""

import time

import pytest

import lumak2
from conftest import (
    BAR_COLUMNS,
    DAYS,
    RECORDED_MINUTES,
    SECOND,
    TICK_COLUMNS,
    epoch_nano,
    series_folder,
    write_csv,
)

AT_ONCE_SECONDS = 30
QUOTE_FIELDS = ("datetime", "last_price", "bid_price1", "ask_price1", "highest", "lowest",
                "volume", "open_interest")

# Per product: the near and the far month with the price of their first
# minute, and the open interest each day starts with. The far month's passes
# the near one's at the second day's settlement: it is main on the third.
PRODUCTS = {
    "MAIN@SHFE.rb": (("SHFE.rb2510", 3000.0, (1000, 1000, 1000)),
                     ("SHFE.rb2601", 3500.0, (500, 1500, 1600))),
    "MAIN@SHFE.cu": (("SHFE.cu2508", 70000.0, (2000, 2000, 2000)),
                     ("SHFE.cu2509", 71000.0, (1000, 3000, 3100))),
}
TICKED = "MAIN@SHFE.cu"  # recorded with ticks too; SHFE.rb with one-minute bars only


def price_of(base, day_index, minute, step):
    return base + (100 * day_index + minute) * step


def bar_rows(base, step, interest, day_index, day):
    rows = []
    for m in range(RECORDED_MINUTES):
        p = price_of(base, day_index, m, step)
        rows.append(dict(datetime=epoch_nano(day, 9, m), open=p - step, high=p + 2 * step,
                         low=p - 3 * step, close=p, volume=10 + m, open_oi=interest + m,
                         close_oi=interest + m + 1))
    return rows


def tick_rows(base, step, interest, day_index, day):
    rows = []
    for m in range(RECORDED_MINUTES):
        ask = price_of(base, day_index, m, step)
        for s in range(60):
            n = m * 60 + s
            rows.append(dict(datetime=epoch_nano(day, 9, m, s) + SECOND // 2,
                             last_price=ask - step, average=ask - step, highest=ask + step,
                             lowest=ask - 2 * step, volume=n + 1, amount=float(n) * 1000.0,
                             open_interest=interest + n, bid_price1=ask - step, bid_volume1=3,
                             ask_price1=ask, ask_volume1=4))
    return rows


@pytest.fixture(scope="module")
def rolling_folder(tmp_path_factory):
    root = tmp_path_factory.mktemp("rolling")
    for main, months in PRODUCTS.items():
        step = 10.0 if main == TICKED else 1.0
        for symbol, base, interests in months:
            for i, day in enumerate(DAYS):
                name = day.strftime("%Y%m%d") + ".csv"
                write_csv(series_folder(root, symbol, 60) / name, BAR_COLUMNS,
                          bar_rows(base, step, interests[i], i, day))
                if main == TICKED:
                    write_csv(series_folder(root, symbol, 0) / name, TICK_COLUMNS,
                              tick_rows(base, step, interests[i], i, day))
    return root


def shown(quote):
    return tuple(getattr(quote, f) for f in QUOTE_FIELDS)


# (main, the first moment of each day its quote shows, its underlying's
# changes as (its quote's datetime, underlying): the new month is named at
# the step its quote shows the month's first row, its trades: a BUY at its ask
# on its underlying at its first quote from 09:10 on of the second and third
# days (that of 09:09: the bar's close one tick under the ask, the tick's
# ask), the closes of its last 32 one-minute K-lines, of its daily K-lines)
ROLLS = [
    ("MAIN@SHFE.rb", ("2025-06-10 09:01:00.000000", "2025-06-11 09:01:00.000000",
                      "2025-06-12 09:01:00.000000"),
     [("2025-06-10 09:01:00.000000", "SHFE.rb2510"),
      ("2025-06-12 09:01:00.000000", "SHFE.rb2601")],
     [("rb2510", 3110.0), ("rb2601", 3710.0)],
     [3128.0, 3129.0] + [3700.0 + m for m in range(30)],
     [3029.0, 3129.0, 3729.0]),
    ("MAIN@SHFE.cu", ("2025-06-10 09:00:59.500000", "2025-06-11 09:00:59.500000",
                      "2025-06-12 09:00:59.500000"),
     [("2025-06-10 09:00:59.500000", "SHFE.cu2508"),
      ("2025-06-12 09:00:59.500000", "SHFE.cu2509")],
     [("cu2508", 71100.0), ("cu2509", 73100.0)],
     [71280.0, 71290.0] + [73000.0 + 10 * m for m in range(30)],
     [70290.0, 71290.0, 73290.0]),
]


@pytest.mark.parametrize("main, day_starts, changes, trades, closes, daily_closes", ROLLS,
                         ids=[r[0] for r in ROLLS])
def test_a_backtest_rolls_the_main_contract_among_the_recorded_months(
        rolling_folder, start_server, make_api, exchange_time_zone, main, day_starts, changes,
        trades, closes, daily_closes):
    server = start_server(rolling_folder, start_time=epoch_nano(DAYS[2], 20, 0))
    api = make_api(_md_url=server.url, backtest=lumak2.LkBacktest(DAYS[0], DAYS[2]))
    (near, _, _), (far, _, _) = PRODUCTS[main]
    quote = api.get_quote(main)
    months = {near: api.get_quote(near), far: api.get_quote(far)}
    bars = api.get_kline_serial(main, 60, 32)
    days = api.get_kline_serial(main, 24 * 3600, 3)
    made = api.get_trade()
    seen_changes, ordered = [], set()
    with pytest.raises(lumak2.BacktestFinished):
        while True:
            api.wait_update()
            if not seen_changes or seen_changes[-1][1] != quote.underlying_symbol:
                seen_changes.append((quote.datetime, quote.underlying_symbol))
            # Its rows are each day's of the month main that day: the far
            # month's from the third day's first row on.
            shows = far if quote.datetime >= day_starts[2] else near
            if quote.datetime >= day_starts[0]:
                assert shown(quote) == shown(months[shows])
            for day_start in day_starts[1:]:
                at = day_start[:11] + "09:10"
                if quote.datetime >= at and at not in ordered:
                    ordered.add(at)
                    assert quote.underlying_symbol == shows
                    api.insert_order(quote.underlying_symbol, "BUY", "OPEN", 1,
                                     quote.ask_price1)
    assert seen_changes == changes
    assert [(t.instrument_id, t.price) for t in made.values()] == trades
    assert list(bars["close"]) == closes
    assert list(days["close"]) == daily_closes


# (start of the live clock, underlying, its quote then)
LIVE = [
    (epoch_nano(DAYS[1], 9, 20, 30), "SHFE.rb2510",
     ("2025-06-11 09:20:00.000000", 3119.0, 3119.0, 3120.0, 3121.0, 3097.0, 390, 1020)),
    (epoch_nano(DAYS[2], 9, 20, 30), "SHFE.rb2601",
     ("2025-06-12 09:20:00.000000", 3719.0, 3719.0, 3720.0, 3721.0, 3697.0, 390, 1620)),
]


@pytest.mark.parametrize("now, underlying, quoted", LIVE, ids=["before the roll", "after it"])
def test_a_live_main_contract_shows_the_recorded_month_main_that_day(
        rolling_folder, start_server, make_api, exchange_time_zone, now, underlying, quoted):
    server = start_server(rolling_folder, start_time=now)
    api = make_api(_md_url=server.url, _mock_date_time=now)
    quote = api.get_quote("MAIN@SHFE.rb")
    recorded = api.get_quote(underlying)
    deadline = time.time() + AT_ONCE_SECONDS
    while not quote.datetime or quote.datetime != recorded.datetime:
        assert time.time() < deadline
        api.wait_update(deadline=deadline)
    assert quote.underlying_symbol == underlying
    assert shown(quote) == shown(recorded) == quoted


def five_minute_rows(rows):
    """One-minute bars joined five at a time."""
    joined = []
    for i in range(0, len(rows), 5):
        group = rows[i:i + 5]
        joined.append(dict(datetime=group[0]["datetime"], open=group[0]["open"],
                           high=max(r["high"] for r in group), low=min(r["low"] for r in group),
                           close=group[-1]["close"], volume=sum(r["volume"] for r in group),
                           open_oi=group[0]["open_oi"], close_oi=group[-1]["close_oi"]))
    return joined


def daily_row(rows, day):
    """The day's bar of its one-minute bars."""
    return dict(datetime=epoch_nano(day, 0, 0), open=rows[0]["open"],
                high=max(r["high"] for r in rows), low=min(r["low"] for r in rows),
                close=rows[-1]["close"], volume=sum(r["volume"] for r in rows),
                open_oi=rows[0]["open_oi"], close_oi=rows[-1]["close_oi"])


@pytest.fixture(scope="module", params=[False, True], ids=["no daily bars", "daily bars too"])
def unshared_folder(request, tmp_path_factory):
    """The rb months of `rolling_folder`, the near one recorded as one-minute
    bars, the far one as five-minute bars: they share no intraday duration
    (with or without daily bars recorded for both)."""
    root = tmp_path_factory.mktemp("unshared")
    (near, near_base, near_oi), (far, far_base, far_oi) = PRODUCTS["MAIN@SHFE.rb"]
    for i, day in enumerate(DAYS):
        name = day.strftime("%Y%m%d") + ".csv"
        near_rows = bar_rows(near_base, 1.0, near_oi[i], i, day)
        far_rows = bar_rows(far_base, 1.0, far_oi[i], i, day)
        write_csv(series_folder(root, near, 60) / name, BAR_COLUMNS, near_rows)
        write_csv(series_folder(root, far, 300) / name, BAR_COLUMNS, five_minute_rows(far_rows))
        if request.param:
            for symbol, rows in ((near, near_rows), (far, far_rows)):
                write_csv(series_folder(root, symbol, 86400) / name, BAR_COLUMNS,
                          [daily_row(rows, day)])
    return root


def test_months_sharing_no_duration_roll_on_the_k_lines_all_of_them_build(
        unshared_folder, start_server, make_api, exchange_time_zone):
    """The near month's five-minute bars are built from its one-minute ones:
    the main contract follows those of both months, near then far."""
    server = start_server(unshared_folder, start_time=epoch_nano(DAYS[2], 20, 0))
    api = make_api(_md_url=server.url, backtest=lumak2.LkBacktest(DAYS[0], DAYS[2]))
    quote = api.get_quote("MAIN@SHFE.rb")
    bars = api.get_kline_serial("MAIN@SHFE.rb", 300, 18)
    days = api.get_kline_serial("MAIN@SHFE.rb", 24 * 3600, 3)
    seen_changes = []
    with pytest.raises(lumak2.BacktestFinished):
        while True:
            api.wait_update()
            if quote.datetime and (not seen_changes
                                   or seen_changes[-1][1] != quote.underlying_symbol):
                seen_changes.append((quote.datetime, quote.underlying_symbol, quote.last_price))
    assert seen_changes == [("2025-06-10 09:05:00.000000", "SHFE.rb2510", 3004.0),
                            ("2025-06-12 09:05:00.000000", "SHFE.rb2601", 3704.0)]
    assert list(bars["close"]) == ([3004.0 + 5 * k for k in range(6)]
                                   + [3104.0 + 5 * k for k in range(6)]
                                   + [3704.0 + 5 * k for k in range(6)])
    assert list(days["close"]) == [3029.0, 3129.0, 3729.0]


@pytest.fixture(scope="module")
def bars_then_ticks_folder(tmp_path_factory):
    """The near rb month recorded as one-minute bars only, the far one as
    ticks only (its open interest passes the near one's at the first
    settlement): no series both give, none built from the other."""
    root = tmp_path_factory.mktemp("bars-then-ticks")
    (near, near_base, near_oi), (far, far_base, far_oi) = PRODUCTS["MAIN@SHFE.rb"]
    for i, day in enumerate(DAYS):
        name = day.strftime("%Y%m%d") + ".csv"
        write_csv(series_folder(root, near, 60) / name, BAR_COLUMNS,
                  bar_rows(near_base, 1.0, near_oi[i], i, day))
        write_csv(series_folder(root, far, 0) / name, TICK_COLUMNS,
                  tick_rows(far_base, 1.0, far_oi[i], i, day))
    return root


def test_a_main_contract_whose_months_share_no_series_is_refused(
        bars_then_ticks_folder, start_server, make_api, exchange_time_zone):
    server = start_server(bars_then_ticks_folder, start_time=epoch_nano(DAYS[2], 20, 0))
    api = make_api(_md_url=server.url, backtest=lumak2.LkBacktest(DAYS[0], DAYS[2]))
    with pytest.raises(RuntimeError) as refused:
        api.get_quote("MAIN@SHFE.rb")
    assert str(refused.value) == (
        "订阅合约行情信息失败, 行情服务器拒绝了订阅: MAIN@SHFE.rb "
        "的各月合约在行情服务器的行情数据目录中没有都能给出的 tick 或 K 线, 无法按持仓量换月")
