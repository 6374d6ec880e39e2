import math

import pytest

import lumak2_testing as t
from conftest import commands, epoch_nano

CU = "SHFE.cu2509"          # a copper future with options that have not expired
INDEX = "SSE.000300"        # the index behind CFFEX IO options
ETF = "SSE.510050"
CLASS_MARK = {"CALL": "购", "PUT": "沽"}


def info(api, symbols):
    """Strike, class mark, expiry and underlying of each option."""
    if not symbols:
        return {}
    df = api.query_symbol_info(list(symbols))
    return {f"{e}.{i}": row for e, i, row in zip(df["exchange_id"], df["instrument_id"],
                                                   df.itertuples(), strict=True)}


def by_strike(api, symbols):
    rows = info(api, symbols)
    return sorted(symbols, key=lambda s: rows[s].strike_price)


# (underlying, keywords, rule every option keeps, an option that must be in the result or None)
FILTER_CASES = [
    (CU, {}, lambda r, s: r.underlying_symbol == CU, "SHFE.cu2509P84000"),
    (CU, dict(option_class="CALL"), lambda r, s: "购" in r.instrument_name, "SHFE.cu2509C84000"),
    (CU, dict(option_class="PUT"), lambda r, s: "沽" in r.instrument_name, "SHFE.cu2509P84000"),
    (CU, dict(strike_price=84000.0), lambda r, s: r.strike_price == 84000.0, "SHFE.cu2509C84000"),
    (CU, dict(exercise_year=2025, exercise_month=8), lambda r, s: True, "SHFE.cu2509C84000"),
    (CU, dict(has_A=False), lambda r, s: "A" not in s, "SHFE.cu2509C84000"),
    (INDEX, dict(expired=False), lambda r, s: not r.expired and s.startswith("CFFEX.IO"), None),
    (INDEX, dict(expired=True, option_class="PUT"),
     lambda r, s: r.expired and "-P-" in s, "CFFEX.IO2406-P-4000"),
    (ETF, dict(exercise_year=2025, exercise_month=6),
     lambda r, s: r.underlying_symbol == ETF, None),
    ("", dict(strike_price=84000.0, option_class="CALL"),
     lambda r, s: r.strike_price == 84000.0, "SHFE.cu2509C84000"),
]


@pytest.mark.parametrize("underlying, kwargs, rule, member", FILTER_CASES)
def test_query_options_filters(make_api, underlying, kwargs, rule, member):
    api = make_api()
    if not underlying:
        api.query_options(CU)  # the store knows these options already
    t.clear_logs(t.engine_of(api))
    symbols = api.query_options(underlying, **kwargs)
    assert commands(api, 20002)[-1]["symbols"] == [underlying]
    assert symbols and symbols == sorted(symbols, key=str.encode)
    rows = info(api, symbols)
    assert all(rule(rows[s], s) for s in symbols), [s for s in symbols if not rule(rows[s], s)]
    if member:
        assert member in symbols


@pytest.mark.parametrize("kwargs", [
    dict(option_class="call"),       # names no class
    dict(exercise_month=9),          # copper options exercise the month before delivery
    dict(exercise_year=2024),
    dict(strike_price=84500.0),      # between two strikes
    dict(has_A=True),
    dict(expired=True),
])
def test_query_options_without_match(make_api, kwargs):
    assert make_api().query_options(CU, **kwargs) == []


def test_query_options_conditions_not_applied(make_api):
    api = make_api()
    every = api.query_options(CU)
    assert api.query_options(CU, strike_price=0.0, has_A=None, expired=None) == every
    assert api.query_options(CU, has_A=False) == every
    assert sorted(api.query_options(CU, option_class="CALL") +
                  api.query_options(CU, option_class="PUT"), key=str.encode) == every


def expected_levels(api, underlying, option_class, price):
    """The three lists, worked out from the strikes the symbol table shows."""
    options = by_strike(api, api.query_options(underlying, option_class=option_class))
    strikes = [info(api, options)[s].strike_price for s in options]
    at = 0
    nearest = min(range(len(strikes)), key=lambda i: (abs(strikes[i] - price), i))
    # A strike is at the money only when nearer than this bound.
    if abs(strikes[nearest] - price) < 20482048.0:
        at = nearest
    below, above = options[:at], options[at + 1:]
    if option_class == "CALL":
        return [below, [options[at]], above]
    return [above, [options[at]], below]


# (underlying, class, price, the at-the-money option)
LEVEL_CASES = [
    (CU, "CALL", 84000.0, "SHFE.cu2509C84000"),   # on a strike
    (CU, "PUT", 84000.0, "SHFE.cu2509P84000"),
    (CU, "CALL", 87000.0, "SHFE.cu2509C86000"),   # equally near 86000 and 88000: the lower
    (CU, "PUT", 87000.0, "SHFE.cu2509P86000"),
    (CU, "CALL", math.nan, "SHFE.cu2509C67000"),  # no price: the lowest strike
    (CU, "PUT", 1e12, "SHFE.cu2509P67000"),       # nothing near: the lowest strike
    (ETF, "CALL", 2.8, None),                     # codes whose byte order is not the strike order
    (ETF, "PUT", 2.8, None),
]


@pytest.mark.parametrize("underlying, option_class, price, at_money", LEVEL_CASES)
def test_query_all_level_options(make_api, underlying, option_class, price, at_money):
    api = make_api()
    levels = api.query_all_level_options(underlying, price, option_class)
    assert levels == expected_levels(api, underlying, option_class, price)
    if at_money:
        assert levels[1] == [at_money]
    for level in levels:
        assert level == by_strike(api, level)


def test_level_lists_of_a_call_put_in_the_money_sides(make_api):
    api = make_api()
    calls = api.query_all_level_options(CU, 84000.0, "CALL")
    rows = info(api, calls[0] + calls[2])
    assert all(rows[s].strike_price < 84000 for s in calls[0])
    assert all(rows[s].strike_price > 84000 for s in calls[2])
    puts = api.query_all_level_options(CU, 84000.0, "PUT")
    rows = info(api, puts[0] + puts[2])
    assert all(rows[s].strike_price > 84000 for s in puts[0])
    assert all(rows[s].strike_price < 84000 for s in puts[2])


def test_query_all_level_options_without_match(make_api):
    assert make_api().query_all_level_options(CU, 84000.0, "CALL", exercise_month=9) == [[], [], []]


def test_level_lists_keep_expired_options_and_their_flag_tells(closing_lkapi):
    # On 2025-08-27 the September copper options have expired while the
    # future still trades: the level lists apply no expiry test, as the README
    # says, and each option's `expired` tells which can trade.
    api = closing_lkapi(auth="api-tester,api-secret", disable_print=True,
                        _mock_date_time=epoch_nano(2025, 8, 27, 10, 0, 0))
    assert api.query_options(CU, "CALL", expired=False) == []
    at_money = api.query_all_level_options(CU, 78000.0, "CALL")[1]
    assert at_money == ["SHFE.cu2509C78000"]
    assert api.get_quote(at_money[0]).expired is True


def expiries(api, underlying):
    """The last exercise times of the unexpired options, nearest first."""
    rows = info(api, api.query_options(underlying, expired=False))
    return sorted({r.last_exercise_datetime for r in rows.values()})


@pytest.mark.parametrize("underlying", [ETF, INDEX])
@pytest.mark.parametrize("nearbys, ranks", [
    (0, [0]),
    (1, [1]),
    ([1, 0, 1], [0, 1]),
    ([2, -1], [2]),
    # Ranks that name no expiry select none: every expiry is used.
    (9, None),
    ([99], None),
    ([], None),
])
def test_query_all_level_finance_options(make_api, underlying, nearbys, ranks):
    api = make_api()
    times = expiries(api, underlying)
    assert len(times) > 2
    ranks = range(len(times)) if ranks is None else ranks
    levels = api.query_all_level_finance_options(underlying, 4.0 if underlying == ETF else 3900.0,
                                                 "PUT", nearbys=nearbys)
    chosen = [s for level in levels for s in level]
    rows = info(api, chosen) if chosen else {}
    assert {r.last_exercise_datetime for r in rows.values()} == {times[k] for k in ranks}
    assert all(not r.expired and "沽" in r.instrument_name for r in rows.values())
    assert len(levels[1]) == 1


@pytest.mark.parametrize("underlying, nearbys, text", [
    (CU, [0], "不支持的标的合约 SHFE.cu2509"),
    (ETF, None, "参数 nearbys 非法"),
])
def test_query_all_level_finance_options_refusals(make_api, underlying, nearbys, text):
    api = make_api()
    t.clear_logs(t.engine_of(api))
    with pytest.raises(ValueError) as raised:
        api.query_all_level_finance_options(underlying, 1.0, "CALL", nearbys=nearbys)
    assert str(raised.value) == text
    # The options command left before the arguments were refused.
    assert commands(api, 20002)[-1]["symbols"] == [underlying]


@pytest.mark.parametrize("underlying, call", [
    (CU, lambda api: api.query_options(CU)),
    (CU, lambda api: api.query_all_level_options(CU, 84000.0, "CALL")),
    (ETF, lambda api: api.query_all_level_finance_options(ETF, 2.8, "CALL", nearbys=0)),
])
def test_failed_options_command_raises(make_api, underlying, call):
    api = make_api()
    api.query_options(underlying)  # the store already holds the options
    t.fail_command(t.engine_of(api), 20002, 5, "合约不存在")
    with pytest.raises(RuntimeError) as raised:
        call(api)
    assert str(raised.value) == f"标的合约 {underlying} 的期权信息订阅失败, 合约不存在"


# Futures with options that trade at the test date, and the two finance underlyings.
LADDER_UNDERLYINGS = ["SHFE.cu2507", "SHFE.cu2508", "SHFE.cu2509", "SHFE.cu2510", "SHFE.cu2512",
                      ETF, INDEX]


@pytest.mark.parametrize("underlying", LADDER_UNDERLYINGS)
def test_every_series_brackets_the_underlying(make_api, underlying):
    api = make_api()
    price = api.get_quote(underlying).last_price
    rows = info(api, api.query_options(underlying, expired=False))
    assert rows
    for expiry in {r.last_exercise_datetime for r in rows.values()}:
        strikes = {r.strike_price for r in rows.values() if r.last_exercise_datetime == expiry}
        assert min(strikes) < price < max(strikes), (underlying, expiry, price, sorted(strikes))
        for option_class in ("CALL", "PUT"):
            levels = api.query_all_level_options(underlying, price, option_class)
            assert levels[0] and levels[1] and levels[2]
