import math

import numpy as np
import pytest

import lumak2  # noqa: F401  (registers the classes the testing module hands out)
import lumak2_testing as t

PUNCH_LINES = [
    "幸好是模拟账户，不然你就亏完啦",
    "触底反弹,与其执迷修改参数，不如改变策略思路去Lumak官网策略库进修",
    "越挫越勇，不如去Lumak量化官网策略库进修",
    "不要灰心，少侠重新来过",
    "策略看来小有所成",
    "策略看来的得心应手",
    "策略看来春风得意，堪比当代Zamoro",
    "策略看来独孤求败，小心过拟合噢",
]


def f32(x):
    return float(np.float32(x))


def test_fresh_record_is_empty():
    r = t.profit_report({})
    assert r["finished"] is False
    assert r["account_key"] == r["start_date"] == r["end_date"] == r["lumak_punchline"] == ""
    assert all(v == 0 for k, v in r.items() if not isinstance(v, (str, bool)))


@pytest.mark.parametrize(
    "sums,winning_rate,profit_loss_ratio",
    [
        ({}, 0.0, 0.0),
        ({"profit_volumes": 2, "profit_value": 100}, 1.0, 0.0),
        ({"loss_volumes": 2, "loss_value": -50}, 0.0, 0.0),
        # A match of exactly 0 counts as profit, with nothing to divide by.
        ({"profit_volumes": 1, "loss_volumes": 1, "loss_value": 0}, 0.5, 0.0),
        (
            {"profit_volumes": 1, "profit_value": 100, "loss_volumes": 2, "loss_value": -200},
            f32(1 / 3),
            1.0,
        ),
        (
            {"profit_volumes": 2, "profit_value": 300, "loss_volumes": 1, "loss_value": -50},
            f32(2 / 3),
            3.0,
        ),
    ],
)
def test_winning_rate_and_profit_loss_ratio(sums, winning_rate, profit_loss_ratio):
    r = t.generate_report(dict(sums, init_balance=100.0, balance=100.0), [])
    assert r["winning_rate"] == winning_rate
    assert r["profit_loss_ratio"] == profit_loss_ratio
    assert r["finished"] is True


@pytest.mark.parametrize(
    "days,annual_yield",
    [
        (0, 0.0),
        (1, 1.1**250 - 1),
        (2, 1.1**125 - 1),
        # The real quotient 250 / N, not the whole-number one.
        (100, 1.1**2.5 - 1),
        (126, 1.1 ** (250 / 126) - 1),
        (250, 1.1 - 1),
        # Longer than a year: the return scales down, it does not vanish.
        (251, 1.1 ** (250 / 251) - 1),
        (500, math.sqrt(1.1) - 1),
    ],
)
def test_annual_yield_compounds_the_period_to_a_year(days, annual_yield):
    r = t.generate_report({"init_balance": 100.0, "balance": 110.0}, [0.001] * days)
    assert r["ror"] == f32(0.1)
    assert r["annual_yield"] == pytest.approx(annual_yield, rel=1e-12)


@pytest.mark.parametrize(
    "returns,sharpe",
    [
        ([], 0.0),
        ([0.05], 0.0),
        ([0.01, 0.01, 0.01], 0.0),
        # mean 0.02, sample standard deviation 0.01 (N - 1 = 2)
        ([0.01, 0.02, 0.03], f32(15.811388300841896 * (0.02 - 0.0001) / 0.01)),
        ([0.01, -0.01], f32(15.811388300841896 * (0.0 - 0.0001) / math.sqrt(0.0002))),
    ],
)
def test_sharpe_ratio_uses_the_sample_deviation(returns, sharpe):
    r = t.generate_report({"init_balance": 1.0, "balance": 1.0}, returns)
    assert r["sharpe_ratio"] == pytest.approx(sharpe, rel=1e-6)
    assert isinstance(r["sharpe_ratio"], float)


@pytest.mark.parametrize(
    "ror,line",
    [
        (-1.5, 0),
        (-1.0, 0),
        (-0.9999995, 0),
        (-0.99999, 1),
        (-0.5, 1),
        (-0.3, 2),
        (-0.2, 2),
        (-0.1, 3),
        (0.0, 3),
        (0.0000005, 3),
        (0.1, 4),
        (0.2, 4),
        (0.3, 5),
        (0.7, 6),
        (1.0, 6),
        (1.00001, 7),
        (3.0, 7),
        (math.nan, 7),
    ],
)
def test_punch_line_thresholds(ror, line):
    assert t.punch_line(ror) == PUNCH_LINES[line]


@pytest.mark.parametrize(
    "balance,line", [(0.0, 0), (70.0, 2), (100.0, 3), (120.0, 4), (130.0, 5), (400.0, 7)]
)
def test_return_selects_the_punch_line(balance, line):
    r = t.generate_report({"init_balance": 100.0, "balance": balance}, [])
    assert r["ror"] == f32(balance / 100 - 1)
    assert r["lumak_punchline"] == PUNCH_LINES[line]


def test_zero_initial_balance_gives_no_return():
    r = t.generate_report({"init_balance": 0.0, "balance": 5.0}, [0.01, 0.02])
    assert r["ror"] == 0.0
    assert r["annual_yield"] == 0.0
    assert r["lumak_punchline"] == PUNCH_LINES[3]


@pytest.mark.parametrize(
    "fields,text",
    [
        (
            {
                "winning_rate": f32(2 / 3),
                "profit_loss_ratio": 1.5,
                "ror": f32(0.1),
                "annual_yield": 0.21,
                "max_drawdown": 0.05,
                "sharpe_ratio": f32(1.23456789),
            },
            "胜率:66.6667%, 盈亏额比例:1.5, 收益率:10%, "
            "年化收益率:21%, 最大回撤:5%, 年化夏普率:1.23457",
        ),
        ({}, "胜率:0%, 盈亏额比例:0, 收益率:0%, 年化收益率:0%, 最大回撤:0%, 年化夏普率:0"),
        (
            {
                "profit_loss_ratio": math.copysign(math.nan, -1.0),
                "ror": math.inf,
                "annual_yield": 1234567.0,
                "max_drawdown": math.nan,
                "sharpe_ratio": -math.inf,
            },
            "胜率:0%, 盈亏额比例:nan, 收益率:inf%, 年化收益率:1.23457e+08%, 最大回撤:nan%, "
            "年化夏普率:-inf",
        ),
    ],
)
def test_summary_line(fields, text):
    assert t.report_summary(fields) == text
