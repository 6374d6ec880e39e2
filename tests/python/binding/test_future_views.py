"""The futures record classes Order, Trade, Account and Position as live,
read-only views over store nodes built with exact slots."""

import math

import pytest

import lumak2
import lumak2_testing as t
from view_checks import LIBRARY_ATTRIBUTES, check_attributes, pairs, row, same

NAN = float("nan")


FULL_ORDER = dict(
    user_key="acc01",
    user_id="u1",
    exchange_id="SHFE",
    instrument_id="cu2201",
    order_id="7",
    unit_id=-1,
    direction=1,
    offset=1,
    price_type=1,
    limit_price=70000.5,
    volume_orign=3,
    volume_left=1,
    volume_condition=1,
    time_condition=3,
    status=2,
    exchange_order_id="X1",
    insert_date_time=1640995200000000000,
    last_msg="全部成交",
    trade_price=70001.0,
)

ORDER_ROWS = [
    row("order_id", "7", ""),
    row("exchange_order_id", "X1", ""),
    row("exchange_id", "SHFE", ""),
    row("instrument_id", "cu2201", ""),
    row("volume_orign", 3, 0),
    row("volume_left", 1, 0),
    row("limit_price", 70000.5, NAN),
    row("insert_date_time", 1640995200000000000, 0),
    row("last_msg", "全部成交", ""),
    row("investor_id", "u1", ""),
    row("unit_id", -1, 0),
    row("_user_key", "acc01", ""),
    row("_key", "acc01|-1|7", "", reader=False),
    row("direction", "BUY", "", reader=False),
    row("offset", "OPEN", "", reader=False),
    row("price_type", "LIMIT", "", reader=False),
    row("volume_condition", "ANY", "", reader=False),
    row("time_condition", "GFD", "", reader=False),
    row("status", "FINISHED", "", reader=False),
    # The status reader compares `prev_snap` with `latest`; empty is "ALIVE".
    row("status", "FINISHED", "ALIVE", prop_slot=None, false_slot="latest"),
    row("is_dead", True, False, reader=False),
    row("is_online", False, False, reader=False),
    row("is_error", False, False, reader=False),
    row("trade_price", 70001.0, NAN, reader=False),
]

FULL_TRADE = dict(
    user_key="acc01",
    user_id="u1",
    exchange_id="SHFE",
    instrument_id="cu2201",
    order_id="abc",
    exchange_trade_id="12345",
    unit_id=0,
    direction=2,
    offset=4,
    price=70010.0,
    volume=2,
    trade_date_time=1640995201000000000,
    commission=3.5,
)

TRADE_ROWS = [
    row("order_id", "abc", ""),
    row("trade_id", "12345", ""),
    row("exchange_trade_id", "12345", ""),
    row("exchange_id", "SHFE", ""),
    row("instrument_id", "cu2201", ""),
    row("price", 70010.0, NAN),
    row("volume", 2, 0),
    row("_user_key", "acc01", ""),
    row("trade_date_time", 1640995201000000000, 0, reader=False),
    row("direction", "SELL", "", reader=False),
    row("offset", "CLOSEYESTERDAY", "", reader=False),
]

FULL_ACCOUNT = dict(
    user_key="acc01",
    user_id="inv9",
    currency="USD",
    unit_id=3,
    pre_balance=1000000.0,
    balance=1000500.5,
    client_equity=1000400.0,
    available=900000.25,
    float_profit=120.0,
    position_profit=80.0,
    close_profit=300.0,
    frozen_margin=500.0,
    margin=99000.0,
    frozen_commission=1.5,
    commission=12.25,
    frozen_premium=0.5,
    premium=-20.0,
    deposit=100.0,
    withdraw=50.0,
    risk_ratio=0.099,
    market_value=7.5,
)

ACCOUNT_ROWS = [
    row("currency", "USD", "CNY"),
    row("pre_balance", 1000000.0, NAN),
    row("balance", 1000500.5, NAN),
    row("client_equity", 1000400.0, NAN),
    row("available", 900000.25, NAN),
    row("float_profit", 120.0, NAN),
    row("position_profit", 80.0, NAN),
    row("close_profit", 300.0, NAN),
    row("frozen_margin", 500.0, NAN),
    row("margin", 99000.0, NAN),
    row("frozen_commission", 1.5, NAN),
    row("commission", 12.25, NAN),
    row("frozen_premium", 0.5, NAN),
    row("premium", -20.0, NAN),
    row("deposit", 100.0, NAN),
    row("withdraw", 50.0, NAN),
    row("risk_ratio", 0.099, NAN),
    row("market_value", 7.5, NAN),
    row("ctp_balance", 1000500.5, NAN),
    row("ctp_available", 900000.25, NAN),
    row("investor_id", "inv9", ""),
    row("_user_key", "acc01", ""),
    row("_key", "acc01|3|CNY", "", reader=False),
]

FULL_POSITION = dict(
    user_key="acc",
    user_id="inv1",
    exchange_id="SHFE",
    instrument_id="cu2201",
    unit_id=0,
    volume_long_today=3,
    volume_long_his=2,
    volume_long_yd=4,
    volume_long_frozen_today=1,
    volume_long_frozen_his=1,
    volume_short_today=5,
    volume_short_his=7,
    volume_short_yd=6,
    volume_short_frozen_today=2,
    volume_short_frozen_his=3,
    float_profit_long=10.5,
    float_profit_short=-4.25,
    position_profit_long=8.0,
    position_profit_short=-2.5,
    margin_long=1000.0,
    margin_short=2000.0,
    close_profit_long=1.5,
    close_profit_short=2.0,
    open_price_long=20.5,
    open_price_short=30.25,
    position_price_long=21.0,
    position_price_short=29.0,
    market_value_long=11.0,
    market_value_short=12.0,
    last_price=22.0,
)


def cost(name, full):
    # The costs read the position's `snap` record in the property too.
    return row(name, full, NAN, prop_slot="snap")


POSITION_ROWS = [
    row("exchange_id", "SHFE", ""),
    row("instrument_id", "cu2201", ""),
    row("pos_long_his", 2, 0),
    row("pos_long_today", 3, 0),
    row("pos_short_his", 7, 0),
    row("pos_short_today", 5, 0),
    row("volume_long_today", 3, 0),
    row("volume_long_his", 2, 0),
    row("volume_long", 5, 0),
    row("volume_long_frozen_today", 1, 0),
    row("volume_long_frozen_his", 1, 0),
    row("volume_short_today", 5, 0),
    row("volume_short_his", 7, 0),
    row("volume_short", 12, 0),
    row("volume_short_frozen_today", 2, 0),
    row("volume_short_frozen_his", 3, 0),
    row("open_price_long", 20.5, NAN),
    row("open_price_short", 30.25, NAN),
    cost("open_cost_long", 512.5),  # (5 x 20.5) x 5
    cost("open_cost_short", 1815.0),  # (12 x 30.25) x 5
    row("position_price_long", 21.0, NAN),
    row("position_price_short", 29.0, NAN),
    cost("position_cost_long", 525.0),
    cost("position_cost_short", 1740.0),
    row("float_profit_long", 10.5, NAN),
    row("float_profit_short", -4.25, NAN),
    row("float_profit", 6.25, NAN),
    row("position_profit_long", 8.0, NAN),
    row("position_profit_short", -2.5, NAN),
    row("position_profit", 5.5, NAN),
    row("margin_long", 1000.0, NAN),
    row("margin_short", 2000.0, NAN),
    row("margin", 3000.0, NAN),
    row("market_value_long", 11.0, NAN),
    row("market_value_short", 12.0, NAN),
    row("pos", -7, 0),
    row("pos_long", 5, 0),
    row("pos_short", 12, 0),
    row("investor_id", "inv1", ""),
    row("close_profit", 3.5, NAN),
    row("volume_long_yd", 4, 0),
    row("volume_short_yd", 6, 0),
    row("unit_id", 0, 0),
    row("symbol", "SHFE.cu2201", ""),
    row("_user_key", "acc", ""),
    row("_key", "acc|0|SHFE.cu2201", "", reader=False),
]


def position_node(**slots):
    # The instrument's `latest` multiplier differs: only its `snap` counts.
    slots.setdefault("instrument_snap", 5.0)
    slots.setdefault("instrument_latest", 99.0)
    return t.position_node(**slots)


@pytest.mark.parametrize(
    "make_node,full_record,rows",
    [
        (t.order_node, FULL_ORDER, ORDER_ROWS),
        (t.trade_node, FULL_TRADE, TRADE_ROWS),
        (t.account_node, FULL_ACCOUNT, ACCOUNT_ROWS),
        (position_node, FULL_POSITION, POSITION_ROWS),
    ],
    ids=["Order", "Trade", "Account", "Position"],
)
def test_every_attribute_over_full_and_empty_slots(make_node, full_record, rows):
    check_attributes(make_node, full_record, rows)


# ---- registration -------------------------------------------------------------


ORDER_ORDER = pairs(
    "order_id", "exchange_order_id", "exchange_id", "instrument_id", "volume_orign",
    "volume_left", "limit_price", "insert_date_time", "last_msg", "investor_id", "unit_id",
    "_user_key",
) + [
    "_key", "direction", "offset", "price_type", "volume_condition", "time_condition",
    "status", "_get_status", "is_dead", "is_online", "is_error", "trade_price",
    "__len__", "__repr__",
]  # fmt: skip

TRADE_ORDER = pairs(
    "order_id", "trade_id", "exchange_trade_id", "exchange_id", "instrument_id", "price",
    "volume", "_user_key",
) + ["trade_date_time", "direction", "offset", "__len__", "__getitem__", "__repr__"]  # fmt: skip

ACCOUNT_ORDER = pairs(
    "currency", "pre_balance", "balance", "client_equity", "available", "float_profit",
    "position_profit", "close_profit", "frozen_margin", "margin", "frozen_commission",
    "commission", "frozen_premium", "premium", "deposit", "withdraw", "risk_ratio",
    "market_value", "ctp_balance", "ctp_available", "investor_id", "_user_key",
) + ["_key", "__len__", "__repr__"]  # fmt: skip

POSITION_ORDER = pairs(
    "exchange_id", "instrument_id", "pos_long_his", "pos_long_today", "pos_short_his",
    "pos_short_today", "volume_long_today", "volume_long_his", "volume_long",
    "volume_long_frozen_today", "volume_long_frozen_his", "volume_short_today",
    "volume_short_his", "volume_short", "volume_short_frozen_today", "volume_short_frozen_his",
    "open_price_long", "open_price_short", "open_cost_long", "open_cost_short",
    "position_price_long", "position_price_short", "position_cost_long", "position_cost_short",
    "float_profit_long", "float_profit_short", "float_profit", "position_profit_long",
    "position_profit_short", "position_profit", "margin_long", "margin_short", "margin",
    "market_value_long", "market_value_short", "pos", "pos_long", "pos_short", "investor_id",
    "close_profit", "volume_long_yd", "volume_short_yd", "unit_id", "symbol", "_user_key",
) + ["_key", "__len__", "__repr__"]  # fmt: skip


@pytest.mark.parametrize(
    "cls,expected,count",
    [
        (lumak2.Order, ORDER_ORDER, 38),
        (lumak2.Trade, TRADE_ORDER, 22),
        (lumak2.Account, ACCOUNT_ORDER, 47),
        (lumak2.Position, POSITION_ORDER, 93),
    ],
)
def test_attributes_are_registered_in_order(cls, expected, count):
    registered = [name for name in vars(cls) if name not in LIBRARY_ATTRIBUTES]
    assert registered == expected
    assert len(registered) == count


def test_module_registers_the_classes_in_module_order():
    names = [n for n in vars(lumak2) if n in {"Order", "Trade", "Account", "Position"}]
    assert names == ["Order", "Trade", "Account", "Position"]


@pytest.mark.parametrize("cls", [lumak2.Order, lumak2.Trade, lumak2.Account, lumak2.Position])
def test_classes_cannot_be_built_from_python(cls):
    with pytest.raises(TypeError):
        cls()


def test_properties_are_read_only():
    order = t.order_node(latest=FULL_ORDER)
    with pytest.raises(AttributeError):
        order.order_id = "8"
    assert order.order_id == "7"


@pytest.mark.parametrize("argument", [1, 0, None, "True", 1.0])
def test_snapshot_readers_take_only_a_bool(argument):
    account = t.account_node(latest=FULL_ACCOUNT, prev_snap=FULL_ACCOUNT)
    with pytest.raises(TypeError):
        account._get_balance(argument)
    with pytest.raises(TypeError):
        account._get_balance()
    with pytest.raises(TypeError):
        account._get_balance(flag=True)


def test_attributes_without_a_reader():
    position = position_node(latest=FULL_POSITION)
    with pytest.raises(AttributeError):
        _ = position._get__key
    account = t.account_node(latest=FULL_ACCOUNT)
    with pytest.raises(AttributeError):
        _ = account.unit_id
    order = t.order_node(latest=FULL_ORDER)
    for name in ("_key", "direction", "is_dead", "trade_price"):
        assert not hasattr(order, "_get_" + name)


@pytest.mark.parametrize(
    "cls,name,doc",
    [
        (lumak2.Order, "exchange_order_id", "交易所单号."),
        (lumak2.Order, "_key", "委托单在 Lumak2 内部的唯一索引"),
        (
            lumak2.Trade,
            "trade_date_time",
            "成交时间，自unix epoch(1970-01-01 00:00:00 GMT)以来的纳秒数.",
        ),
        (lumak2.Account, "currency", " 币种."),
        (lumak2.Position, "_user_key", "多账户中用于区分用户"),
        (lumak2.Position, "volume_short_yd", "昨空仓手数."),
        (
            lumak2.Position,
            "position_profit",
            "持仓盈亏 （持仓盈亏: 相对于上一交易日结算价的盈亏），期权持仓盈亏为 0.",
        ),
    ],
)
def test_property_docstrings(cls, name, doc):
    assert vars(cls)[name].__doc__ == doc


ORDER_ID_DOC = (
    "委托单ID, 对于一个用户的所有委托单，这个ID都是不重复的, 不同柜台的委托单号规则:\n\n"
    "        * :py:class:`~lumak2.LkSim` : 委托单号为自增长序列, 如 \"0\"、\"1\" \n\n"
    "        * :py:class:`~lumak2.LkRizo` : Rizo模拟柜台, 委托单号规则为: "
    "**当前连接 session_id + 自增长序列 + 交易单元编号**, 中间使用点号 \".\" 进行分割\n\n"
    "        * :py:class:`~lumak2.LkAccount` : 中继实盘同Rizo模拟柜台 "
    ":py:class:`~lumak2.LkRizo`\n\n"
    "        * :py:class:`~lumak2.LkCtp` : 直连 CTP 柜台, 委托单号规则为: "
    "**报单引用类型 + 连接 session_id + CTP 前置编号**, 中间使用 \"|\" 进行分割 \n\n"
    "        * :py:class:`~lumak2.LkRohon` : 融航资管柜台同直连 CTP 柜台 "
    ":py:class:`~lumak2.LkRohon`\n\n"
    "        * :py:class:`~lumak2.LkJees` : 杰宜斯资管柜台 :py:class:`~lumak2.LkJees`\n"
    "     "
)


def test_order_id_docstring_is_the_multi_line_text():
    doc = vars(lumak2.Order)["order_id"].__doc__
    assert doc == ORDER_ID_DOC
    lines = doc.split("\n")
    bullets = [line for line in lines[1:-1] if line]
    assert len(bullets) == 6
    assert all(b.startswith("        * :py:class:`~lumak2.Lk") for b in bullets)
    assert lines[2].endswith('"1" ') and lines[8].endswith("进行分割 ")
    assert lines[-1] == "     "


def test_status_has_no_docstring():
    assert not vars(lumak2.Order)["status"].__doc__


# ---- order status, enum names and predicates ------------------------------------


@pytest.mark.parametrize(
    "status,exchange_order_id,trade_ready,shown,reader,dead,online,error,json_status",
    [
        (1, "X1", True, "ALIVE", "ALIVE", False, True, False, "ALIVE"),
        (1, "", True, "ALIVE", "ALIVE", False, False, False, "ALIVE"),
        (2, "", True, "FINISHED", "FINISHED", True, False, True, "FINISHED"),
        (2, "X1", True, "FINISHED", "FINISHED", True, False, False, "FINISHED"),
        # Not trade-ready: the property shows "ALIVE", the rest the code.
        (2, "", False, "ALIVE", "FINISHED", True, False, True, "FINISHED"),
        (0, "X1", True, "", "Unknown ORDER_STATUS_TYPE", False, False, False, ""),
        (7, "", True, "", "Unknown ORDER_STATUS_TYPE", False, False, False, ""),
    ],
)
def test_order_status_and_predicates(
    status, exchange_order_id, trade_ready, shown, reader, dead, online, error, json_status
):
    record = dict(FULL_ORDER, status=status, exchange_order_id=exchange_order_id,
                  trade_ready=trade_ready)  # fmt: skip
    order = t.order_node(latest=record, snap=record)
    assert order.status == shown
    assert order._get_status(False) == reader
    assert (order.is_dead, order.is_online, order.is_error) == (dead, online, error)
    assert f'"status":"{json_status}"' in repr(order)


def test_status_reader_with_empty_prev_snap_is_alive():
    order = t.order_node(latest=dict(FULL_ORDER, status=2))
    assert order._get_status(True) == "ALIVE"
    assert order._get_status(False) == "FINISHED"


@pytest.mark.parametrize(
    "field,names",
    [
        ("direction", ["INVALID", "BUY", "SELL", "", ""]),
        ("offset", ["INVALID", "OPEN", "CLOSE", "CLOSETODAY", "CLOSEYESTERDAY", "OPENANDCLOSE",
                    "CLOSEANDOPEN", "", ""]),  # fmt: skip
        ("price_type", ["INVALID", "LIMIT", "BEST", "FIVELEVEL", "ANY", "", ""]),
        ("volume_condition", ["INVALID", "ANY", "MIN", "ALL", "", ""]),
        ("time_condition", ["INVALID", "IOC", "GFS", "GFD", "GTD", "GTC", "GFA", "", ""]),
    ],
)
def test_order_enum_names(field, names):
    codes = list(range(len(names) - 1)) + [255]
    for code, name in zip(codes, names, strict=True):
        order = t.order_node(latest=dict(FULL_ORDER, **{field: code}))
        assert getattr(order, field) == name, code
    # Looking up unknown codes added no names: a known code still reads as before.
    assert getattr(t.order_node(latest=dict(FULL_ORDER, **{field: 0})), field) == "INVALID"


@pytest.mark.parametrize("direction,offset", [(0, 0), (1, 3), (2, 6), (3, 7)])
def test_trade_enum_names(direction, offset):
    trade = t.trade_node(latest=dict(FULL_TRADE, direction=direction, offset=offset))
    directions = ["INVALID", "BUY", "SELL"]
    offsets = ["INVALID", "OPEN", "CLOSE", "CLOSETODAY", "CLOSEYESTERDAY", "OPENANDCLOSE",
               "CLOSEANDOPEN"]  # fmt: skip
    assert trade.direction == (directions[direction] if direction < 3 else "")
    assert trade.offset == (offsets[offset] if offset < 7 else "")


# ---- keys --------------------------------------------------------------------


@pytest.mark.parametrize(
    "make,record,key",
    [
        (t.order_node, dict(user_key="acc01", unit_id=-1, order_id="7"), "acc01|-1|7"),
        (t.order_node, dict(user_key="acc01", unit_id=0, order_id="7"), "acc01|0|7"),
        (t.account_node, dict(user_key="acc01", unit_id=0), "acc01|0|CNY"),
        (t.account_node, dict(user_key="acc01", unit_id=-1), "acc01|-1|CNY"),
        (t.account_node, dict(user_key="acc01", unit_id=3, currency="USD"), "acc01|3|CNY"),
        (position_node, dict(user_key="acc", unit_id=0, exchange_id="SHFE",
                             instrument_id="cu2201"), "acc|0|SHFE.cu2201"),  # fmt: skip
        (position_node, dict(user_key="acc", unit_id=12, exchange_id="SHFE",
                             instrument_id="cu2201"), "acc|12|SHFE.cu2201"),  # fmt: skip
    ],
)
def test_unique_keys(make, record, key):
    assert make(latest=record)._key == key


# ---- Trade item lookup ---------------------------------------------------------


@pytest.mark.parametrize(
    "key,value",
    [
        ("order_id", "abc"),
        ("trade_id", "12345"),
        ("exchange_trade_id", "12345"),
        ("exchange_id", "SHFE"),
        ("instrument_id", "cu2201"),
    ],
)
def test_trade_item_lookup(key, value):
    trade = t.trade_node(latest=FULL_TRADE)
    assert trade[key] == value
    assert t.trade_node(snap=FULL_TRADE)[key] == ""


@pytest.mark.parametrize("key", ["price", "volume", "direction", "Order_id", "ORDER_ID", ""])
@pytest.mark.parametrize("latest", [FULL_TRADE, None])
def test_trade_item_lookup_refuses_other_keys(key, latest):
    trade = t.trade_node(latest=latest)
    with pytest.raises(ValueError, match=r"^field not existed\.$"):
        trade[key]


def test_trade_item_lookup_needs_text():
    with pytest.raises(TypeError):
        t.trade_node(latest=FULL_TRADE)[1]


# ---- position costs --------------------------------------------------------------

COSTS = ("open_cost_long", "open_cost_short", "position_cost_long", "position_cost_short")


@pytest.mark.parametrize(
    "instrument,expected",
    [
        (dict(instrument_snap=5.0), (512.5, 1815.0, 525.0, 1740.0)),
        (dict(instrument_snap=None, instrument_latest=5.0), (NAN,) * 4),
        (dict(link=False), (NAN,) * 4),
    ],
    ids=["instrument snap", "empty instrument snap", "no instrument link"],
)
def test_position_costs_need_the_instrument_snapshot(instrument, expected):
    position = t.position_node(latest=FULL_POSITION, snap=FULL_POSITION, prev_snap=FULL_POSITION,
                               **instrument)  # fmt: skip
    for name, want in zip(COSTS, expected, strict=True):
        assert same(getattr(position, name), want), name
        assert same(getattr(position, "_get_" + name)(True), want), name
        assert same(getattr(position, "_get_" + name)(False), want), name


@pytest.mark.parametrize(
    "volume,price,multiple,expected",
    [
        (2, 20.5, 5.0, 205.0),
        (0, 20.5, 5.0, 0.0),
        (0, NAN, 5.0, NAN),
        (3, 0.1, 3.0, (3 * 0.1) * 3.0),
    ],
)
def test_position_cost_arithmetic(volume, price, multiple, expected):
    record = dict(volume_long_today=volume, open_price_long=price)
    position = t.position_node(snap=record, instrument_snap=multiple)
    assert same(position.open_cost_long, expected)


def test_position_costs_follow_snap_while_other_money_follows_latest():
    later = dict(FULL_POSITION, volume_long_today=13, open_price_long=30.0)
    position = position_node(latest=later, snap=FULL_POSITION, prev_snap=later)
    assert position.open_price_long == 30.0
    assert position.open_cost_long == 512.5
    assert position._get_open_cost_long(True) == (15 * 30.0) * 5.0


# ---- string form -----------------------------------------------------------------

ORDER_JSON = (
    '{"order_id":"7","exchange_order_id":"X1","exchange_id":"SHFE","instrument_id":"cu2201",'
    '"direction":"BUY","offset":"OPEN","volume_orign":3,"volume_left":1,"limit_price":70000.5,'
    '"price_type":"LIMIT","volume_condition":"ANY","time_condition":"GFD",'
    '"insert_date_time":1640995200000000000,"last_msg":"全部成交","status":"FINISHED",'
    '"user_id":"u1","trade_price":70001.0,"unit_id":-1}'
)

TRADE_JSON = (
    '{"trade_id":"12345|abc","order_id":"abc","exchange_trade_id":"12345","exchange_id":"SHFE",'
    '"instrument_id":"cu2201","direction":"SELL","offset":"CLOSEYESTERDAY","price":70010.0,'
    '"volume":2,"trade_date_time":1640995201000000000,"user_id":"u1","commission":3.5}'
)

ACCOUNT_JSON = (
    '{"currency":"USD","pre_balance":1000000.0,"balance":1000500.5,"available":900000.25,'
    '"float_profit":120.0,"position_profit":80.0,"close_profit":300.0,"frozen_margin":500.0,'
    '"margin":99000.0,"frozen_commission":1.5,"commission":12.25,"frozen_premium":0.5,'
    '"premium":-20.0,"deposit":100.0,"withdraw":50.0,"risk_ratio":0.099,"market_value":7.5,'
    '"unit_id":3}'
)


def position_json(costs):
    open_long, open_short, position_long, position_short = costs
    return (
        '{"exchange_id":"SHFE","instrument_id":"cu2201","pos_long_his":2,"pos_long_today":3,'
        '"pos_short_his":7,"pos_short_today":5,"volume_long_today":3,"volume_long_his":2,'
        '"volume_long":5,"volume_long_frozen_today":1,"volume_long_frozen_his":1,'
        '"volume_long_frozen":2,"volume_short_today":5,"volume_short_his":7,"volume_short":12,'
        '"volume_short_frozen_today":2,"volume_short_frozen_his":3,"volume_short_frozen":5,'
        '"open_price_long":20.5,"open_price_short":30.25,'
        f'"open_cost_long":{open_long},"open_cost_short":{open_short},'
        '"position_price_long":21.0,"position_price_short":29.0,'
        f'"position_cost_long":{position_long},"position_cost_short":{position_short},'
        '"float_profit_long":10.5,"float_profit_short":-4.25,"float_profit":6.25,'
        '"position_profit_long":8.0,"position_profit_short":-2.5,"position_profit":5.5,'
        '"margin_long":1000.0,"margin_short":2000.0,"margin":3000.0,'
        '"market_value_long":11.0,"market_value_short":12.0,"pos":-7,"pos_long":5,"pos_short":12,'
        '"last_price":22.0,"unit_id":0}'
    )


@pytest.mark.parametrize(
    "obj,text",
    [
        # Order and Trade write `snap`, Account and Position `latest`.
        (lambda: t.order_node(snap=FULL_ORDER), ORDER_JSON),
        (lambda: t.order_node(latest=FULL_ORDER), "{}"),
        (lambda: t.trade_node(snap=FULL_TRADE), TRADE_JSON),
        (lambda: t.trade_node(latest=FULL_TRADE), "{}"),
        (lambda: t.account_node(latest=FULL_ACCOUNT), ACCOUNT_JSON),
        (lambda: t.account_node(snap=FULL_ACCOUNT), "{}"),
        (lambda: position_node(latest=FULL_POSITION),
         position_json(("512.5", "1815.0", "525.0", "1740.0"))),  # fmt: skip
        (lambda: t.position_node(latest=FULL_POSITION, link=False), position_json(('"-"',) * 4)),
        (lambda: t.position_node(latest=FULL_POSITION), position_json(('"-"',) * 4)),
        (lambda: position_node(snap=FULL_POSITION), "{}"),
    ],
    ids=[
        "order", "order empty snap", "trade", "trade empty snap", "account",
        "account empty latest", "position", "position without link",
        "position empty instrument snap", "position empty latest",
    ],  # fmt: skip
)
def test_repr_golden_texts(obj, text):
    view = obj()
    assert repr(view) == text
    assert str(view) == text


@pytest.mark.parametrize(
    "value,token", [(NAN, '"-"'), (math.inf, "Infinity"), (-math.inf, "-Infinity")]
)
def test_repr_writes_nan_and_infinities(value, token):
    order = t.order_node(snap=dict(FULL_ORDER, limit_price=value))
    assert f'"limit_price":{token},' in repr(order)
    account = t.account_node(latest=dict(FULL_ACCOUNT, balance=value))
    assert f'"balance":{token},' in repr(account)
    assert same(account.balance, value) and same(account.ctp_balance, value)


# ---- text, liveness -------------------------------------------------------------


def test_invalid_utf8_is_replaced():
    bad = b"\xff\xfeok"
    order = t.order_node(latest=dict(FULL_ORDER, last_msg=bad), snap=dict(FULL_ORDER, last_msg=bad))
    assert order.last_msg == "\ufffd\ufffdok"
    assert '"last_msg":"\ufffd\ufffdok"' in repr(order)
    trade = t.trade_node(latest=dict(FULL_TRADE, order_id=bad))
    assert trade["order_id"] == trade.order_id == "\ufffd\ufffdok"


def test_the_same_object_follows_its_node():
    order = t.order_node(latest=FULL_ORDER)
    assert order.volume_left == 1
    t.set_slot(order, "latest", dict(FULL_ORDER, volume_left=0))
    assert order.volume_left == 0
    t.set_slot(order, "latest", None)
    assert order.volume_left == 0 and order.order_id == "" and order._key == ""
    assert len(order) == 1 and bool(order)

    account = t.account_node(latest=FULL_ACCOUNT, snap=FULL_ACCOUNT)
    t.set_slot(account, "snap", dict(FULL_ACCOUNT, balance=5.0))
    assert account._get_balance(False) == 5.0
    assert account.balance == 1000500.5
