"""The account, position, order and trade queries: account and trading-unit
arguments with every message, the trading-unit requests and the margin-rate
query."""

import pytest

import lumak2
import lumak2_testing as t
from conftest import OTHER_SYMBOL, SYMBOL

MULTI = "多账户模式下, 需要指定账户实例 account"
NO_SUCH_ACCOUNT = "无该账户实例, 请确认账户实例参数 account 是否正确"
UNIT_RANGE = "交易单元指定错误, 交易单元仅支持 1 - 99 中的数字类型."
UNIT_ON_SIM = "本地模拟账户 LkSim 暂不支持交易单元功能."

# Each query with the arguments before `account`.
QUERIES = [
    ("get_account", ()),
    ("get_position", (SYMBOL,)),
    ("get_position", ()),
    ("get_order", ()),
    ("get_trade", ()),
]

# (trading unit, message; None: answered)
UNITS = [(0, None), (5, UNIT_ON_SIM), (99, UNIT_ON_SIM), (100, UNIT_RANGE), (-1, UNIT_RANGE)]


@pytest.mark.parametrize("method,args", QUERIES)
@pytest.mark.parametrize("unit,message", UNITS)
def test_unit_argument(make_api, method, args, unit, message):
    api = make_api()
    call = getattr(api, method)
    if message is None:
        assert call(*args, trading_unit=unit) is not None
        return
    with pytest.raises(ValueError) as raised:
        call(*args, trading_unit=unit)
    assert str(raised.value) == message


@pytest.mark.parametrize("method", ["get_order", "get_trade"])
@pytest.mark.parametrize("unit", [5, 100, -1])
def test_single_order_and_trade_ignore_the_unit(make_api, method, unit):
    api = make_api()
    assert getattr(api, method)("no such id", trading_unit=unit) is None


@pytest.mark.parametrize("method,args", QUERIES + [("get_order", ("1",)), ("get_trade", ("1",))])
def test_account_argument(make_api, method, args):
    first, second = lumak2.LkSim(account_id="first"), lumak2.LkSim(account_id="second")
    api = make_api(account=[first, second])
    call = getattr(api, method)
    with pytest.raises(ValueError) as raised:
        call(*args, account=None)
    assert str(raised.value) == MULTI
    with pytest.raises(ValueError) as raised:
        call(*args, account=lumak2.LkSim(account_id="stranger"))
    assert str(raised.value) == NO_SUCH_ACCOUNT
    call(*args, account=second)


def test_one_account_answers_whatever_the_account_argument(make_api):
    api = make_api()
    key = t.account_keys(api)[0]
    assert api.get_account(lumak2.LkSim(account_id="other"))._user_key == key
    assert api.get_account("anything")._key == api.get_account()._key


def test_overload_choice(make_api):
    """A str first argument selects the single record; an account object or
    no argument the map."""
    sim = lumak2.LkSim(account_id="solo")
    api = make_api(account=sim)
    assert isinstance(api.get_position(SYMBOL), lumak2.Position)
    assert isinstance(api.get_position(sim), lumak2.Positions)
    assert isinstance(api.get_position(), lumak2.Positions)
    assert isinstance(api.get_order(sim), lumak2.Orders)
    assert isinstance(api.get_trade(trading_unit=0), lumak2.Trades)
    assert api.get_order("missing") is None and api.get_trade("missing") is None


def test_absent_account_and_position_are_made_empty(make_api):
    api = make_api()
    key = t.account_keys(api)[0]
    position = api.get_position(OTHER_SYMBOL)
    assert position._key == key + "|0|" + OTHER_SYMBOL
    assert position.pos == 0
    assert api.get_account()._key == key + "|0|CNY"


def test_trading_units(make_api):
    api = make_api()
    assert api.get_trading_unit() == []
    api._delete_trading_unit()
    api._delete_trading_unit("ALL")
    api._delete_trading_unit(7)
    with pytest.raises(RuntimeError):
        api._delete_trading_unit("all")
    for unit in (100, -1):
        with pytest.raises(ValueError) as raised:
            api._delete_trading_unit(unit)
        assert str(raised.value) == UNIT_RANGE


def test_margin_rates(make_api):
    api = make_api()
    with pytest.raises(ValueError) as raised:
        api.get_margin_rates("SHFE.zz0101")
    assert "SHFE.zz0101" in str(raised.value)
    with pytest.raises(ValueError) as raised:
        api.get_margin_rates(SYMBOL)
    assert str(raised.value) == "保证金率查询暂时仅支持直连 CTP 柜台使用."


def test_stock_requests_check_before_sending(make_api):
    api = make_api()
    with pytest.raises(ValueError) as raised:
        api._insert_stock_order("SSE.zz", "BUY", 0)
    assert str(raised.value) == "下单股数 0 错误, 请检查 volume 是否填写正确."
    with pytest.raises(ValueError):
        api._insert_stock_order("SSE.600000", "buy", 100, 10.0)
    with pytest.raises(ValueError) as raised:
        api._cancel_stock_order(None)
    assert str(raised.value) == "撤单失败, 委托或委托单号不能为空."
    assert len(api._get_stock_order()) == 0
