"""A futures position held into its contract's expiry: at the settlement of
the last trading day the simulator closes it at the settlement price, books
the close profit, releases the margin, writes a closing trade and a notice,
and the contract's quote shows it expired from then on."""

import datetime as dt

import pytest

import lumak2

SYMBOL = "SHFE.cu2507"  # trades last on Tuesday 15 July 2025, until 15:00

# Bought at the ask 72,970 (commission 0.005 % of 72,970 x 5 t x 2 = 36.485)
# on the 14th, settled at 72,910 that day and at 73,210 on the 15th: the
# close books (73,210 - 72,910) x 5 x 2 = 3,000, and the report matches it
# against the open, 240 x 5 x 2.
EXPECTED_REPORT = [
    " INFO - 模拟交易成交记录",
    " INFO - 时间: 2025-07-14 09:30:00.000000, 合约: SHFE.cu2507, 开平:OPEN, 方向:BUY, 手数:2, "
    "价格:72970, 手续费:36.485",
    " INFO - 时间: 2025-07-15 15:00:00.000000, 合约: SHFE.cu2507, 开平:CLOSE, 方向:SELL, 手数:2, "
    "价格:73210, 手续费:0",
    " INFO - 模拟交易账户资金",
    " INFO - 日期: 2025-07-14, 账户权益: 9999363.515000, 可用资金:9933744.515000, "
    "浮动盈亏:-600.000000, 持仓盈亏:-600.000000, 平仓盈亏:0.000000, 市值:0.000000, "
    "保证金:65619.000000, 手续费:36.485000, 风险度:0.006562",
    " INFO - 日期: 2025-07-15, 账户权益: 10002363.515000, 可用资金:10002363.515000, "
    "浮动盈亏:0.000000, 持仓盈亏:0.000000, 平仓盈亏:3000.000000, 市值:0.000000, "
    "保证金:0.000000, 手续费:0.000000, 风险度:0.000000",
    " INFO - 日期: 2025-07-16, 账户权益: 10002363.515000, 可用资金:10002363.515000, "
    "浮动盈亏:0.000000, 持仓盈亏:0.000000, 平仓盈亏:0.000000, 市值:0.000000, "
    "保证金:0.000000, 手续费:0.000000, 风险度:0.000000",
    "胜率:100%, 盈亏额比例:0, 收益率:0.0236351%, 年化收益率:1.98888%, 最大回撤:0%, "
    "年化夏普率:-1.72673",
]


def test_position_held_into_expiry_is_closed_at_the_settlement(tz, capsys):
    tz("CST-8")
    sim = lumak2.LkSim(account_id="bt-cu2507")
    api = lumak2.LkApi(account=sim, auth="backtest-tester,backtest-secret",
                       backtest=lumak2.LkBacktest(dt.date(2025, 7, 14), dt.date(2025, 7, 16)))
    quote, account = api.get_quote(SYMBOL), api.get_account()
    position, trades = api.get_position(SYMBOL), api.get_trade()
    bought = None
    seen = []  # (datetime, expired, settlement) at every change of the quote
    with pytest.raises(lumak2.BacktestFinished):
        for _ in range(200_000):
            api.wait_update()
            if bought is None and quote.datetime >= "2025-07-14 09:30":
                bought = api.insert_order(SYMBOL, "BUY", "OPEN", 2, quote.upper_limit)
            if api.is_changing(quote) and (not seen or seen[-1][1:] != (quote.expired,
                                                                        quote.settlement)):
                seen.append((quote.datetime, quote.expired, quote.settlement))
    out = capsys.readouterr().out

    assert bought.status == "FINISHED" and bought.volume_left == 0
    # Not expired while it trades; expired from the step that shows its close
    # and settlement on.
    assert seen[-2][1] is False
    assert seen[-1] == ("2025-07-15 14:59:59.500000", True, 73210.0)
    assert quote.expired

    lines = out.splitlines()
    assert lines[lines.index(EXPECTED_REPORT[0]):] == EXPECTED_REPORT
    # The notice carries the time of the expiry, the end of the last day's
    # trading, not the clock of the step that shows it.
    (notice,) = [line for line in lines if "合约到期, 持仓已按结算价平仓" in line]
    assert notice.startswith("2025-07-15 15:00:00")
    assert notice.endswith(" - 通知: 账户 bt-cu2507 SHFE.cu2507 合约到期, 持仓已按结算价平仓")
    closing = [t for t in trades.values() if t.offset == "CLOSE"]
    assert [(t.direction, t.volume, t.price, t.order_id) for t in closing] == \
        [("SELL", 2, 73210.0, "")]
    assert (position.pos_long, position.pos_short, position.float_profit, position.margin) == \
        (0, 0, 0.0, 0.0)
    assert (account.balance, account.available, account.margin, account.float_profit) == \
        pytest.approx((10002363.515, 10002363.515, 0.0, 0.0), abs=1e-6)
    assert sim.lumak_stat["winning_rate"] == 1.0


@pytest.mark.parametrize("target", [1, -2])
def test_target_on_an_expired_contract_is_refused(tz, target):
    # The day after cu2507's last trading day: the target is refused at the
    # call, as an order on the contract is, and nothing is placed.
    tz("CST-8")
    api = lumak2.LkApi(account=lumak2.LkSim(), auth="backtest-tester,backtest-secret",
                       disable_print=True,
                       backtest=lumak2.LkBacktest(dt.datetime(2025, 7, 16, 9),
                                                  dt.datetime(2025, 7, 17, 16)))
    try:
        quote = api.get_quote(SYMBOL)
        api.get_quote("SHFE.cu2509")  # a contract that still trades
        task = lumak2.TargetPosTask(api, SYMBOL)
        with pytest.raises(ValueError) as raised:
            task.set_target_volume(target)
        for _ in range(20):
            api.wait_update()
        assert quote.expired
        assert len(api.get_order()) == 0
        assert str(raised.value) == f"调仓任务设置失败, 合约:{SYMBOL}, 下单失败, 合约已到期"
    finally:
        api.close()
