"""The simulated-trading service accounts against the reference trade server
on loopback over TLS: logins, futures and securities orders, two strategy
processes on one account, and a server restart that loses no order."""

import inspect
import json
import os
import subprocess
import textwrap
import time

import pytest

import lumak2
from lumak2 import trade_server
from trade_server_support import (
    IN_SESSION,
    PASSWORD,
    USER,
    TradeServer,
    identity_folder,
    notices_until,
    run_strategy,
    sign_in,
    step_for,
    wait_until,
)

FUTURE = "SHFE.cu2508"
FUND = "SSE.510050"
# The LkApi methods an API object of the securities account rebinds.
SECURITIES_FORMS = {
    "get_account": "_get_stock_account",
    "get_order": "_get_stock_order",
    "get_trade": "_get_stock_trade",
    "get_position": "_get_stock_position",
    "insert_order": "_insert_stock_order",
    "cancel_order": "_cancel_stock_order",
}


@pytest.fixture
def server(tmp_path, tls):
    sign_in()  # makes the identity store whose key signs the tokens
    srv = TradeServer(tmp_path, tls, identity_folder())
    srv.start()
    yield srv
    if srv.process is not None:
        srv.stop()


@pytest.fixture
def make_api(closing_lkapi):
    def make(account, **kwargs):
        kwargs.setdefault("disable_print", True)
        return closing_lkapi(account=account, auth=sign_in(), _mock_date_time=IN_SESSION,
                             **kwargs)

    return make


@pytest.fixture
def keep_lkapi_class():
    """The securities account rebinds LkApi's methods for the process: put
    them back for the tests that follow."""
    saved = {name: lumak2.LkApi.__dict__[name] for name in SECURITIES_FORMS}
    yield
    for name, method in saved.items():
        setattr(lumak2.LkApi, name, method)


def test_login_with_the_identity_token(server, make_api):
    futures = lumak2.LkRizo(_td_url=server.url)
    make_api(futures)
    assert futures._account_key != ""


def test_one_lkauth_signs_in_one_lkapi_after_another(server):
    """An LkAuth outlives the LkApi it was given to: closing that LkApi ends
    its own session of the sign-in, so every later LkApi made with the same
    LkAuth logs in to the server as the first did."""
    auth = sign_in()
    logged_in = []
    for _ in range(4):
        account = lumak2.LkRizo(_td_url=server.url)
        api = lumak2.LkApi(account=account, auth=auth, disable_print=True,
                           _mock_date_time=IN_SESSION)
        try:
            logged_in.append(api.get_account().balance > 0)
        finally:
            api.close()
    assert logged_in == [True, True, True, True]


def test_a_login_again_refused_says_so_and_raises(server, make_api, capsys, tmp_path):
    """The server comes back unable to accept the strategy's token (here: a
    server on another identity store): the session says so in a notice,
    the next call raises it, and later orders fail with it rather than as
    orders of an unknown account."""
    futures = lumak2.LkRizo(_td_url=server.url)
    api = make_api(futures, disable_print=False)
    key = futures._account_key
    quote = api.get_quote(FUTURE)
    server.stop()
    server.identity = str(tmp_path / "other-identity-store")
    server.start()
    refused = (f"账户 {key} 与交易服务器的连接已恢复, 但重新登录被拒绝, 该账户已停止交易: "
               "登录失败, 用户认证信息无效或已过期.")
    end = time.time() + 60
    with pytest.raises(RuntimeError) as err:
        while time.time() < end:
            api.wait_update(deadline=time.time() + 0.1)
    assert str(err.value) == refused
    assert f" - 通知: {refused}\n" in capsys.readouterr().out
    order = api.insert_order(FUTURE, "BUY", "OPEN", 1, quote.upper_limit)
    assert (order.status, order.last_msg) == ("FINISHED", refused)


def test_token_the_servers_identity_store_did_not_sign_is_refused(tmp_path, tls, make_api):
    sign_in()
    stranger = TradeServer(tmp_path, tls, str(tmp_path / "other-identity-store"))
    stranger.start()
    try:
        with pytest.raises(RuntimeError, match="^用户登录失败, 登录失败, 用户认证信息无效或已过期"):
            make_api(lumak2.LkRizo(_td_url=stranger.url))
    finally:
        stranger.stop()


def test_futures_orders_fill_and_rest_on_the_server(server, make_api):
    api = make_api(lumak2.LkRizo(_td_url=server.url))
    quote = api.get_quote(FUTURE)
    bought = api.insert_order(FUTURE, "BUY", "OPEN", 2, quote.upper_limit)
    wait_until(api, lambda: bought.status == "FINISHED")
    assert bought.volume_left == 0
    wait_until(api, lambda: api.get_position(FUTURE).pos_long == 2)
    assert sum(t.volume for t in api.get_trade().values() if t.order_id == bought.order_id) == 2

    sold = api.insert_order(FUTURE, "SELL", "CLOSETODAY", 1, quote.lower_limit)
    wait_until(api, lambda: sold.status == "FINISHED" and api.get_position(FUTURE).pos_long == 1)

    resting = api.insert_order(FUTURE, "BUY", "OPEN", 1, quote.lower_limit)
    wait_until(api, lambda: resting.status == "ALIVE")
    api.cancel_order(resting)
    wait_until(api, lambda: resting.status == "FINISHED")
    assert resting.volume_left == 1

    refused = api.insert_order(FUTURE, "SELL", "CLOSE", 5, quote.lower_limit)
    wait_until(api, lambda: refused.status == "FINISHED")
    assert refused.last_msg != ""
    assert refused.volume_left == 5


# 2025-06-11 20:59:52 in Beijing: the night session of the 12th opens at 21:00.
BEFORE_NIGHT = IN_SESSION + (10 * 3600 + 59 * 60 + 52) * 1_000_000_000


def test_futures_order_placed_before_the_night_meets_the_nights_limits(tmp_path, tls,
                                                                        closing_lkapi):
    """cu2508: the day session's limits were 71,550 and 82,310, the night's
    are 71,470 and 82,210. Before: a buy at 71,500 was refused by the day's
    limits and one at 82,300 accepted and filled at the night's open."""
    sign_in()
    server = TradeServer(tmp_path, tls, identity_folder(), mock_date_time=BEFORE_NIGHT)
    server.start()
    try:
        api = closing_lkapi(account=lumak2.LkRizo(_td_url=server.url), auth=sign_in(),
                            _mock_date_time=BEFORE_NIGHT, disable_print=True)
        quote = api.get_quote(FUTURE)
        assert (quote.lower_limit, quote.upper_limit) == (71_550.0, 82_310.0)
        orders = {price: api.insert_order(FUTURE, "BUY", "OPEN", 1, price)
                  for price in (71_500.0, 82_300.0, 82_210.0)}
        wait_until(api, lambda: all(o.status == "ALIVE" for o in orders.values()))
        wait_until(api, lambda: orders[82_210.0].status == "FINISHED", seconds=120)
        wait_until(api, lambda: (quote.lower_limit, quote.upper_limit) == (71_470.0, 82_210.0))
        step_for(api, 1)
        assert {price: (o.status, o.last_msg, o.volume_left) for price, o in orders.items()} == {
            71_500.0: ("ALIVE", "报单成功", 1),
            82_300.0: ("FINISHED", "下单失败, 委托价格超出涨跌停板", 1),
            82_210.0: ("FINISHED", "全部成交", 0)}
        # The refused order holds back nothing: one lot's margin is left, that
        # of the resting buy (three lots would hold 96,525.00).
        assert api.get_account().frozen_margin == pytest.approx(32_175.0)
    finally:
        server.stop()


def test_securities_orders_follow_t_plus_one(server, make_api, keep_lkapi_class):
    stock = lumak2.LkRizoStock(_td_url=server.url)
    api = make_api(stock)
    assert stock._account_key.endswith("-sim-securities")
    for name, form in SECURITIES_FORMS.items():
        assert lumak2.LkApi.__dict__[name] is lumak2.LkApi.__dict__[form], name

    cash = api.get_account().available
    bought = api.insert_order(FUND, "BUY", 200)
    wait_until(api, lambda: bought.status == "FINISHED")
    assert bought.volume_left == 0
    wait_until(api, lambda: api.get_position(FUND).volume == 200)
    assert api.get_account().available < cash

    trades = api.get_trade()
    assert [t.order_id for t in trades.values()] == [bought.order_id]
    trade_id = next(iter(trades.values())).trade_id
    assert api.get_trade(trade_id).volume == 200
    assert api.get_order(bought.order_id) is not None

    # A buy at the day's lower limit rests.
    resting = api.insert_order(FUND, "BUY", 100, limit_price=api.get_quote(FUND).lower_limit)
    wait_until(api, lambda: resting.status == "ALIVE")
    api.cancel_order(resting)
    wait_until(api, lambda: resting.status == "FINISHED")
    assert resting.volume_left == 100 and resting.status_msg == "已撤单"

    cases = [("SELL", 100, "次一交易日"), ("BUY", 150, "100股的整数倍")]
    for direction, volume, reason in cases:
        order = api.insert_order(FUND, direction, volume)
        assert order.status == "FINISHED" and reason in order.status_msg, (direction, volume)
    assert api.get_position(FUND).volume == 200


def test_two_strategy_processes_see_each_others_fills(server, make_api):
    account = lumak2.LkRizo(_td_url=server.url)
    api = make_api(account)
    quote = api.get_quote(FUTURE)
    mine = api.insert_order(FUTURE, "BUY", "OPEN", 1, quote.upper_limit)
    wait_until(api, lambda: mine.status == "FINISHED")

    script = textwrap.dedent(f"""
        import json, time
        import lumak2
        api = lumak2.LkApi(account=lumak2.LkRizo(_td_url={server.url!r}),
                           auth=lumak2.LkAuth({USER!r}, {PASSWORD!r}), disable_print=True,
                           _mock_date_time={IN_SESSION})
        seen = {{o.order_id: o.status for o in api.get_order().values()}}
        limit = api.get_quote({FUTURE!r}).upper_limit
        theirs = api.insert_order({FUTURE!r}, "BUY", "OPEN", 1, limit)
        end = time.time() + 15
        while theirs.status != "FINISHED" and time.time() < end:
            api.wait_update(deadline=time.time() + 0.1)
        print(json.dumps({{"seen": seen, "theirs": theirs.order_id}}))
        api.close()
    """)
    report = json.loads(run_strategy(script, {}).strip().splitlines()[-1])
    assert report["seen"].get(mine.order_id) == "FINISHED"
    theirs = report["theirs"]
    wait_until(api, lambda: api.get_order(theirs) is not None
               and api.get_order(theirs).status == "FINISHED")
    assert any(t.order_id == theirs for t in api.get_trade().values())
    wait_until(api, lambda: api.get_position(FUTURE).pos_long == 2)


# What a restart must keep of the futures account and its position.
ACCOUNT_FIELDS = ("balance", "pre_balance", "close_profit", "commission", "margin")
POSITION_FIELDS = ("pos_long_today", "pos_long_his", "open_price_long", "position_price_long",
                   "float_profit_long")


def futures_state(api):
    account, position = api.get_account(), api.get_position(FUTURE)
    return {"account": {f: getattr(account, f) for f in ACCOUNT_FIELDS},
            "position": {f: getattr(position, f) for f in POSITION_FIELDS}}


def test_server_restart_reconnects_and_keeps_every_order(server, make_api):
    api = make_api(lumak2.LkRizo(_td_url=server.url))
    quote = api.get_quote(FUTURE)
    before = api.insert_order(FUTURE, "BUY", "OPEN", 3, quote.upper_limit)
    wait_until(api, lambda: before.status == "FINISHED")
    sold = api.insert_order(FUTURE, "SELL", "CLOSETODAY", 1, quote.lower_limit)
    wait_until(api, lambda: sold.status == "FINISHED" and api.get_position(FUTURE).pos_long == 2)
    step_for(api, 0.5)
    kept = futures_state(api)
    assert kept["account"]["close_profit"] != 0

    server.stop()
    server.start()  # same port, same journal

    # A new strategy process sees the futures account and position as before.
    script = textwrap.dedent(f"""
        import json
        import lumak2
        FUTURE = {FUTURE!r}
        ACCOUNT_FIELDS = {ACCOUNT_FIELDS!r}
        POSITION_FIELDS = {POSITION_FIELDS!r}
    """) + inspect.getsource(futures_state) + textwrap.dedent(f"""
        api = lumak2.LkApi(account=lumak2.LkRizo(_td_url={server.url!r}),
                           auth=lumak2.LkAuth({USER!r}, {PASSWORD!r}), disable_print=True,
                           _mock_date_time={IN_SESSION})
        print(json.dumps(futures_state(api)))
        api.close()
    """)
    restored = json.loads(run_strategy(script, {}).strip().splitlines()[-1])
    for part in ("account", "position"):
        for field, value in kept[part].items():
            assert restored[part][field] == pytest.approx(value), field

    # Orders fail while the session is away; it comes back by itself.
    end = time.time() + 30
    while True:
        after = api.insert_order(FUTURE, "BUY", "OPEN", 1, quote.upper_limit)
        if "连接" not in after.last_msg or time.time() > end:
            break
        step_for(api, 0.5)
    assert "连接" not in after.last_msg, "the session did not reconnect"
    wait_until(api, lambda: after.status == "FINISHED")
    assert after.order_id != before.order_id
    wait_until(api, lambda: api.get_position(FUTURE).pos_long == 3)

    # A new strategy process finds both orders, and their fills, on the server.
    script = textwrap.dedent(f"""
        import json
        import lumak2
        api = lumak2.LkApi(account=lumak2.LkRizo(_td_url={server.url!r}),
                           auth=lumak2.LkAuth({USER!r}, {PASSWORD!r}), disable_print=True,
                           _mock_date_time={IN_SESSION})
        print(json.dumps({{"orders": {{o.order_id: [o.status, o.volume_left]
                                       for o in api.get_order().values()}},
                          "trades": sorted(t.order_id for t in api.get_trade().values())}}))
        api.close()
    """)
    report = json.loads(run_strategy(script, {}).strip().splitlines()[-1])
    for order in (before, after):
        assert report["orders"][order.order_id] == ["FINISHED", 0]
        assert order.order_id in report["trades"]


# ---- the securities account's notices and its place among several accounts ----


def test_securities_account_prints_its_order_lines_and_the_servers_drop_and_recovery(
        server, make_api, keep_lkapi_class, capsys):
    stock = lumak2.LkRizoStock(_td_url=server.url)
    api = make_api(stock, disable_print=False)
    key = stock._account_key
    assert f" - 通知: 账户 {key} 与交易服务器的网络连接已建立." in capsys.readouterr().out

    lower_limit = api.get_quote(FUND).lower_limit
    order = api.insert_order(FUND, "BUY", 100, limit_price=lower_limit)
    line = (f"通知: 账户 {key}, 订单号:{order.order_id}, 合约代码:{FUND}, 方向:BUY, "
            f"委托数量:100, 未成交数量:100, 价格:{lower_limit:.6f}")
    notices_until(api, capsys, line + ", 状态:ALIVE")
    api.cancel_order(order)
    notices_until(api, capsys, line + ", 状态:FINISHED, 信息:已撤单")

    server.stop()
    notices_until(api, capsys, f"通知: 账户 {key} 与交易服务器的连接已断开, 正在重新连接: ",
                  seconds=15, whole=False)
    server.start()
    notices_until(api, capsys, f"通知: 账户 {key} 与交易服务器的连接已恢复.")


def test_securities_account_among_several_is_found_by_its_key(server, make_api, capsys):
    futures = lumak2.LkRizo(_td_url=server.url)
    stock = lumak2.LkRizoStock(_td_url=server.url)
    api = make_api([futures, stock], disable_print=False)
    printed = capsys.readouterr().out
    for account in (futures, stock):
        assert f"通知: 账户 {account._account_key} 与交易服务器的网络连接已建立." in printed
    assert stock._account_key == futures._account_key + "-sim-securities"

    # The calls that take an account find each one under its own key.
    assert api.get_account(account=futures).available > 0
    bought = api.insert_order(FUTURE, "BUY", "OPEN", 1, api.get_quote(FUTURE).upper_limit,
                              account=futures)
    wait_until(api, lambda: bought.status == "FINISHED")
    assert bought.order_id in api.get_order(account=futures)

    # The futures requests refuse the securities account at the call, naming
    # the securities requests; nothing is sent.
    refusal = (f"账户 {stock._account_key} 是证券账户, 不支持期货的下单、撤单、查询和调仓任务, "
               "请使用证券接口 _insert_stock_order, _cancel_stock_order, _get_stock_account, "
               "_get_stock_position, _get_stock_order, _get_stock_trade.")
    futures_calls = [
        lambda: api.get_account(account=stock),
        lambda: api.get_position(FUND, account=stock),
        lambda: api.get_order(account=stock),
        lambda: api.get_trade(account=stock),
        lambda: api.insert_order(FUND, "BUY", "OPEN", 100, 3.0, account=stock),
        lambda: api.cancel_order("x", account=stock),
        lambda: lumak2.TargetPosTask(api, FUND, account=stock),
    ]
    for call in futures_calls:
        with pytest.raises(ValueError) as refused:
            call()
        assert str(refused.value) == refusal
    # The margin-rate query is served on the direct counter's account only,
    # and says so on the securities account as on the futures one.
    for account in (stock, futures):
        with pytest.raises(ValueError) as refused:
            api.get_margin_rates(FUTURE, account=account)
        assert str(refused.value) == "保证金率查询暂时仅支持直连 CTP 柜台使用."

    # The securities requests go to the securities account.
    resting = api._insert_stock_order(FUND, "BUY", 100,
                                      limit_price=api.get_quote(FUND).lower_limit)
    wait_until(api, lambda: resting.status == "ALIVE")
    assert resting.user_id != "" and api._get_stock_order(resting.order_id) is not None
    assert api._get_stock_account().available > 0


def test_without_a_catalogue_the_server_does_not_start(tmp_path):
    program = trade_server.command([])[0]
    env = {k: v for k, v in os.environ.items() if k != "LUMAK2_RUN_PATH"}
    done = subprocess.run([program, "--journal", str(tmp_path / "journal.db")], env=env,
                          capture_output=True, text=True, timeout=60)
    assert done.returncode == 2
    assert done.stderr.startswith("缺少参数 --data <合约数据目录> (或环境变量 LUMAK2_RUN_PATH)")
    assert not (tmp_path / "journal.db").exists()


@pytest.mark.parametrize("args,gateway,reason", [
    (["--host", "0.0.0.0"], None, "明文 ws 只允许监听本机地址"),
    ([], "9999,trader-7,\n", "line 1: the password is empty"),
])
def test_unsafe_settings_stop_the_server_at_start(tmp_path, args, gateway, reason):
    args = ["--journal", str(tmp_path / "journal.db")] + args
    if gateway is not None:
        (tmp_path / "gateway.txt").write_text(gateway)
        args += ["--gateway-accounts", str(tmp_path / "gateway.txt")]
    done = subprocess.run(trade_server.command(args), capture_output=True, text=True, timeout=60)
    assert done.returncode == 1
    assert reason in done.stderr
