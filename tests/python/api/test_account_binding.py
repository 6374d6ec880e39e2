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
    api = make_api(account=sim)
    if accepted:
        assert sim.set_commission(symbol, 1.5, "CLOSETODAY") == 1.5
        assert sim.get_commission(symbol, "CLOSETODAY") == 1.5
    else:
        with pytest.raises(ValueError, match=r"^非上期所合约不支持平今 CLOSETODAY\.$"):
            sim.set_commission(symbol, 1, "CLOSETODAY")
        # Asked for, it is the product's fee until one is set with "ALL"; a
        # fee set with "CLOSE" leaves it.
        fee = api.get_quote(symbol).commission
        assert sim.get_commission(symbol, "CLOSETODAY") == fee
        sim.set_commission(symbol, 3.0, "CLOSE")
        assert sim.get_commission(symbol, "CLOSETODAY") == fee
        sim.set_commission(symbol, 4.0, "ALL")
        assert sim.get_commission(symbol, "CLOSETODAY") == 4.0


# Rebar's fee is 0.01 % of the turnover, price x 10 t, charged at each
# trade's price; get_commission gives it at the catalogue's 3,300. A fee set
# per lot stays per lot.
def test_turnover_commission_follows_the_trade_price(make_api):
    sim = lumak2.LkSim(account_id="turnover-fee")
    api = make_api(account=sim)
    symbol = "SHFE.rb2510"
    quote = api.get_quote(symbol)
    assert sim.get_commission(symbol) == pytest.approx(3.3, abs=1e-12)
    account = api.get_account()
    order = api.insert_order(symbol, "BUY", "OPEN", 2, quote.upper_limit)
    assert order.volume_left == 0, order.last_msg
    (trade,) = api.get_trade().values()
    assert trade.price != 3300
    fee = 2 * trade.price * 10 * 0.0001
    assert account.commission == pytest.approx(fee, abs=1e-9)
    sim.set_commission(symbol, 2.0, "CLOSETODAY")
    closed = api.insert_order(symbol, "SELL", "CLOSETODAY", 2, quote.lower_limit)
    assert closed.volume_left == 0, closed.last_msg
    assert account.commission == pytest.approx(fee + 4.0, abs=1e-9)


# The contract's description may come before its quote: on its own, or with
# the exchange's whole list. The margin per lot is the simulator's either way:
# 0.09 x previous settlement x 5 t, a continuous contract's that of the
# contract it follows; an option's what a written lot posts, here the call's
# 1,481 x 5 + 0.09 x 76,930 x 5 - (78,000 - 76,930) x 5 / 2.
@pytest.mark.parametrize("listed_first", [False, True], ids=["alone", "listed first"])
@pytest.mark.parametrize(
    "symbol,listing,pre_settlement,margin",
    [
        ("SHFE.cu2508", ("FUTURE", "SHFE"), 76930, 34618.5),
        ("MAIN@SHFE.cu", ("CONT", "MAIN"), 77400, 34830.0),
        ("SHFE.cu2508C78000", ("OPTION", "SHFE"), 1481, 39348.5),
    ],
)
def test_margin_per_lot_is_the_same_before_and_after_the_quote(make_api, listed_first, symbol,
                                                                listing, pre_settlement, margin):
    sim = lumak2.LkSim(account_id="margin-before-quote")
    api = make_api(account=sim)
    if listed_first:
        assert symbol in api.query_quotes(ins_class=listing[0], exchange_id=listing[1])
    assert sim.get_margin(symbol) == pytest.approx(margin, abs=1e-9)
    quote = api.get_quote(symbol)
    assert quote.pre_settlement == pre_settlement
    assert sim.get_margin(symbol) == pytest.approx(margin, abs=1e-9)
    assert quote.margin == pytest.approx(margin, abs=1e-9)


def written_lot_margin(option, underlying):
    """The writer's rule at the two previous settlements."""
    multiple = option.volume_multiple
    underlying_margin = underlying.pre_settlement * multiple * RATES[option.product_id]
    gap = (option.strike_price - underlying.pre_settlement if option.option_class == "CALL"
           else underlying.pre_settlement - option.strike_price)
    return option.pre_settlement * multiple + max(underlying_margin - max(gap, 0) * multiple / 2,
                                                  underlying_margin / 2)


# The margin rate of each option product (that of its underlying's product).
RATES = {"cu_o": 0.09, "m_o": 0.08}


@pytest.mark.parametrize("underlying, option_class", [
    ("SHFE.cu2508", "CALL"), ("SHFE.cu2508", "PUT"), ("DCE.m2509", "CALL"), ("DCE.m2509", "PUT"),
])
def test_option_margin_per_lot_is_what_a_written_lot_posts(make_api, underlying, option_class):
    sim = lumak2.LkSim(account_id="option-margin")
    api = make_api(account=sim)
    future = api.get_quote(underlying)
    # The strike nearest the underlying: either side of the money.
    strike = api.query_all_level_options(underlying, future.pre_settlement, option_class)[1][0]
    option = api.get_quote(strike)
    margin = written_lot_margin(option, future)
    assert option.margin == pytest.approx(margin, abs=1e-6)
    assert sim.get_margin(strike) == pytest.approx(margin, abs=1e-6)
    # A lot written at the previous settlement posts it while it rests; one
    # filled at a better bid posts the premium it got instead.
    account = api.get_account()
    order = api.insert_order(strike, "SELL", "OPEN", 1, option.pre_settlement)
    assert order.status == "ALIVE" or order.volume_left == 0, order.last_msg
    premium = order.trade_price if order.volume_left == 0 else option.pre_settlement
    posted = margin + (premium - option.pre_settlement) * option.volume_multiple
    assert account.margin + account.frozen_margin == pytest.approx(posted, abs=1e-6)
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
