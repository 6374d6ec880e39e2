"""A trading unit id is an int as an order volume is: a bool, which Python
counts as an int, is refused at the call with the binding's TypeError, by
every call that takes a unit id, instead of passing for unit 1 or 0."""

import pytest

import lumak2
from conftest import OTHER_SYMBOL

FUNCTION = "{}(): incompatible function arguments. The following argument types are supported:\n"
CONSTRUCTOR = ("__init__(): incompatible constructor arguments. "
               "The following argument types are supported:\n")

# (call, keyword of the unit id, the call given that keyword, first line of
# the refusal).
CALLS = [
    ("insert_order", "trading_unit",
     lambda api, **unit: api.insert_order(OTHER_SYMBOL, "BUY", "OPEN", 1, **unit),
     FUNCTION.format("insert_order")),
    ("get_account", "trading_unit", lambda api, **unit: api.get_account(**unit),
     FUNCTION.format("get_account")),
    ("get_position", "trading_unit", lambda api, **unit: api.get_position(**unit),
     FUNCTION.format("get_position")),
    ("get_position of a symbol", "trading_unit",
     lambda api, **unit: api.get_position(OTHER_SYMBOL, **unit), FUNCTION.format("get_position")),
    ("get_order", "trading_unit", lambda api, **unit: api.get_order(**unit),
     FUNCTION.format("get_order")),
    ("get_order of an id", "trading_unit", lambda api, **unit: api.get_order("1", **unit),
     FUNCTION.format("get_order")),
    ("get_trade", "trading_unit", lambda api, **unit: api.get_trade(**unit),
     FUNCTION.format("get_trade")),
    ("get_trade of an id", "trading_unit", lambda api, **unit: api.get_trade("1", **unit),
     FUNCTION.format("get_trade")),
    ("TargetPosTask", "trading_unit",
     lambda api, **unit: lumak2.TargetPosTask(api, OTHER_SYMBOL, **unit), CONSTRUCTOR),
    ("LkRizo", "default_trading_unit", lambda api, **unit: lumak2.LkRizo(**unit), CONSTRUCTOR),
    ("LkRizoStock", "default_trading_unit", lambda api, **unit: lumak2.LkRizoStock(**unit),
     CONSTRUCTOR),
    ("LkAccount", "default_trading_unit",
     lambda api, **unit: lumak2.LkAccount("9999", "10086", "pw", **unit), CONSTRUCTOR),
    ("LkCtp", "default_trading_unit", lambda api, **unit: lumak2.LkCtp(user_name="u", **unit),
     CONSTRUCTOR),
    ("LkRohon", "default_trading_unit", lambda api, **unit: lumak2.LkRohon(user_name="u", **unit),
     CONSTRUCTOR),
]


@pytest.mark.parametrize("value", [True, False])
@pytest.mark.parametrize("case,keyword,call,first_line", CALLS, ids=[c[0] for c in CALLS])
def test_a_bool_unit_id_is_refused_as_a_bool_volume_is(make_api, case, keyword, call, first_line,
                                                       value):
    api = make_api()
    with pytest.raises(TypeError) as raised:
        call(api, **{keyword: value})
    listing = str(raised.value)
    assert listing.startswith(first_line)
    # The signatures read "int", and the call given is named as it was made.
    assert f"{keyword}: int = 0" in listing
    assert listing.endswith(f"{keyword}={value}")


@pytest.mark.parametrize("value", [True, 1.5])
def test_deleting_a_bool_unit_is_refused_as_a_float_one_is(make_api, value):
    api = make_api()
    with pytest.raises(RuntimeError) as raised:
        api._delete_trading_unit(value)
    assert str(raised.value).startswith(
        f"Unable to cast Python instance of type {type(value)} to C++ type")
