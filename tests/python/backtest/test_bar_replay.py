"""The two ways a backtest replays the simulated exchange: by one-minute bars
while no tick series is subscribed (a quote shows each bar's close and a
resting order meets the bar's path open -> nearer extreme -> farther extreme
-> close), tick by tick once one is. Both fill a resting order as the
matching rules for ticks do; a K-line series ends with its forming bar in
both and in a live run."""

import contextlib
import datetime as dt
import functools
import os
import time

import pytest

import lumak2

SYMBOL = "DCE.m2509"  # price tick 1
TICK = 1.0
DAY = dt.date(2025, 6, 11)  # its night session opens on 2025-06-10 at 21:00
LEARN_UNTIL = "2025-06-10 21:30"
MINUTE_NS = 60 * 1_000_000_000
AUTH = "bar-tester,bar-secret"


def backtest(day, ticks=False, kline=None):
    api = lumak2.LkApi(account=lumak2.LkSim(), auth=AUTH, backtest=lumak2.LkBacktest(day, day),
                       disable_print=True)
    quote = api.get_quote(SYMBOL)
    if ticks:
        api.get_tick_serial(SYMBOL)
    klines = api.get_kline_serial(SYMBOL, kline, data_length=200) if kline else None
    return api, quote, klines


def close_text(bar_start_ns):
    """The quote time of the last tick of a one-minute bar."""
    return dt.datetime.fromtimestamp(bar_start_ns / 1e9).strftime("%Y-%m-%d %H:%M:59.500000")


def step_until(api, quote, at):
    for _ in range(100_000):
        if quote.datetime >= at:
            return
        api.wait_update()
    raise AssertionError(f"the replay never reached {at}")


@contextlib.contextmanager
def exchange_time_zone():
    saved = os.environ.get("TZ")
    os.environ["TZ"] = "CST-8"
    time.tzset()
    try:
        yield
    finally:
        if saved is None:
            os.environ.pop("TZ")
        else:
            os.environ["TZ"] = saved
        time.tzset()


@pytest.fixture(scope="module")
def minutes():
    """Two one-minute bars that a resting order placed at the close of the
    minute before them can meet inside their range, with the extreme away
    from the open and the close: one for buys (at its low), one for sells
    (at its high); each with the quote times of the two closes."""
    with exchange_time_zone():
        api, quote, klines = backtest(DAY, kline=60)
        quotes = {}
        while quote.datetime < LEARN_UNTIL:
            api.wait_update()
            quotes[quote.datetime] = (quote.bid_price1, quote.ask_price1)
        rows = [r for r in klines.itertuples() if r.datetime > 0]
        api.close()
        found = {}
        for before, bar in zip(rows, rows[1:]):
            placed = close_text(before.datetime)
            if placed not in quotes or bar.datetime - before.datetime != MINUTE_NS:
                continue
            bid, ask = quotes[placed]
            if "BUY" not in found and bar.low <= bid - TICK and bar.low < min(bar.open, bar.close):
                found["BUY"] = (placed, close_text(bar.datetime), bar)
            if "SELL" not in found and bar.high >= ask + TICK and bar.high > max(bar.open, bar.close):
                found["SELL"] = (placed, close_text(bar.datetime), bar)
    assert set(found) == {"BUY", "SELL"}, found
    return found


def place_and_replay(day, placed, until, direction, limit, ticks):
    """Places a resting limit order at the quote time `placed` (None: before
    the first step) and replays up to `until`; returns what it became."""
    api, quote, _ = backtest(day, ticks=ticks)
    try:
        if placed:
            step_until(api, quote, placed)
            assert quote.datetime == placed
        offset = "OPEN"
        order = api.insert_order(SYMBOL, direction, offset, 1, limit)
        assert order.status == "ALIVE", order.last_msg
        step_until(api, quote, until)
        trades = [(t.price, t.volume, t.trade_date_time)
                  for t in api.get_trade().values() if t.order_id == order.order_id]
        return order.status, trades
    finally:
        api.close()


def by_minute(result, exact=False):
    """An order's status and trades, each trade timed by the close of its
    minute (`exact`: by its own time, as a quote time)."""
    status, trades = result

    def at(ns):
        if exact:
            return dt.datetime.fromtimestamp(ns / 1e9).strftime("%Y-%m-%d %H:%M:%S.%f")
        return close_text(ns // MINUTE_NS * MINUTE_NS)

    return status, [(price, volume, at(ns)) for price, volume, ns in trades]


# (case, direction, limit from the bar, fills when bar-driven, tick replay agrees)
PATH_CASES = [
    ("buy inside the range", "BUY", lambda b: b.low + TICK, True, True),
    ("buy below the range", "BUY", lambda b: b.low - TICK, False, True),
    # Reached falling, the low is the bid: the ask stays a tick above it.
    ("buy at the low", "BUY", lambda b: b.low, False, False),
    ("sell inside the range", "SELL", lambda b: b.high - TICK, True, True),
    ("sell above the range", "SELL", lambda b: b.high + TICK, False, True),
    ("sell at the high", "SELL", lambda b: b.high, False, False),
]


@pytest.mark.parametrize("case, direction, limit_of, fills, agrees", PATH_CASES,
                         ids=[c[0] for c in PATH_CASES])
def test_resting_order_meets_the_bar_path(tz, minutes, case, direction, limit_of, fills, agrees):
    tz("CST-8")
    placed, closed, bar = minutes[direction]
    limit = limit_of(bar)
    bar_driven = place_and_replay(DAY, placed, closed, direction, limit, ticks=False)
    # A resting order fills at its own limit price, at the close of the bar.
    assert by_minute(bar_driven, exact=True) == \
        (("FINISHED", [(limit, 1, closed)]) if fills else ("ALIVE", []))
    if agrees:
        tick_replay = place_and_replay(DAY, placed, closed, direction, limit, ticks=True)
        assert by_minute(tick_replay) == by_minute(bar_driven)


# (direction, trading day, the last price before its night session opens,
# the open): an order resting from the day's start meets the open first.
GAP_CASES = [
    ("BUY", dt.date(2025, 6, 12), 2413.0, 2410.0),  # gap down
    ("SELL", dt.date(2025, 6, 13), 2434.0, 2441.0),  # gap up
]


@pytest.mark.parametrize("direction, day, before, open_", GAP_CASES)
def test_gap_at_the_open_fills_at_the_limit_in_both_modes(tz, direction, day, before, open_):
    tz("CST-8")
    sign = 1 if direction == "BUY" else -1
    # Between the previous close and the gapped open, on the open's side.
    limit = before - sign * TICK
    opened = (day - dt.timedelta(days=1)).strftime("%Y-%m-%d 21:00:59.500000")
    bar_driven, tick_replay = (place_and_replay(day, None, opened, direction, limit, ticks)
                               for ticks in (False, True))
    assert by_minute(bar_driven, exact=True) == ("FINISHED", [(limit, 1, opened)])
    assert by_minute(tick_replay) == by_minute(bar_driven)
    api, quote, klines = backtest(day, kline=60)
    api.wait_update()
    assert (quote.datetime, klines.open.iat[-1]) == (opened, open_)
    api.close()


def last_bar(klines):
    row = klines.iloc[-1]
    return row.datetime, row.open, row.high, row.low, row.close, row.volume


def quote_ns(quote):
    return int(dt.datetime.strptime(quote.datetime, "%Y-%m-%d %H:%M:%S.%f").timestamp() * 1e9)


FIVE_MINUTES_NS = 5 * MINUTE_NS


def check_forming(quote, klines):
    start, _, high, low, close, _ = last_bar(klines)
    assert start <= quote_ns(quote) < start + FIVE_MINUTES_NS
    assert close == quote.last_price and low <= close <= high


def test_last_kline_row_is_the_forming_bar_in_every_mode(tz, make_live_api):
    tz("CST-8")
    at = "2025-06-10 21:07:59.500000"  # inside the 5-minute bar from 21:05
    rows = []
    for ticks in (False, True):
        api, quote, klines = backtest(DAY, ticks=ticks, kline=300)
        step_until(api, quote, at)
        assert quote.datetime == at
        check_forming(quote, klines)
        rows.append(last_bar(klines))
        api.close()
    # The same bar, as far as it has formed, whichever way the replay steps.
    assert rows[0] == rows[1]
    api = make_live_api()
    quote = api.get_quote(SYMBOL)
    klines = api.get_kline_serial(SYMBOL, 300)
    api.wait_update(deadline=time.time() + 10)
    check_forming(quote, klines)


@pytest.fixture
def make_live_api(closing_lkapi):
    # 2025-06-11 10:07:20 in UTC+8: inside the 5-minute bar from 10:05.
    return functools.partial(closing_lkapi, auth=AUTH, disable_print=True,
                             _mock_date_time=1_749_607_640_000_000_000)


@pytest.mark.parametrize("ticks, wakes", [(False, 1), (True, 120)])
def test_python_wakes_once_per_bar_unless_a_tick_series_is_subscribed(tz, ticks, wakes):
    tz("CST-8")
    api, quote, _ = backtest(DAY, ticks=ticks)
    step_until(api, quote, "2025-06-10 21:10")
    seen = []
    while quote.datetime < "2025-06-10 21:15":
        api.wait_update()
        seen.append(quote.datetime)
    api.close()
    # Five minutes of a session: one step per bar, at its last tick, or one
    # per 500 ms tick.
    assert len(seen) == 5 * wakes
    if not ticks:
        assert seen == [f"2025-06-10 21:1{m}:59.500000" for m in range(1, 6)]


def test_a_tick_series_subscribed_during_a_bar_driven_replay_makes_it_step_by_ticks(tz):
    tz("CST-8")
    api, quote, _ = backtest(DAY)
    step_until(api, quote, "2025-06-10 21:10")
    assert quote.datetime == "2025-06-10 21:10:59.500000"
    api.get_tick_serial(SYMBOL)
    seen = []
    while quote.datetime < "2025-06-10 21:12":
        api.wait_update()
        seen.append(quote.datetime)
    api.close()
    # From the subscription on, every 500 ms tick of the minute is a step.
    assert sum(1 for at in seen if at.startswith("2025-06-10 21:11:")) == 120


@pytest.mark.parametrize("ticks", [False, True], ids=["bar-driven", "tick replay"])
def test_order_placed_at_the_close_of_a_day_waits_for_the_next_session(tz, ticks):
    tz("CST-8")
    api = lumak2.LkApi(account=lumak2.LkSim(), auth=AUTH, disable_print=True,
                       backtest=lumak2.LkBacktest(DAY, DAY + dt.timedelta(days=1)))
    quote = api.get_quote(SYMBOL)
    if ticks:
        api.get_tick_serial(SYMBOL)
    try:
        # The step that ends the day shows its close and settlement.
        for _ in range(100_000):
            api.wait_update()
            if quote.close == quote.close:
                break
        assert quote.datetime == "2025-06-11 14:59:59.500000"
        limit = quote.last_price + 10 * TICK
        order = api.insert_order(SYMBOL, "BUY", "OPEN", 1, limit)
        step_until(api, quote, "2025-06-11 21:01")
        assert (order.status, order.volume_left, order.last_msg) == ("FINISHED", 0, "全部成交")
        assert [t.price for t in api.get_trade().values()] == [limit]
    finally:
        api.close()
