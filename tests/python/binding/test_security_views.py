"""The securities record classes SecurityAccount, SecurityPosition,
SecuritiesOrder and SecuritiesTrade as live, read-only views over store
nodes built with exact slots."""

import math

import pytest

import lumak2
import lumak2_testing as t
from view_checks import LIBRARY_ATTRIBUTES, check_attributes, pairs, row, same

NAN = float("nan")

# ---- SecurityAccount ------------------------------------------------------------

ACCOUNT_AMOUNTS = [
    "available", "available_his", "buy_frozen_balance", "buy_frozen_fee", "buy_balance_today",
    "buy_fee_today", "sell_balance_today", "sell_fee_today", "deposit", "withdraw", "drawable",
    "market_value", "asset", "asset_his", "dividend_balance_today", "cost", "hold_profit",
    "float_profit_today", "real_profit_today", "profit_today", "profit_rate_today",
]  # fmt: skip

# Every amount distinct: 1.5, 2.5, ...
FULL_ACCOUNT = dict(
    user_key="acc01", user_id="u1", currency="HKD",
    **{name: n + 1.5 for n, name in enumerate(ACCOUNT_AMOUNTS)},
)  # fmt: skip

# Money fields of an empty slot read 0.0, not NaN; the currency "CNY".
ACCOUNT_ROWS = [row("user_id", "u1", ""), row("currency", "HKD", "CNY")] + [
    row(name, FULL_ACCOUNT[name], 0.0) for name in ACCOUNT_AMOUNTS
]

# ---- SecurityPosition -----------------------------------------------------------

POSITION_INTS = [
    "volume_his", "volume", "buy_volume_today", "sell_volume_today", "shared_volume_today",
    "buy_volume_his", "sell_volume_his",
]  # fmt: skip
POSITION_FLOATS = [
    "last_price", "buy_balance_today", "buy_fee_today", "sell_balance_today", "sell_fee_today",
    "devidend_balance_today", "buy_balance_his", "buy_fee_his", "sell_balance_his", "sell_fee_his",
    "cost_his", "cost", "market_value_his", "market_value", "float_profit_today",
    "real_profit_today", "profit_today", "profit_rate_today", "hold_profit", "real_profit_total",
    "real_profit_total_his", "profit_total", "profit_rate_total",
]  # fmt: skip

FULL_POSITION = dict(
    user_key="acc01", user_id="u1", exchange_id="SSE", instrument_id="600000",
    create_date="20250611",
    **{name: -(n + 1) if name == "volume_his" else n + 1 for n, name in enumerate(POSITION_INTS)},
    **{name: n + 0.25 for n, name in enumerate(POSITION_FLOATS)},
)  # fmt: skip

POSITION_ROWS = [
    row("user_id", "u1", ""),
    row("exchange_id", "SSE", ""),
    row("instrument_id", "600000", ""),
    row("symbol", "SSE.600000", ""),
    row("create_date", "20250611", ""),
] + [row(name, FULL_POSITION[name], 0) for name in POSITION_INTS] + [
    row(name, FULL_POSITION[name], NAN) for name in POSITION_FLOATS
]

# ---- SecuritiesOrder ------------------------------------------------------------

FULL_ORDER = dict(
    user_key="acc01", user_id="u1", exchange_id="SSE", instrument_id="600000", order_id="o7",
    direction=1, volume_orign=300, price_type=1, limit_price=10.5,
    insert_date_time=1749607200000000000, status=1, volume_left=-1, status_msg="已撤单",
)  # fmt: skip

ORDER_ROWS = [
    row("user_id", "u1", ""),
    row("exchange_id", "SSE", ""),
    row("instrument_id", "600000", ""),
    row("order_id", "o7", ""),
    row("volume_orign", 300, 0),
    row("volume_left", -1, 0),
    row("limit_price", 10.5, NAN),
    row("insert_date_time", 1749607200000000000, 0),
    row("status_msg", "已撤单", ""),
    # The code properties give no name for an empty `latest`.
    row("direction", "SELL", "", reader=False),
    row("price_type", "ANY", "", reader=False),
    row("status", "FINISHED", "", reader=False),
]

# ---- SecuritiesTrade ------------------------------------------------------------

FULL_TRADE = dict(
    user_key="acc01", user_id="u1", trade_id="own-1", exchange_id="SZSE", instrument_id="000001",
    order_id="o7", exchange_trade_id="ex-9", direction=0, volume=200, price=12.5, fee=5.25,
    trade_date_time=1749607260000000000,
)  # fmt: skip

TRADE_ROWS = [
    row("user_id", "u1", ""),
    row("trade_id", "ex-9", ""),  # the exchange's number, not the record's own id
    row("exchange_id", "SZSE", ""),
    row("instrument_id", "000001", ""),
    row("order_id", "o7", ""),
    row("exchange_trade_id", "ex-9", ""),
    row("price", 12.5, NAN),
    row("volume", 200, 0),
    row("balance", 2500.0, 0.0),
    row("fee", 5.25, 0.0),
    row("direction", "BUY", "", reader=False),
    row("trade_date_time", 1749607260000000000, 0, reader=False),
]

CLASSES = [
    (t.security_account_node, FULL_ACCOUNT, ACCOUNT_ROWS),
    (t.security_position_node, FULL_POSITION, POSITION_ROWS),
    (t.securities_order_node, FULL_ORDER, ORDER_ROWS),
    (t.securities_trade_node, FULL_TRADE, TRADE_ROWS),
]
CLASS_IDS = ["SecurityAccount", "SecurityPosition", "SecuritiesOrder", "SecuritiesTrade"]


@pytest.mark.parametrize("make_node,full_record,rows", CLASSES, ids=CLASS_IDS)
def test_every_attribute_over_full_and_empty_slots(make_node, full_record, rows):
    check_attributes(make_node, full_record, rows)


def test_nan_money_is_passed_on_and_only_an_empty_slot_reads_zero():
    account = t.security_account_node(latest=dict(FULL_ACCOUNT, available=NAN),
                                      prev_snap=dict(FULL_ACCOUNT, available=NAN))
    assert math.isnan(account.available) and math.isnan(account._get_available(True))
    trade = t.securities_trade_node(latest=dict(FULL_TRADE, fee=NAN))
    assert math.isnan(trade.fee)


# ---- order status -----------------------------------------------------------------


def test_status_reader_reads_prev_snap_or_latest_never_snap():
    order = t.securities_order_node(
        latest=dict(FULL_ORDER, status=1, volume_left=0),
        snap=dict(FULL_ORDER, status=0, volume_left=100),
    )
    assert order._get_status(False) == "FINISHED"
    assert order._get_volume_left(False) == 100
    # No earlier record: the order counts as alive.
    assert order._get_status(True) == "ALIVE"
    t.set_slot(order, "prev_snap", dict(FULL_ORDER, status=2))
    assert order._get_status(True) == "Unknown ORDER_STATUS_TYPE"
    t.set_slot(order, "latest", None)
    assert order._get_status(False) == "ALIVE"


# ---- code names: 0-based, fixed rules, no INVALID ---------------------------------

DIRECTIONS = [(0, "BUY"), (1, "SELL"), (2, "SELL"), (5, "SELL"), (-1, "SELL")]


@pytest.mark.parametrize(
    "make_node,full_record,field,code,name",
    [(t.securities_order_node, FULL_ORDER, "direction", c, n) for c, n in DIRECTIONS]
    + [(t.securities_trade_node, FULL_TRADE, "direction", c, n) for c, n in DIRECTIONS]
    + [
        (t.securities_order_node, FULL_ORDER, "price_type", code, name)
        for code, name in [(0, "LIMIT"), (1, "ANY"), (2, "LIMIT"), (-1, "LIMIT")]
    ]
    + [
        (t.securities_order_node, FULL_ORDER, "status", code, name)
        for code, name in [(0, "ALIVE"), (1, "FINISHED"), (2, "Unknown ORDER_STATUS_TYPE"),
                           (-1, "Unknown ORDER_STATUS_TYPE")]  # fmt: skip
    ],
)
def test_code_names(make_node, full_record, field, code, name):
    view = make_node(latest=dict(full_record, **{field: code}))
    assert getattr(view, field) == name


@pytest.mark.parametrize(
    "make_node,full_record,field",
    [
        (t.securities_order_node, FULL_ORDER, "direction"),
        (t.securities_order_node, FULL_ORDER, "price_type"),
        (t.securities_order_node, FULL_ORDER, "status"),
        (t.securities_trade_node, FULL_TRADE, "direction"),
    ],
)
def test_record_text_of_a_code_without_a_name_is_a_runtime_error(make_node, full_record, field):
    view = make_node(latest=dict(full_record, **{field: 2}))
    with pytest.raises(RuntimeError):
        repr(view)


# ---- registration ---------------------------------------------------------------

ACCOUNT_ORDER = pairs("user_id", "currency", *ACCOUNT_AMOUNTS) + ["__len__", "__repr__"]

POSITION_ORDER = pairs(
    "user_id", "exchange_id", "instrument_id", "symbol", "create_date", "volume_his", "volume",
    "last_price", "buy_volume_today", "buy_balance_today", "buy_fee_today", "sell_volume_today",
    "sell_balance_today", "sell_fee_today", "shared_volume_today", "devidend_balance_today",
    "buy_volume_his", "buy_balance_his", "buy_fee_his", "sell_volume_his", "sell_balance_his",
    "sell_fee_his", "cost_his", "cost", "market_value_his", "market_value", "float_profit_today",
    "real_profit_today", "profit_today", "profit_rate_today", "hold_profit", "real_profit_total",
    "real_profit_total_his", "profit_total", "profit_rate_total",
) + ["__len__", "__repr__"]  # fmt: skip

ORDER_ORDER = pairs(
    "user_id", "exchange_id", "instrument_id", "order_id", "volume_orign", "volume_left",
    "limit_price", "insert_date_time", "status_msg",
) + ["direction", "price_type", "status", "_get_status", "__len__", "__repr__"]  # fmt: skip

TRADE_ORDER = pairs(
    "user_id", "trade_id", "exchange_id", "instrument_id", "order_id", "exchange_trade_id",
    "price", "volume", "balance", "fee",
) + ["direction", "trade_date_time", "__len__", "__repr__"]  # fmt: skip


@pytest.mark.parametrize(
    "cls,expected,count",
    [
        (lumak2.SecurityAccount, ACCOUNT_ORDER, 48),
        (lumak2.SecurityPosition, POSITION_ORDER, 72),
        (lumak2.SecuritiesOrder, ORDER_ORDER, 24),
        (lumak2.SecuritiesTrade, TRADE_ORDER, 24),
    ],
)
def test_attributes_are_registered_in_order(cls, expected, count):
    registered = [name for name in vars(cls) if name not in LIBRARY_ATTRIBUTES]
    assert registered == expected
    assert len(registered) == count
    assert not cls.__doc__


def test_module_registers_each_class_before_its_map():
    order = [
        "Positions", "SecurityAccount", "SecurityPosition", "SecurityPositions",
        "SecuritiesOrder", "SecuritiesOrders", "SecuritiesTrade", "SecuritiesTrades", "LkAuth",
    ]  # fmt: skip
    assert [n for n in vars(lumak2.lumak2) if n in order] == order


@pytest.mark.parametrize(
    "cls", [lumak2.SecurityAccount, lumak2.SecurityPosition, lumak2.SecuritiesOrder,
            lumak2.SecuritiesTrade],  # fmt: skip
)
def test_classes_cannot_be_built_from_python(cls):
    with pytest.raises(TypeError):
        cls()


@pytest.mark.parametrize(
    "cls,name,doc",
    [
        (lumak2.SecurityAccount, "user_id", "资金账号."),
        (lumak2.SecurityAccount, "currency", "币种"),
        (lumak2.SecurityAccount, "deposit", "当日入今"),
        (lumak2.SecurityAccount, "sell_fee_today", "当日卖出交易费用金额"),
        (lumak2.SecurityPosition, "user_id", "资金账号."),
        (lumak2.SecurityPosition, "instrument_id", "证券代码"),
        (lumak2.SecurityPosition, "symbol", "证券代码"),
        (lumak2.SecurityPosition, "cost_his", "前买入成本"),
        (lumak2.SecurityPosition, "devidend_balance_today", "今红利金额"),
        (lumak2.SecuritiesOrder, "user_id", "资金账户"),
        (lumak2.SecuritiesOrder, "volume_orign", "委托手数."),
        (lumak2.SecuritiesOrder, "direction", "下单方向, BUY=买, SELL=卖."),
        (lumak2.SecuritiesOrder, "price_type", "价格类型, ANY=市价, LIMIT=限价."),
        (lumak2.SecuritiesTrade, "trade_id", "成交合同编号"),
        (lumak2.SecuritiesTrade, "order_id", "委托单号, 对应委托单的 order_id"),
        (lumak2.SecuritiesTrade, "balance", "成交发生金额"),
        (lumak2.SecuritiesTrade, "trade_date_time",
         "成交时间，自unix epoch(1970-01-01 00:00:00 GMT)以来的纳秒数."),  # fmt: skip
    ],
)
def test_property_docstrings(cls, name, doc):
    assert vars(cls)[name].__doc__ == doc


def test_only_the_account_and_one_docstring_of_each_end_in_a_full_stop():
    members = vars(lumak2.SecurityAccount).items()
    docs = {n: p.__doc__ for n, p in members if isinstance(p, property)}
    assert [n for n, d in docs.items() if d.endswith(".")] == ["user_id"]
    assert not vars(lumak2.SecuritiesOrder)["status"].__doc__


@pytest.mark.parametrize(
    "cls,absent",
    [
        (lumak2.SecurityAccount, "devidend_balance_today"),
        (lumak2.SecurityPosition, "dividend_balance_today"),
        (lumak2.SecuritiesOrder, "_get_direction"),
        (lumak2.SecuritiesOrder, "_get_price_type"),
        (lumak2.SecuritiesTrade, "_get_direction"),
        (lumak2.SecuritiesTrade, "_get_trade_date_time"),
        (lumak2.SecurityAccount, "_key"),
        (lumak2.SecuritiesOrder, "_user_key"),
    ],
)
def test_attributes_that_do_not_exist(cls, absent):
    assert not hasattr(cls, absent)


def test_properties_are_read_only():
    order = t.securities_order_node(latest=FULL_ORDER)
    with pytest.raises(AttributeError):
        order.order_id = "8"


@pytest.mark.parametrize("argument,slot", [(1, "prev_snap"), (1.0, "prev_snap"), (0, "snap"),
                                           (None, "snap")])  # fmt: skip
def test_snapshot_readers_convert_their_flag_to_bool(argument, slot):
    position = t.security_position_node(**{slot: FULL_POSITION})
    assert position._get_volume(argument) == FULL_POSITION["volume"]


def test_snapshot_readers_refuse_what_does_not_convert_to_bool():
    position = t.security_position_node(latest=FULL_POSITION)
    for call in (lambda: position._get_volume("True"), lambda: position._get_volume(),
                 lambda: position._get_volume(flag=True)):  # fmt: skip
        with pytest.raises(TypeError):
            call()


# ---- record texts -------------------------------------------------------------------

ACCOUNT_JSON = (
    '{"user_id":"u1","currency":"CNY",'
    + ",".join(f'"{name}":{n + 1.5}' for n, name in enumerate(ACCOUNT_AMOUNTS))
    + "}"
)

POSITION_JSON = (
    '{"user_id":"u1","exchange_id":"SSE","instrument_id":"600000","create_date":"20250611",'
    '"volume":2,"last_price":0.25,"buy_volume_today":3,"buy_balance_today":1.25,'
    '"buy_fee_today":2.25,"sell_volume_today":4,"sell_balance_today":3.25,"sell_fee_today":4.25,'
    '"shared_volume_today":5,"devidend_balance_today":5.25,"cost":11.25,"market_value":13.25,'
    '"float_profit_today":14.25,"real_profit_today":15.25,"profit_today":16.25,'
    '"profit_rate_today":17.25,"hold_profit":18.25,"real_profit_total":19.25,'
    '"profit_total":21.25,"profit_rate_total":22.25}'
)

ORDER_JSON = (
    '{"user_id":"u1","exchange_id":"SSE","instrument_id":"600000","order_id":"o7",'
    '"volume_orign":300,"volume_left":-1,"limit_price":10.5,"insert_date_time":1749607200000000000,'
    '"status_msg":"已撤单","direction":"SELL","price_type":"ANY","status":"FINISHED"}'
)

TRADE_JSON = (
    '{"user_id":"u1","exchange_id":"SZSE","instrument_id":"000001","trade_id":"own-1",'
    '"order_id":"o7","exchange_trade_id":"ex-9","price":12.5,"volume":200,"fee":5.25,'
    '"direction":"BUY","trade_date_time":1749607260000000000}'
)


@pytest.mark.parametrize(
    "make_node,full_record,text",
    [
        (t.security_account_node, FULL_ACCOUNT, ACCOUNT_JSON),
        (t.security_position_node, FULL_POSITION, POSITION_JSON),
        (t.securities_order_node, FULL_ORDER, ORDER_JSON),
        (t.securities_trade_node, FULL_TRADE, TRADE_JSON),
    ],
    ids=CLASS_IDS,
)
def test_repr_golden_texts(make_node, full_record, text):
    view = make_node(latest=full_record)
    assert repr(view) == text
    assert str(view) == text
    # The text is of `latest` alone; an empty one writes an empty object.
    assert repr(make_node(snap=full_record, prev_snap=full_record)) == "{}"


@pytest.mark.parametrize(
    "value,token", [(NAN, '"-"'), (math.inf, "Infinity"), (-math.inf, "-Infinity")]
)
def test_repr_writes_nan_and_infinities(value, token):
    order = t.securities_order_node(latest=dict(FULL_ORDER, limit_price=value))
    assert f'"limit_price":{token},' in repr(order)
    assert same(order.limit_price, value)


def test_trade_balance_is_never_in_the_text():
    trade = t.securities_trade_node(latest=FULL_TRADE)
    assert trade.balance == 2500.0 and '"balance"' not in repr(trade)


def test_the_same_object_follows_its_node():
    position = t.security_position_node(latest=FULL_POSITION)
    assert position.volume == 2
    t.set_slot(position, "latest", dict(FULL_POSITION, volume=7))
    assert position.volume == 7
    t.set_slot(position, "latest", None)
    assert position.volume == 0 and position.symbol == "" and math.isnan(position.cost)
    assert len(position) == 1 and bool(position)
