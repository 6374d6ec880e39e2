"""Counter and relay accounts against the reference trade server acting as a
counter gateway (loopback, TLS): logins of every counter class with a good
and a wrong password, the relay account with its trade address, logins on
an engine of their own beside an LkApi, margin rates, and trading units end to
end."""

import json
import os
import shutil
import sqlite3
import subprocess
import sys
import textwrap
import time

import pytest

import lumak2
import lumak2_testing as lt
from trade_server_support import (
    IN_SESSION,
    TradeServer,
    identity_folder,
    sign_in,
    step_for,
    wait_until,
)
from trade_server_support import PASSWORD as AUTH_PASSWORD
from trade_server_support import USER as AUTH_USER

FUTURE = "SHFE.cu2508"
BROKER = "9999"
# A comma and blanks: the password is the rest of its line in the gateway file.
PASSWORD = " counter, pw "
WRONG = "BAD_PASSWORD"
REFUSED = "用户登录失败, 登录失败, 用户名或密码错误."
# Every counter class; the ones Python does not offer come from the testing module.
COUNTERS = ["LkCtp", "LkCtpMini", "LkCtpSpot", "LkJees", "LkRohon", "LkXOne", "LkX1", "LkUFX",
            "LkFemas", "LkFemas2", "LkDstar", "LkTap", "LkXuntou", "LkDtp", "LkYida"]
PYTHON_CLASSES = {"LkCtp", "LkCtpMini", "LkJees", "LkRohon", "LkYida"}
RELAY_USER = "relay-10086"
UNIT_USER = "unit-trader"
# Counter users of the account mixes: their keys sort after "LKSIM..." and before.
MIX_USERS = ["trader-7", "AAA-7", "zz-trader"]
GATEWAY = [(BROKER, f"{name}-user", PASSWORD) for name in COUNTERS] + [
    (BROKER, RELAY_USER, PASSWORD), (BROKER, UNIT_USER, PASSWORD), (BROKER, "ctp-rates", PASSWORD)
] + [(BROKER, user, PASSWORD) for user in MIX_USERS]
# One user name at two brokers: two accounts.
TWIN_USER, OTHER_BROKER = "twin-trader", "8888"
GATEWAY += [(BROKER, TWIN_USER, PASSWORD), (OTHER_BROKER, TWIN_USER, PASSWORD)]


def make_counter(name, **texts):
    if name in PYTHON_CLASSES:
        return getattr(lumak2, name)(**texts)
    return lt.make_counter_account(name, **texts)


@pytest.fixture
def server(tmp_path, tls):
    sign_in()
    srv = TradeServer(tmp_path, tls, identity_folder(), gateway_accounts=GATEWAY)
    srv.start()
    yield srv
    if srv.process is not None:
        srv.stop()


@pytest.fixture
def make_api():
    made = []

    def make(account):
        api = lumak2.LkApi(account=account, auth=sign_in(), disable_print=True,
                           _mock_date_time=IN_SESSION)
        made.append(api)
        return api

    yield make
    for api in made:
        api.close()


@pytest.mark.parametrize("name", COUNTERS)
def test_counter_classes_log_in_at_the_gateway(server, name):
    texts = dict(td_url=server.url, broker_id=BROKER, user_name=f"{name}-user")
    error, logins = lt.log_in(make_counter(name, password=PASSWORD, **texts))
    assert error is None
    refused, _ = lt.log_in(make_counter(name, password=WRONG, **texts))
    assert refused == REFUSED
    assert all(PASSWORD not in x and WRONG not in x for x in logins)


@pytest.mark.parametrize("broker,user", [("8888", "LkCtp-user"), (BROKER, "nobody")])
def test_unknown_counter_accounts_are_refused(server, broker, user):
    account = lumak2.LkCtp(td_url=server.url, broker_id=broker, user_name=user, password=PASSWORD)
    assert lt.log_in(account)[0] == REFUSED


def test_counter_login_without_gateway_accounts_is_refused(tmp_path, tls):
    sign_in()
    plain = TradeServer(tmp_path, tls, identity_folder())
    plain.start()
    try:
        account = lumak2.LkCtp(td_url=plain.url, broker_id=BROKER, user_name="LkCtp-user",
                               password=PASSWORD)
        assert lt.log_in(account)[0] == REFUSED
    finally:
        plain.stop()


def test_relay_account_trades_through_its_trade_address(server, make_api):
    account = lumak2.LkAccount(BROKER, RELAY_USER, PASSWORD, _td_url=server.url)
    api = make_api(account)
    quote = api.get_quote(FUTURE)
    order = api.insert_order(FUTURE, "BUY", "OPEN", 1, quote.upper_limit)
    wait_until(api, lambda: order.status == "FINISHED")
    wait_until(api, lambda: api.get_position(FUTURE).pos_long == 1)
    with pytest.raises(RuntimeError, match="^" + REFUSED):
        lumak2.LkApi(account=lumak2.LkAccount(BROKER, RELAY_USER, WRONG, _td_url=server.url),
                     auth=sign_in(), disable_print=True, _mock_date_time=IN_SESSION).close()


EXPIRED = "SHFE.cu2505"   # its last trading day, 15 May, is before the servers' clock
EXPIRED_REFUSAL = "下单失败, 合约已到期"
ACCOUNT_KINDS = {
    "LkSim": lambda url: lumak2.LkSim(account_id="expiry-sim"),
    "LkRizo": lambda url: lumak2.LkRizo(_td_url=url),
    "LkCtp": lambda url: lumak2.LkCtp(td_url=url, broker_id=BROKER, user_name="LkCtp-user",
                                      password=PASSWORD),
    "LkAccount": lambda url: lumak2.LkAccount(BROKER, RELAY_USER, PASSWORD, _td_url=url),
}


@pytest.mark.parametrize("kind", ACCOUNT_KINDS)
def test_orders_for_an_expired_contract_are_refused_at_once(server, make_api, kind):
    api = make_api(ACCOUNT_KINDS[kind](server.url))
    quote = api.get_quote(EXPIRED)
    assert quote.expired
    for offset in ("OPEN", "CLOSE"):
        order = api.insert_order(EXPIRED, "BUY", offset, 1, quote.last_price)
        wait_until(api, lambda order=order: order.status == "FINISHED")
        assert (order.last_msg, order.volume_left) == (EXPIRED_REFUSAL, 1)
    assert not api.get_trade()
    # In the middle of a trading day the contract is not trading, a live one is.
    assert api.get_trading_status(EXPIRED).trade_status == "NOTRADING"
    assert api.get_trading_status(FUTURE).trade_status == "CONTINOUS"


# A login on an engine of its own (lt.log_in's) while the process has an
# LkApi, open or closed: each engine makes only its own wait check, so the
# LkApi's check of signals and of a close never stops another engine's waits.
@pytest.mark.parametrize("state", ["open", "closed"])
@pytest.mark.parametrize("kind", ["LkCtp", "LkAccount", "LkSim"])
def test_login_on_an_engine_of_its_own_beside_an_lkapi(server, make_api, kind, state):
    api = make_api(lumak2.LkSim())
    if state == "closed":
        api.close()
    assert lt.log_in(ACCOUNT_KINDS[kind](server.url))[0] is None
    if state == "open":
        # The LkApi's own waits go on as before.
        assert api.get_quote(FUTURE).instrument_id == FUTURE


def test_margin_rates_come_from_the_server(server, make_api):
    account = lumak2.LkCtp(td_url=server.url, broker_id=BROKER, user_name="ctp-rates",
                           password=PASSWORD)
    api = make_api(account)
    long_rate, short_rate = api.get_margin_rates(FUTURE)
    assert 0 < long_rate < 1 and long_rate == short_rate
    # The answer stays in the store: asked again, no query goes out.
    assert api.get_margin_rates(FUTURE) == [long_rate, short_rate]

    server.stop()
    started = time.monotonic()
    with pytest.raises(RuntimeError) as err:
        while time.monotonic() - started < 10:  # until the session has seen the server go
            api.get_margin_rates("DCE.m2509")
            step_for(api, 0.2)
    assert str(err.value).startswith("合约保证金率查询失败,")
    assert time.monotonic() - started < 10


# The strategy scripts' wait for a condition on their `api`, stepping it.
SCRIPT_WAIT = """
def wait(predicate):
    end = time.time() + 30
    while not predicate():
        assert time.time() < end, "condition not reached"
        api.wait_update(deadline=time.time() + 0.1)
"""

UNITS_SCRIPT = """
import json, time
import lumak2
from lumak2 import LkApi
account = lumak2.LkCtp(td_url={url!r}, broker_id={broker!r}, user_name={user!r},
                       password={password!r}, default_trading_unit=1)
api = LkApi(account=account, auth=lumak2.LkAuth({auth_user!r}, {auth_password!r}),
            disable_print=True, _mock_date_time={now})

{wait}
def longs():
    return [api.get_position({symbol!r}, trading_unit=u).pos_long for u in (1, 3)]

quote = api.get_quote({symbol!r})
in_1 = api.insert_order({symbol!r}, "BUY", "OPEN", 2, quote.upper_limit)
in_3 = api.insert_order({symbol!r}, "BUY", "OPEN", 1, quote.upper_limit, trading_unit=3)
wait(lambda: in_1.status == in_3.status == "FINISHED" and longs() == [2, 1])
# Unit 3 holds 1 lot: a close of 2 never reaches the counter.
over = api.insert_order({symbol!r}, "SELL", "CLOSETODAY", 2, quote.lower_limit, trading_unit=3)
api.get_position({symbol!r}, trading_unit=7)  # a query makes no unit
report = {{"longs": longs(), "default": api.get_position({symbol!r}).pos_long,
           "trading_units": api.get_trading_unit(),
           "over_close": [over.status, over.last_msg, over.volume_left]}}
api._delete_trading_unit(3)
report["after_delete"] = api.get_trading_unit()
# The maps change only in wait_update: the call steps nothing, and the unit
# is gone from the positions at the next one.
report["unit_3_in_the_call"] = api.get_position({symbol!r}, trading_unit=3).pos_long
api.wait_update()
report["unit_3_after_delete"] = api.get_position({symbol!r}, trading_unit=3).pos_long
report["unit_1_after_delete"] = api.get_position({symbol!r}, trading_unit=1).pos_long
# Unit 1 holds 2 lots, 1 of them taken by a resting close: the unit's
# position shows it frozen, and a target-position task of the unit closes
# the 1 free lot, not 2, though the account holds 3.
placed = set(api.get_order(trading_unit=1))
resting = api.insert_order({symbol!r}, "SELL", "CLOSETODAY", 1, quote.upper_limit, trading_unit=1)
wait(lambda: resting.status == "ALIVE"
     and api.get_position({symbol!r}, trading_unit=1).volume_long_frozen_today == 1)
placed.add(resting.order_id)
task = lumak2.TargetPosTask(api, {symbol!r}, trading_unit=1)
task.set_target_volume(0)
wait(lambda: api.get_position({symbol!r}, trading_unit=1).pos_long == 1)
first = min((o for o in api.get_order(trading_unit=1).values() if o.order_id not in placed),
            key=lambda o: o.insert_date_time)
report["task_first_order"] = [first.direction, first.offset, first.volume_orign, first.status]
api.close()
# Unit 0: the whole account at the counter, as a strategy without trading units
# sees it (deleting a unit drops the client's books only): 3 lots bought, the
# task's 1 closed.
whole = LkApi(account=lumak2.LkCtp(td_url={url!r}, broker_id={broker!r}, user_name={user!r},
                                   password={password!r}),
              auth=lumak2.LkAuth({auth_user!r}, {auth_password!r}), disable_print=True,
              _mock_date_time={now})
end = time.time() + 15
while whole.get_position({symbol!r}).pos_long != 2 and time.time() < end:
    whole.wait_update(deadline=time.time() + 0.1)
report["unit_0"] = whole.get_position({symbol!r}).pos_long
whole.close()
print(json.dumps(report))
"""


def private_interpreter(tmp_path):
    """A copy of the interpreter in tmp_path: the trading-unit database lands
    beside it, not beside the shared one."""
    bin_dir = tmp_path / "bin"
    bin_dir.mkdir()
    interpreter = bin_dir / "python3"
    shutil.copy2(os.path.realpath(sys.executable), interpreter)
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(p for p in sys.path if p))
    if subprocess.run([str(interpreter), "-c", "import sys"], env=env).returncode != 0:
        pytest.skip("a copied interpreter cannot start on this machine")
    return interpreter, env


def test_trading_units_end_to_end(server, tmp_path):
    interpreter, env = private_interpreter(tmp_path)
    script = textwrap.dedent(UNITS_SCRIPT).format(
        wait=SCRIPT_WAIT,
        url=server.url, broker=BROKER, user=UNIT_USER, password=PASSWORD, auth_user=AUTH_USER,
        auth_password=AUTH_PASSWORD, now=IN_SESSION, symbol=FUTURE)
    done = subprocess.run([str(interpreter), "-c", script], env=env, capture_output=True,
                          text=True, timeout=90)
    assert done.returncode == 0, done.stderr[-2000:]
    report = json.loads(done.stdout.strip().splitlines()[-1])
    assert report["longs"] == [2, 1]
    assert report["default"] == 2  # unit 0 of a request: the default unit 1
    assert report["trading_units"] == [1, 3]
    assert report["unit_0"] == 2
    assert report["over_close"] == [
        "FINISHED", "下单失败, 交易单元 3 的 SHFE.cu2508 可平多仓手数为 1, 不足委托数量 2 手.", 2]
    assert report["after_delete"] == [1]
    assert (report["unit_3_in_the_call"], report["unit_3_after_delete"]) == (1, 0)
    assert report["unit_1_after_delete"] == 2
    assert report["task_first_order"] == ["SELL", "CLOSETODAY", 1, "FINISHED"]
    database = tmp_path / "bin" / ".lumak2" / "data" / "trade_unit.db"
    with sqlite3.connect(database) as db:
        assert db.execute("SELECT DISTINCT unit_id FROM unit_trades").fetchall() == [(1,)]
        assert db.execute("SELECT DISTINCT unit_id FROM unit_orders").fetchall() == [(1,)]


HOUR = 3600 * 1_000_000_000
NEXT_DAY = IN_SESSION + 24 * HOUR  # 2025-06-12 10:00 in Beijing
FRIDAY = IN_SESSION + 48 * HOUR  # 2025-06-13 10:00
FRIDAY_NIGHT = FRIDAY + 11 * HOUR + HOUR // 2  # 21:30: Monday's night session

DAYS_SCRIPT = """
import json, time
import lumak2
from lumak2 import LkApi

def login(unit, now):
    account = lumak2.LkCtp(td_url={url!r}, broker_id={broker!r}, user_name={user!r},
                           password={password!r}, default_trading_unit=unit)
    return LkApi(account=account, auth=lumak2.LkAuth({auth_user!r}, {auth_password!r}),
                 disable_print=True, _mock_date_time=now)

def wait(api, predicate):
    end = time.time() + 15
    while not predicate():
        assert time.time() < end, "condition not reached"
        api.wait_update(deadline=time.time() + 0.1)

report = {{}}
api = login(1, {now})
if {day} == 1:
    quote = api.get_quote({symbol!r})
    order = api.insert_order({symbol!r}, "BUY", "OPEN", 1, quote.upper_limit)
    wait(api, lambda: order.status == "FINISHED" and api.get_position({symbol!r}).pos_long == 1)
else:
    position = api.get_position({symbol!r})
    wait(api, lambda: position.pos_long == 1)
    report["before"] = [position.pos_long_today, position.pos_long_his]
    earlier = set(api.get_order())  # the counter reports yesterday's order too
    task = lumak2.TargetPosTask(api, {symbol!r})
    task.set_target_volume(0)
    wait(api, lambda: position.pos_long == 0)
    report["after"] = [position.pos_long_today, position.pos_long_his]
    report["orders"] = [[o.direction, o.offset, o.volume_orign, o.volume_left, o.status]
                        for o in api.get_order().values() if o.order_id not in earlier]
    report["unit_close_profit"] = api.get_account().close_profit
    api.close()
    whole = login(0, {now})
    account = whole.get_account()
    wait(whole, lambda: account.close_profit != 0)
    report["account_close_profit"] = account.close_profit
    api = whole
api.close()
print(json.dumps(report))
"""


@pytest.mark.parametrize("first,second", [(IN_SESSION, NEXT_DAY), (FRIDAY, FRIDAY_NIGHT)],
                         ids=["next day", "friday night"])
def test_a_units_lots_of_yesterday_close_as_yesterdays(server, tmp_path, first, second):
    """Unit 1 buys on 11 June; the server starts again on 12 June on the same
    journal (or on Friday, then in Friday's night session of Monday): the
    unit's lot is yesterday's, a task of the unit closes it with CLOSE, and
    the unit books the close profit the counter does."""
    interpreter, env = private_interpreter(tmp_path)
    server.stop()
    server.mock_date_time = first
    server.start()
    reports = []
    for day, now in ((1, first), (2, second)):
        if day == 2:
            server.stop()
            server.mock_date_time = second
            server.start()
        script = textwrap.dedent(DAYS_SCRIPT).format(
            url=server.url, broker=BROKER, user=UNIT_USER, password=PASSWORD,
            auth_user=AUTH_USER, auth_password=AUTH_PASSWORD, now=now, symbol=FUTURE, day=day)
        done = subprocess.run([str(interpreter), "-c", script], env=env, capture_output=True,
                              text=True, timeout=90)
        assert done.returncode == 0, done.stderr[-2000:]
        reports.append(json.loads(done.stdout.strip().splitlines()[-1]))
    report = reports[1]
    assert report["before"] == [0, 1]
    assert report["after"] == [0, 0]
    # One lot closed with CLOSE. On a slow run the quote may move away from
    # the task's order before it fills: the task cancels it and places the
    # rest again at the new price, so there may be more orders than one.
    orders = report["orders"]
    assert {(d, offset, volume, status) for d, offset, volume, _, status in orders} == {
        ("SELL", "CLOSE", 1, "FINISHED")}
    assert sum(volume - left for _, _, volume, left, _ in orders) == 1
    assert report["unit_close_profit"] == report["account_close_profit"], report


MIX_SCRIPT = """
import json, time
import lumak2
from lumak2 import LkApi
counter = lumak2.LkCtp(td_url={url!r}, broker_id={broker!r}, user_name={user!r},
                       password={password!r}, default_trading_unit=1)
others = {{"LkSim": lambda: lumak2.LkSim(), "LkRizo": lambda: lumak2.LkRizo(_td_url={url!r})}}
api = LkApi(account=[others[{other!r}](), counter],
            auth=lumak2.LkAuth({auth_user!r}, {auth_password!r}), disable_print=True,
            _mock_date_time={now})

{wait}
def unit(u):
    position = api.get_position({symbol!r}, account=counter, trading_unit=u)
    return [position.pos_long, api.get_account(account=counter, trading_unit=u).commission]

quote = api.get_quote({symbol!r})
in_1 = api.insert_order({symbol!r}, "BUY", "OPEN", 3, quote.upper_limit, account=counter)
in_2 = api.insert_order({symbol!r}, "BUY", "OPEN", 1, quote.upper_limit, account=counter,
                        trading_unit=2)
wait(lambda: in_1.status == in_2.status == "FINISHED" and unit(1)[0] == 3 and unit(2)[0] == 1)
report = {{"unit_1": unit(1), "unit_2": unit(2), "trading_units": api.get_trading_unit()}}
# A task of unit 1 sells the one lot over its target, and no more.
task = lumak2.TargetPosTask(api, {symbol!r}, account=counter, trading_unit=1)
task.set_target_volume(2)
wait(lambda: unit(1)[0] == 2 and not any(o.status == "ALIVE" for o in
                                          api.get_order(account=counter).values()))
orders = api.get_order(account=counter, trading_unit=1).values()
report["after_task"] = [unit(1)[0], unit(2)[0]] + [
    sum(o.volume_orign - o.volume_left for o in orders if o.direction == side)
    for side in ("BUY", "SELL")]
api.close()
print(json.dumps(report))
"""


@pytest.mark.parametrize("other", ["LkSim", "LkRizo"])
@pytest.mark.parametrize("user", MIX_USERS)
def test_a_counter_accounts_units_book_beside_any_other_account(server, tmp_path, other, user):
    """An LkCtp with trading units beside an LkSim or an LkRizo, whichever
    account's key sorts first: its units book their fills
    (3 lots and 1, and the commission of 3 lots and of 1: a fee by the
    amount, the fills at the same quote within a tick or two) and a task of unit 1 stops at its
    target."""
    interpreter, env = private_interpreter(tmp_path)
    script = textwrap.dedent(MIX_SCRIPT).format(
        wait=SCRIPT_WAIT,
        url=server.url, broker=BROKER, user=user, password=PASSWORD, auth_user=AUTH_USER,
        auth_password=AUTH_PASSWORD, now=IN_SESSION, symbol=FUTURE, other=other)
    done = subprocess.run([str(interpreter), "-c", script], env=env, capture_output=True,
                          text=True, timeout=120)
    assert done.returncode == 0, done.stderr[-2000:]
    report = json.loads(done.stdout.strip().splitlines()[-1])
    (lots_1, fee_1), (lots_2, fee_2) = report["unit_1"], report["unit_2"]
    assert (lots_1, lots_2) == (3, 1)
    # The units that hold books, whether the counter's key sorts first or not.
    assert report["trading_units"] == [1, 2]
    assert fee_2 > 0
    assert fee_1 == pytest.approx(3 * fee_2, rel=1e-3)
    # Lots of units 1 and 2, then lots bought and sold by unit 1's orders.
    assert report["after_task"] == [2, 1, 3, 1]


TWIN_SCRIPT = """
import json, time
import lumak2
from lumak2 import LkApi
api = LkApi(account=lumak2.LkCtp(td_url={url!r}, broker_id={broker!r}, user_name={user!r},
                                 password={password!r}, default_trading_unit=1),
            auth=lumak2.LkAuth({auth_user!r}, {auth_password!r}), disable_print=True,
            _mock_date_time={now})

{wait}
position = api.get_position({symbol!r}, trading_unit=1)
if {buy}:
    quote = api.get_quote({symbol!r})
    order = api.insert_order({symbol!r}, "BUY", "OPEN", {buy}, quote.upper_limit)
    wait(lambda: order.status == "FINISHED")
wait(lambda: position.pos_long == {expect})
report = {{"unit_1": position.pos_long, "units": api.get_trading_unit()}}
api.close()
print(json.dumps(report))
"""


def test_one_user_at_two_brokers_keeps_two_unit_books(server, tmp_path):
    """A user buys 2 lots in unit 1 at one broker; the same user name at
    another broker, an account that held nothing, buys 1 there, and its
    unit 1 holds that 1; the first broker's unit 1 still holds its 2."""
    interpreter, env = private_interpreter(tmp_path)
    reports = []
    for broker, buy, expect in ((BROKER, 2, 2), (OTHER_BROKER, 1, 1), (BROKER, 0, 2)):
        script = textwrap.dedent(TWIN_SCRIPT).format(
            wait=SCRIPT_WAIT,
            url=server.url, broker=broker, user=TWIN_USER, password=PASSWORD,
            auth_user=AUTH_USER, auth_password=AUTH_PASSWORD, now=IN_SESSION, symbol=FUTURE,
            buy=buy, expect=expect)
        done = subprocess.run([str(interpreter), "-c", script], env=env, capture_output=True,
                              text=True, timeout=120)
        assert done.returncode == 0, done.stderr[-2000:]
        reports.append(json.loads(done.stdout.strip().splitlines()[-1]))
    assert reports == [{"unit_1": 2, "units": [1]}, {"unit_1": 1, "units": [1]},
                       {"unit_1": 2, "units": [1]}]


TOGETHER_SCRIPT = """
import json, sys, time
import lumak2
from lumak2 import LkApi
unit = int(sys.argv[1])
api = LkApi(account=lumak2.LkCtp(td_url={url!r}, broker_id={broker!r}, user_name={user!r},
                                 password={password!r}, default_trading_unit=unit),
            auth=lumak2.LkAuth({auth_user!r}, {auth_password!r}), disable_print=True,
            _mock_date_time={now})
quote = api.get_quote({symbol!r})
orders = [api.insert_order({symbol!r}, "BUY", "OPEN", 1, quote.upper_limit) for _ in range(5)]
position = api.get_position({symbol!r})
end = time.time() + 60
while position.pos_long != 5 or any(o.status != "FINISHED" for o in orders):
    assert time.time() < end, "condition not reached"
    api.wait_update(deadline=time.time() + 0.1)
api.close()
print(json.dumps({{"unit": unit, "long": position.pos_long}}))
"""


def test_strategies_of_two_processes_share_the_unit_book(server, tmp_path):
    """Two strategies on one interpreter (one trade_unit.db), units 1 and 2 of
    one account, started together and ordering at once: neither dies of the
    other's writes, and each unit books its own 5 lots."""
    interpreter, env = private_interpreter(tmp_path)
    script = textwrap.dedent(TOGETHER_SCRIPT).format(
        url=server.url, broker=BROKER, user=UNIT_USER, password=PASSWORD, auth_user=AUTH_USER,
        auth_password=AUTH_PASSWORD, now=IN_SESSION, symbol=FUTURE)
    runs = [subprocess.Popen([str(interpreter), "-c", script, str(unit)], env=env,
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
            for unit in (1, 2)]
    reports = []
    for run in runs:
        out, err = run.communicate(timeout=120)
        assert run.returncode == 0, err[-2000:]
        reports.append(json.loads(out.strip().splitlines()[-1]))
    assert reports == [{"unit": 1, "long": 5}, {"unit": 2, "long": 5}]
