"""A backtest through the market-data server takes the same steps as the
same backtest embedded, whatever the strategy subscribes and in whatever
order: the quote after every step, the trades and the balance, compared
step by step, for strategies that count steps and orders that only the
walk of a step reaches."""

import datetime

import pytest

import lumak2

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


KLINE_COLUMNS = ("datetime", "open", "high", "low", "close", "volume", "open_oi", "close_oi")
APRIL_7 = 1743955200_000_000_000  # 2025-04-07 00:00 exchange time

# The daily row the first step shows, the fills and the balance, both ways.
EXACT = {
    "daily K-lines, with the forming day": (
        (APRIL_7, 2697.0, 2697.0, 2697.0, 2697.0, 0, 602960, 602960), 93, 9998640.5),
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
]


def replay(make_api, contract, subscribe, act, **server):
    api = make_api(backtest=lumak2.LkBacktest(*PERIOD), **server)
    shown = subscribe(api, contract)
    quote, klines = shown if isinstance(shown, tuple) else (shown, None)
    trades = api.get_trade()
    account = api.get_account()
    steps, state, balance = [], {"klines": klines}, None
    with pytest.raises(lumak2.BacktestFinished):
        for step in range(1, 10_000_000):
            api.wait_update()
            shows = (quote.datetime, quote.last_price, quote.bid_price1, quote.ask_price1)
            if klines is not None:
                shows += tuple(klines.iloc[-1][list(KLINE_COLUMNS)])
            steps.append(shows)
            balance = account.balance
            act(api, contract, quote, step, state)
    fills = sorted((t.trade_date_time, t.direction, t.offset, t.volume, t.price)
                   for t in trades.values())
    return steps, fills, balance


@pytest.mark.parametrize("case, contract, subscribe, act", CASES, ids=[c[0] for c in CASES])
def test_steps_through_the_server_are_the_embedded_ones(start_server, make_api,
                                                        exchange_time_zone, case, contract,
                                                        subscribe, act):
    server = start_server(None)
    remote = replay(make_api, contract, subscribe, act, _md_url=server.url)
    embedded = replay(make_api, contract, subscribe, act)
    remote_steps, remote_fills, remote_balance = remote
    embedded_steps, embedded_fills, embedded_balance = embedded
    assert remote_steps[0][0] >= "2025-04-07"
    assert len(remote_steps) == len(embedded_steps)
    for i, (seen, expected) in enumerate(zip(remote_steps, embedded_steps, strict=True)):
        assert seen == expected, i
    assert remote_fills == embedded_fills
    assert len(embedded_fills) > 10
    assert remote_balance == embedded_balance
    if case in EXACT:
        first_row, fills, balance = EXACT[case]
        assert remote_steps[0][4:] == first_row
        assert (len(remote_fills), remote_balance) == (fills, balance)
