"""Quote as a live, read-only view over an instrument node built with exact
slots, and TradingStatus over a shared trading-status record."""

import json
import math
import os
import pathlib
import re
import subprocess
import sys
import time

import pytest

import lumak2
import lumak2_testing as t

NAN = float("nan")
INF = float("inf")
DAY_NS = 86_400 * 10**9
HOUR_NS = 3_600 * 10**9
EPOCH_TEXT = "1970-01-01 08:00:00.000000"

# Ten and a half days ahead of the clock, so the count of days to expiry is 11
# however long the test takes.
EXPIRE_NS = time.time_ns() + 21 * DAY_NS // 2

TRADING_TIME = {"day": [["09:00:00", "10:15:00"], ["10:30:00", "11:30:00"]],
                "night": [["21:00:00", "01:00:00"]]}


# A value that the attribute table does not compare: it depends on the
# library clock, which an earlier test in this process may have moved.
CLOCK_DEPENDENT = object()


def same(a, b):
    if b is CLOCK_DEPENDENT:
        return isinstance(a, int)
    if isinstance(a, float) and isinstance(b, float) and math.isnan(a) and math.isnan(b):
        return True
    return type(a) is type(b) and a == b


def underlying_node(symbol="SHFE.cu2202"):
    return t.quote_node(latest=dict(symbol=symbol))


def full_record(**changes):
    record = dict(
        symbol="SHFE.cu2201C70000",
        instrument_id="cu2201C70000",
        instrument_name="沪铜期权",
        datetime=1_640_995_201_001_500_000,
        last_price=70010.5,
        ask_price=[70020.0, 70030.0, 70040.0, 70050.0, 70060.0],
        ask_volume=[1, 2, 3, 4, 5],
        bid_price=[70000.0, 69990.0, 69980.0, 69970.0, 69960.0],
        bid_volume=[6, 7, 8, 9, 2**31 - 1],
        highest=70100.0,
        lowest=69900.0,
        open=69950.0,
        close=70005.0,
        average=70001.25,
        volume=123_456_789_012,
        amount=9.5e12,
        open_interest=2**40,
        settlement=70002.0,
        upper_limit=73500.0,
        lower_limit=66500.0,
        pre_open_interest=2**33,
        pre_settlement=70000.5,
        pre_close=70001.5,
        expired=True,
        exchange_id="SHFE",
        product_id="cu_o",
        product_class=2,
        price_tick=10.0,
        price_decs=2,
        volume_multiple=5.0,
        option_class=2,
        exercise_type=2,
        trading_time=TRADING_TIME,
        expire_datetime=EXPIRE_NS,
        last_exercise_datetime=2_500_000_000,
        delivery_year=2022,
        delivery_month=1,
        strike_price=70000.0,
        margin=35000.5,
        commission=3.25,
        underlying_symbol="SHFE.cu2201",
        underlying=underlying_node(),
    )
    record.update(changes)
    return record


# ---- every attribute over full and empty slots -------------------------------
#
# A row: attribute, value from the full record, value of an empty slot, whether
# a property and a reader `_get_<name>` exist, and the slot the property reads.
# The full record is put into exactly one slot with the others empty, so a read
# of the wrong slot shows; readers read `prev_snap` for True and `snap` for
# False.


def row(name, full, empty, prop=True, reader=True, slot="latest"):
    return (name, full, empty, prop, reader, slot)


def depth_rows():
    out = []
    record = full_record()
    for side in ("ask", "bid"):
        for k in range(5):
            out.append(row(f"{side}_price{k + 1}", record[f"{side}_price"][k], NAN))
        for k in range(5):
            out.append(row(f"{side}_volume{k + 1}", record[f"{side}_volume"][k], 0))
    return out


QUOTE_ROWS = [
    row("exchange_id", "SHFE", ""),
    row("symbol", "SHFE.cu2201C70000", ""),
    row("last_price", 70010.5, NAN),
    *depth_rows(),
    row("highest", 70100.0, NAN),
    row("lowest", 69900.0, NAN),
    row("open", 69950.0, NAN),
    row("close", 70005.0, NAN),
    row("average", 70001.25, NAN),
    row("volume", 123_456_789_012, 0),
    row("amount", 9.5e12, NAN),
    row("open_interest", 2**40, 0),
    row("settlement", 70002.0, NAN),
    row("upper_limit", 73500.0, NAN),
    row("lower_limit", 66500.0, NAN),
    row("pre_open_interest", 2**33, 0),
    row("pre_settlement", 70000.5, NAN),
    row("pre_close", 70001.5, NAN),
    row("price_tick", 10.0, NAN),
    row("price_decs", 2, 0),
    row("volume_multiple", 5.0, 0.0),
    row("strike_price", 70000.0, NAN),
    row("instrument_id", "SHFE.cu2201C70000", ""),
    row("instrument_name", "沪铜期权", ""),
    row("expired", True, False),
    row("delivery_year", 2022, 0),
    row("delivery_month", 1, 0),
    row("product_id", "cu_o", ""),
    row("margin", 35000.5, NAN),
    row("commission", 3.25, NAN),
    row("expire_rest_days", CLOCK_DEPENDENT, 0, reader=False),
    row("_key", "SHFE.cu2201C70000", "", reader=False),
    # The property shows the underlying's symbol text of the current record,
    # the reader the symbol of the linked node's current record.
    row("underlying_symbol", "SHFE.cu2201", "", reader=False),
    row("underlying_symbol", "SHFE.cu2202", "", prop=False),
    row("expire_datetime", EXPIRE_NS / 1e9, 0.0, reader=False, slot="snap"),
    row("trading_time", TRADING_TIME, {}, reader=False, slot="snap"),
    row("datetime", "2022-01-01 08:00:01.001500", EPOCH_TEXT),
    row("ins_class", "OPTION", "", reader=False, slot="snap"),
    row("last_exercise_datetime", 2.5, NAN, reader=False, slot="snap"),
    row("option_class", "PUT", "CALL", reader=False, slot="snap"),
    row("exercise_type", "E", "A", reader=False, slot="snap"),
]


@pytest.mark.parametrize("full_slots", [("latest",), ("snap",), ("prev_snap",),
                                        ("latest", "snap", "prev_snap"), ()])
def test_every_attribute_over_full_and_empty_slots(full_slots):
    quote = t.quote_node(**{slot: full_record() for slot in full_slots})
    for name, full, empty, prop, reader, slot in QUOTE_ROWS:
        if prop:
            want = full if slot in full_slots else empty
            assert same(getattr(quote, name), want), (full_slots, name)
        if reader:
            read = getattr(quote, "_get_" + name)
            want = full if "prev_snap" in full_slots else empty
            assert same(read(True), want), (full_slots, name, True)
            want = full if "snap" in full_slots else empty
            assert same(read(False), want), (full_slots, name, False)


def test_reader_flag_takes_the_bool_conversion():
    quote = t.quote_node(snap=full_record(last_price=1.0), prev_snap=full_record(last_price=2.0))
    assert quote._get_last_price(None) == 1.0
    assert quote._get_last_price(0) == 1.0
    assert quote._get_last_price(1) == 2.0
    assert quote._get_last_price(2.5) == 2.0
    for bad in ("True", [True]):
        with pytest.raises(TypeError):
            quote._get_last_price(bad)
    with pytest.raises(TypeError):
        quote._get_last_price()
    with pytest.raises(TypeError):
        quote._get_last_price(True, False)
    with pytest.raises(TypeError):
        quote._get_last_price(flag=True)


def test_a_quote_reads_its_node_at_every_access():
    quote = t.quote_node(latest=full_record())
    t.set_quote_slot(quote, "latest", full_record(last_price=1.25, volume=7))
    assert (quote.last_price, quote.volume) == (1.25, 7)
    t.set_quote_slot(quote, "latest", None)  # the record was deleted
    assert math.isnan(quote.last_price) and quote.symbol == "" and repr(quote) == "{}"


def test_quote_time_text_is_made_once_per_time():
    # The text of an unchanged time is handed out again; a new time, another
    # quote's time in between or a deleted record each read right away.
    first = t.quote_node(latest=full_record(datetime=1_500_000))
    second = t.quote_node(latest=full_record(datetime=2_000_000_000))
    shown = first.datetime
    assert shown == "1970-01-01 08:00:00.001500" and first.datetime is shown
    t.set_quote_slot(first, "latest", full_record(datetime=1_500_000, last_price=1.25))
    assert first.datetime is shown
    steps = [
        (first, dict(datetime=3_000_000_000), "1970-01-01 08:00:03.000000"),
        (second, None, "1970-01-01 08:00:02.000000"),
        (first, None, "1970-01-01 08:00:03.000000"),
        (second, dict(datetime=0), EPOCH_TEXT),
        (first, "deleted", EPOCH_TEXT),
    ]
    for quote, record, text in steps:
        if record == "deleted":
            t.set_quote_slot(quote, "latest", None)
        elif record is not None:
            t.set_quote_slot(quote, "latest", full_record(**record))
        assert quote.datetime == text, (record, text)


# ---- computed fields ---------------------------------------------------------


@pytest.mark.parametrize(
    "expire,now,days",
    [
        (21 * DAY_NS // 2, 0, 11),
        (5 * HOUR_NS, 0, 1),
        (0, 0, 1),
        (-5 * HOUR_NS, 0, 0),
        (-30 * HOUR_NS, 0, 0),
        (-50 * HOUR_NS, 0, -1),
        (1_700_000_000 * 10**9, 1_699_000_000 * 10**9, 12),
        # Differences beyond 64 bits must not wrap around.
        (2**63 - 1, -(2**63), 213_504),
        (-(2**63), 2**63 - 1, -213_502),
    ],
)
def test_days_to_expiry(expire, now, days):
    assert t.expire_rest_days(expire, now) == days


FRESH_CLOCK_SCRIPT = """
import time
import lumak2  # noqa: F401
import lumak2_testing as t
from test_quote import HOUR_NS, full_record

ahead = t.quote_node(latest=full_record(expire_datetime=time.time_ns() + 5 * HOUR_NS))
past = t.quote_node(latest=full_record(expire_datetime=time.time_ns() - 50 * HOUR_NS))
print(ahead.expire_rest_days, past.expire_rest_days)
"""


def test_days_to_expiry_follow_the_clock_and_the_current_record():
    # A fresh interpreter: the library clock there is the wall clock, never
    # one mocked by an earlier test of this process.
    here = pathlib.Path(__file__).parent
    paths = [here, here.parent, pathlib.Path(lumak2.__file__).parent.parent,
             pathlib.Path(t.__file__).parent]
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(str(p.resolve()) for p in paths))
    done = subprocess.run([sys.executable, "-c", FRESH_CLOCK_SCRIPT], env=env, cwd=here,
                          capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    assert done.stdout.split() == ["1", "-1"]


@pytest.mark.parametrize(
    "changes,name,value",
    [
        (dict(option_class=1), "option_class", "CALL"),
        (dict(option_class=2), "option_class", "PUT"),
        (dict(option_class=0), "option_class", "CALL"),
        (dict(option_class=7), "option_class", "CALL"),
        (dict(exercise_type=1), "exercise_type", "A"),
        (dict(exercise_type=2), "exercise_type", "E"),
        (dict(exercise_type=0), "exercise_type", "A"),
        (dict(product_class=0), "ins_class", "CONT"),
        (dict(product_class=1), "ins_class", "FUTURE"),
        (dict(product_class=6), "ins_class", "STOCK"),
        (dict(product_class=8), "ins_class", "FUND"),
        (dict(product_class=9), "ins_class", ""),
        (dict(datetime=0), "datetime", EPOCH_TEXT),
        (dict(datetime=1_500_000), "datetime", "1970-01-01 08:00:00.001500"),
        (dict(datetime=999), "datetime", EPOCH_TEXT),
        (dict(expire_datetime=2_500_000_000), "expire_datetime", 2.5),
        (dict(last_exercise_datetime=-1_000_000_000), "last_exercise_datetime", -1.0),
    ],
)
def test_computed_values(changes, name, value):
    record = full_record(**changes)
    quote = t.quote_node(latest=record, snap=record)
    assert same(getattr(quote, name), value)


@pytest.mark.parametrize(
    "trading_time,value",
    [
        ({"day": [["09:00:00", "10:15:00"], ["13:30:00", "15:00:00"]], "night": []},
         {"day": [["09:00:00", "10:15:00"], ["13:30:00", "15:00:00"]], "night": []}),
        ({"day": [], "night": []}, {"day": [], "night": []}),
        # Only a period's begin and end are shown.
        ({"day": [["09:00:00", "10:15:00", "extra"]], "night": []},
         {"day": [["09:00:00", "10:15:00"]], "night": []}),
        # A period without an end cannot be shown: the hours are unknown.
        ({"day": [["09:00:00", "10:15:00"]], "night": [["21:00:00"]]}, {}),
        ({"day": [[]], "night": []}, {}),
    ],
)
def test_trading_time(trading_time, value):
    quote = t.quote_node(snap=full_record(trading_time=trading_time))
    got = quote.trading_time
    assert got == value
    if got:
        assert list(got) == ["day", "night"]
    again = quote.trading_time
    assert again == got and again is not got


@pytest.mark.parametrize(
    "prev_link,snap_link,true_value,false_value",
    [
        ("none", "none", "", ""),
        ("empty", "empty", "", ""),
        ("SHFE.cu2203", "SHFE.cu2204", "SHFE.cu2203", "SHFE.cu2204"),
    ],
)
def test_underlying_reader_follows_the_link_of_each_snapshot(
    prev_link, snap_link, true_value, false_value
):
    def record(link):
        if link == "none":
            return full_record(underlying=None)
        if link == "empty":
            return full_record(underlying=t.quote_node())
        return full_record(underlying=underlying_node(link))

    quote = t.quote_node(prev_snap=record(prev_link), snap=record(snap_link))
    assert quote._get_underlying_symbol(True) == true_value
    assert quote._get_underlying_symbol(False) == false_value


def test_text_that_is_not_utf8_raises_on_conversion():
    record = full_record(instrument_name=b"\xff\xfe")
    quote = t.quote_node(latest=record, snap=record)
    with pytest.raises(UnicodeDecodeError):
        _ = quote.instrument_name
    with pytest.raises(UnicodeDecodeError):
        quote._get_instrument_name(False)


# ---- string form -------------------------------------------------------------

REPR_KEYS = [
    "datetime",
    *[f"{name}{k}" for k in range(1, 6)
      for name in ("ask_price", "ask_volume", "bid_price", "bid_volume")],
    "last_price", "highest", "lowest", "open", "close", "average", "volume", "amount",
    "open_interest", "settlement", "upper_limit", "lower_limit", "pre_open_interest",
    "pre_settlement", "pre_close", "price_tick", "price_decs", "volume_multiple",
    "underlying_symbol", "strike_price", "ins_class", "instrument_id", "instrument_name",
    "exchange_id", "expired", "expire_datetime", "delivery_year", "delivery_month",
    "last_exercise_datetime", "option_class", "exercise_type", "product_id", "margin",
    "commission",
]


def test_repr_is_the_compact_json_of_the_current_record():
    underlying = t.quote_node(latest=dict(symbol="SHFE.cu2202"), snap=dict(symbol="SHFE.cu2201"))
    quote = t.quote_node(latest=full_record(upper_limit=NAN, lower_limit=-INF,
                                            underlying=underlying))
    text = repr(quote)
    assert str(quote) == text
    outside_strings = re.sub(r'"[^"]*"', "", text)
    assert " " not in outside_strings and "\n" not in outside_strings
    assert '"upper_limit":"-"' in text and '"lower_limit":-Infinity' in text
    fields = json.loads(text)
    assert list(fields) == REPR_KEYS
    assert fields["datetime"] == "2022-01-01 08:00:01.001500"
    assert fields["instrument_id"] == "cu2201C70000"  # the record's own id, not the symbol
    assert fields["instrument_name"] == "沪铜期权"
    assert fields["underlying_symbol"] == "SHFE.cu2201"  # the linked node's snapshot
    assert (fields["ins_class"], fields["option_class"], fields["exercise_type"]) == (
        "OPTION", "PUT", "E")
    assert fields["expire_datetime"] == EXPIRE_NS / 1e9
    assert fields["ask_volume2"] == 2 and fields["expired"] is True


def test_repr_of_a_future_leaves_out_the_option_keys():
    quote = t.quote_node(latest=full_record(option_class=0, exercise_type=0, product_class=1))
    keys = list(json.loads(repr(quote)))
    assert keys == [k for k in REPR_KEYS if k not in ("option_class", "exercise_type")]


def test_repr_of_an_empty_current_record():
    assert repr(t.quote_node(snap=full_record())) == "{}"


# ---- the class ---------------------------------------------------------------

LIBRARY_ATTRIBUTES = {"__init__", "__module__", "__doc__", "_pybind11_conduit_v1_"}

QUOTE_FIELDS = [
    "exchange_id", "symbol", "last_price",
    *[f"ask_price{k}" for k in range(1, 6)], *[f"ask_volume{k}" for k in range(1, 6)],
    *[f"bid_price{k}" for k in range(1, 6)], *[f"bid_volume{k}" for k in range(1, 6)],
    "highest", "lowest", "open", "close", "average", "volume", "amount", "open_interest",
    "settlement", "upper_limit", "lower_limit", "pre_open_interest", "pre_settlement",
    "pre_close", "price_tick", "price_decs", "volume_multiple", "strike_price",
    "instrument_id", "instrument_name", "expired", "delivery_year", "delivery_month",
    "product_id", "margin", "commission",
]
WITHOUT_READER = [
    "expire_rest_days", "_key", "underlying_symbol", "expire_datetime", "trading_time",
    "datetime", "ins_class", "last_exercise_datetime", "option_class", "exercise_type",
]


def test_quote_attributes_are_registered_in_order():
    expected = [n for f in QUOTE_FIELDS for n in (f, "_get_" + f)]
    expected += WITHOUT_READER + ["_get_underlying_symbol", "_get_datetime", "__repr__"]
    registered = [n for n in vars(lumak2.Quote) if n not in LIBRARY_ATTRIBUTES]
    assert registered == expected
    assert len(registered) == 59 + 51 + 1


def test_fields_without_a_reader():
    quote = t.quote_node(latest=full_record(), snap=full_record())
    for name in ("expire_rest_days", "_key", "expire_datetime", "trading_time", "ins_class",
                 "last_exercise_datetime", "option_class", "exercise_type"):
        assert not hasattr(quote, "_get_" + name)


@pytest.mark.parametrize(
    "name,doc,returns",
    [
        ("exchange_id", "交易所代码", "str"),
        ("last_price", "最新价.", "float"),
        ("bid_volume5", "买五量.", "int"),
        ("expired", "合约是否已下市.", "bool"),
        ("delivery_year", "期货交割日年份，只对期货品种有效.", "int"),
        ("expire_rest_days", "获取当前时间到下市时间之间的天数", "int"),
        ("_key", "行情对象在 Lumak2 内部的唯一索引", "str"),
        ("underlying_symbol", "主力合约.", "str"),
        ("expire_datetime", "最后交易时间.", "float"),
        ("trading_time", "", "dict"),
        ("datetime", "", "str"),
        ("last_exercise_datetime", "", "float"),
        ("exercise_type", "", "str"),
    ],
)
def test_property_docstrings_and_types(name, doc, returns):
    prop = vars(lumak2.Quote)[name]
    assert prop.__doc__ == doc
    assert prop.fget.__doc__.splitlines()[0].endswith("-> " + returns)


def test_quote_is_read_only_and_not_constructible():
    quote = t.quote_node(latest=full_record())
    with pytest.raises(AttributeError):
        quote.last_price = 1.0
    with pytest.raises(AttributeError):
        del quote.symbol
    with pytest.raises(TypeError):
        lumak2.Quote()
    assert lumak2.Quote.__doc__ is None or lumak2.Quote.__doc__ == ""


# ---- TradingStatus -----------------------------------------------------------

TRADE_STATUS_DOC = "\n".join([
    "交易状态, 对于每个在交易所交易的品种，它在任意时刻都处于以下三种状态之一.",
    "",
    "      * AUCTIONORDERING : 集合竞价报单, 允许用户报单, 报单不会立即成交, "
    "而是等到集合竞价撮合阶段成交",
    "",
    "      * CONTINOUS : 连续交易. 主要的交易时段",
    "",
    "      * NOTRADING : 非交易时段, 例如午休时间、收盘时间、集合竞价撮合. 不允许用户报单",
    "",
    " ",
])


def test_trading_status_is_a_live_view_of_a_shared_record():
    first = t.trading_status("SHFE.cu2201", "CONTINOUS")
    assert isinstance(first, lumak2.TradingStatus)
    assert (first.symbol, first.trade_status) == ("SHFE.cu2201", "CONTINOUS")
    t.set_trade_status(first, "NOTRADING")
    assert first.trade_status == "NOTRADING"


def test_trading_status_class():
    registered = [n for n in vars(lumak2.TradingStatus) if n not in LIBRARY_ATTRIBUTES]
    assert registered == ["symbol", "trade_status"]
    assert lumak2.TradingStatus.symbol.__doc__ == "合约代码"
    assert lumak2.TradingStatus.trade_status.__doc__ == TRADE_STATUS_DOC
    status = t.trading_status("DCE.m2205", "AUCTIONORDERING")
    with pytest.raises(AttributeError):
        status.trade_status = "CONTINOUS"
    with pytest.raises(TypeError):
        lumak2.TradingStatus()
    assert repr(status).startswith("<") and "TradingStatus object at" in repr(status)


# ---- module order ------------------------------------------------------------

MODULE_CLASSES = [
    "LkMarketMaker", "LkBacktest", "BacktestFinished", "LkBaseAccount", "LkAccount", "LkRizo",
    "LkSim", "LkCtp", "LkRohon", "LkJees", "LkYida", "LkCtpMini", "LkRizoStock",
    "TargetPosTask", "Quote", "TradingStatus", "Order", "Orders", "Trade", "Trades", "Account",
    "Position", "Positions", "SecurityAccount", "SecurityPosition", "SecurityPositions",
    "SecuritiesOrder", "SecuritiesOrders", "SecuritiesTrade", "SecuritiesTrades", "LkAuth",
    "LkApi",
]


def test_quote_and_trading_status_sit_at_their_place_in_the_module_order():
    present = [n for n in vars(lumak2) if n in MODULE_CLASSES]
    assert present == [n for n in MODULE_CLASSES if n in present]
    assert "Quote" in present and "TradingStatus" in present
