"""The two ways a backtest replays the simulated exchange: by one-minute bars
while no tick series is subscribed (each step opens a bar, and a quote shows
its first tick; a resting order meets the path of the prices since the step
before: first -> nearer extreme -> farther extreme -> last), tick by tick
once one is. Both fill a resting order as the matching rules for ticks do; a
K-line series ends with its forming bar in both and in a live run."""

import contextlib
import datetime as dt
import functools
import itertools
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


def open_text(bar_start_ns):
    """The quote time of the first tick of a one-minute bar: the step that
    opens it."""
    return dt.datetime.fromtimestamp(bar_start_ns / 1e9).strftime("%Y-%m-%d %H:%M:00.000000")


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
    """Two one-minute bars whose prices after their first tick a resting
    order placed at that tick can meet, with the extreme away from the bar's
    open and the next bar's open (the step that follows): one for buys (at
    its low), one for sells (at its high); each with the quote times of the
    two opens. The path between the two steps is the bar after its first
    tick and the next bar's first tick: its low is the bar's low when that
    lies below both opens."""
    with exchange_time_zone():
        api, quote, klines = backtest(DAY, kline=60)
        quotes = {}
        while quote.datetime < LEARN_UNTIL:
            api.wait_update()
            quotes[quote.datetime] = (quote.bid_price1, quote.ask_price1)
        rows = [r for r in klines.itertuples() if r.datetime > 0]
        api.close()
        found = {}
        for bar, after in itertools.pairwise(rows):
            placed = open_text(bar.datetime)
            if placed not in quotes or after.datetime - bar.datetime != MINUTE_NS:
                continue
            bid, ask = quotes[placed]
            dips = bar.low <= bid - TICK and bar.low < min(bar.open, after.open)
            rises = bar.high >= ask + TICK and bar.high > max(bar.open, after.open)
            if "BUY" not in found and dips:
                found["BUY"] = (placed, open_text(after.datetime), bar)
            if "SELL" not in found and rises:
                found["SELL"] = (placed, open_text(after.datetime), bar)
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


def by_step(result, exact=False):
    """An order's status and trades, each trade timed by the bar-driven step
    that shows it: the open of the minute at or after it (`exact`: by its
    own time, as a quote time)."""
    status, trades = result

    def at(ns):
        if exact:
            return dt.datetime.fromtimestamp(ns / 1e9).strftime("%Y-%m-%d %H:%M:%S.%f")
        return open_text(-(-ns // MINUTE_NS) * MINUTE_NS)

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
    placed, next_step, bar = minutes[direction]
    limit = limit_of(bar)
    bar_driven = place_and_replay(DAY, placed, next_step, direction, limit, ticks=False)
    # A resting order fills at its own limit price, at the next step.
    assert by_step(bar_driven, exact=True) == \
        (("FINISHED", [(limit, 1, next_step)]) if fills else ("ALIVE", []))
    if agrees:
        tick_replay = place_and_replay(DAY, placed, next_step, direction, limit, ticks=True)
        assert by_step(tick_replay) == by_step(bar_driven)


# (direction, trading day, the last price before its night session opens,
# the open, the opening quote's price on the order's opposite side): an order
# placed before the session meets its first quote as one placed then.
GAP_CASES = [
    ("BUY", dt.date(2025, 6, 12), 2413.0, 2410.0, 2410.0),  # gap down: ask 2410
    ("SELL", dt.date(2025, 6, 13), 2434.0, 2441.0, 2441.0),  # gap up: bid 2441
]


@pytest.mark.parametrize("direction, day, before, open_, price", GAP_CASES)
def test_gap_at_the_open_fills_at_the_opening_quote_in_both_modes(tz, direction, day, before,
                                                                  open_, price):
    tz("CST-8")
    sign = 1 if direction == "BUY" else -1
    # Between the previous close and the gapped open, on the open's side.
    limit = before - sign * TICK
    opened = (day - dt.timedelta(days=1)).strftime("%Y-%m-%d 21:00:00.000000")
    bar_driven, tick_replay = (place_and_replay(day, None, opened, direction, limit, ticks)
                               for ticks in (False, True))
    assert by_step(bar_driven, exact=True) == ("FINISHED", [(price, 1, opened)])
    assert by_step(tick_replay) == by_step(bar_driven)
    api, quote, klines = backtest(day, kline=60)
    api.wait_update()
    opposite = quote.ask_price1 if direction == "BUY" else quote.bid_price1
    assert (quote.datetime, klines.open.iat[-1], opposite) == (opened, open_, price)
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
    at = "2025-06-10 21:07:00.000000"  # inside the 5-minute bar from 21:05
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


SECOND_NS = 1_000_000_000
DURATIONS = [60, 900, 1800, 3600]
ROW_FIELDS = ["datetime", "open", "high", "low", "close", "volume", "open_oi", "close_oi"]
# DCE.m2509 trades 21:00-23:00, 09:00-10:15, 10:30-11:30 and 13:30-15:00: 345
# minutes a day, each opened by a step, and four pauses or closes, each
# closing the bar before it.
BAR_STEPS_A_DAY = 345 + 4
# (mode, tick series, period, steps inside the sessions): bar-driven over two
# whole trading days; tick replay over a morning that crosses the 10:15
# break and the 11:00 hour, from the tick after 09:50 to the last one before
# 11:30 (25 + 60 minutes of 120 ticks).
ROW_RULE_CASES = [
    ("bar-driven", False, DAY, DAY + dt.timedelta(days=1), 2 * BAR_STEPS_A_DAY),
    ("tick replay", True, dt.datetime(2025, 6, 11, 9, 50), dt.datetime(2025, 6, 11, 11, 30),
     85 * 120 - 1),
]


def replay_rows(ticks, start, end):
    """Replays the period with K-lines of every duration in DURATIONS; at each
    step inside the sessions checks that every row but the last has ended,
    that the last row's bar holds the step's time, and that a new row
    appears at its bar's first tick: the first tick of a minute, the bar's
    first step. Returns the number of such steps and, per duration, each bar
    as it was seen once it had ended (checking that it never changed
    afterwards)."""
    api = lumak2.LkApi(account=lumak2.LkSim(), auth=AUTH, disable_print=True,
                       backtest=lumak2.LkBacktest(start, end))
    try:
        quote = api.get_quote(SYMBOL)
        if ticks:
            api.get_tick_serial(SYMBOL)
        series = {d: api.get_kline_serial(SYMBOL, d, data_length=3) for d in DURATIONS}
        ended = {d: {} for d in DURATIONS}
        newest = {d: klines["datetime"].iat[-1] for d, klines in series.items()}
        steps, shown, previous = 0, quote.datetime, quote_ns(quote)
        with pytest.raises(lumak2.BacktestFinished):
            for _ in range(100_000):
                api.wait_update()
                # The step that ends a trading day shows its close and
                # settlement, at no new tick and inside no bar.
                if quote.datetime == shown:
                    continue
                shown = quote.datetime
                now = quote_ns(quote)
                steps += 1
                minute = series[60]["datetime"].iat[-1]
                for duration, klines in series.items():
                    rows = [klines[f].to_numpy()[-2:] for f in ROW_FIELDS]
                    length = duration * SECOND_NS
                    last, before = rows[0][1], rows[0][0]
                    assert last <= now < last + length, (duration, shown)
                    assert before + length <= now, (duration, shown)
                    if last != newest[duration]:
                        assert now == minute and previous < last, (duration, shown)
                        newest[duration] = last
                    bar = tuple(column[0] for column in rows)
                    assert ended[duration].setdefault(before, bar) == bar, (duration, shown)
                previous = now
    finally:
        api.close()
    return steps, ended


@pytest.mark.parametrize("mode, ticks, start, end, steps", ROW_RULE_CASES,
                         ids=[c[0] for c in ROW_RULE_CASES])
def test_a_new_row_appears_when_its_bar_opens_and_the_row_before_has_ended(
        tz, mode, ticks, start, end, steps):
    tz("CST-8")
    got, ended = replay_rows(ticks, start, end)
    assert got == steps
    if ticks:
        # The bars that ended during the tick replay are those the
        # bar-driven replay showed, to the last value.
        _, by_bars = replay_rows(False, DAY, DAY)
        for duration in DURATIONS:
            assert ended[duration], duration
            for begin, bar in ended[duration].items():
                assert by_bars[duration][begin] == bar, (duration, begin)


def test_bars_that_start_between_minutes_get_steps_of_their_own(tz):
    tz("CST-8")
    api, quote, klines = backtest(DAY, kline=90)
    try:
        seen = []
        for _ in range(6):
            api.wait_update()
            start = dt.datetime.fromtimestamp(klines["datetime"].iat[-1] / 1e9)
            seen.append((quote.datetime[11:], f"{start:%H:%M:%S}"))
    finally:
        api.close()
    # 90-second bars from local midnight: 21:00:00, 21:01:30, 21:03:00. The
    # replay steps every 30 s, which holds the start of every bar.
    assert seen == [("21:00:00.000000", "21:00:00"), ("21:00:30.000000", "21:00:00"),
                    ("21:01:00.000000", "21:00:00"), ("21:01:30.000000", "21:01:30"),
                    ("21:02:00.000000", "21:01:30"), ("21:02:30.000000", "21:01:30")]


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
    # Five minutes of a session: one step per bar, at its first tick, or one
    # per 500 ms tick.
    assert len(seen) == 5 * wakes
    if not ticks:
        assert seen == [f"2025-06-10 21:1{m}:00.000000" for m in range(1, 6)]


def test_a_tick_series_subscribed_during_a_bar_driven_replay_makes_it_step_by_ticks(tz):
    tz("CST-8")
    api, quote, _ = backtest(DAY)
    step_until(api, quote, "2025-06-10 21:10")
    assert quote.datetime == "2025-06-10 21:10:00.000000"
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
        # At the ask of the night's first quote (bid 2409, ask 2410), not at
        # its limit 2423.
        assert [(t.price, t.trade_date_time) for t in api.get_trade().values()] == \
            [(2410.0, 1749646800 * 10**9)]
    finally:
        api.close()
