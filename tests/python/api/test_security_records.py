"""The securities readers of a live LkApi return the securities record
classes, and their maps iterate: over records the securities order path
makes and over records put into the live store."""

import pytest

import lumak2_testing as t
from conftest import SYMBOL

UNSUPPORTED = "当前数据结构暂不支持 ischanging 用法."


def test_readers_answer_none_for_records_the_store_does_not_hold(make_api):
    api = make_api()
    assert api._get_stock_account() is None
    assert api._get_stock_position("SSE.600000") is None
    assert api._get_stock_order("x") is None
    assert api._get_stock_trade("x") is None
    for reader in (api._get_stock_position, api._get_stock_order, api._get_stock_trade):
        records = reader()
        assert len(records) == 0
        assert list(records.values()) == [] and list(records.items()) == []


def test_an_order_the_account_could_not_place_is_a_finished_securities_order(make_api):
    api = make_api()
    order = api._insert_stock_order(SYMBOL, "BUY", 100, 70000.0)
    assert type(order).__name__ == "SecuritiesOrder"
    assert (order.status, order.direction, order.price_type) == ("FINISHED", "BUY", "LIMIT")
    assert (order.volume_orign, order.volume_left, order.limit_price) == (100, 100, 70000.0)
    assert order.status_msg != ""
    assert api._get_stock_order(order.order_id) is order
    orders = api._get_stock_order()
    assert type(orders).__name__ == "SecuritiesOrders"
    assert list(orders.values()) == [order]
    assert list(orders.items()) == [(t.account_keys(api)[0] + "|" + order.order_id, order)]


@pytest.fixture
def stored(make_api):
    """A live API object whose store holds one securities record of each kind."""
    api = make_api()
    key = t.account_keys(api)[0]
    records = dict(
        account=t.store_security_account(api, dict(user_key=key, user_id="u1", available=1000.0)),
        position=t.store_security_position(
            api, dict(user_key=key, exchange_id="SSE", instrument_id="600000", volume=300)),
        order=t.store_securities_order(
            api, dict(user_key=key, order_id="o1", exchange_id="SSE", instrument_id="600000")),
        trade=t.store_securities_trade(
            api, dict(user_key=key, trade_id="t1", exchange_trade_id="x1", price=10.5, volume=200)),
    )  # fmt: skip
    return api, key, records


def test_readers_return_the_records_of_the_live_store(stored):
    api, key, records = stored
    account = api._get_stock_account()
    assert type(account).__name__ == "SecurityAccount"
    assert account is records["account"] and account.available == 1000.0
    position = api._get_stock_position("SSE.600000")
    assert type(position).__name__ == "SecurityPosition"
    assert position is records["position"] and position.volume == 300
    assert position.symbol == "SSE.600000"
    order = api._get_stock_order("o1")
    assert type(order).__name__ == "SecuritiesOrder" and order is records["order"]
    trade = api._get_stock_trade("t1")
    assert type(trade).__name__ == "SecuritiesTrade" and trade is records["trade"]
    assert (trade.trade_id, trade.balance) == ("x1", 2100.0)


@pytest.mark.parametrize(
    "reader,map_class,key,record",
    [
        ("_get_stock_position", "SecurityPositions", "{key}|SSE.600000", "position"),
        ("_get_stock_order", "SecuritiesOrders", "{key}|o1", "order"),
        ("_get_stock_trade", "SecuritiesTrades", "t1", "trade"),
    ],
)
def test_maps_iterate_over_record_objects(stored, reader, map_class, key, record):
    api, account_key, records = stored
    records_map = getattr(api, reader)()
    assert type(records_map).__name__ == map_class
    key = key.format(key=account_key)
    assert list(records_map) == [key]
    assert list(records_map.values()) == [records[record]]
    assert list(records_map.items()) == [(key, records[record])]
    assert records_map[key] is records[record]


@pytest.mark.parametrize("record", ["account", "position", "order", "trade"])
def test_is_changing_does_not_take_securities_records(stored, record):
    api, _, records = stored
    view = records[record]
    assert api.is_changing(view, "user_id") is False
    assert api.is_changing(view, ["user_id", "no_such_field"]) is False
    with pytest.raises(RuntimeError) as raised:
        api.is_changing(view)
    assert str(raised.value) == UNSUPPORTED
