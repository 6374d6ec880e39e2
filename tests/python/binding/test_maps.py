"""The record-map classes over maps filled with exact nodes: empty maps, key
order, lookups, the added members, the string forms, refused writes and
iteration over a map that changes underneath."""

import re

import pytest

import lumak2
import lumak2_testing as t

MAP_CLASSES = [
    "Orders", "Trades", "Positions", "SecurityPositions", "SecuritiesOrders", "SecuritiesTrades",
]

# The futures maps with a builder of one node of their record class, from
# the user key and unit id of its latest and snapshot records.
FUTURES = [
    ("Orders", t.order_node, dict(order_id="1", exchange_id="SHFE", instrument_id="cu2601")),
    ("Trades", t.trade_node, dict(order_id="1", exchange_trade_id="t1", price=70000.0)),
    ("Positions", t.position_node, dict(exchange_id="SHFE", instrument_id="cu2601")),
]


def node_of(make, fields, user_key="acc", unit_id=0, snap_user_key=None, snap=True):
    latest = dict(fields, user_key=user_key, unit_id=unit_id)
    snapshot = dict(latest, user_key=snap_user_key or user_key) if snap else None
    return make(latest=latest, snap=snapshot)


def filled(name, make, fields, entries):
    """A new map of class `name` holding one node per (key, user key, unit)."""
    m = getattr(lumak2, name)()
    for key, user_key, unit_id in entries:
        t.map_insert(m, key, node_of(make, fields, user_key, unit_id))
    return m


@pytest.mark.parametrize("name", MAP_CLASSES)
def test_empty_map_members(name):
    m = getattr(lumak2, name)()
    assert len(m) == 0
    assert not m
    assert m._unit_id == 0
    assert m._user_key == ""
    assert m._keys == []
    assert str(m) == "{}"
    assert repr(m) == name + "{}"
    assert list(m) == [] and list(m.keys()) == [] and list(m.values()) == []
    assert list(m.items()) == []
    assert "x" not in m and 1 not in m and None not in m


@pytest.mark.parametrize("name,make,fields", FUTURES)
def test_keys_in_byte_order_and_lookups(name, make, fields):
    m = filled(name, make, fields, [("b", "u", 0), ("9", "u", 0), ("a", "u", 0), ("10", "u", 0)])
    order = ["10", "9", "a", "b"]
    assert m._keys == order
    assert list(m) == order
    assert list(m.keys()) == order
    assert [key for key, _ in m.items()] == order
    assert len(m) == len(m.keys()) == len(m.values()) == len(m.items()) == 4
    assert bool(m)
    assert "9" in m and "9" in m.keys()
    for absent in ("c", 9, None, 1.5, b"9"):
        assert absent not in m
        assert absent not in m.keys()
    with pytest.raises(KeyError) as raised:
        m["c"]
    assert raised.value.args in [(), ("",)]  # no message
    with pytest.raises(TypeError):
        m[9]


@pytest.mark.parametrize("name,make,fields", FUTURES)
def test_values_are_the_nodes_record_objects(name, make, fields):
    m = getattr(lumak2, name)()
    node = node_of(make, fields)
    t.map_insert(m, "k", node)
    assert m["k"] is node
    assert list(m.values())[0] is node
    assert list(m.items()) == [("k", node)]
    assert type(node).__name__ == name[:-1]


@pytest.mark.parametrize("name,make,fields", FUTURES)
@pytest.mark.parametrize(
    "entries,unit,user_key",
    [
        # The first key in byte order decides: "10" sorts before "9".
        ([("9", "nine", 7), ("10", "ten", 3)], 3, "ten"),
        ([("10", "ten", -1), ("9", "nine", 7)], 0, "ten"),
        ([("a", "only", 12)], 12, "only"),
    ],
)
def test_unit_and_user_key_follow_the_first_entry(name, make, fields, entries, unit, user_key):
    m = filled(name, make, fields, entries)
    assert m._unit_id == unit
    assert m._user_key == user_key


@pytest.mark.parametrize("name,make,fields", FUTURES)
def test_user_key_reads_the_snapshot(name, make, fields):
    m = getattr(lumak2, name)()
    t.map_insert(m, "k", node_of(make, fields, user_key="latest-key", snap_user_key="snap-key"))
    assert m._user_key == "snap-key"
    # A node the engine has not taken a snapshot of yet answers from latest.
    fresh = getattr(lumak2, name)()
    t.map_insert(fresh, "k", node_of(make, fields, user_key="latest-key", snap=False))
    assert fresh._user_key == "latest-key"


@pytest.mark.parametrize("name,make,fields", FUTURES)
def test_str_and_repr(name, make, fields):
    m = getattr(lumak2, name)()
    first = node_of(make, fields, user_key="a1")
    second = node_of(make, fields, user_key="b2")
    t.map_insert(m, "x", first)
    assert str(m) == "{'x': " + repr(first) + "}"
    t.map_insert(m, "y", second)
    assert str(m) == "{'x': " + repr(first) + ", 'y': " + repr(second) + "}"
    assert re.fullmatch(name + r"\{x: 0x[0-9a-f]+, y: 0x[0-9a-f]+\}", repr(m))


@pytest.mark.parametrize("name,make,fields", FUTURES)
def test_writes_are_refused(name, make, fields):
    m = getattr(lumak2, name)()
    node = node_of(make, fields)
    t.map_insert(m, "k", node)
    with pytest.raises(TypeError, match="只读"):
        m["k"] = node
    with pytest.raises(TypeError, match="只读"):
        m["new"] = node
    with pytest.raises(TypeError, match="只读"):
        del m["k"]
    assert m._keys == ["k"] and m["k"] is node


@pytest.mark.parametrize("name,make,fields", FUTURES)
def test_views_are_live(name, make, fields):
    m = filled(name, make, fields, [("a", "u", 0)])
    keys, values, items = m.keys(), m.values(), m.items()
    t.map_insert(m, "b", node_of(make, fields))
    assert len(keys) == len(values) == len(items) == 2
    assert "b" in keys
    assert list(keys) == ["a", "b"]
    assert m._keys == ["a", "b"]


@pytest.mark.parametrize("name,make,fields", FUTURES)
@pytest.mark.parametrize("iterate", ["map", "keys", "values", "items"])
def test_iteration_runs_over_a_snapshot(name, make, fields, iterate):
    """An iteration started before the map changed yields what the map held
    when it started, even after those entries were removed."""
    m = getattr(lumak2, name)()
    nodes = {key: node_of(make, fields, user_key=key) for key in ("a", "b", "c")}
    for key, node in nodes.items():
        t.map_insert(m, key, node)
    source = {"map": m, "keys": m.keys(), "values": m.values(), "items": m.items()}[iterate]
    it = iter(source)
    first = next(it)
    for key in nodes:
        assert t.map_erase(m, key)
    t.map_insert(m, "d", node_of(make, fields, user_key="d"))
    rest = list(it)
    expected = {
        "map": ["a", "b", "c"],
        "keys": ["a", "b", "c"],
        "values": [nodes["a"], nodes["b"], nodes["c"]],
        "items": list(nodes.items()),
    }[iterate]
    assert [first] + rest == expected
    if iterate == "values":
        # The record objects still read their nodes.
        assert [v._user_key for v in rest] == ["b", "c"]
    assert m._keys == ["d"]


# ---- the securities maps ---------------------------------------------------------

# The securities maps with a builder of one node of their record class.
SECURITIES = [
    ("SecurityPositions", "SecurityPosition", t.security_position_node,
     dict(exchange_id="SSE", instrument_id="600000", volume=100)),
    ("SecuritiesOrders", "SecuritiesOrder", t.securities_order_node,
     dict(order_id="o1", direction=1, price_type=0, status=0, limit_price=10.5)),
    ("SecuritiesTrades", "SecuritiesTrade", t.securities_trade_node,
     dict(trade_id="t1", exchange_trade_id="x1", price=10.5, volume=100)),
]  # fmt: skip


@pytest.mark.parametrize("name,record_class,make,fields", SECURITIES)
def test_securities_maps_hand_out_record_objects(name, record_class, make, fields):
    m = getattr(lumak2, name)()
    nodes = {key: make(latest=dict(fields, user_key=key), snap=dict(fields, user_key=key))
             for key in ("b", "a")}  # fmt: skip
    for key, node in nodes.items():
        t.map_insert(m, key, node)
    assert m["a"] is nodes["a"] and type(m["a"]).__name__ == record_class
    assert list(m.values()) == [nodes["a"], nodes["b"]]
    assert list(m.items()) == [("a", nodes["a"]), ("b", nodes["b"])]
    assert str(m) == "{'a': " + repr(nodes["a"]) + ", 'b': " + repr(nodes["b"]) + "}"
    assert m._user_key == "a"


def test_a_value_without_a_python_class_is_a_type_error():
    with pytest.raises(TypeError) as raised:
        t.cast_unregistered_map_value("SecurityPositions")
    assert str(raised.value) == (
        "SecurityPositions 中的元素无法转换为 Python 对象, 该记录类型未注册.")
