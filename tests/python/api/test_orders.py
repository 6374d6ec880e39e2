"""insert_order and cancel_order on the local simulator: refusals (each sends
no order command), the price type and time and volume conditions an order
is sent with, and cancellation by order object and by id."""

import numpy as np
import pytest

import lumak2
import lumak2_testing as t
from conftest import OTHER_SYMBOL, SYMBOL, commands, epoch_nano, wait_until

CZCE_SYMBOL = "CZCE.SR509"
UNKNOWN_SYMBOL = "SHFE.zz0101"
NAN = float("nan")


def order_commands(api):
    return commands(api, t.insert_order_command_id())


def cancel_commands(api):
    return commands(api, t.cancel_order_command_id())


def two_accounts(make_api):
    first, second = lumak2.LkSim(account_id="first"), lumak2.LkSim(account_id="second")
    return make_api(account=[first, second]), first, second


def limit_inside(api, symbol):
    """A buy price that rests: the day's lower limit."""
    return api.get_quote(symbol).lower_limit


# ---- refusals, in the order the request checks them ---------------------------

MULTI = "多账户模式下, 需要指定账户实例 account"
NO_SUCH_ACCOUNT = "无该账户实例, 请确认账户实例参数 account 是否正确"
ADVANCED = "advanced 参数错误，只支持以下选项之一 'FAK', 'FOK', None."

# (case id, keyword arguments over a valid DCE limit order, exception, text;
# None: any text). `account` names a fixture account: "none", "stranger".
SIGNATURES = ("insert_order(): incompatible function arguments. "
              "The following argument types are supported:\n")
REFUSALS = [
    ("two accounts and None", dict(account="none"), ValueError, MULTI),
    ("unknown account", dict(account="stranger"), ValueError, NO_SUCH_ACCOUNT),
    ("unknown symbol", dict(symbol=UNKNOWN_SYMBOL), ValueError,
     "合约代码 SHFE.zz0101 不存在, 请检查合约代码是否填写正确."),
    ("volume 0", dict(volume=0), ValueError, "下单数量 0 错误, 请检查 volume 是否填写正确."),
    ("volume -2", dict(volume=-2), ValueError, "下单数量 -2 错误, 请检查 volume 是否填写正确."),
    ("advanced lower case", dict(advanced="fak"), ValueError, ADVANCED),
    ("advanced empty", dict(advanced=""), ValueError, ADVANCED),
    ("FOK on CZCE", dict(symbol=CZCE_SYMBOL, advanced="FOK"), ValueError,
     "CZCE.SR509 不支持 advanced 为 FOK, 郑商所期货品种不支持 FOK."),
    ("direction lower case", dict(direction="buy"), ValueError, None),
    ("direction INVALID", dict(direction="INVALID"), ValueError, None),
    ("offset lower case", dict(offset="open"), ValueError, None),
    ("offset empty", dict(offset=""), ValueError, None),
    ("unit on LkSim", dict(trading_unit=5), ValueError, "本地模拟账户 LkSim 暂不支持交易单元功能."),
    ("unit 100", dict(trading_unit=100), ValueError,
     "交易单元指定错误, 交易单元仅支持 1 - 99 中的数字类型."),
    ("market order on SHFE", dict(symbol=SYMBOL, limit_price=None), ValueError,
     SYMBOL + " 不支持市价单, 请使用 limit_price 参数指定价格."),
    ("market order on CFFEX", dict(symbol="CFFEX.IF2506", limit_price=None), ValueError,
     "CFFEX.IF2506 不支持市价单, 请使用 limit_price 参数指定价格."),
    ("market order on INE", dict(symbol="INE.sc2508", limit_price=None), ValueError,
     "INE.sc2508 不支持市价单, 请使用 limit_price 参数指定价格."),
    ("NaN price", dict(limit_price=NAN), ValueError, "合约价格非法, 请检查价格是否填写正确."),
    ("price text", dict(limit_price="3000"), RuntimeError, None),
    # The binding's listing of the accepted signatures, with the value given.
    ("volume float", dict(volume=1.0), TypeError, SIGNATURES + "volume=1.0"),
    ("volume fraction", dict(volume=1.5), TypeError, SIGNATURES + "volume=1.5"),
    ("volume text", dict(volume="2"), TypeError, SIGNATURES + "volume='2'"),
    # True is no lot count, though Python takes it for the int 1.
    ("volume True", dict(volume=True), TypeError, SIGNATURES + "volume=True"),
    # A numpy bool, as a comparison of frame values gives, is no lot count
    # either; a numpy integer is one.
    ("volume numpy True", dict(volume=np.float64(2) > np.float64(1)), TypeError,
     SIGNATURES + "volume=np.True_"),
    ("volume numpy False", dict(volume=np.bool_(False)), TypeError,
     SIGNATURES + "volume=np.False_"),
    ("volume beyond int", dict(volume=2**40), TypeError, SIGNATURES + f"volume={2**40}"),
    ("symbol int", dict(symbol=1), TypeError, None),
]


@pytest.mark.parametrize("case,changes,error,text", REFUSALS, ids=[r[0] for r in REFUSALS])
def test_insert_order_refusals_send_nothing(make_api, case, changes, error, text):
    if changes.get("account") in ("none", "stranger"):
        api, first, second = two_accounts(make_api)
        accounts = [first, second]
        changes = dict(changes, account=None if changes["account"] == "none" else
                       lumak2.LkSim(account_id="stranger"))
    else:
        api = make_api()
        accounts = [None]
    api.get_quote(OTHER_SYMBOL)
    kwargs = dict(symbol=OTHER_SYMBOL, direction="BUY", offset="OPEN", volume=1,
                  limit_price=limit_inside(api, OTHER_SYMBOL))
    kwargs.update(changes)
    t.clear_logs(t.engine_of(api))
    with pytest.raises(error) as raised:
        api.insert_order(**kwargs)
    if text is not None and text.startswith(SIGNATURES):
        listing = str(raised.value)
        assert listing.startswith(SIGNATURES) and text[len(SIGNATURES):] in listing
        assert "volume: int = 0, limit_price: object = None" in listing
    elif text is not None:
        assert str(raised.value) == text
    assert order_commands(api) == []
    for account in accounts:
        assert len(api.get_order(account=account)) == 0


def main_contract_refusal(main, contract):
    return f"主连合约 {main} 不能交易, 它当前对应的合约为 {contract}, 请使用该合约下单."


@pytest.mark.parametrize("moment, main, contract", [
    (epoch_nano(2025, 3, 3, 10, 0, 0), "MAIN@DCE.m", "DCE.m2505"),
    (epoch_nano(2025, 6, 11, 10, 0, 0), "MAIN@DCE.m", "DCE.m2509"),
    (epoch_nano(2025, 8, 20, 10, 0, 0), "MAIN@SHFE.cu", "SHFE.cu2511"),
])
def test_an_order_on_a_main_contract_names_the_contract_it_stands_for(make_api, moment, main,
                                                                       contract):
    api = make_api(_mock_date_time=moment)
    assert api.get_quote(main).underlying_symbol == contract
    t.clear_logs(t.engine_of(api))
    with pytest.raises(ValueError) as raised:
        api.insert_order(main, "BUY", "OPEN", 1, api.get_quote(contract).last_price)
    assert str(raised.value) == main_contract_refusal(main, contract)
    assert order_commands(api) == []
    assert len(api.get_order()) == 0


def test_one_account_ignores_the_account_argument(make_api):
    api = make_api()
    order = api.insert_order(OTHER_SYMBOL, "BUY", "OPEN", 1, limit_inside(api, OTHER_SYMBOL),
                             lumak2.LkSim(account_id="someone else"))
    assert order._user_key == t.account_keys(api)[0]


def test_two_accounts_send_to_the_named_one(make_api):
    api, first, second = two_accounts(make_api)
    price = limit_inside(api, OTHER_SYMBOL)
    order = api.insert_order(OTHER_SYMBOL, "SELL", "OPEN", 1, price + 100, second)
    assert order._user_key == "second"
    assert order.direction == "SELL"
    assert list(api.get_order(first)) == []
    assert list(api.get_order(second)) == [order.order_id]


# ---- what an order is sent with --------------------------------------------------

# The command's codes of the names used below.
PRICE_TYPE_CODES = {"LIMIT": 1, "ANY": 4}
TIME_CONDITION_CODES = {"IOC": 1, "GFD": 3}
VOLUME_CONDITION_CODES = {"ANY": 1, "ALL": 3}

# (limit price given, advanced) -> (price type, time condition, volume condition)
CONDITIONS = [
    (False, None, "ANY", "IOC", "ANY"),
    (False, "FAK", "ANY", "IOC", "ANY"),
    (False, "FOK", "ANY", "IOC", "ALL"),
    (True, None, "LIMIT", "GFD", "ANY"),
    (True, "FAK", "LIMIT", "IOC", "ANY"),
    (True, "FOK", "LIMIT", "IOC", "ALL"),
]


@pytest.mark.parametrize("priced,advanced,price_type,time_condition,volume_condition", CONDITIONS)
def test_order_conditions(make_api, priced, advanced, price_type, time_condition,
                          volume_condition):
    api = make_api()
    price = limit_inside(api, OTHER_SYMBOL) if priced else None
    t.clear_logs(t.engine_of(api))
    order = api.insert_order(OTHER_SYMBOL, "BUY", "OPEN", 2, price, advanced=advanced)
    (command,) = order_commands(api)
    assert (command["price_type"], command["time_condition"], command["volume_condition"],
            command["force_close"]) == (PRICE_TYPE_CODES[price_type],
                                        TIME_CONDITION_CODES[time_condition],
                                        VOLUME_CONDITION_CODES[volume_condition], 1)
    assert (command["direction"], command["offset"], command["volume"]) == (1, 1, 2)
    assert (command["exchange_id"], command["instrument_id"]) == ("DCE", "m2509")
    assert (order.price_type, order.time_condition, order.volume_condition) == (
        price_type, time_condition, volume_condition)
    assert (order.exchange_id, order.instrument_id) == ("DCE", "m2509")
    assert (order.direction, order.offset, order.volume_orign) == ("BUY", "OPEN", 2)
    if priced:
        assert order.limit_price == price


def test_integer_price_is_the_same_float(make_api):
    api = make_api()
    price = limit_inside(api, OTHER_SYMBOL)
    order = api.insert_order(OTHER_SYMBOL, "BUY", "OPEN", 1, int(price))
    assert order.limit_price == price and isinstance(order.limit_price, float)


@pytest.mark.parametrize("volume", [np.int64(2), np.int32(2)])
def test_numpy_integer_volume_is_that_many_lots(make_api, volume):
    api = make_api()
    order = api.insert_order(OTHER_SYMBOL, "BUY", "OPEN", volume, limit_inside(api, OTHER_SYMBOL))
    assert order.volume_orign == 2


def test_positional_arguments(make_api):
    """The fifth positional argument is the price, the sixth the account, the
    seventh `advanced`."""
    api = make_api()
    price = limit_inside(api, OTHER_SYMBOL)
    order = api.insert_order(OTHER_SYMBOL, "BUY", "OPEN", 1, price, None, "FAK")
    assert (order.price_type, order.time_condition) == ("LIMIT", "IOC")


# ---- cancellation ----------------------------------------------------------------


@pytest.mark.parametrize("by", ["order", "id"])
def test_cancel_order(make_api, by):
    api = make_api()
    order = api.insert_order(OTHER_SYMBOL, "BUY", "OPEN", 1, limit_inside(api, OTHER_SYMBOL))
    assert order.status == "ALIVE"
    t.clear_logs(t.engine_of(api))
    assert api.cancel_order(order if by == "order" else order.order_id) is None
    (command,) = cancel_commands(api)
    assert command["order_id"] == order.order_id
    wait_until(api, lambda: order.status == "FINISHED")
    assert order.volume_left == 1
    assert order.is_dead and not order.is_error


@pytest.mark.parametrize(
    "argument,error,text",
    [
        (None, ValueError, "撤单失败, 委托或委托单号不能为空."),
        (17, RuntimeError, None),
    ],
)
def test_cancel_order_refusals(make_api, argument, error, text):
    api = make_api()
    t.clear_logs(t.engine_of(api))
    with pytest.raises(error) as raised:
        api.cancel_order(argument)
    if text:
        assert str(raised.value) == text
    assert cancel_commands(api) == []


def test_cancel_order_takes_the_id_before_the_account(make_api):
    api, first, _ = two_accounts(make_api)
    with pytest.raises(ValueError, match="撤单失败"):
        api.cancel_order(None, None)
    with pytest.raises(ValueError) as raised:
        api.cancel_order("1", None)
    assert str(raised.value) == MULTI

