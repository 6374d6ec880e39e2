"""Options at expiry on the reference trade server, as a trader reconciles
them by hand from the quotes: an option's exercise and a written option's
margin take the underlying's market price, whether this account, another one
or nobody on the server holds the underlying; and the account's trading unit
follows the account through the exercise, the assignment and the lapse on
the same day. Each row is one counter account of the server: calls and puts,
bought and written, in and out of the money, on copper futures (last
exercise date 26 May 2025, cu2506 settled at 79,710) and on the 50 ETF (28
May). Every row runs on a server that never stops across the settlements
and on one restarted after them, and the figures are those of the same
orders in an `LkSim` backtest."""

import datetime
import json
import os
import shutil
import subprocess
import sys
import textwrap

import pytest

import lumak2
from test_counter_gateway import private_interpreter
from trade_server_support import PASSWORD as AUTH_PASSWORD
from trade_server_support import USER as AUTH_USER
from trade_server_support import TradeServer, identity_folder, sign_in

BROKER, PASSWORD = "9999", "expiry-pw"
OPENING = 10_000_000.0
COPPER = "SHFE.cu2506"
COPPER_SETTLEMENT = 79_710.0  # cu2506 on 26 May, the last exercise date of its options
COPPER_MULTIPLE = 5
ETF = "SSE.510050"
ETF_MULTIPLE = 10_000
ETF_CALL, ETF_PUT = "SSE.10023555", "SSE.10023619"  # of 28 May, both struck at 3.0
ETF_PUT_STRIKE = 3.0
ETF_CLOSE = 3.382  # 510050 on 28 May
BEIJING = datetime.timezone(datetime.timedelta(hours=8))


def moment(text):
    """'2025-05-26 14:50:00' in Beijing time, as epoch nanoseconds."""
    at = datetime.datetime.strptime(text, "%Y-%m-%d %H:%M:%S").replace(tzinfo=BEIJING)
    return int(at.timestamp()) * 1_000_000_000


TRADE_AT = "2025-05-26 14:50:00"
# The moments the books are read at: after the copper options' expiry and
# after the ETF options' (28 May), by a server that runs across the
# settlement at 18:00, or by one started the next morning from the journal.
RUNNING = {"copper": "2025-05-26 17:59:50", "etf": "2025-05-28 17:59:50"}
RESTARTED = {"copper": "2025-05-27 08:30:00", "etf": "2025-05-29 08:30:00"}
SETTLED_AT = {"copper": "2025-05-26 18:00:05", "etf": "2025-05-28 18:00:05"}


class Row:
    """One account: its option order (symbol, BUY or SELL, lots) and what
    the option is: its underlying, class and strike."""

    def __init__(self, name, symbol, direction, underlying, call, strike, multiple, expiry,
                 holds_underlying=False):
        self.name, self.symbol, self.direction = name, symbol, direction
        self.underlying, self.call, self.strike = underlying, call, strike
        self.multiple, self.expiry = multiple, expiry
        self.holds_underlying = holds_underlying

    @property
    def user(self):
        return f"expiry-{self.name}"

    def orders(self):
        own = [[self.underlying, "BUY", 1]] if self.holds_underlying else []
        return own + [[self.symbol, self.direction, 1]]

    def script(self):
        return {"user": self.user, "orders": self.orders(), "option": self.symbol,
                "expiry": self.expiry, "symbols": [self.symbol, self.underlying]}

    def exercised(self, settlement):
        """The lots of the underlying the exercise leaves ([long, short]) and
        the money it makes at the underlying's `settlement` (the value of
        those lots at the strike, or the cash of an ETF option)."""
        intrinsic = max((settlement - self.strike) * (1 if self.call else -1), 0)
        sign = 1 if self.direction == "BUY" else -1
        if intrinsic == 0:
            return [0, 0], 0.0
        value = round(sign * intrinsic * self.multiple, 2)
        if self.expiry == "etf":
            return [0, 0], value
        # A call held buys the underlying, a put held sells it; the writer
        # takes the other side.
        long_lot = (self.direction == "BUY") == self.call
        return ([1, 0] if long_lot else [0, 1]), value


COPPER_ROWS = [
    Row("call-bought-in", "SHFE.cu2506C77000", "BUY", COPPER, True, 77000, 5, "copper"),
    Row("call-written-in", "SHFE.cu2506C77000", "SELL", COPPER, True, 77000, 5, "copper"),
    Row("put-bought-in", "SHFE.cu2506P82000", "BUY", COPPER, False, 82000, 5, "copper"),
    Row("put-written-in", "SHFE.cu2506P82000", "SELL", COPPER, False, 82000, 5, "copper"),
    Row("call-bought-out", "SHFE.cu2506C82000", "BUY", COPPER, True, 82000, 5, "copper"),
    Row("put-written-out", "SHFE.cu2506P77000", "SELL", COPPER, False, 77000, 5, "copper"),
]
# The 50 ETF's options of 28 May, cash-settled at the ETF's close that day.
ETF_ROWS = [
    Row("etf-call-bought-in", ETF_CALL, "BUY", ETF, True, 3.0, ETF_MULTIPLE, "etf"),
    Row("etf-call-written-in", ETF_CALL, "SELL", ETF, True, 3.0, ETF_MULTIPLE, "etf"),
    Row("etf-put-bought-out", ETF_PUT, "BUY", ETF, False, ETF_PUT_STRIKE, ETF_MULTIPLE, "etf"),
]
# A written put of a later month: its margin only.
LATER = Row("put-written-later", "SHFE.cu2508P74000", "SELL", "SHFE.cu2508", False, 74000, 5, "")
# An account that holds the underlying copper, beside those with options only.
HOLDER = Row("holder", COPPER, "BUY", COPPER, True, 0, 5, "")
# Accounts that hold the underlying themselves and write or buy the option.
HOLDING = [
    Row("call-bought-in-holding", "SHFE.cu2506C77000", "BUY", COPPER, True, 77000, 5, "copper",
        holds_underlying=True),
    Row("put-bought-in-holding", "SHFE.cu2506P82000", "BUY", COPPER, False, 82000, 5, "copper",
        holds_underlying=True),
]
# Each group is one server: none of its accounts holds the underlyings, or
# one other account and some of the row's own do.
GROUPS = {
    "underlying_held_by_nobody": COPPER_ROWS + ETF_ROWS + [LATER],
    "underlying_held_by_this_or_another_account": [HOLDER] + COPPER_ROWS + HOLDING,
}


def private_interpreter_in(folder):
    """The interpreter private_interpreter copied into `folder` (its unit
    book beside it), and its environment."""
    return folder / "bin" / "python3", dict(os.environ, PYTHONPATH=os.pathsep.join(
        p for p in sys.path if p))


# The script of one server run: the accounts of the rows log in with trading
# unit 1 at `now`; on the trade run they place their orders; then they wait
# until the options of `expiring` left the account and the unit; a second
# login without units reads the account's own books.
SCRIPT = """
import json, time
import lumak2
from lumak2 import LkApi

ROWS = {rows!r}

def counter(user, unit):
    return lumak2.LkCtp(td_url={url!r}, broker_id={broker!r}, user_name=user,
                        password={password!r}, default_trading_unit=unit)

def login(unit):
    accounts = {{row["user"]: counter(row["user"], unit) for row in ROWS}}
    api = LkApi(account=list(accounts.values()),
                auth=lumak2.LkAuth({auth_user!r}, {auth_password!r}), disable_print=True,
                _mock_date_time={now})
    return api, accounts

def wait(api, predicate, seconds=120):
    end = time.time() + seconds
    while not predicate():
        assert time.time() < end, "condition not reached"
        api.wait_update(deadline=time.time() + 0.1)

def books(api, account, row, unit):
    a = api.get_account(account=account, trading_unit=unit)
    figures = {{"account": [a.pre_balance, a.balance, a.close_profit, a.commission, a.premium,
                            a.margin, a.available]}}
    for symbol in row["symbols"]:
        p = api.get_position(symbol, account=account, trading_unit=unit)
        figures[symbol] = [p.pos_long, p.pos_short, p.open_price_long, p.open_price_short,
                           p.position_price_long, p.position_price_short]
    return figures

api, accounts = login(1)
quotes = {{s: api.get_quote(s) for row in ROWS for s in row["symbols"]}}
wait(api, lambda: all(q.datetime for q in quotes.values()))
report = {{"trades": {{}}, "units": {{}}, "accounts": {{}}}}
if {trade!r}:
    orders = []
    for row in ROWS:
        for symbol, direction, volume in row["orders"]:
            q = quotes[symbol]
            price = q.upper_limit if direction == "BUY" else q.lower_limit
            orders.append(api.insert_order(symbol, direction, "OPEN", volume, price,
                                           account=accounts[row["user"]]))
    wait(api, lambda: all(o.status == "FINISHED" for o in orders))
    assert all(o.volume_left == 0 for o in orders), [o.last_msg for o in orders]

def expired():
    return all(api.get_position(row["option"], account=accounts[row["user"]]).pos == 0
               for row in ROWS if row["expiry"] == {expiring!r})

if {expiring!r}:
    wait(api, expired)
for row in ROWS:
    account = accounts[row["user"]]
    report["units"][row["user"]] = books(api, account, row, 1)
report["quotes"] = {{s: [q.settlement, q.pre_settlement, q.last_price] for s, q in quotes.items()}}
api.close()

whole, accounts = login(0)
wait(whole, lambda: all(whole.get_position(row["option"], account=accounts[row["user"]]).pos ==
                        report["units"][row["user"]][row["option"]][0] -
                        report["units"][row["user"]][row["option"]][1] for row in ROWS))
for row in ROWS:
    report["accounts"][row["user"]] = books(whole, accounts[row["user"]], row, 0)
    report["trades"][row["user"]] = sorted(
        [t.instrument_id, t.direction, t.offset, t.volume, t.price, bool(t.order_id)]
        for t in whole.get_trade(account=accounts[row["user"]]).values())
whole.close()
print(json.dumps(report))
"""


def run(interpreter, env, server, rows, at, trade=False, expiring=""):
    script = textwrap.dedent(SCRIPT).format(
        rows=[row.script() for row in rows], url=server.url, broker=BROKER, password=PASSWORD,
        auth_user=AUTH_USER, auth_password=AUTH_PASSWORD, now=moment(at), trade=trade,
        expiring=expiring)
    done = subprocess.run([str(interpreter), "-c", script], env=env, capture_output=True,
                          text=True, timeout=300)
    assert done.returncode == 0, done.stderr[-3000:]
    return json.loads(done.stdout.strip().splitlines()[-1])


# The margin rates of the underlyings in the catalogue.
MARGIN_RATIO = {"copper": 0.09, "etf": 0.12, "": 0.09}


def written_margin(row, option_price, underlying_price):
    """A written lot's margin by hand: its price x multiple, and the larger
    of the underlying's margin less half the out-of-the-money amount and
    half the underlying's margin."""
    underlying = underlying_price * row.multiple * MARGIN_RATIO[row.expiry]
    out_of_money = max((row.strike - underlying_price) * (1 if row.call else -1), 0)
    return option_price * row.multiple + max(underlying - out_of_money * row.multiple / 2,
                                             underlying / 2)


def market_price(quote):
    """The underlying's price a margin takes: the day's settlement once there
    is one, else the settlement of the day before."""
    settlement, pre_settlement, _ = quote
    return settlement if settlement == settlement else pre_settlement


def option_trade(report, row):
    """The price the row's option traded at."""
    (price,) = [t[4] for t in report["trades"][row.user]
                if t[0] == row.symbol.split(".")[1] and t[5]]
    return price


def check_traded(rows, traded):
    """The books at the trade: the premium paid or received, and a written
    option's margin at its underlying's market price, in the account and (its
    lots) in the unit."""
    for row in rows:
        books = traded["accounts"][row.user]
        unit = traded["units"][row.user]
        lots = [1, 0] if row.direction == "BUY" else [0, 1]
        assert books[row.symbol][:2] == unit[row.symbol][:2] == lots, row.name
        if row.direction != "SELL":
            continue
        expected = written_margin(row, option_trade(traded, row),
                                  market_price(traded["quotes"][row.underlying]))
        assert books["account"][5] == pytest.approx(expected, abs=1e-6), row.name


def check_expired(rows, traded, books, expiry, where):
    """After the expiry: the option left the account and the unit; in the
    money it became the underlying's lots at the strike (copper) or cash
    (the ETF); the next day starts from the money of the trade and the value
    of the exercise at the underlying's settlement."""
    for row in rows:
        if row.expiry != expiry:
            continue
        account = books["accounts"][row.user]
        unit = books["units"][row.user]
        settlement = COPPER_SETTLEMENT if expiry == "copper" else ETF_CLOSE
        lots, value = row.exercised(settlement)
        at_trade = traded["accounts"][row.user]["account"]
        cash = OPENING - at_trade[3] + at_trade[4]
        held = [1, 0] if row.holds_underlying else [0, 0]
        futures = [lots[0] + held[0], lots[1] + held[1]]
        held_value = 0.0
        # The open prices of the long and the short lots.
        opens = [[row.strike] * lots[0], [row.strike] * lots[1]]
        if row.holds_underlying:
            opened = traded["accounts"][row.user][row.underlying][2]
            held_value = (settlement - opened) * row.multiple
            opens[0].append(opened)
        assert account[row.symbol][:2] == unit[row.symbol][:2] == [0, 0], (where, row.name)
        if expiry == "copper":
            assert account[row.underlying][:2] == unit[row.underlying][:2] == futures, (
                where, row.name)
            for side, prices in zip((2, 3), opens, strict=True):
                if prices:
                    assert account[row.underlying][side] == unit[row.underlying][side] == \
                        pytest.approx(sum(prices) / len(prices), abs=1e-9), (where, row.name)
        assert account["account"][0] == pytest.approx(cash + value + held_value, abs=1e-6), (
            where, row.name, account["account"], cash, value)


def check_later(rows, books, where):
    """A written option of a later month keeps its margin at its underlying's
    market price, held at the option's settlement, after a restart too."""
    for row in rows:
        if row.expiry or row.direction != "SELL":
            continue
        account = books["accounts"][row.user]
        expected = written_margin(row, account[row.symbol][5],
                                  market_price(books["quotes"][row.underlying]))
        assert account["account"][5] == pytest.approx(expected, abs=1e-6), (where, row.name)


def events(books, row):
    """The trades of the row's account that no order made."""
    return [t[:5] for t in books["trades"][row.user] if not t[5]]


def backtest_books(rows):
    """The same orders in an `LkSim` backtest, one account a row: the books
    at the trade, after the copper options' expiry and after the ETF's, in
    the form of a server run's report (the account is its own unit)."""
    accounts = {row.user: lumak2.LkSim(account_id=row.user) for row in rows}
    api = lumak2.LkApi(account=list(accounts.values()), auth=sign_in(),
                       backtest=lumak2.LkBacktest(datetime.date(2025, 5, 26),
                                                  datetime.date(2025, 5, 29)),
                       disable_print=True)
    try:
        quotes = {s: api.get_quote(s) for row in rows for s in (row.symbol, row.underlying)}
        clock = quotes[COPPER] if COPPER in quotes else quotes[rows[0].underlying]

        def step_until(done):
            while not done():
                api.wait_update()

        def report():
            books = {}
            for row in rows:
                account = accounts[row.user]
                a = api.get_account(account=account)
                figures = {"account": [a.pre_balance, a.balance, a.close_profit, a.commission,
                                       a.premium, a.margin, a.available]}
                for symbol in (row.symbol, row.underlying):
                    p = api.get_position(symbol, account=account)
                    figures[symbol] = [p.pos_long, p.pos_short, p.open_price_long,
                                       p.open_price_short, p.position_price_long,
                                       p.position_price_short]
                books[row.user] = figures
            trades = {row.user: sorted(
                [t.instrument_id, t.direction, t.offset, t.volume, t.price, bool(t.order_id)]
                for t in api.get_trade(account=accounts[row.user]).values()) for row in rows}
            return {"accounts": books, "units": books, "trades": trades,
                    "quotes": {s: [q.settlement, q.pre_settlement, q.last_price]
                               for s, q in quotes.items()}}

        step_until(lambda: clock.datetime >= TRADE_AT)
        orders = []
        for row in rows:
            for symbol, direction, volume in row.orders():
                q = quotes[symbol]
                price = q.upper_limit if direction == "BUY" else q.lower_limit
                orders.append(api.insert_order(symbol, direction, "OPEN", volume, price,
                                               account=accounts[row.user]))
        step_until(lambda: all(o.status == "FINISHED" for o in orders))
        assert all(o.volume_left == 0 for o in orders), [o.last_msg for o in orders]
        traded = report()
        step_until(lambda: clock.datetime >= "2025-05-27 09:00")
        copper = report()
        step_until(lambda: clock.datetime >= "2025-05-29 09:00")
        return traded, copper, report()
    finally:
        api.close()


@pytest.mark.parametrize("group", GROUPS, ids=GROUPS.keys())
def test_options_expire_at_the_underlyings_market_price(tmp_path, tls, group):
    sign_in()
    rows = GROUPS[group]
    gateway = [(BROKER, row.user, PASSWORD) for row in rows]
    running = tmp_path / "running"
    running.mkdir()
    private_interpreter(running)

    def session(folder, at, **what):
        interpreter, env = private_interpreter_in(folder)
        server = TradeServer(folder, tls, identity_folder(), gateway_accounts=gateway,
                             mock_date_time=moment(at))
        server.start()
        try:
            return run(interpreter, env, server, rows, at, **what)
        finally:
            server.stop()

    sim_traded, sim_copper, sim_etf = backtest_books(rows)
    check_traded(rows, sim_traded)
    check_expired(rows, sim_traded, sim_copper, "copper", "LkSim")
    check_expired(rows, sim_traded, sim_etf, "etf", "LkSim")

    traded = session(running, TRADE_AT, trade=True)
    check_traded(rows, traded)
    # The same journal and unit book, restarted only after the settlements.
    restarted = tmp_path / "restarted"
    shutil.copytree(running, restarted, symlinks=True)
    for expiry in ("copper", "etf"):
        for folder, at in ((running, RUNNING[expiry]), (restarted, RESTARTED[expiry])):
            books = session(folder, at, expiring=expiry)
            check_expired(rows, traded, books, expiry, (folder.name, at))
            check_later(rows, books, (folder.name, at))
            # The exercise's trades, as LkSim books them: each side of the
            # option closed at 0 (the ETF's at its cash value), the
            # underlying opened at the strike.
            sim = sim_copper if expiry == "copper" else sim_etf
            for row in rows:
                assert events(books, row) == events(sim, row), (folder.name, at, row.name)
