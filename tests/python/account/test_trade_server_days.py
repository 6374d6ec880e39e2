"""A futures account with trading units on the reference trade server over a
week with a holiday, the server stopped and started again at the points
where a day's settlement can go wrong: each login's books must be those of a
server that never stopped, every day settled at its own settlement price (the
quote's `pre_settlement`, or its `settlement` before the next day's first
quote), whether or not anything traded that day; and a strategy that stays
logged in across 18:00 sees its units age with the account."""

import datetime
import json
import subprocess
import textwrap

import pytest

import lumak2
from test_counter_gateway import private_interpreter
from trade_server_support import PASSWORD as AUTH_PASSWORD
from trade_server_support import USER as AUTH_USER
from trade_server_support import TradeServer, identity_folder, sign_in

CU, IF = "SHFE.cu2508", "CFFEX.IF2506"
# 100 shares bought at the first morning; the figures of the start of each
# calendar day hold them at the close of the trading day before.
STOCK, BUY_STOCK = "SSE.600036", "2025-05-29 10:00"
MULTIPLE = {CU: 5, IF: 300}
OPENING = 10_000_000.0
# Thursday 2025-05-29 and Friday 05-30; Monday 06-02 is the Dragon Boat
# holiday, so Friday's next trading day is Tuesday 06-03.
TRADING_DAYS = ["2025-05-29", "2025-05-30", "2025-06-03", "2025-06-04"]
BEIJING = datetime.timezone(datetime.timedelta(hours=8))


def moment(text):
    """'2025-05-29 10:00[:SS]' in Beijing time, as epoch nanoseconds."""
    form = "%Y-%m-%d %H:%M:%S" if text.count(":") == 2 else "%Y-%m-%d %H:%M"
    at = datetime.datetime.strptime(text, form).replace(tzinfo=BEIJING)
    return int(at.timestamp()) * 1_000_000_000


def trading_day(text):
    """The trading day of a Beijing time 'YYYY-MM-DD HH:MM[:SS...]': from
    18:00 the next trading day; a day without trading the next one."""
    day, hour = text[:10], int(text[11:13])
    later = [d for d in TRADING_DAYS if d > day or (d == day and hour < 18)]
    return later[0]


# What the strategy does at a moment: (symbol, direction, offset, volume).
ACTIONS = {
    "2025-05-29 10:00": [(CU, "BUY", "OPEN", 2), (IF, "BUY", "OPEN", 1)],
    "2025-06-03 10:00": [(CU, "SELL", "CLOSE", 1), (IF, "SELL", "CLOSE", 1)],
    "2025-06-04 10:00": [(CU, "SELL", "CLOSE", 1)],
}

# The unit-1 strategy's login at a mocked moment, and its wait for a
# condition (False when it is not reached in time).
LOGIN = """
import datetime, json, time
import lumak2
from lumak2 import LkApi

api = LkApi(account=lumak2.LkRizo(default_trading_unit=1, _td_url={url!r}),
            auth=lumak2.LkAuth({auth_user!r}, {auth_password!r}), disable_print=True,
            _mock_date_time={now})

def wait(predicate, seconds=60):
    end = time.time() + seconds
    while not predicate():
        if time.time() > end:
            return False
        api.wait_update(deadline=time.time() + 0.1)
    return True
"""

STRATEGY = LOGIN + """
TRADING_DAYS = {trading_days!r}

def trading_day(text):
    day, hour = text[:10], int(text[11:13])
    return [d for d in TRADING_DAYS if d > day or (d == day and hour < 18)][0]

quotes = {{s: api.get_quote(s) for s in {symbols!r}}}
assert wait(lambda: all(q.datetime for q in quotes.values()))
trades = []
for symbol, direction, offset, volume in {actions!r}:
    q = quotes[symbol]
    price = q.upper_limit if direction == "BUY" else q.lower_limit
    order = api.insert_order(symbol, direction, offset, volume, price)
    assert wait(lambda: order.status == "FINISHED"), order.last_msg
    assert order.volume_left == 0, order.last_msg
    filled = lambda: [t for t in api.get_trade().values() if t.order_id == order.order_id]
    assert wait(lambda: sum(t.volume for t in filled()) == volume)
    trades += [[symbol, t.offset, t.price, t.volume] for t in filled()]

# The settlement the unit's history lots are held at: the quote's previous
# settlement when the quote is of the account's day, else its settlement.
state_day = trading_day({moment!r})
held_at = {{}}
for symbol, q in quotes.items():
    quoted = trading_day(q.datetime)
    held_at[symbol] = q.pre_settlement if quoted == state_day else q.settlement
positions = {{s: api.get_position(s) for s in quotes}}
wait(lambda: all(p.position_price_long == held_at[s] for s, p in positions.items()
                 if p.volume_long_his > 0), seconds=30)
account = api.get_account()
api.close()

# The securities account: the shares bought, the figures of the start of the
# day and the quote they come from.
def securities():
    global api
    api = LkApi(account=lumak2.LkRizoStock(_td_url={url!r}),
                auth=lumak2.LkAuth({auth_user!r}, {auth_password!r}), disable_print=True,
                _mock_date_time={now})
    quote = api.get_quote({stock!r})
    assert wait(lambda: quote.datetime)
    if {buy_stock!r}:
        order = api.insert_order({stock!r}, "BUY", 100)
        assert wait(lambda: order.status == "FINISHED"), order.last_msg
        assert order.volume_left == 0, order.last_msg
    p, a = api.get_position({stock!r}), api.get_account()
    figures = [p.volume, p.volume_his, p.market_value_his, a.available_his, a.asset_his,
               a.available, quote.datetime, quote.pre_close, quote.last_price]
    api.close()
    return figures

print(json.dumps({{
    "trades": trades, "held_at": held_at,
    "units": {{s: [p.volume_long_his, p.volume_long_today, p.position_price_long,
                   p.close_profit] for s, p in positions.items()}},
    "unit_account": [account.close_profit, account.commission],
    "securities": securities()}}))
"""


def run_strategy(interpreter, env, server, at):
    """The unit-1 strategy at `at`: its orders, its unit's books and the
    quote's settlements, as the strategy sees them."""
    script = textwrap.dedent(STRATEGY).format(
        trading_days=TRADING_DAYS, url=server.url, auth_user=AUTH_USER,
        auth_password=AUTH_PASSWORD, now=moment(at), symbols=[CU, IF],
        actions=ACTIONS.get(at, []), moment=at, stock=STOCK, buy_stock=at == BUY_STOCK)
    return run_script(interpreter, env, script)


def run_script(interpreter, env, script):
    """Runs a strategy script; what it printed last, as JSON."""
    done = subprocess.run([str(interpreter), "-c", script], env=env, capture_output=True,
                          text=True, timeout=180)
    assert done.returncode == 0, done.stderr[-2000:]
    return json.loads(done.stdout.strip().splitlines()[-1])


def account_books(closing_lkapi, server, at):
    """The account at the server, without trading units."""
    api = closing_lkapi(account=lumak2.LkRizo(_td_url=server.url), auth=sign_in(),
                        _mock_date_time=moment(at), disable_print=True)
    a = api.get_account()
    books = {"account": [a.pre_balance, a.close_profit, a.commission]}
    for symbol in (CU, IF):
        p = api.get_position(symbol)
        books[symbol] = [p.volume_long_his, p.volume_long_today, p.position_price_long,
                         p.close_profit]
    api.close()
    return books


def never_stopped(at, seen, traded):
    """The books of a server that never stopped at `at`: the account, and
    each symbol's position, from the trades of the days before (with the
    commission each day's books showed) and the settlement the lots are held
    at now; the trades are ([day, symbol, offset, price, volume]) in order."""
    day = trading_day(at)
    held_at = seen["held_at"]
    opened = {s: (price, volume) for d, s, offset, price, volume in traded if offset == "OPEN"}
    earlier = [t for t in traded if t[0] < day]
    today = [t for t in traded if t[0] == day]
    pre_balance = OPENING - sum(seen["commission_by_day"][d] for d in {t[0] for t in earlier})
    books = {}
    close_profit = 0.0
    for symbol, (open_price, lots) in opened.items():
        vm = MULTIPLE[symbol]
        closed_before = sum(t[4] for t in earlier if t[1] == symbol and t[2] == "CLOSE")
        for _, s, offset, price, volume in earlier:
            if s == symbol and offset == "CLOSE":
                pre_balance += (price - open_price) * vm * volume
        opened_today = any(t[1] == symbol and t[2] == "OPEN" for t in today)
        his = 0 if opened_today else lots - closed_before
        if his:
            pre_balance += (held_at[symbol] - open_price) * vm * his
        closes = [t for t in today if t[1] == symbol and t[2] == "CLOSE"]
        profit = sum((price - held_at[symbol]) * vm * volume for _, _, _, price, volume in closes)
        close_profit += profit
        left = his - sum(t[4] for t in closes)
        books[symbol] = [left, lots if opened_today else 0,
                         open_price if opened_today else (held_at[symbol] if left else None),
                         profit]
    books["account"] = [pre_balance, close_profit]
    return books


# Each row: the moments the server is started at besides the mornings of the
# orders (and stopped after the strategy's login, its orders and a look at
# the account). The day without any trade (Friday), the weekend and the
# holiday lie between the orders in every row.
RESTARTS = {
    "none": [],
    # The morning of the day without a trade: that day is settled later.
    "a_morning_without_a_trade": ["2025-05-30 10:00"],
    "through_the_day_into_the_night": [
        "2025-05-29 11:00",  # mid-day
        "2025-05-29 15:30",  # after the close
        "2025-05-29 19:00",  # after 18:00, before the night session
        "2025-05-30 09:15",  # before the day-only market opens
    ],
    "over_the_weekend_and_the_holiday": [
        "2025-05-31 10:00",  # Saturday
        "2025-06-02 10:00",  # the holiday
        "2025-06-03 08:30",  # before either market opens
        "2025-06-03 19:00",  # after the closes, before the night session
    ],
}


@pytest.mark.parametrize("restarts", RESTARTS.values(), ids=RESTARTS.keys())
def test_books_equal_those_of_a_server_that_never_stopped(tmp_path, tls, closing_lkapi,
                                                           restarts):
    sign_in()
    interpreter, env = private_interpreter(tmp_path)
    traded = []
    commission_by_day = {}
    bought = None  # the securities account's available money after its buy
    for at in sorted([*ACTIONS, *restarts]):
        server = TradeServer(tmp_path, tls, identity_folder(), mock_date_time=moment(at))
        server.start()
        try:
            seen = run_strategy(interpreter, env, server, at)
            books = account_books(closing_lkapi, server, at)
        finally:
            server.stop()
        day = trading_day(at)
        traded += [[day, *trade] for trade in seen["trades"]]
        if seen["trades"]:
            commission_by_day[day] = books["account"][2]
        seen["commission_by_day"] = commission_by_day
        expected = never_stopped(at, seen, traded)
        pre_balance, close_profit, commission = books["account"]
        assert [pre_balance, close_profit] == pytest.approx(expected["account"], abs=1e-6), at
        for symbol in (CU, IF):
            his, today, price, profit = expected[symbol]
            assert books[symbol][:2] == [his, today], (at, symbol)
            if price is not None:
                assert books[symbol][2] == pytest.approx(price, abs=1e-9), (at, symbol)
            assert books[symbol][3] == pytest.approx(profit, abs=1e-6), (at, symbol)
            # Unit 1 holds the whole account: its books are the account's.
            assert seen["units"][symbol][:2] == [his, today], (at, symbol)
            if price is not None:
                assert seen["units"][symbol][2] == pytest.approx(price, abs=1e-9), (at, symbol)
            assert seen["units"][symbol][3] == pytest.approx(profit, abs=1e-6), (at, symbol)
        assert seen["unit_account"] == pytest.approx([close_profit, commission], abs=1e-6), at
        check_securities(at, seen["securities"], bought)
        bought = bought or seen["securities"][5]


def check_securities(at, figures, available_after_buy):
    """The start of the securities day of `at` (the next trading day's from
    15:30 on): the shares bought on an earlier day at the close of the
    trading day before (the quote's previous close when the quote is of the
    day of `at` and the day has not ended, else its last price, the close of
    its day), the money of the end of the day before."""
    volume, his, value_his, available_his, asset_his, _, quoted, pre_close, last = figures
    assert volume == 100, at
    day_ended = at[11:16] >= "15:30"
    if at[:10] == BUY_STOCK[:10] and not day_ended:
        assert [his, value_his, available_his] == [0, 0, OPENING], at
    else:
        close_before = pre_close if quoted[:10] == at[:10] and not day_ended else last
        assert [his, value_his] == [100, pytest.approx(100 * close_before, abs=1e-6)], at
        assert available_his == available_after_buy, at
    assert asset_his == pytest.approx(round(available_his + value_his, 2), abs=1e-6), at


ACROSS_SIX = LOGIN + """
quote = api.get_quote({symbol!r})
unit = api.get_position({symbol!r})
assert wait(lambda: quote.datetime and unit.volume_long_today == 2)
before = [unit.volume_long_his, unit.volume_long_today]
# 18:00: the counter's trading day moves on, and the unit's lots age with it.
assert wait(lambda: unit.volume_long_his == 2)
after = [unit.volume_long_his, unit.volume_long_today, unit.position_price_long,
         quote.settlement]
close = api.insert_order({symbol!r}, "SELL", "CLOSE", 1, quote.lower_limit)
assert wait(lambda: close.status == "ALIVE" or close.status == "FINISHED")
today = api.insert_order({symbol!r}, "SELL", "CLOSETODAY", 1, quote.lower_limit)
assert wait(lambda: today.status == "FINISHED")
print(json.dumps({{"before": before, "after": after, "close": [close.status, close.last_msg],
                  "close_today": [today.status, today.last_msg],
                  "frozen": [unit.volume_long_frozen_his, unit.volume_long_frozen_today]}}))
api.close()
"""


def test_units_of_a_strategy_logged_in_across_six_in_the_evening_age(tmp_path, tls):
    sign_in()
    interpreter, env = private_interpreter(tmp_path)
    morning = moment("2025-05-29 10:00")
    server = TradeServer(tmp_path, tls, identity_folder(), mock_date_time=morning)
    server.start()
    try:
        run_strategy(interpreter, env, server, "2025-05-29 10:00")
    finally:
        server.stop()
    evening = moment("2025-05-29 17:59:40")
    server = TradeServer(tmp_path, tls, identity_folder(), mock_date_time=evening)
    server.start()
    try:
        script = textwrap.dedent(ACROSS_SIX).format(
            url=server.url, auth_user=AUTH_USER, auth_password=AUTH_PASSWORD, now=evening,
            symbol=CU)
        report = run_script(interpreter, env, script)
    finally:
        server.stop()
    assert report["before"] == [0, 2]
    # Held at Thursday's settlement, which the quote shows after the close.
    his, today, held_at, settlement = report["after"]
    assert [his, today, held_at] == [2, 0, settlement]
    # Before: refused, the unit's 2 lots still today's ("可平多仓手数为 0").
    assert report["close"] == ["ALIVE", "报单成功"]
    assert report["frozen"] == [1, 0]
    assert report["close_today"] == [
        "FINISHED", "下单失败, 交易单元 1 的 SHFE.cu2508 可平多仓手数为 0, 不足委托数量 1 手."]
