"""is_changing on quotes, accounts, positions, orders and the record maps:
what changed in the latest update that applied records, and which fields."""

import time

import pytest

import lumak2
import lumak2_testing as t
from conftest import NOT_READY, OTHER_SYMBOL, SYMBOL, WEEKEND, drain, wait_until

NAN = float("nan")
INF = float("inf")
UNSUPPORTED = "当前数据结构暂不支持 ischanging 用法."
# A third contract whose quote is only ever taken through get_quote_list.
LISTED_ONLY = "SHFE.al2508"


# ---- quotes on a closed market: only what a test moves changes ----------------


@pytest.fixture
def quotes(make_api):
    """A weekend API object with two quote views, one of them moved a tick in
    the latest update."""
    api = make_api(_mock_date_time=WEEKEND)
    moved = api.get_quote(SYMBOL)
    still = api.get_quote(OTHER_SYMBOL)
    (listed,) = api.get_quote_list([LISTED_ONLY])
    drain(api)
    t.tick_quote(api, SYMBOL)
    assert api.wait_update() is True
    return api, moved, still, listed


def test_quote_tests_follow_the_latest_update(quotes):
    api, moved, still, listed = quotes
    cases = [
        ((moved,), True),
        ((still,), False),
        ((listed,), False),
        ((moved, "last_price"), True),
        ((moved, "volume"), True),
        ((moved, "ask_price1"), False),
        ((moved, "instrument_id"), False),
        ((still, "last_price"), False),
        ((moved, []), False),
        ((moved, ["ask_price1"]), False),
        ((moved, ["ask_price1", "volume"]), True),
        ((still, ["last_price", "volume"]), False),
    ]
    for args, want in cases:
        assert api.is_changing(*args) is want, args

    # An update that does not touch the quote leaves it unchanged; one
    # without any change keeps the answers of the latest update.
    t.tick_quote(api, OTHER_SYMBOL)
    assert api.wait_update() is True
    assert (api.is_changing(moved), api.is_changing(still)) == (False, True)
    assert api.wait_update(deadline=time.time() + 0.2) is False
    assert (api.is_changing(moved), api.is_changing(still)) == (False, True)


@pytest.mark.parametrize("take", [
    lambda api, symbol: api.get_quote(symbol),
    lambda api, symbol: api.get_quote_list([SYMBOL, symbol])[1],
], ids=["get_quote", "get_quote_list"])
def test_a_moved_quote_changes_whichever_call_made_it(make_api, take):
    api = make_api(_mock_date_time=WEEKEND)
    quote = take(api, LISTED_ONLY)
    drain(api)
    t.tick_quote(api, LISTED_ONLY)
    assert api.wait_update() is True
    assert api.is_changing(quote) is True
    assert api.is_changing(quote, "last_price") is True
    t.tick_quote(api, SYMBOL)
    assert api.wait_update() is True
    assert api.is_changing(quote) is False


def test_list_elements_are_tested_in_order_as_text(quotes):
    api, moved, _, _ = quotes
    # The first element that changed ends the loop, before a missing reader.
    assert api.is_changing(moved, ["volume", "no_such_field"]) is True
    with pytest.raises(AttributeError):
        api.is_changing(moved, ["ask_price1", "no_such_field"])


def quote_with(field, before, now):
    """A quote of SYMBOL whose two snapshots hold `before` and `now`."""
    return t.quote_node(latest={"symbol": SYMBOL}, snap={"symbol": SYMBOL, field: now},
                        prev_snap={"symbol": SYMBOL, field: before})


@pytest.mark.parametrize("field, before, now, changed", [
    ("last_price", 1.0, 1.0, False),
    ("last_price", 1.0, 1.0 + 5e-7, False),
    ("last_price", 1.0, 1.0 + 2e-6, True),
    ("last_price", 1.0, 1.0 - 2e-6, True),
    ("last_price", NAN, NAN, False),
    ("last_price", NAN, 1.0, True),
    ("last_price", 1.0, NAN, True),
    ("last_price", INF, INF, False),
    ("last_price", INF, 1e300, True),
    ("volume", 5, 5, False),
    ("volume", 5, 6, True),
    ("instrument_name", "沪铜", "沪铜", False),
    ("instrument_name", "沪铜", "沪铝", True),
])
def test_field_test_compares_the_two_snapshots(quotes, field, before, now, changed):
    api = quotes[0]
    assert api.is_changing(quote_with(field, before, now), field) is changed
    assert api.is_changing(quote_with(field, before, now), [field]) is changed


def test_field_test_needs_the_view_to_have_changed(quotes):
    api, _, still, _ = quotes
    node = t.quote_node(latest={"symbol": OTHER_SYMBOL},
                        snap={"symbol": OTHER_SYMBOL, "last_price": 2.0},
                        prev_snap={"symbol": OTHER_SYMBOL, "last_price": 1.0})
    assert api.is_changing(node, "last_price") is False


def test_missing_snapshot_reads_as_the_empty_value(quotes):
    api = quotes[0]
    first = t.quote_node(latest={"symbol": SYMBOL},
                         snap={"symbol": SYMBOL, "last_price": 1.0, "highest": NAN})
    assert api.is_changing(first, "last_price") is True
    assert api.is_changing(first, "highest") is False  # NaN on both sides


@pytest.mark.parametrize("args", [
    lambda q: (q, ("last_price", "volume")),
    lambda q: (q, None),
    lambda q: (q, 1),
    lambda q: (),
])
def test_arguments_that_fit_no_overload_raise_type_error(quotes, args):
    api, moved, _, _ = quotes
    with pytest.raises(TypeError):
        api.is_changing(*args(moved))


def test_arguments_are_positional_only(quotes):
    api, moved, _, _ = quotes
    with pytest.raises(TypeError):
        api.is_changing(obj=moved)
    with pytest.raises(TypeError):
        api.is_changing(moved, key="last_price")


def test_three_overloads_between_wait_update_and_get_quote():
    names = list(vars(lumak2.LkApi))
    assert names.index("wait_update") < names.index("is_changing") < names.index("get_quote")
    doc = lumak2.LkApi.is_changing.__doc__
    signatures = [line for line in doc.splitlines() if line[:3] in ("1. ", "2. ", "3. ")]
    assert [line.split("(", 1)[1] for line in signatures] == [
        "self: lumak2.lumak2.LkApi, arg0: object, arg1: str) -> bool",
        "self: lumak2.lumak2.LkApi, arg0: object) -> bool",
        "self: lumak2.lumak2.LkApi, arg0: object, arg1: list) -> bool",
    ]
    assert "判定 obj 最近是否有更新" in doc


def test_objects_it_does_not_know(quotes):
    api = quotes[0]
    trade = t.trade_node(latest={"user_key": "nobody", "price": 1.0})
    for obj in (trade, object(), 3, "SHFE.cu2508", {"last_price": 1.0}):
        with pytest.raises(RuntimeError, match=UNSUPPORTED):
            api.is_changing(obj)
        assert api.is_changing(obj, "price") is False
        assert api.is_changing(obj, ["price"]) is False


def test_closed_api_object_refuses(quotes):
    api, moved, _, _ = quotes
    api.close()
    with pytest.raises(RuntimeError, match=NOT_READY):
        api.is_changing(moved)


# ---- account objects: missing accounts and empty maps --------------------------


def foreign(kind):
    """A record of an account that the API object does not have."""
    fields = {"user_key": "nobody", "unit_id": 0}
    return {
        "Account": lambda: t.account_node(latest=fields),
        "Order": lambda: t.order_node(latest=dict(fields, order_id="1")),
        "Position": lambda: t.position_node(latest=dict(fields, exchange_id="SHFE",
                                                        instrument_id="cu2508")),
    }[kind]()


@pytest.mark.parametrize("kind, object_text, field_text", [
    ("Account", "账户对象异常: 属性 user_key 缺失或错误", "账户对象异常: 账户信息缺失"),
    ("Order", "委托单对象异常, 属性 user_key 缺失或错误", "委托单对象异常, 委托单账户信息缺失."),
    ("Position", "持仓对象异常, 属性 user_key 缺失或错误", "持仓对象异常: 账户信息缺失"),
])
def test_record_of_an_unknown_account_raises_key_error(quotes, kind, object_text, field_text):
    api = quotes[0]
    with pytest.raises(KeyError, match=object_text):
        api.is_changing(foreign(kind))
    with pytest.raises(KeyError, match=field_text):
        api.is_changing(foreign(kind), "unit_id")
    with pytest.raises(KeyError, match=field_text):
        api.is_changing(foreign(kind), ["unit_id"])
    assert api.is_changing(foreign(kind), []) is False


def test_empty_maps_are_unchanged(quotes):
    api = quotes[0]
    for record_map in (api.get_order(), api.get_trade(), api.get_position()):
        assert record_map._user_key == ""
        assert api.is_changing(record_map) is False
        assert api.is_changing(record_map, "status") is False
        assert api.is_changing(record_map, ["status"]) is False


# ---- trading on an open market ---------------------------------------------------


@pytest.fixture
def two_accounts(make_api):
    """Two local simulated accounts, each with one resting buy order far
    below the market."""
    first = lumak2.LkSim(account_id="changes-a")
    second = lumak2.LkSim(account_id="changes-b")
    api = make_api(account=[first, second])
    quote = api.get_quote(OTHER_SYMBOL)
    orders = {}
    for sim in (first, second):
        orders[sim] = api.insert_order(OTHER_SYMBOL, "BUY", "OPEN", 1, quote.lower_limit,
                                       account=sim)
    wait_until(api, lambda: all(o.status == "ALIVE" for o in orders.values()))
    return api, first, second, orders


def test_order_and_order_map_of_one_account(two_accounts):
    api, first, second, orders = two_accounts
    cancelled, kept = orders[first], orders[second]
    api.cancel_order(cancelled, account=first)
    wait_until(api, lambda: cancelled.status == "FINISHED")

    first_orders, second_orders = api.get_order(first), api.get_order(second)
    cases = [
        ((cancelled,), True),
        ((kept,), False),
        ((cancelled, "status"), True),
        ((cancelled, "limit_price"), False),
        ((cancelled, ["limit_price", "volume_left"]), False),
        ((cancelled, ["limit_price", "status"]), True),
        ((kept, "status"), False),
        ((first_orders,), True),
        # the other account's orders did not change
        ((second_orders,), False),
        # maps have no field test
        ((first_orders, "status"), False),
    ]
    for args, want in cases:
        assert api.is_changing(*args) is want, args

    # The same order id under the other account's key is another order.
    twin = t.order_node(latest={"user_key": second._account_key, "unit_id": 0,
                                "order_id": cancelled.order_id})
    assert api.is_changing(twin) is False
    same = t.order_node(latest={"user_key": first._account_key, "unit_id": 0,
                                "order_id": cancelled.order_id})
    assert api.is_changing(same) is True

    # Quote updates alone leave the orders as they were.
    api.wait_update()
    assert [api.is_changing(o) for o in (cancelled, kept, first_orders)] == [False] * 3


def test_account_position_and_trades_after_a_fill(make_api):
    api = make_api(account=lumak2.LkSim(account_id="changes-fill"))
    quote = api.get_quote(OTHER_SYMBOL)
    account = api.get_account()
    position = api.get_position(OTHER_SYMBOL)
    positions, trades = api.get_position(), api.get_trade()
    drain(api, 0.05)

    order = api.insert_order(OTHER_SYMBOL, "BUY", "OPEN", 1, quote.upper_limit)
    wait_until(api, lambda: position.pos_long == 1)
    assert order.status == "FINISHED"
    cases = [
        ((position,), True),
        ((position, "pos_long"), True),
        ((position, "pos_short"), False),
        ((positions,), True),
        ((trades,), True),
        ((account,), True),
        ((account, "margin"), True),
        ((account, "deposit"), False),
        ((account, ["deposit", "margin"]), True),
    ]
    for args, want in cases:
        assert api.is_changing(*args) is want, args

    # The fill came while the order went out, before any wait_update: the
    # next return still counts it, being a change since the return before.
    api.wait_update()
    assert api.is_changing(position, "pos_long") is True
    assert api.is_changing(trades) is True
    # Later quote updates move the position's profit, never its volume, and
    # bring no trade.
    api.wait_update()
    assert api.is_changing(position, "pos_long") is False
    assert api.is_changing(trades) is False


# ---- every change since the previous return, whatever stepped between --------


def test_changes_made_while_an_order_goes_out_show_at_the_next_return(make_api):
    api = make_api(_mock_date_time=WEEKEND)
    moved = api.get_quote(SYMBOL)
    other = api.get_quote(OTHER_SYMBOL)
    drain(api)
    t.tick_quote(api, SYMBOL)
    assert api.wait_update() is True
    # The other quote moves in the step that takes the order in; the
    # strategy reads nothing before its next wait_update.
    t.tick_quote(api, OTHER_SYMBOL)
    order = api.insert_order(OTHER_SYMBOL, "BUY", "OPEN", 1, 3000)
    t.tick_quote(api, SYMBOL)
    assert api.wait_update() is True
    assert [api.is_changing(x) for x in (moved, other, order)] == [True, True, True]
    assert api.is_changing(other, "last_price") is True
    # The next return shows only what came after this one.
    t.tick_quote(api, SYMBOL)
    assert api.wait_update() is True
    assert [api.is_changing(x) for x in (moved, other, order)] == [True, False, False]
