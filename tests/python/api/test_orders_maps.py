"""The record maps that the queries return: live maps of the account's views
that grow with the engine's steps, iteration across wait_update, and who
keeps the LkApi object alive."""

import gc
import time
import weakref

import lumak2
import lumak2_testing as t
from conftest import IN_SESSION, OTHER_SYMBOL, wait_until


def resting_order(api):
    return api.insert_order(OTHER_SYMBOL, "BUY", "OPEN", 1, api.get_quote(OTHER_SYMBOL).lower_limit)


def filled_order(api):
    order = api.insert_order(OTHER_SYMBOL, "BUY", "OPEN", 1,
                             api.get_quote(OTHER_SYMBOL).upper_limit)
    wait_until(api, lambda: order.status == "FINISHED")
    assert order.volume_left == 0
    return order


def test_maps_are_the_accounts_live_maps(make_api):
    api = make_api()
    key = t.account_keys(api)[0]
    orders, trades, positions = api.get_order(), api.get_trade(), api.get_position()
    assert api.get_order() is orders and api.get_trade() is trades
    assert (len(orders), len(trades)) == (0, 0)

    first = resting_order(api)
    assert orders._keys == [first.order_id]
    assert orders[first.order_id] is first
    assert orders._user_key == key and orders._unit_id == 0
    assert str(orders).startswith("{'" + first.order_id + "': {")

    second = filled_order(api)
    assert sorted(orders) == sorted([first.order_id, second.order_id])
    (trade,) = trades.values()
    assert trade.order_id == second.order_id
    assert trades._keys == [trade.trade_id]
    assert OTHER_SYMBOL in positions
    assert positions[OTHER_SYMBOL].volume_long == 1
    assert positions._user_key == key


def test_views_taken_before_show_later_entries(make_api):
    api = make_api()
    orders = api.get_order()
    keys, values, items = orders.keys(), orders.values(), orders.items()
    order = resting_order(api)
    assert len(keys) == len(values) == len(items) == 1
    assert order.order_id in keys
    assert list(values) == [order]


def test_iteration_across_wait_update(make_api):
    api = make_api()
    first = resting_order(api)
    orders = api.get_order()
    for iterable in (orders, orders.keys(), orders.values(), orders.items()):
        count = len(orders)
        it = iter(iterable)
        resting_order(api)
        api.wait_update(deadline=time.time() + 0.2)
        assert len(list(it)) == count
        assert len(orders) == count + 1
    seen = []
    for order_id in orders:
        seen.append(order_id)
        api.cancel_order(order_id)
        api.wait_update()
    assert first.order_id in seen
    assert len(seen) >= 4


def make_detached_api():
    return lumak2.LkApi(auth="api-tester,api-secret", _mock_date_time=IN_SESSION,
                        disable_print=True)


def test_a_map_keeps_its_api_alive():
    api = make_detached_api()
    api_ref = weakref.ref(api)
    orders = api.get_order()
    resting_order(api)
    del api
    gc.collect()
    assert api_ref() is not None
    assert len(orders) == 1 and orders._keys
    api_ref().close()
    del orders
    gc.collect()
    assert api_ref() is None


def test_a_record_does_not_keep_its_api_alive():
    api = make_detached_api()
    api_ref = weakref.ref(api)
    account = api.get_account()
    position = api.get_position(OTHER_SYMBOL)
    order = resting_order(api)
    balance = account.balance
    del api
    gc.collect()
    assert api_ref() is None
    assert account.balance == balance
    assert position.symbol == OTHER_SYMBOL
    assert order.volume_orign == 1
