import numpy as np
import pytest

import lumak2  # noqa: F401
import lumak2_testing as t
from history import account, ns, snapshot, trade

HEAD = {"account_key": "acc", "init_balance": 10_000_000.0, "start_balance": 10_000_000.0}


def report(entries, multipliers=None, head=None, quiet=False):
    return t.run_report(entries, multipliers or {"SHFE.cu2601": 10.0}, head or HEAD, quiet)


def sums(r):
    return r["profit_value"], r["profit_volumes"], r["loss_value"], r["loss_volumes"]


@pytest.mark.parametrize(
    "trades,expected",
    [
        # 3 lots bought at 100; 1 sold at 110, then 2 at 90 (multiplier 10).
        (
            [("BUY", "OPEN", 3, 100), ("SELL", "CLOSE", 1, 110), ("SELL", "CLOSE", 2, 90)],
            (100.0, 1.0, -200.0, 2.0),
        ),
        # One closing trade matches two opening trades in order.
        (
            [("BUY", "OPEN", 1, 100), ("BUY", "OPEN", 2, 104), ("SELL", "CLOSE", 3, 102)],
            (20.0, 1.0, -40.0, 2.0),
        ),
        # A close at the open price is a profit of 0.
        ([("BUY", "OPEN", 2, 100), ("SELL", "CLOSE", 2, 100)], (0.0, 2.0, 0.0, 0.0)),
        # Closing today is closing.
        ([("BUY", "OPEN", 1, 100), ("SELL", "CLOSETODAY", 1, 101)], (10.0, 1.0, 0.0, 0.0)),
        # A short is closed by buying: open price minus close price.
        (
            [("SELL", "OPEN", 2, 100), ("BUY", "CLOSE", 1, 95), ("BUY", "CLOSE", 1, 103)],
            (50.0, 1.0, -30.0, 1.0),
        ),
        # Opening trades of the closing direction are skipped.
        ([("SELL", "OPEN", 1, 90), ("BUY", "OPEN", 1, 100), ("SELL", "CLOSE", 1, 110)],
         (100.0, 1.0, 0.0, 0.0)),
        # Closing volume without opening volume counts nowhere.
        ([("BUY", "OPEN", 1, 100), ("SELL", "CLOSE", 3, 110)], (100.0, 1.0, 0.0, 0.0)),
        ([("SELL", "CLOSE", 1, 110)], (0.0, 0.0, 0.0, 0.0)),
        # Opening volume is used up across closing trades.
        (
            [("BUY", "OPEN", 2, 100), ("SELL", "CLOSE", 1, 105), ("SELL", "CLOSE", 1, 95),
             ("SELL", "CLOSE", 1, 120)],
            (50.0, 1.0, -50.0, 1.0),
        ),
    ],
)
def test_closing_trades_match_opening_trades_first_in_first_out(trades, expected):
    r, _ = report([trade(*x, at=i + 1) for i, x in enumerate(trades)])
    assert sums(r) == expected
    opens = sum(1 for x in trades if x[1] == "OPEN")
    assert (r["open_times"], r["close_times"]) == (opens, len(trades) - opens)


def test_opening_trades_of_another_symbol_are_skipped():
    entries = [
        trade("BUY", "OPEN", 1, 50, symbol="DCE.m2605", at=1),
        trade("BUY", "OPEN", 1, 100, at=2),
        trade("SELL", "CLOSE", 1, 60, symbol="DCE.m2605", at=3),
        trade("SELL", "CLOSE", 1, 90, at=4),
    ]
    r, _ = report(entries, {"SHFE.cu2601": 5.0, "DCE.m2605": 10.0})
    assert sums(r) == (100.0, 1.0, -50.0, 1.0)


def test_trades_of_other_accounts_are_left_out():
    entries = [
        trade("BUY", "OPEN", 1, 100, at=1, commission=2.0),
        trade("BUY", "OPEN", 5, 80, at=2, commission=7.0, user="other"),
        trade("SELL", "CLOSE", 1, 110, at=3, commission=2.0),
    ]
    r, lines = report(entries)
    assert sums(r) == (100.0, 1.0, 0.0, 0.0)
    assert r["commission"] == 4.0
    assert (r["open_times"], r["close_times"]) == (1, 1)
    assert sum("手数:5" in line for line in lines) == 0


def test_no_history_keeps_the_current_balance():
    r, lines = report([], head=dict(HEAD, current_balance=10_000_000.0))
    assert lines == [
        " INFO - 模拟交易成交记录",
        " INFO - 模拟交易账户资金",
        "胜率:0%, 盈亏额比例:0, 收益率:0%, 年化收益率:0%, 最大回撤:0%, 年化夏普率:0",
    ]
    assert r["balance"] == 10_000_000.0
    assert r["open_times"] == r["close_times"] == 0
    assert r["commission"] == 0.0
    assert sums(r) == (0.0, 0.0, 0.0, 0.0)
    assert r["lumak_punchline"] == "不要灰心，少侠重新来过"


@pytest.mark.parametrize(
    "balances,max_drawdown",
    [
        ([100.0, 110.0, 120.0], 0.0),
        ([100.0, 120.0, 90.0, 110.0], 0.25),
        ([100.0, 80.0, 120.0, 108.0], 0.2),
        # A peak of 0 measures no fall.
        ([0.0, 0.0, 50.0], 0.0),
        # The peak starts at the first day's equity, not the initial balance
        # of 100: a loss on the first day alone is no drawdown.
        ([90.0, 95.0, 100.0], 0.0),
        ([90.0, 81.0], 0.1),
    ],
)
def test_max_drawdown_falls_from_the_running_peak(balances, max_drawdown):
    entries = []
    pre = 100.0
    for day, balance in enumerate(balances):
        entries.append(snapshot(ns(2026, 1, 5 + day), {"acc": account(balance, pre)}))
        pre = balance
    r, _ = report(entries, head=dict(HEAD, init_balance=100.0))
    assert r["max_drawdown"] == pytest.approx(max_drawdown)
    assert r["balance"] == r["current_balance"] == balances[-1]


def sharpe_of(equities, initial):
    """The README's Sharpe ratio over daily equities, the first day against
    the initial balance."""
    returns = [e / p - 1 for e, p in zip(equities, [initial] + equities[:-1], strict=True)]
    mean = sum(returns) / len(returns)
    sd = (sum((x - mean) ** 2 for x in returns) / (len(returns) - 1)) ** 0.5
    return float(np.float32(15.811388300841896 * (mean - 0.0001) / sd))


@pytest.mark.parametrize(
    "days,initial,sharpe,annual_yield",
    [
        # An option buyer: each day opens from the balance without the
        # options' market value (100, 90, 80), yet its returns run from one
        # printed equity to the next: 0, +4 %, -5 %.
        ([(100.0, 100.0), (104.0, 90.0), (98.8, 80.0)], 100.0,
         sharpe_of([100.0, 104.0, 98.8], 100.0), 0.988 ** (250 / 3) - 1),
        # A writer: its opening balances hold the premium received.
        ([(103.0, 110.0), (101.0, 112.0), (106.05, 109.0)], 100.0,
         sharpe_of([103.0, 101.0, 106.05], 100.0), 1.0605 ** (250 / 3) - 1),
    ],
)
def test_daily_returns_run_from_one_printed_equity_to_the_next(days, initial, sharpe,
                                                                 annual_yield):
    entries = [snapshot(ns(2026, 1, 5 + i), {"acc": account(balance, pre)})
               for i, (balance, pre) in enumerate(days)]
    r, _ = report(entries, head=dict(HEAD, init_balance=initial))
    assert r["sharpe_ratio"] == pytest.approx(sharpe, rel=1e-6)
    assert r["annual_yield"] == pytest.approx(annual_yield, rel=1e-12)


def test_a_day_after_no_equity_has_no_return():
    # Without an initial balance the first day has nothing to be measured
    # against: the returns are 110 / 100 - 1 and 132 / 110 - 1.
    entries = [snapshot(ns(2026, 1, 5 + i), {"acc": account(balance, 0.0)})
               for i, balance in enumerate([100.0, 110.0, 132.0])]
    r, _ = report(entries, head=dict(HEAD, init_balance=0.0))
    assert r["sharpe_ratio"] == pytest.approx(sharpe_of([110.0, 132.0], 100.0), rel=1e-6)


def test_snapshot_without_the_account_reads_zero():
    entries = [snapshot(ns(2026, 1, 5), {"other": account(100.0, 100.0)})]
    r, lines = report(entries)
    assert r["balance"] == 0.0
    assert lines[2] == (
        " INFO - 日期: 2026-01-05, 账户权益: 0.000000, 可用资金:0.000000, 浮动盈亏:0.000000, "
        "持仓盈亏:0.000000, 平仓盈亏:0.000000, 市值:0.000000, 保证金:0.000000, "
        "手续费:0.000000, 风险度:0.000000"
    )


def full_history():
    return [
        trade("BUY", "OPEN", 2, 98765.5, at=ns(2026, 1, 5, 9, 1, 0, 500_000), commission=3.45),
        snapshot(
            ns(2026, 1, 5),
            {
                "acc": account(
                    9_999_000.0, 10_000_000.0, available=9_000_000.0, float_profit=-500.0,
                    position_profit=-500.25, close_profit=0.0, option_market_value=0.0,
                    margin=999_000.0, commission=3.45, risk_ratio=0.0999,
                ),
                "other": account(1.0, 1.0),
            },
        ),
        trade("SELL", "CLOSE", 2, 99000.0, at=ns(2026, 1, 6, 14, 0, 0), commission=3.45),
        snapshot(
            ns(2026, 1, 6),
            {
                "acc": account(
                    10_002_000.0, 9_999_000.0, available=10_002_000.0, close_profit=2345.0,
                    commission=3.45, option_market_value=12.5,
                ),
            },
        ),
    ]


def expected_summary():
    returns = [9_999_000.0 / 10_000_000.0 - 1, 10_002_000.0 / 9_999_000.0 - 1]
    mean = sum(returns) / 2
    sd = (sum((x - mean) ** 2 for x in returns) / 1) ** 0.5
    sharpe = float(np.float32(15.811388300841896 * (mean - 0.0001) / sd))
    ratio = 10_002_000.0 / 10_000_000.0
    ror = float(np.float32(ratio - 1))
    # The balance never falls below its running peak: no drawdown.
    return (f"胜率:100%, 盈亏额比例:0, 收益率:{ror * 100:g}%, "
            f"年化收益率:{(ratio**125 - 1) * 100:g}%, 最大回撤:0%, 年化夏普率:{sharpe:g}")


def test_printed_report():
    r, lines = report(full_history(), {"SHFE.cu2601": 5.0})
    assert lines == [
        " INFO - 模拟交易成交记录",
        " INFO - 时间: 2026-01-05 09:01:00.500000, 合约: SHFE.cu2601, 开平:OPEN, 方向:BUY, "
        "手数:2, 价格:98765.5, 手续费:3.45",
        " INFO - 时间: 2026-01-06 14:00:00.000000, 合约: SHFE.cu2601, 开平:CLOSE, 方向:SELL, "
        "手数:2, 价格:99000, 手续费:3.45",
        " INFO - 模拟交易账户资金",
        " INFO - 日期: 2026-01-05, 账户权益: 9999000.000000, 可用资金:9000000.000000, "
        "浮动盈亏:-500.000000, 持仓盈亏:-500.250000, 平仓盈亏:0.000000, 市值:0.000000, "
        "保证金:999000.000000, 手续费:3.450000, 风险度:0.099900",
        " INFO - 日期: 2026-01-06, 账户权益: 10002000.000000, 可用资金:10002000.000000, "
        "浮动盈亏:0.000000, 持仓盈亏:0.000000, 平仓盈亏:2345.000000, 市值:12.500000, "
        "保证金:0.000000, 手续费:3.450000, 风险度:0.000000",
        expected_summary(),
    ]
    assert sums(r) == (2345.0, 2.0, 0.0, 0.0)
    assert r["commission"] == pytest.approx(6.9)
    assert r["balance"] == r["current_balance"] == 10_002_000.0
    assert r["finished"] is True
    assert r["lumak_punchline"] == "策略看来小有所成"


def test_quiet_report_prints_nothing_and_fills_the_same():
    loud, _ = report(full_history(), {"SHFE.cu2601": 5.0})
    quiet, lines = report(full_history(), {"SHFE.cu2601": 5.0}, quiet=True)
    assert lines == []
    assert quiet == loud


def test_malformed_entry_stops_the_report():
    entries = [(1, 3, '{"trade": {"direction": "BUY"}}')]
    with pytest.raises(ValueError, match="enum match failed"):
        report(entries)


def test_a_period_longer_than_a_year_reports_its_annual_yield():
    # 300 trading days, each 0.01 % up: the yield is the period's ratio
    # compounded to 250 days, not 0.
    days = 300
    entries = []
    pre = 1_000_000.0
    for day in range(days):
        balance = pre * 1.0001
        entries.append(snapshot(ns(2025, 1, 1) + day * 86_400 * 10**9,
                                {"acc": account(balance, pre)}))
        pre = balance
    r, lines = report(entries, head=dict(HEAD, init_balance=1_000_000.0))
    ratio = pre / 1_000_000.0
    assert r["annual_yield"] == pytest.approx(ratio ** (250 / days) - 1, rel=1e-12)
    assert r["annual_yield"] == pytest.approx(1.0001**250 - 1, rel=1e-9)
    assert "年化收益率:2.53138%" in lines[-1]


def test_lots_of_one_day_close_first_in_first_out():
    # Copper, 5 t a lot: 1 lot at 85,200 and 2 at 85,180, 2 closed at 85,170:
    # -150 and -50, the same -200 the simulator's account shows for the day.
    entries = [
        trade("BUY", "OPEN", 1, 85200, at=1),
        trade("BUY", "OPEN", 2, 85180, at=2),
        trade("SELL", "CLOSETODAY", 2, 85170, at=3),
    ]
    r, _ = report(entries, {"SHFE.cu2601": 5.0})
    assert sums(r) == (0.0, 0.0, -200.0, 2.0)


# Rebar, 10 t a lot, bought on 06-10 at 3504 and held; on 06-11 a lot bought
# at 3606 and closed today at 3622 (+160), on 06-12 one at 3557 closed today
# at 3545 (-120); on 06-13 the 06-10 lot closed at 3522 (+180). A daily
# snapshot ends each day.
REBAR_DAYS = [
    [("BUY", "OPEN", 1, 3504)],
    [("BUY", "OPEN", 1, 3606), ("SELL", "CLOSETODAY", 1, 3622)],
    [("BUY", "OPEN", 1, 3557), ("SELL", "CLOSETODAY", 1, 3545)],
    [("SELL", "CLOSE", 1, 3522)],
]


def days_of_trades(days, exchange):
    symbol = f"{exchange}.rb2510"
    entries = []
    for day, trades in enumerate(days):
        for k, (direction, offset, volume, price) in enumerate(trades):
            entries.append(trade(direction, offset, volume, price, symbol=symbol,
                                 at=ns(2025, 6, 10 + day, 10, k, 0)))
        entries.append(snapshot(ns(2025, 6, 10 + day), {"acc": account(1e7, 1e7)}))
    return report(entries, {symbol: 10.0})


@pytest.mark.parametrize("exchange, expected, summary", [
    # Where the offset names the lots' age each close meets the lots it closed:
    # two of three lots won, 170 a winning lot against 120 a losing one.
    ("SHFE", (340.0, 2.0, -120.0, 1.0), "胜率:66.6667%, 盈亏额比例:1.41667"),
    ("INE", (340.0, 2.0, -120.0, 1.0), "胜率:66.6667%, 盈亏额比例:1.41667"),
    # Elsewhere the opening trades are walked first in, first out: the 06-10
    # lot goes to the close of 06-11 (+1180), 06-11's to 06-12 (-610) and
    # 06-12's to 06-13 (-350).
    ("DCE", (1180.0, 1.0, -960.0, 2.0), "胜率:33.3333%, 盈亏额比例:2.45833"),
])
def test_closes_meet_the_lots_of_the_age_their_offset_names(exchange, expected, summary):
    r, lines = days_of_trades(REBAR_DAYS, exchange)
    assert sums(r) == expected
    assert lines[-1].startswith(summary)


def test_a_close_of_both_ages_takes_the_earlier_days_first():
    # A close at expiry (or exercise) closes history and today's lots in one
    # CLOSE: the 06-10 lot, then 06-11's, then nothing of 06-11's second one.
    days = [
        [("BUY", "OPEN", 1, 3500)],
        [("BUY", "OPEN", 2, 3600), ("SELL", "CLOSE", 2, 3550)],
    ]
    r, _ = days_of_trades(days, "SHFE")
    assert sums(r) == (500.0, 1.0, -500.0, 1.0)
