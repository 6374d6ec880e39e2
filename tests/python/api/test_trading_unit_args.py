"""A trading unit id takes the binding's standard int conversion: a bool is
the unit 1 or 0, as Python counts it, by every call that takes a unit id
(only an order's volume refuses a bool)."""

import pytest

import lumak2
from conftest import OTHER_SYMBOL

UNIT_ON_SIM = "本地模拟账户 LkSim 暂不支持交易单元功能."
UNIT_NOT_ENABLED = "交易单元功能未启用, 请在初始化账户实例时指定默认交易单元."

# (call, keyword of the unit id, the call given that keyword).
CALLS = [
    ("insert_order", "trading_unit",
     lambda api, **unit: api.insert_order(OTHER_SYMBOL, "BUY", "OPEN", 1, 3000.0, **unit)),
    ("get_account", "trading_unit", lambda api, **unit: api.get_account(**unit)),
    ("get_position", "trading_unit", lambda api, **unit: api.get_position(**unit)),
    ("get_position of a symbol", "trading_unit",
     lambda api, **unit: api.get_position(OTHER_SYMBOL, **unit)),
    ("get_order", "trading_unit", lambda api, **unit: api.get_order(**unit)),
    ("get_trade", "trading_unit", lambda api, **unit: api.get_trade(**unit)),
    ("TargetPosTask", "trading_unit",
     lambda api, **unit: lumak2.TargetPosTask(api, OTHER_SYMBOL, **unit)),
]

# On a local simulated account: (call, the outcome of unit 1 (True): the
# exception and its text).
UNIT_ONE = {
    "insert_order": (ValueError, UNIT_ON_SIM),
    "get_account": (ValueError, UNIT_ON_SIM),
    "get_position": (ValueError, UNIT_ON_SIM),
    "get_position of a symbol": (ValueError, UNIT_ON_SIM),
    "get_order": (ValueError, UNIT_ON_SIM),
    "get_trade": (ValueError, UNIT_ON_SIM),
    "TargetPosTask": (RuntimeError, UNIT_NOT_ENABLED),
}


@pytest.mark.parametrize("case,keyword,call", CALLS, ids=[c[0] for c in CALLS])
def test_a_bool_unit_id_is_the_unit_python_counts_it(make_api, case, keyword, call):
    api = make_api()
    error, text = UNIT_ONE[case]
    for unit in (1, True):
        with pytest.raises(error) as raised:
            call(api, **{keyword: unit})
        assert str(raised.value) == text
    # False is unit 0: no unit, answered as the account itself.
    assert call(api, **{keyword: False}) is not None


ACCOUNTS = [
    (lumak2.LkRizo, ()),
    (lumak2.LkRizoStock, ()),
    (lumak2.LkAccount, ("9999", "10086", "pw")),
    (lumak2.LkCtp, ()),
    (lumak2.LkRohon, ()),
]


@pytest.mark.parametrize("value", [True, False])
@pytest.mark.parametrize("cls,args", ACCOUNTS, ids=[a[0].__name__ for a in ACCOUNTS])
def test_accounts_take_a_bool_default_unit(cls, args, value):
    assert isinstance(cls(*args, default_trading_unit=value), cls)


def test_deleting_a_unit_takes_a_bool_and_refuses_a_float(make_api):
    api = make_api()
    api._delete_trading_unit(True)
    api._delete_trading_unit(False)
    with pytest.raises(RuntimeError) as raised:
        api._delete_trading_unit(1.5)
    assert str(raised.value).startswith(
        "Unable to cast Python instance of type <class 'float'> to C++ type")
