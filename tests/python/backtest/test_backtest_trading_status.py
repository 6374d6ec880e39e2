"""Trading statuses in a backtest: the phase of each product's sessions at
the backtest clock (auction order entry, continuous, not trading between
sessions, on holidays and from the expiry on), changing at the very step
whose clock crosses a boundary."""

import datetime as dt

import pytest

import lumak2

AUTH = "status-tester,status-secret"
# A night session until 23:00, one until 01:00, and no night session.
MEAL, COPPER, INDEX = "DCE.m2509", "SHFE.cu2509", "CFFEX.IF2506"
SYMBOLS = (MEAL, COPPER, INDEX)
A, C, N = "AUCTIONORDERING", "CONTINOUS", "NOTRADING"


def backtest(start, end):
    return lumak2.LkApi(account=lumak2.LkSim(), auth=AUTH,
                        backtest=lumak2.LkBacktest(start, end), disable_print=True)


@pytest.mark.parametrize(
    "moment, expected",
    [
        # Monday evening: the night session opens the trading day of 06-10.
        (dt.datetime(2025, 6, 9, 20, 57), (A, A, N)),
        (dt.datetime(2025, 6, 9, 20, 59, 30), (N, N, N)),  # the auction's matching
        (dt.datetime(2025, 6, 9, 22, 0), (C, C, N)),
        (dt.datetime(2025, 6, 9, 23, 30), (N, C, N)),
        (dt.datetime(2025, 6, 10, 1, 0), (N, N, N)),
        # The night session opened the day: no auction before 09:00.
        (dt.datetime(2025, 6, 10, 8, 57), (N, N, N)),
        (dt.datetime(2025, 6, 10, 9, 27), (C, C, A)),
        (dt.datetime(2025, 6, 10, 10, 20), (N, N, C)),
        (dt.datetime(2025, 6, 10, 12, 0), (N, N, N)),
        (dt.datetime(2025, 6, 10, 13, 10), (N, N, C)),
        (dt.datetime(2025, 6, 10, 15, 0), (N, N, N)),
        # No night session before the holiday of Monday 2025-06-02, so the
        # day session opens Tuesday's trading day with its auction.
        (dt.datetime(2025, 5, 30, 21, 30), (N, N, N)),
        (dt.datetime(2025, 6, 2, 10, 0), (N, N, N)),
        (dt.datetime(2025, 6, 3, 8, 57), (A, A, N)),
        (dt.datetime(2025, 6, 3, 9, 0), (C, C, N)),
        # The index future expires at the close of Friday 2025-06-20.
        (dt.datetime(2025, 6, 20, 14, 0), (C, C, C)),
        (dt.datetime(2025, 6, 23, 10, 0), (C, C, N)),
    ],
)
def test_status_is_the_phase_at_the_backtest_clock(tz, moment, expected):
    tz("CST-8")
    api = backtest(moment, moment + dt.timedelta(days=1))
    try:
        assert tuple(api.get_trading_status(s).trade_status for s in SYMBOLS) == expected
    finally:
        api.close()


def status_changes(symbols, day, series=None):
    """The statuses of `symbols` over the bar-driven replay of one trading
    day, each change with the quote times of its step."""
    api = backtest(day, day)
    statuses = [api.get_trading_status(s) for s in symbols]
    quotes = [api.get_quote(s) for s in symbols]
    if series:
        api.get_kline_serial(symbols[0], series)
    changes, last = [], None
    try:
        while True:
            api.wait_update()
            now = tuple(s.trade_status for s in statuses)
            if now != last:
                changes.append((tuple(q.datetime[5:19] for q in quotes), now))
                last = now
    except lumak2.BacktestFinished:
        pass
    return changes


def test_status_changes_at_the_step_that_crosses_a_boundary(tz):
    # Each change shows with the quote times of its step: a break shows at
    # its first instant, the quotes still at the session's last tick, and
    # ends at the next open. The auction before the night opens shows at its
    # first instant, 20:55, and its matching at 20:59, the quotes still at the
    # day before's close.
    tz("CST-8")
    assert status_changes(SYMBOLS, dt.date(2025, 6, 10)) == [
        (("06-09 14:59:59", "06-09 14:59:59", "06-09 14:59:59"), (A, A, N)),
        (("06-09 14:59:59", "06-09 14:59:59", "06-09 14:59:59"), (N, N, N)),
        (("06-09 21:00:00", "06-09 21:00:00", "06-09 14:59:59"), (C, C, N)),
        (("06-09 22:59:59", "06-09 23:00:00", "06-09 14:59:59"), (N, C, N)),
        (("06-09 22:59:59", "06-10 00:59:59", "06-09 14:59:59"), (N, N, N)),
        (("06-10 09:00:00", "06-10 09:00:00", "06-09 14:59:59"), (C, C, N)),
        (("06-10 09:25:00", "06-10 09:25:00", "06-09 14:59:59"), (C, C, A)),
        (("06-10 09:29:00", "06-10 09:29:00", "06-09 14:59:59"), (C, C, N)),
        (("06-10 09:30:00", "06-10 09:30:00", "06-10 09:30:00"), (C, C, C)),
        (("06-10 10:14:59", "06-10 10:14:59", "06-10 10:15:00"), (N, N, C)),
        (("06-10 10:30:00", "06-10 10:30:00", "06-10 10:30:00"), (C, C, C)),
        (("06-10 11:29:59", "06-10 11:29:59", "06-10 11:29:59"), (N, N, N)),
        (("06-10 11:29:59", "06-10 11:29:59", "06-10 13:00:00"), (N, N, C)),
        (("06-10 13:30:00", "06-10 13:30:00", "06-10 13:30:00"), (C, C, C)),
        (("06-10 14:59:59", "06-10 14:59:59", "06-10 14:59:59"), (N, N, N)),
    ]


@pytest.mark.parametrize("series", [None, 60, 0], ids=["quote", "one-minute bars", "ticks"])
def test_every_break_shows_when_one_symbol_is_followed(tz, series):
    # No bar or tick of the symbol lies inside its breaks or its opening
    # auction and its matching: the clock stops at each one's first instant
    # all the same.
    tz("CST-8")
    assert status_changes((MEAL,), dt.date(2025, 6, 10), series) == [
        (("06-09 14:59:59",), (A,)),
        (("06-09 14:59:59",), (N,)),
        (("06-09 21:00:00",), (C,)),
        (("06-09 22:59:59",), (N,)),
        (("06-10 09:00:00",), (C,)),
        (("06-10 10:14:59",), (N,)),
        (("06-10 10:30:00",), (C,)),
        (("06-10 11:29:59",), (N,)),
        (("06-10 13:30:00",), (C,)),
        (("06-10 14:59:59",), (N,)),
    ]


@pytest.mark.parametrize("series", [None, 60], ids=["quote", "one-minute bars"])
def test_a_fund_calls_its_opening_and_closing_auctions(tz, series):
    # A stock exchange's fund: the opening call from 09:15 (the quote still
    # at the day before's close), its matching from 09:25, the open at 09:30,
    # and the closing call over the last three minutes.
    tz("CST-8")
    assert status_changes(("SSE.510050",), dt.date(2025, 6, 10), series) == [
        (("06-09 14:59:59",), (A,)),
        (("06-09 14:59:59",), (N,)),
        (("06-10 09:30:00",), (C,)),
        (("06-10 11:29:59",), (N,)),
        (("06-10 13:00:00",), (C,)),
        (("06-10 14:57:00",), (A,)),
        (("06-10 14:59:59",), (N,)),
    ]


def test_an_order_placed_in_the_auction_after_a_holiday_meets_the_open(tz):
    # No night session before Tuesday 2025-06-03: the day session opens the
    # trading day, its auction from 08:55. An order placed there rests and
    # meets the 09:00 quote as one placed then.
    tz("CST-8")
    day = dt.date(2025, 6, 3)
    api = backtest(day, day)
    status = api.get_trading_status(MEAL)
    quote = api.get_quote(MEAL)
    try:
        while status.trade_status != A:
            api.wait_update()
        assert quote.datetime == "2025-05-30 14:59:59.500000"
        order = api.insert_order(MEAL, "BUY", "OPEN", 1, quote.last_price + 20)
        assert order.status == "ALIVE"
        while status.trade_status != C:
            api.wait_update()
        # Placed at 2555 over Friday's close 2535; the 09:00 ask is 2537.
        assert (quote.datetime, quote.ask_price1, order.status, order.trade_price) == \
            ("2025-06-03 09:00:00.000000", 2537.0, "FINISHED", 2537.0)
    finally:
        api.close()


@pytest.mark.parametrize("watched", [True, False], ids=["statuses watched", "not watched"])
def test_a_task_flipped_before_a_break_trades_at_the_next_sessions_first_quote(tz, watched):
    # Copper's night closes at 01:00. Flipped from long to short on the bar
    # of 00:59, the task sells its lot at the night's last quote (bid 76,880)
    # and opens the short one once the market trades again, at the 09:00 bid
    # of 76,870, whether the clock also stops at the 01:00 break or not. (At
    # the break it priced the short at 76,880, which the 09:00 bid no longer
    # met, then chased it and sold a minute later at 76,850: 100 yuan less.)
    tz("CST-8")
    symbol, day = "SHFE.cu2508", dt.date(2025, 6, 10)
    api = backtest(day, day)
    if watched:
        api.get_trading_status(symbol)
    trades = api.get_trade()
    bars = api.get_kline_serial(symbol, 60)
    task = lumak2.TargetPosTask(api, symbol)
    task.set_target_volume(1)
    with pytest.raises(lumak2.BacktestFinished):
        while True:
            api.wait_update()
            if f"{dt.datetime.fromtimestamp(bars.datetime.iat[-1] / 1e9):%H:%M}" == "00:59":
                task.set_target_volume(-1)
    done = sorted((t.trade_date_time, t.direction, t.offset, t.price) for t in trades.values())
    assert [(f"{dt.datetime.fromtimestamp(at / 1e9):%m-%d %H:%M:%S.%f}", d, o, p)
            for at, d, o, p in done] == [
        ("06-09 21:00:00.000000", "BUY", "OPEN", 77100.0),  # the night's first ask
        ("06-10 00:59:59.500000", "SELL", "CLOSETODAY", 76880.0),
        ("06-10 09:00:00.000000", "SELL", "OPEN", 76870.0),
    ]
