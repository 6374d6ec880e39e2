"""What the instrument queries list at an instant of the strategy's clock:
a contract, an option series or a strike from its first session on, an
expired contract no longer from its expiry on. A backtest answers the same
whatever its end date, a live run the same whether it started before the
instant or at it."""

import datetime as dt
import time

import pytest

import lumak2

AUTH = "listing-tester,listing-secret"
BEIJING = dt.timezone(dt.timedelta(hours=8))
SECOND = dt.timedelta(seconds=1)


def nano(moment):
    return int(moment.replace(tzinfo=BEIJING).timestamp()) * 1_000_000_000


def copper(first, last):
    """The copper futures of the delivery months first..last (YYMM)."""
    months = []
    year, month = divmod(first, 100)
    while year * 100 + month <= last:
        months.append(f"SHFE.cu{year:02d}{month:02d}")
        year, month = (year + 1, 1) if month == 12 else (year, month + 1)
    return months


def unexpired_copper(api):
    return api.query_quotes("FUTURE", "SHFE", "cu", expired=False)


def second_etf_expiry(api):
    """The at-the-money call of the second-nearest 50ETF option expiry."""
    return api.query_all_level_finance_options("SSE.510050", 2.8, "CALL", nearbys=1)[1]


# (event, its instant, the query, its answer just before, its answer just after)
EVENTS = [
    # cu2606 lists with the night session of Monday 2025-06-16.
    ("futures listing at night", dt.datetime(2025, 6, 16, 21), unexpired_copper,
     copper(2507, 2605), copper(2507, 2606)),
    # cu2506 ends with that Monday's day session.
    ("futures expiry", dt.datetime(2025, 6, 16, 15), unexpired_copper,
     copper(2506, 2605), copper(2507, 2605)),
    # The August series of the 50ETF options lists on Thursday 2025-06-26,
    # its first session at 09:30: the second expiry turns from September to
    # August.
    ("option series listing", dt.datetime(2025, 6, 26, 9, 30), second_etf_expiry,
     ["SSE.10024066"], ["SSE.10023936"]),
]


def backtest(closing_lkapi, at, **length):
    return closing_lkapi(account=lumak2.LkSim(), auth=AUTH, disable_print=True,
                         backtest=lumak2.LkBacktest(at, at + dt.timedelta(**length)))


def live(closing_lkapi, started, at):
    """A live run whose clock starts at `started`, once its clock reached `at`."""
    api = closing_lkapi(auth=AUTH, _mock_date_time=nano(started), disable_print=True)
    # The clock was set inside the constructor: it has run at least this long.
    since = time.monotonic_ns()
    while nano(started) + time.monotonic_ns() - since < nano(at):
        api.wait_update(deadline=time.time() + 0.1)
    return api


RUNS = {
    "backtest ending two hours later": lambda make, event, at: backtest(make, at, hours=2),
    "backtest ending months later": lambda make, event, at: backtest(make, at, days=120),
    "live started before": lambda make, event, at: live(make, min(at, event) - 4 * SECOND, at),
    "live started then": lambda make, event, at: live(make, at, at),
}


@pytest.mark.parametrize("run", RUNS)
@pytest.mark.parametrize("side", ["before", "after"])
@pytest.mark.parametrize("what, event, query, before, after", EVENTS,
                         ids=[e[0] for e in EVENTS])
def test_queries_answer_what_is_listed_at_the_clock(tz, closing_lkapi, run, side, what, event,
                                                    query, before, after):
    tz("CST-8")
    # Twenty seconds before: a live run's clock goes on while it starts and
    # asks, and must not reach the event meanwhile, however slow the machine.
    at = event - 20 * SECOND if side == "before" else event + SECOND
    api = RUNS[run](closing_lkapi, event, at)
    assert query(api) == (before if side == "before" else after)


def copper_calls(api):
    """The strikes of the SHFE.cu2512 calls."""
    calls = api.query_options("SHFE.cu2512", "CALL")
    return [api.get_quote(s).strike_price for s in calls]


@pytest.mark.parametrize("run", RUNS)
def test_strikes_listed_later_are_left_out(tz, closing_lkapi, run):
    # On 2025-06-03 the series' ladder spans 63,000 to 85,000; the strikes it
    # adds as copper moves later in the summer are not there yet.
    tz("CST-8")
    at = dt.datetime(2025, 6, 3, 9, 30)
    strikes = copper_calls(RUNS[run](closing_lkapi, at, at))
    assert (len(strikes), min(strikes), max(strikes)) == (23, 63000.0, 85000.0)


def test_a_live_run_quotes_a_contract_listed_while_it_runs(tz, closing_lkapi):
    # Started three seconds before cu2606 lists, the run quotes it from its
    # first session on: its first minute opened at the backtest's 74,850.
    tz("CST-8")
    listing = dt.datetime(2025, 6, 16, 21)
    api = live(closing_lkapi, listing - 3 * SECOND, listing + SECOND)
    assert "SHFE.cu2606" in unexpired_copper(api)
    quote = api.get_quote("SHFE.cu2606")
    bars = api.get_kline_serial("SHFE.cu2606", 60, 1)
    wait = time.monotonic()
    while bars["datetime"].iloc[-1] != nano(listing) and time.monotonic() - wait < 60:
        api.wait_update(deadline=time.time() + 0.5)
    assert quote.datetime[:16] == "2025-06-16 21:00"
    assert (bars["datetime"].iloc[-1], bars["open"].iloc[-1]) == (nano(listing), 74850.0)
