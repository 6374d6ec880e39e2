"""The stock exchanges' closing call on the reference trade server: an
order placed from 14:57 rests, and at 15:00 every working order of the
contract meets one price, the day's close; an order whose limit does not
reach it stays working. The same for the securities account (an SSE fund,
an SZSE share) and the futures account (an SSE option)."""

import pytest

import lumak2
from trade_server_support import (
    IN_SESSION,
    TradeServer,
    identity_folder,
    sign_in,
    step_for,
    wait_until,
)

SECOND = 1_000_000_000
# 2025-06-11 in Beijing: the closing call runs from 14:57:00 to 15:00:00.
CALL_END = IN_SESSION + 5 * 3600 * SECOND
AT_14_57_30 = CALL_END - 150 * SECOND
# Far enough before 15:00 for a server and a login on a loaded machine.
AT_14_59_30 = CALL_END - 30 * SECOND
FUND, SHARE, OPTION = "SSE.510050", "SZSE.000001", "SSE.10023680"
# On 2025-06-11: the ask at 14:57:30 and the close (the last price at 14:59:59.5).
ASK = {FUND: 3.257, SHARE: 8.37}
CLOSE = {FUND: 3.259, SHARE: 8.36, OPTION: 0.759}
UNDER = {FUND: 3.258, SHARE: 8.35, OPTION: 0.7589}
ABOVE = {FUND: 3.3, SHARE: 8.5, OPTION: 0.78}
REBOUND = ("get_account", "get_order", "get_trade", "get_position", "insert_order",
           "cancel_order")


@pytest.fixture
def rizo(tmp_path, tls, closing_lkapi):
    """Opens a trade server and an API on one of its accounts (LkRizo or
    LkRizoStock), both clocks starting at `at`."""
    # The securities account rebinds these LkApi methods for the process.
    saved = {name: lumak2.LkApi.__dict__[name] for name in REBOUND}
    servers = []

    def open_api(account_class, at):
        sign_in()
        server = TradeServer(tmp_path, tls, identity_folder(), mock_date_time=at)
        server.start()
        servers.append(server)
        return closing_lkapi(account=account_class(_td_url=server.url), auth=sign_in(),
                             _mock_date_time=at, disable_print=True)

    yield open_api
    for name, method in saved.items():
        setattr(lumak2.LkApi, name, method)
    for server in servers:
        server.stop()


def place(api, symbol, price, securities):
    if securities:
        return api.insert_order(symbol, "BUY", 100, limit_price=price)
    return api.insert_order(symbol, "BUY", "OPEN", 1, limit_price=price)


def check_call(api, symbols, securities):
    """Places, for each symbol, a buy at the close, one above it and one a
    tick under it; all rest until 15:00, then the first two fill at the
    close and the third works on."""
    for symbol in symbols:
        assert api.get_trading_status(symbol).trade_status == "AUCTIONORDERING"
    orders = {s: [place(api, s, p, securities) for p in (CLOSE[s], ABOVE[s], UNDER[s])]
              for s in symbols}
    every = [o for row in orders.values() for o in row]
    wait_until(api, lambda: all(o.status == "ALIVE" for o in every))
    assert all(o.insert_date_time < CALL_END for o in every)
    assert len(api.get_trade()) == 0
    wait_until(api, lambda: all(row[0].status == row[1].status == "FINISHED"
                                for row in orders.values()), seconds=120)
    step_for(api, 1)
    trades = {(t.instrument_id, t.price, t.trade_date_time) for t in api.get_trade().values()}
    assert trades == {(s.split(".")[1], CLOSE[s], CALL_END) for s in symbols}
    assert len(api.get_trade()) == 2 * len(symbols)
    for at_close, above, under in orders.values():
        assert at_close.volume_left == above.volume_left == 0
        assert (under.status, under.volume_left) == ("ALIVE", under.volume_orign)


@pytest.mark.parametrize("account_class,symbols", [
    pytest.param(lumak2.LkRizoStock, (FUND, SHARE), id="securities"),
    pytest.param(lumak2.LkRizo, (OPTION,), id="option"),
])
def test_orders_in_the_call_meet_the_close_at_15_00(rizo, account_class, symbols):
    api = rizo(account_class, AT_14_59_30)
    check_call(api, symbols, securities=account_class is lumak2.LkRizoStock)


def test_orders_at_14_57_30_do_not_fill_at_the_ask(rizo):
    """Before: BUY 100 SSE.510050 at 14:57:30 filled at once at the ask."""
    api = rizo(lumak2.LkRizoStock, AT_14_57_30)
    quotes = [api.get_quote(s) for s in ASK]
    orders = [api.insert_order(s, "BUY", 100, limit_price=ask) for s, ask in ASK.items()]
    wait_until(api, lambda: all(o.status == "ALIVE" for o in orders))
    step_for(api, 3)
    assert all(q.datetime >= "2025-06-11 14:57:30" for q in quotes)
    assert [(o.status, o.volume_left) for o in orders] == [("ALIVE", 100)] * 2
    assert len(api.get_trade()) == 0
    for order in orders:
        api.cancel_order(order)
    wait_until(api, lambda: all(o.status == "FINISHED" for o in orders))
    assert [o.status_msg for o in orders] == ["已撤单"] * 2
    assert len(api.get_trade()) == 0
