"""A whole backtest over two trading days of the simulated exchange: the
strategy trades on a fixed plan, the run ends with the printed report,
`lumak_stat` and BacktestFinished, and the same run gives the same output
again."""

import datetime as dt
import json
import math

import numpy as np
import pytest

import lumak2

SYMBOL = "DCE.m2509"
INIT_BALANCE = 1_000_000.0
MULTIPLE = 10  # DCE soybean meal, tonnes per lot
PERIOD = (dt.date(2025, 6, 11), dt.date(2025, 6, 12))  # a Wednesday and a Thursday
# (not before this exchange time, direction, offset, lots): a long of 3 lots
# opened in the first night session, closed in two parts on both days, and a
# short of 1 lot still open at the end.
PLAN = [
    ("2025-06-10 21:00", "BUY", "OPEN", 3),
    ("2025-06-11 10:00", "SELL", "CLOSE", 1),
    ("2025-06-12 09:30", "SELL", "CLOSE", 2),
    ("2025-06-12 13:45", "SELL", "OPEN", 1),
]

# What the simulated exchange gives for this plan, stepped by one-minute bars
# (each order goes in at the open of the plan's minute, its first tick):
# fills at the opposite best price, commission 1.5 per lot, positions valued
# at the settlement prices 2402 (day 1) and 2420 (day 2), each day's lots
# margined at its settlement price once it is settled (8 % x price x 10: 2
# lots at 2402, 1 at 2420).
EXPECTED_REPORT = [
    " INFO - 模拟交易成交记录",
    " INFO - 时间: 2025-06-10 21:00:00.000000, 合约: DCE.m2509, 开平:OPEN, 方向:BUY, 手数:3, "
    "价格:2400, 手续费:4.5",
    " INFO - 时间: 2025-06-11 10:00:00.000000, 合约: DCE.m2509, 开平:CLOSE, 方向:SELL, 手数:1, "
    "价格:2395, 手续费:1.5",
    " INFO - 时间: 2025-06-12 09:30:00.000000, 合约: DCE.m2509, 开平:CLOSE, 方向:SELL, 手数:2, "
    "价格:2412, 手续费:3",
    " INFO - 时间: 2025-06-12 13:45:00.000000, 合约: DCE.m2509, 开平:OPEN, 方向:SELL, 手数:1, "
    "价格:2428, 手续费:1.5",
    " INFO - 模拟交易账户资金",
    " INFO - 日期: 2025-06-11, 账户权益: 999984.000000, 可用资金:996140.800000, "
    "浮动盈亏:40.000000, 持仓盈亏:40.000000, 平仓盈亏:-50.000000, 市值:0.000000, "
    "保证金:3843.200000, 手续费:6.000000, 风险度:0.003843",
    " INFO - 日期: 2025-06-12, 账户权益: 1000259.500000, 可用资金:998323.500000, "
    "浮动盈亏:80.000000, 持仓盈亏:80.000000, 平仓盈亏:200.000000, 市值:0.000000, "
    "保证金:1936.000000, 手续费:4.500000, 风险度:0.001935",
    "胜率:66.6667%, 盈亏额比例:2.4, 收益率:0.02595%, 年化收益率:3.2965%, 最大回撤:0%, "
    "年化夏普率:2.28223",
]
DAY_BALANCES = [(INIT_BALANCE, 999984.0), (999984.0, 1000259.5)]  # (pre_balance, balance)


def f32(x):
    return float(np.float32(x))


def run(account_id, disable_print=False, idle_account_id=None, views=None):
    """Runs the plan over the period; returns the account, the API object,
    the trades seen by the strategy and the BacktestFinished raised. An idle
    account, when named, takes part without trading. `views`, when given,
    receives the account view the strategy held."""
    sim = lumak2.LkSim(init_balance=INIT_BALANCE, account_id=account_id)
    accounts = sim
    if idle_account_id:
        accounts = [sim, lumak2.LkSim(init_balance=INIT_BALANCE, account_id=idle_account_id)]
    api = lumak2.LkApi(account=accounts, auth="backtest-tester,backtest-secret",
                       backtest=lumak2.LkBacktest(*PERIOD), disable_print=disable_print)
    quote = api.get_quote(SYMBOL)
    if views is not None:
        views["account"] = api.get_account(account=sim)
    plan = list(PLAN)
    seen = []
    with pytest.raises(lumak2.BacktestFinished) as finished:
        for _ in range(200_000):
            api.wait_update()
            if plan and quote.datetime >= plan[0][0]:
                _, direction, offset, lots = plan.pop(0)
                price = quote.upper_limit if direction == "BUY" else quote.lower_limit
                order = api.insert_order(SYMBOL, direction, offset, lots, price, account=sim)
                assert order.status == "FINISHED" and order.volume_left == 0, order.last_msg
                seen = list(api.get_trade(account=sim).values())
    assert not plan
    if idle_account_id:
        return accounts, api, seen, finished.value
    return sim, api, seen, finished.value


def report_lines(out):
    lines = out.splitlines()
    return lines[lines.index(" INFO - 模拟交易成交记录"):]


def trade_line(t):
    at = dt.datetime.fromtimestamp(t.trade_date_time / 1e9, dt.timezone(dt.timedelta(hours=8)))
    return (f" INFO - 时间: {at:%Y-%m-%d %H:%M:%S.%f}, 合约: {t.exchange_id}.{t.instrument_id}, "
            f"开平:{t.offset}, 方向:{t.direction}, 手数:{t.volume}, 价格:{t.price:g}, "
            f"手续费:{json.loads(repr(t))['commission']:g}")


def expected_stat():
    returns = [balance / pre - 1 for pre, balance in DAY_BALANCES]
    mean = sum(returns) / len(returns)
    sd = math.sqrt(sum((r - mean) ** 2 for r in returns) / (len(returns) - 1))
    ratio = DAY_BALANCES[-1][1] / INIT_BALANCE
    return {
        "init_balance": INIT_BALANCE,
        "balance": DAY_BALANCES[-1][1],
        "max_drawdown": 0.0,  # the peak starts at the first daily balance
        # First in, first out: 1 lot closed at -5 and 2 lots at +12 (x 10 t).
        "profit_loss_ratio": abs((2 * 12 * MULTIPLE / 2) / (-5 * MULTIPLE / 1)),
        "winning_rate": f32(2 / 3),
        "ror": f32(ratio - 1),
        "annual_yield": ratio ** (250 / len(returns)) - 1,
        "sharpe_ratio": f32(15.811388300841896 * (mean - 0.0001) / sd),
        "lumak_punchline": "策略看来小有所成",
    }


def test_two_day_backtest_prints_the_report_and_fills_lumak_stat(tz, capsys):
    tz("CST-8")  # dates are trading days of the exchange's time zone
    sim, api, trades, finished = run("bt-two-days")
    out = capsys.readouterr().out

    assert str(finished) == "回测结束!"
    assert report_lines(out) == EXPECTED_REPORT
    # The trade log lists the trades the strategy saw, in order.
    assert [trade_line(t) for t in sorted(trades, key=lambda t: t.trade_date_time)] == \
        EXPECTED_REPORT[1:5]
    assert sim.lumak_stat == expected_stat()
    # The API object is closed before the exception is raised.
    with pytest.raises(RuntimeError, match="LkApi 实例未正确初始化."):
        api.wait_update()


def test_same_backtest_twice_gives_identical_output(tz, capsys):
    tz("CST-8")
    outputs = []
    for _ in range(2):
        sim, _, _, _ = run("bt-twice")
        outputs.append((capsys.readouterr().out, sim.lumak_stat))
    assert outputs[0] == outputs[1]
    assert report_lines(outputs[0][0]) == EXPECTED_REPORT


def test_quiet_backtest_prints_no_report_but_keeps_the_statistics(tz, capsys):
    tz("CST-8")
    sim, _, _, finished = run("bt-quiet", disable_print=True)
    assert str(finished) == "回测结束!"
    assert " INFO - " not in capsys.readouterr().out
    assert sim.lumak_stat == expected_stat()


def test_backtest_refuses_an_engine_shared_with_a_live_api_object(tz):
    tz("CST-8")
    live = lumak2.LkApi(auth="backtest-tester,backtest-secret", disable_print=True,
                        _mock_date_time=1_749_607_200_000_000_000)
    try:
        with pytest.raises(RuntimeError, match="回测模式需要独立的引擎"):
            lumak2.LkApi(auth="backtest-tester,backtest-secret", disable_print=True,
                         backtest=lumak2.LkBacktest(*PERIOD))
    finally:
        live.close()


def test_each_account_gets_its_report_in_key_order(tz, capsys):
    tz("CST-8")
    (trading, idle), _, _, _ = run("bt-b-trading", idle_account_id="bt-a-idle")
    lines = report_lines(capsys.readouterr().out)
    idle_report = [
        " INFO - 模拟交易成交记录",
        " INFO - 模拟交易账户资金",
        " INFO - 日期: 2025-06-11, 账户权益: 1000000.000000, 可用资金:1000000.000000, "
        "浮动盈亏:0.000000, 持仓盈亏:0.000000, 平仓盈亏:0.000000, 市值:0.000000, "
        "保证金:0.000000, 手续费:0.000000, 风险度:0.000000",
        " INFO - 日期: 2025-06-12, 账户权益: 1000000.000000, 可用资金:1000000.000000, "
        "浮动盈亏:0.000000, 持仓盈亏:0.000000, 平仓盈亏:0.000000, 市值:0.000000, "
        "保证金:0.000000, 手续费:0.000000, 风险度:0.000000",
        "胜率:0%, 盈亏额比例:0, 收益率:0%, 年化收益率:0%, 最大回撤:0%, 年化夏普率:0",
    ]
    assert lines == idle_report + EXPECTED_REPORT
    assert trading.lumak_stat == expected_stat()
    assert idle.lumak_stat["balance"] == INIT_BALANCE
    assert idle.lumak_stat["lumak_punchline"] == "不要灰心，少侠重新来过"


def test_account_at_the_end_shows_the_margin_of_the_last_daily_line(tz, capsys):
    tz("CST-8")
    views = {}
    run("bt-end-margin", views=views)
    last_day = report_lines(capsys.readouterr().out)[-2]
    # The short lot opened on the last day, margined at that day's settlement.
    assert views["account"].margin == pytest.approx(0.08 * 2420 * MULTIPLE, abs=1e-9)
    assert f"保证金:{views['account'].margin:.6f}" in last_day
    assert f"可用资金:{views['account'].available:.6f}" in last_day


def test_a_contract_past_its_expiry_refuses_orders(tz):
    # SHFE.cu2508 trades last on Friday 15 August 2025, until 15:00; the
    # backtest started while it was listed, yet its quote shows it expired
    # from then on, and its expiry time decides.
    tz("CST-8")
    api = lumak2.LkApi(account=lumak2.LkSim(account_id="bt-expiry"),
                       auth="backtest-tester,backtest-secret", disable_print=True,
                       backtest=lumak2.LkBacktest(dt.date(2025, 8, 15), dt.date(2025, 8, 18)))
    try:
        expiring, live = api.get_quote("SHFE.cu2508"), api.get_quote("SHFE.cu2510")
        while live.datetime < "2025-08-15 14:59":
            api.wait_update()
        before = api.insert_order("SHFE.cu2508", "BUY", "OPEN", 1, expiring.upper_limit)
        assert (before.status, before.last_msg) == ("FINISHED", "全部成交")
        while live.datetime < "2025-08-18 09:30":
            api.wait_update()
        assert expiring.expired
        # Days later it still shows its last day's close and settlement.
        assert (expiring.datetime, expiring.close, expiring.settlement) == \
            ("2025-08-15 14:59:59.500000", 77370.0, 77390.0)
        for offset in ("OPEN", "CLOSE"):
            after = api.insert_order("SHFE.cu2508", "SELL", offset, 1, expiring.lower_limit)
            assert (after.status, after.last_msg, after.volume_left) == \
                ("FINISHED", "下单失败, 合约已到期", 1)
    finally:
        api.close()
