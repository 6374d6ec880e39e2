"""What the local simulator's account trades: futures and options only. A
security is refused with the trade server's text and leaves the account as
it was."""

import pytest

from conftest import wait_until

NOT_FUTURES = "下单失败, 期货账户只能交易期货和期权, 该合约不是: "


@pytest.mark.parametrize("symbol, volume", [
    ("SSE.600036", 100),
    ("SSE.600036", 1),
    ("SSE.510050", 100),
])
def test_a_security_is_refused_and_moves_no_money(make_api, symbol, volume):
    api = make_api()
    account = api.get_account()
    quote = api.get_quote(symbol)
    before = (account.balance, account.available, account.commission)
    order = api.insert_order(symbol, "BUY", "OPEN", volume, quote.ask_price1)
    wait_until(api, lambda: order.status == "FINISHED")
    assert (order.volume_left, order.last_msg) == (volume, NOT_FUTURES + symbol)
    assert [t for t in api.get_trade().values() if t.order_id == order.order_id] == []
    assert (account.balance, account.available, account.commission) == before
    assert api.get_position(symbol).pos == 0

