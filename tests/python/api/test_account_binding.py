import json

import pytest

import lumak2
from conftest import NOT_READY

STAT_KEYS = [
    "init_balance",
    "balance",
    "max_drawdown",
    "profit_loss_ratio",
    "winning_rate",
    "ror",
    "annual_yield",
    "sharpe_ratio",
    "lumak_punchline",
]


def test_base_account_has_no_constructor():
    with pytest.raises(TypeError) as raised:
        lumak2.LkBaseAccount()
    assert str(raised.value) == "lumak2.lumak2.LkBaseAccount: No constructor defined!"


def test_sim_is_a_base_account():
    sim = lumak2.LkSim()
    assert isinstance(sim, lumak2.LkBaseAccount)
    assert lumak2.LkSim.__mro__[1] is lumak2.LkBaseAccount


@pytest.mark.parametrize(
    "kwargs,key",
    [
        ({}, None),
        ({"account_id": "sim-1"}, "sim-1"),
        ({"init_balance": 5, "account_id": "five"}, "five"),
    ],
)
def test_sim_account_key(kwargs, key):
    sim = lumak2.LkSim(**kwargs)
    if key is not None:
        assert sim._account_key == key
        return
    # Without an id the key is a reserved prefix and a process-wide number:
    # never reused, unlike an object address, so two accounts never share a key.
    other = lumak2.LkSim(**kwargs)
    assert sim._account_key.startswith("LkSim#") and other._account_key.startswith("LkSim#")
    assert sim._account_key != other._account_key


def test_sim_rejects_wrong_types():
    with pytest.raises(TypeError):
        lumak2.LkSim(init_balance="much")
    with pytest.raises(TypeError):
        lumak2.LkSim(trading_unit=1)


def test_lumak_stat_before_a_backtest():
    sim = lumak2.LkSim()
    stat = sim.lumak_stat
    assert list(stat) == STAT_KEYS
    assert stat == {**{k: 0.0 for k in STAT_KEYS[:-1]}, "lumak_punchline": ""}
    assert sim.lumak_stat is not stat


@pytest.mark.parametrize(
    "call",
    [
        lambda sim: sim.set_margin("SHFE.cu2508", 26000),
        lambda sim: sim.get_margin("SHFE.cu2508"),
        lambda sim: sim.set_commission("SHFE.cu2508", 50),
        lambda sim: sim.get_commission("SHFE.cu2508"),
    ],
)
def test_sim_rates_need_an_api(call):
    with pytest.raises(RuntimeError) as raised:
        call(lumak2.LkSim())
    assert str(raised.value) == NOT_READY


def test_sim_rates_through_an_api(make_api):
    sim = lumak2.LkSim(account_id="rates")
    make_api(account=sim)
    margin = sim.set_margin("SHFE.cu2508", 26000)
    assert margin == 26000.0 and isinstance(margin, float)
    assert sim.set_commission("SHFE.cu2508", 50) == 50.0


# A close-today commission of its own exists on SHFE only: INE splits today's
# lots in the book like SHFE, but takes no commission of its own for them.
@pytest.mark.parametrize("symbol,accepted", [("SHFE.cu2508", True), ("INE.sc2508", False),
                                             ("DCE.m2509", False)])
def test_close_today_commission_by_exchange(make_api, symbol, accepted):
    sim = lumak2.LkSim(account_id="close-today")
    make_api(account=sim)
    if accepted:
        assert sim.set_commission(symbol, 1.5, "CLOSETODAY") == 1.5
        assert sim.get_commission(symbol, "CLOSETODAY") == 1.5
    else:
        with pytest.raises(ValueError, match="非上期所合约不支持平今 CLOSETODAY."):
            sim.set_commission(symbol, 1, "CLOSETODAY")


# The contract's description may come before its quote: on its own, or with
# the exchange's whole list. The margin per lot is the simulator's either way:
# 0.09 x previous settlement x 5 t, a continuous contract's that of the
# contract it follows, an option's its own premium's.
@pytest.mark.parametrize("listed_first", [False, True], ids=["alone", "listed first"])
@pytest.mark.parametrize(
    "symbol,listing,pre_settlement",
    [
        ("SHFE.cu2508", ("FUTURE", "SHFE"), 76930),
        ("MAIN@SHFE.cu", ("CONT", "MAIN"), 77400),
        ("SHFE.cu2508C78000", ("OPTION", "SHFE"), 1481),
    ],
)
def test_margin_per_lot_is_the_same_before_and_after_the_quote(make_api, listed_first, symbol,
                                                                listing, pre_settlement):
    sim = lumak2.LkSim(account_id="margin-before-quote")
    api = make_api(account=sim)
    if listed_first:
        assert symbol in api.query_quotes(ins_class=listing[0], exchange_id=listing[1])
    margin = 0.09 * pre_settlement * 5
    assert sim.get_margin(symbol) == margin
    quote = api.get_quote(symbol)
    assert quote.pre_settlement == pre_settlement
    assert (sim.get_margin(symbol), quote.margin) == (margin, margin)


@pytest.mark.parametrize(
    "symbol,rate,multiple", [("SHFE.cu2508", 0.09, 5), ("DCE.m2509", 0.08, 10)]
)
def test_margin_per_lot_is_the_rate_at_the_previous_settlement(make_api, symbol, rate, multiple):
    sim = lumak2.LkSim(account_id="margin-rule")
    api = make_api(account=sim)
    quote = api.get_quote(symbol)
    expected = rate * quote.pre_settlement * multiple
    assert quote.margin == pytest.approx(expected, abs=1e-9)
    assert sim.get_margin(symbol) == pytest.approx(expected, abs=1e-9)
    assert json.loads(repr(quote))["margin"] == pytest.approx(expected, abs=1e-9)
    # A lot opened today is margined at its open price until the day settles.
    order = api.insert_order(symbol, "BUY", "OPEN", 2, quote.upper_limit, account=sim)
    assert order.status == "FINISHED" and order.volume_left == 0, order.last_msg
    position = api.get_position(symbol, account=sim)
    assert position.margin == pytest.approx(rate * order.trade_price * multiple * 2, abs=1e-6)
