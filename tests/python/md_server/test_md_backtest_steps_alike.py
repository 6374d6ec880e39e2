"""A backtest through the market-data server takes the same steps as the
same backtest embedded, whatever the strategy subscribes and in whatever
order: the quote after every step, the orders that changed in it, the
trades booked in it in their order, the notices it printed with their
times, the trades and the balance, compared step by step, for strategies
that count steps and orders that only the walk of a step reaches; also
when the server is killed and restarted on its port mid-run."""

import contextlib
import datetime
import io

import pytest

import lumak2
from conftest import DAYS, TICKS, epoch_nano

NIGHT = "DCE.m2509"  # with a night session
DAY_ONLY = "DCE.jd2509"  # without one: each day closes at 15:00
PERIOD = (datetime.date(2025, 4, 7), datetime.date(2025, 4, 9))


def quote_only(api, contract):
    return api.get_quote(contract)


def quote_then_position(api, contract):
    quote = api.get_quote(contract)
    api.get_position(contract)
    return quote


def position_then_quote(api, contract):
    api.get_position(contract)
    return api.get_quote(contract)


def minute_klines(api, contract):
    quote = api.get_quote(contract)
    api.get_kline_serial(contract, 60, data_length=10)
    return quote


def daily_klines(api, contract):
    """The quote and daily K-lines, the last row the day still forming."""
    return api.get_quote(contract), api.get_kline_serial(contract, 86400, data_length=5)


def tick_series(api, contract):
    quote = api.get_quote(contract)
    api.get_tick_serial(contract, 10)
    return quote


def flip_every(steps):
    """A TargetPosTask turning long and short every `steps` steps."""
    def act(api, contract, quote, step, state):
        if "task" not in state:
            state["task"] = lumak2.TargetPosTask(api, contract)
            state["target"] = 0
        if step % steps == 0:
            state["target"] = 1 if state["target"] <= 0 else -1
            state["task"].set_target_volume(state["target"])
    return act


def with_the_day(api, contract, quote, step, state):
    """A TargetPosTask long while the forming day is up on its open, short
    while down: a strategy that trades the day late when the last daily row
    is yesterday's."""
    if "task" not in state:
        state["task"] = lumak2.TargetPosTask(api, contract)
    day = state["klines"].iloc[-1]
    state["task"].set_target_volume(1 if day["close"] > day["open"] else -1)


def resting_limits(api, contract, quote, step, state):
    """Every 100 steps a buy three ticks under the bid and a sell three over
    the ask, left resting: only the prices a later step walks fill them."""
    if step % 100 == 1:
        api.insert_order(contract, "BUY", "OPEN", 1, quote.bid_price1 - 3)
        api.insert_order(contract, "SELL", "OPEN", 1, quote.ask_price1 + 3)


def bracket(api, contract, quote, step, state):
    """While no order rests: a buy a tick under the bid and a sell a tick
    over the ask. A bar that reaches both fills both between the same two
    steps, in the order its walk meets them."""
    if not any(o.status == "ALIVE" for o in api.get_order().values()):
        api.insert_order(contract, "BUY", "OPEN", 1, quote.bid_price1 - quote.price_tick)
        api.insert_order(contract, "SELL", "OPEN", 1, quote.ask_price1 + quote.price_tick)


KLINE_COLUMNS = ("datetime", "open", "high", "low", "close", "volume", "open_oi", "close_oi")
APRIL_7 = 1743955200_000_000_000  # 2025-04-07 00:00 exchange time

# The daily row the first step shows, the fills and the balance, both ways.
EXACT = {
    "daily K-lines, with the forming day": (
        (APRIL_7, 2697.0, 2697.0, 2697.0, 2697.0, 0, 602960, 602960), 93, 9998640.5),
}

DAY_END_CANCELLED = "交易日结束, 已自动撤单"
# The orders the day's end cancelled, as (step, the step's quote time,
# order, status, last_msg, the notice's time), both ways: shown with the
# next day's first step and stamped with its time; the last day's with the
# step that ends the period, at the day's end.
DAY_END_CANCELLATIONS = {
    "day sessions only, resting limits": [
        (230, "2025-04-08 09:00:00.000000", "5", "FINISHED", DAY_END_CANCELLED,
         "2025-04-08 09:00:00.000000"),
        (459, "2025-04-09 09:00:00.000000", "6", "FINISHED", DAY_END_CANCELLED,
         "2025-04-09 09:00:00.000000"),
        (688, "2025-04-09 14:59:59.500000", "13", "FINISHED", DAY_END_CANCELLED,
         "2025-04-09 15:30:00.000000"),
    ],
}

# The steps that booked a buy and a sell, both ways: how many, and the first
# as (step, [(trade, order, direction, price)] in booking order).
BOOKED_TOGETHER = {
    "a buy and a sell a tick off the book": (
        24, (235, [("3", "5", "SELL", 78590.0), ("4", "4", "BUY", 78560.0)])),
}

CASES = [
    ("quote only, every 7 steps", NIGHT, quote_only, flip_every(7)),
    ("quote then position, every 7 steps", NIGHT, quote_then_position, flip_every(7)),
    ("position then quote, every 7 steps", NIGHT, position_then_quote, flip_every(7)),
    ("one-minute K-lines, every 50 steps", NIGHT, minute_klines, flip_every(50)),
    ("a tick series, every 50 steps", NIGHT, tick_series, flip_every(50)),
    ("daily K-lines, with the forming day", NIGHT, daily_klines, with_the_day),
    ("quote only, resting limits", NIGHT, quote_only, resting_limits),
    ("day sessions only, quote then position, every 7 steps", DAY_ONLY, quote_then_position,
     flip_every(7)),
    ("day sessions only, resting limits", DAY_ONLY, quote_only, resting_limits),
    ("a buy and a sell a tick off the book", "SHFE.cu2508", quote_only, bracket),
]


NOTICE = " - 通知: "
CONNECTION_NOTICES = ("与行情服务器的网络连接已断开, 正在重新连接.",
                      "与行情服务器的网络连接已恢复.")


def replay(make_api, contract, subscribe, act, between=None, period=PERIOD, **server):
    """The quote after every step; what the step changed of the orders, the
    trades it booked (in the order booked) and the notices it printed; the
    fills and the balance. `between(step)` runs after each step."""
    printed = io.StringIO()
    with contextlib.redirect_stdout(printed):
        api = make_api(backtest=lumak2.LkBacktest(*period), disable_print=False, **server)
        shown = subscribe(api, contract)
        quote, klines = shown if isinstance(shown, tuple) else (shown, None)
        orders = api.get_order()
        trades = api.get_trade()
        account = api.get_account()
        steps, books, state, balance = [], [], {"klines": klines}, None
        # The orders not finished yet (a finished one changes no more), those
        # finished, and how many trades the step before saw.
        working, finished, trades_seen = set(), set(), 0
        with pytest.raises(lumak2.BacktestFinished):
            for step in range(1, 10_000_000):
                api.wait_update()
                shows = (quote.datetime, quote.last_price, quote.bid_price1, quote.ask_price1)
                if klines is not None:
                    shows += tuple(klines.iloc[-1][list(KLINE_COLUMNS)])
                steps.append(shows)
                notices = tuple(line for line in printed.getvalue().splitlines()
                                if NOTICE in line)
                printed.seek(0)
                printed.truncate()
                changed = ()
                if api.is_changing(orders):
                    if len(orders) != len(working) + len(finished):
                        working.update(set(orders.keys()) - finished)
                    changed = tuple(sorted((o.order_id, o.status, o.last_msg, o.volume_left)
                                           for o in map(orders.__getitem__, working)
                                           if api.is_changing(o)))
                    done = {i for i in working if orders[i].status == "FINISHED"}
                    working -= done
                    finished |= done
                # Trade ids count the trades from 0 as they are booked: those
                # from the count the step before saw are the step's trades,
                # in the order booked.
                new = tuple((t.trade_id, t.order_id, t.direction, t.price)
                            for t in map(trades.__getitem__,
                                         map(str, range(trades_seen, len(trades)))))
                trades_seen += len(new)
                books.append((changed, new, notices))
                balance = account.balance
                act(api, contract, quote, step, state)
                if between is not None:
                    between(step)
    fills = sorted((t.trade_date_time, t.direction, t.offset, t.volume, t.price)
                   for t in trades.values())
    return steps, books, fills, balance


def without_connection_notices(books):
    """The books of the steps without the notices of the market-data
    connection, which only a run through the server prints."""
    return [(changed, new, tuple(n for n in notices if not n.endswith(CONNECTION_NOTICES)))
            for changed, new, notices in books]


def assert_alike(remote, embedded):
    (remote_steps, remote_books, remote_fills, remote_balance) = remote
    (embedded_steps, embedded_books, embedded_fills, embedded_balance) = embedded
    assert len(remote_steps) == len(embedded_steps)
    for i, (seen, expected) in enumerate(zip(remote_steps, embedded_steps, strict=True)):
        assert seen == expected, i
    for i, (seen, expected) in enumerate(zip(remote_books, embedded_books, strict=True)):
        assert seen == expected, (i + 1, seen, expected)
    assert remote_fills == embedded_fills
    assert remote_balance == embedded_balance


# Each case replays its weeks twice and compares every step: a tick series
# under the sanitizers on a loaded machine needs more than the suite's limit.
@pytest.mark.timeout(1200)
@pytest.mark.parametrize("case, contract, subscribe, act", CASES, ids=[c[0] for c in CASES])
def test_steps_through_the_server_are_the_embedded_ones(start_server, make_api,
                                                        exchange_time_zone, case, contract,
                                                        subscribe, act):
    server = start_server(None)
    remote = replay(make_api, contract, subscribe, act, _md_url=server.url)
    embedded = replay(make_api, contract, subscribe, act)
    remote_steps, remote_books, remote_fills, remote_balance = remote
    assert remote_steps[0][0] >= "2025-04-07"
    assert len(remote_fills) > 10
    # The session's own notices aside (none dropped here), every step shows
    # the same changes and prints the same notices at the same times.
    assert without_connection_notices(remote_books) == remote_books
    assert_alike(remote, embedded)
    if case in EXACT:
        first_row, fills, balance = EXACT[case]
        assert remote_steps[0][4:] == first_row
        assert (len(remote_fills), remote_balance) == (fills, balance)
    if case in DAY_END_CANCELLATIONS:
        cancelled = []
        for step, (shows, (changed, _, notices)) in enumerate(
                zip(remote_steps, remote_books, strict=True), 1):
            for order_id, status, last_msg, _ in changed:
                if last_msg != DAY_END_CANCELLED:
                    continue
                stamp = [n.split(NOTICE)[0] for n in notices if f"订单号:{order_id}," in n]
                cancelled.append((step, shows[0], order_id, status, last_msg, *stamp))
        assert cancelled == DAY_END_CANCELLATIONS[case]
    if case in BOOKED_TOGETHER:
        together = [(step, list(new)) for step, (_, new, _) in enumerate(remote_books, 1)
                    if {t[2] for t in new} == {"BUY", "SELL"}]
        count, first = BOOKED_TOGETHER[case]
        assert (len(together), together[0]) == (count, first)


# A recorded folder holds rows at some of the steps' instants only: the
# clock also walks instants without rows, where a step changes nothing, and
# a connection dropped or back must not make one of them a step of its own.
RECORDED = (DAYS[0], DAYS[-1])
AFTER_RECORDED = epoch_nano(DAYS[-1], 20, 0)  # the recorded server's clock

RESTARTED = [
    ("day sessions only, resting limits", DAY_ONLY, quote_only, resting_limits, None),
    ("a buy and a sell a tick off the book", "SHFE.cu2508", quote_only, bracket, None),
    ("recorded, quote only, every 7 steps", TICKS, quote_only, flip_every(7), RECORDED),
    ("recorded, a tick series, every 7 steps", TICKS, tick_series, flip_every(7), RECORDED),
]


def session_ends(steps):
    """The steps after which the clock jumps over two hours or more: the
    last before the noon break, the close, the night's end."""
    times = [datetime.datetime.fromisoformat(shows[0]) for shows in steps]
    return [i for i in range(1, len(times))
            if times[i] - times[i - 1] >= datetime.timedelta(hours=2)]


@pytest.mark.timeout(1200)
@pytest.mark.parametrize("case, contract, subscribe, act, recorded", RESTARTED,
                         ids=[c[0] for c in RESTARTED])
def test_a_server_restarted_mid_run_leaves_the_steps_as_embedded(start_server, make_api,
                                                                 exchange_time_zone, data_folder,
                                                                 case, contract, subscribe, act,
                                                                 recorded):
    # Generated prices against the same backtest embedded; a recorded folder
    # against the same server never restarted.
    served = (data_folder, AFTER_RECORDED) if recorded else (None,)
    period = recorded or PERIOD
    if recorded:
        embedded = replay(make_api, contract, subscribe, act, period=period,
                          _md_url=start_server(*served).url)
    else:
        embedded = replay(make_api, contract, subscribe, act)
    # Killed right after a step in the middle of a session and after the
    # last step before each long pause, where a step of its own would show
    # the connection's change, then started again on its port.
    kills = {len(embedded[0]) // 5, *session_ends(embedded[0])}
    servers = [start_server(*served)]

    def restart(step):
        if step in kills:
            servers[-1].process.kill()
            servers[-1].process.wait()
            servers.append(start_server(*served, port=servers[-1].port))

    remote = replay(make_api, contract, subscribe, act, between=restart, period=period,
                    _md_url=servers[0].url)
    assert len(servers) == len(kills) + 1
    # The session saw the server go and come back, in turn (a kill while it
    # is still away, or the period ending before it is back, shows as one).
    seen = [n.endswith(CONNECTION_NOTICES[1]) for _, _, step_notices in remote[1]
            for n in step_notices if n.endswith(CONNECTION_NOTICES)]
    assert len(seen) >= 2
    assert seen == [i % 2 == 1 for i in range(len(seen))]
    assert_alike((remote[0], without_connection_notices(remote[1]), *remote[2:]), embedded)
