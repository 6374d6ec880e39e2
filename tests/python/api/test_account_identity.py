"""Which records an account object shows: its own key among the accounts of
an API object, and only the records of the engine it was last handed."""

import pytest

import lumak2
import lumak2_testing as t
from conftest import OTHER_SYMBOL, drain, wait_until


def resting_order(api, account=None):
    price = api.get_quote(OTHER_SYMBOL).lower_limit
    return api.insert_order(OTHER_SYMBOL, "BUY", "OPEN", 1, price, account=account)


def filled_order(api):
    order = api.insert_order(OTHER_SYMBOL, "BUY", "OPEN", 1,
                             api.get_quote(OTHER_SYMBOL).upper_limit)
    wait_until(api, lambda: order.status == "FINISHED")
    return order


# ---- keys ---------------------------------------------------------------------


def test_an_automatic_key_is_no_users_id(make_api):
    automatic = lumak2.LkSim()
    # The number inside the automatic key, given as a user's id.
    number = "".join(c for c in automatic._account_key if c.isdigit())
    user = lumak2.LkSim(account_id=number)
    assert automatic._account_key != user._account_key
    api = make_api(account=[automatic, user])
    assert sorted(t.account_keys(api)) == sorted([automatic._account_key, number])

    order = resting_order(api, account=user)
    assert order.order_id in api.get_order(account=user)
    assert order.order_id not in api.get_order(account=automatic)


def test_automatic_keys_differ_and_are_refused_as_ids():
    first, second = lumak2.LkSim(), lumak2.LkSim()
    assert first._account_key != second._account_key
    with pytest.raises(ValueError):
        lumak2.LkSim(account_id=first._account_key)


def same_object_twice():
    sim = lumak2.LkSim(account_id="twice")
    return [sim, sim]


@pytest.mark.parametrize("accounts", [
    lambda: [lumak2.LkSim(account_id="twin"), lumak2.LkSim(account_id="twin")],
    lambda: [lumak2.LkSim(), lumak2.LkSim(account_id="a"), lumak2.LkSim(1000, "a")],
    same_object_twice,
], ids=["two objects", "among others", "one object twice"])
def test_two_accounts_with_one_id_are_refused(make_api, accounts):
    with pytest.raises(RuntimeError) as raised:
        make_api(account=accounts())
    assert str(raised.value).startswith("账户 ID 重复: ")


# ---- an account reused by a later API object ----------------------------------


def test_a_reused_account_shows_only_its_new_engine(make_api):
    sim = lumak2.LkSim(account_id="reused")
    first = make_api(account=sim)
    old_orders, old_trades, old_positions = (first.get_order(), first.get_trade(),
                                             first.get_position())
    old_position = first.get_position(OTHER_SYMBOL)
    resting_order(first)
    filled_order(first)
    _ = first.get_account().balance  # cached view of the account record
    old_balance = first.get_account().balance
    assert (len(old_orders), len(old_trades), old_position.volume_long) == (2, 1, 1)
    first.close()

    second = make_api(account=sim)
    assert len(second.get_order()) == 0
    assert len(second.get_trade()) == 0
    assert OTHER_SYMBOL not in second.get_position()
    assert second.get_position(OTHER_SYMBOL).volume_long == 0
    assert second.get_account().balance != old_balance
    drain(second, 0.05)
    assert len(second.get_order()) == 0

    # The maps of the first engine stay readable, as they were at its close.
    assert (len(old_orders), len(old_trades)) == (2, 1)
    assert old_positions[OTHER_SYMBOL].volume_long == 1
