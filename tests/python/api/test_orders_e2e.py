"""A round trip on the simulated exchange: open two lots, see the position
and the account change, close them, see the close profit and commission.
Margin and commission are set on the simulator so that every number follows
from the fill prices."""

import pytest

import lumak2
from conftest import OTHER_SYMBOL, wait_until

INIT_BALANCE = 1_000_000.0
MARGIN_PER_LOT = 3000.0
COMMISSION_PER_LOT = 2.0
MULTIPLE = 10  # DCE soybean meal, tonnes per lot
LOTS = 2


def filled(api, order):
    wait_until(api, lambda: order.status == "FINISHED")
    assert order.volume_left == 0, order.last_msg
    fills = [trade for trade in api.get_trade().values() if trade.order_id == order.order_id]
    assert sum(trade.volume for trade in fills) == order.volume_orign
    return fills


def average_price(fills):
    return sum(trade.price * trade.volume for trade in fills) / sum(t.volume for t in fills)


def assert_account_identities(account):
    assert account.balance == pytest.approx(
        account.pre_balance + account.close_profit + account.position_profit
        - account.commission + account.deposit - account.withdraw, abs=1e-6)
    assert account.available == pytest.approx(
        account.balance - account.margin - account.frozen_margin - account.frozen_commission,
        abs=1e-6)


def test_open_and_close_round_trip(make_api):
    sim = lumak2.LkSim(init_balance=INIT_BALANCE, account_id="round-trip")
    api = make_api(account=sim)
    assert sim.set_margin(OTHER_SYMBOL, MARGIN_PER_LOT) == MARGIN_PER_LOT
    assert sim.set_commission(OTHER_SYMBOL, COMMISSION_PER_LOT) == COMMISSION_PER_LOT
    quote = api.get_quote(OTHER_SYMBOL)
    account = api.get_account()
    position = api.get_position(OTHER_SYMBOL)
    assert account.balance == INIT_BALANCE
    assert (position.pos, account.margin, account.commission) == (0, 0.0, 0.0)

    # Open: a buy at the upper limit fills at once at the ask.
    opening = api.insert_order(OTHER_SYMBOL, "BUY", "OPEN", LOTS, quote.upper_limit)
    open_fills = filled(api, opening)
    open_price = average_price(open_fills)
    assert all(trade.direction == "BUY" and trade.offset == "OPEN" for trade in open_fills)
    assert opening.trade_price == pytest.approx(open_price)
    assert (position.volume_long_today, position.volume_long, position.pos) == (LOTS, LOTS, LOTS)
    assert position.open_price_long == pytest.approx(open_price)
    assert position.margin_long == pytest.approx(LOTS * MARGIN_PER_LOT)
    assert account.margin == pytest.approx(LOTS * MARGIN_PER_LOT)
    assert account.commission == pytest.approx(LOTS * COMMISSION_PER_LOT)
    assert account.close_profit == 0.0
    assert_account_identities(account)

    # Close: a sell at the lower limit fills at once at the bid.
    closing = api.insert_order(OTHER_SYMBOL, "SELL", "CLOSE", LOTS, quote.lower_limit)
    close_fills = filled(api, closing)
    close_price = average_price(close_fills)
    close_profit = (close_price - open_price) * LOTS * MULTIPLE
    assert (position.pos, position.volume_long, position.margin) == (0, 0, 0.0)
    assert position.close_profit == pytest.approx(close_profit)
    assert account.close_profit == pytest.approx(close_profit)
    assert account.commission == pytest.approx(2 * LOTS * COMMISSION_PER_LOT)
    assert account.margin == 0.0 and account.position_profit == 0.0
    assert account.balance == pytest.approx(
        INIT_BALANCE + close_profit - 2 * LOTS * COMMISSION_PER_LOT, abs=1e-6)
    assert account.available == pytest.approx(account.balance, abs=1e-6)
    assert_account_identities(account)
    assert len(api.get_trade()) == len(open_fills) + len(close_fills)
