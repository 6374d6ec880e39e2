"""The trade server's connection slots: connections that never log in give
way to a real login when every slot is taken, however fast a peer re-opens
them, and are closed after the login deadline; a connection that logged in
keeps its slot; loopback addresses are not capped."""

import threading
import time

import pytest

from bare_websocket import BareWebsocket, place_holders, wait_closed
from trade_server_support import TradeServer, identity_folder
from trade_wire_client import BUY, IOC, MARKET, OPEN, Client, order

BROKER, USER, PASSWORD = "9999", "slot-trader", "slot-secret"
LOGIN_SECONDS = 1
TABLE = 6
LIMITS = ["--max-connections", str(TABLE), "--max-connections-per-address", "3",
          "--login-timeout", str(LOGIN_SECONDS)]


@pytest.fixture
def server(tmp_path):
    srv = TradeServer(tmp_path, None, identity_folder(),
                      gateway_accounts=[(BROKER, USER, PASSWORD)], options=LIMITS)
    srv.start()
    yield srv
    if srv.process is not None:
        srv.kill()


def market_buy(client, order_id):
    reply = client.request(client.insert(order(USER, order_id, BUY, OPEN, MARKET, 0, IOC)))
    return reply["error_code"], reply["order_id"]


def test_connections_that_never_log_in_give_way_to_a_real_login(server):
    silent = [BareWebsocket(server.port, "/trade", source="127.0.0.2") for _ in range(3)]
    # Busy without logging in: every request refused, holding nothing.
    busy = [BareWebsocket(server.port, "/trade", source="127.0.0.3") for _ in range(3)]
    for client in busy:
        client.send({"type": "insert", "req": 1, "market": "futures", "account": USER,
                     "futures_order": [order(USER, "", BUY, OPEN, MARKET, 0, IOC)]})
    # Before: a real login failed with "websocket 握手失败: Connection reset
    # by peer" for as long as they stayed.
    client = Client(server.url, BROKER, USER, PASSWORD, "slot")
    client.open(time.monotonic() + 20)
    # Logged in, it outlives the deadline.
    time.sleep(2 * LOGIN_SECONDS)
    assert market_buy(client, "slot-1") == (0, "slot-1")
    client.close()
    for connection in silent + busy:
        connection.close()
    server.stop()


def logs_in(port, req):
    """Whether a fresh connection from the loopback address logs in at its
    first try."""
    try:
        client = BareWebsocket(port, "/trade")
    except OSError:
        return False
    try:
        client.send({"type": "login", "req": req, "market": "futures", "account": USER,
                     "login_kind": "counter", "broker_id": BROKER, "password": PASSWORD})
        message = client.receive()
        while message["type"] != "reply":
            message = client.receive()
        return message["error_code"] == 0
    except (OSError, AssertionError):
        return False
    finally:
        client.close()


def test_a_peer_reopening_silent_connections_never_keeps_a_login_out(server):
    """Before: a peer re-opening connections that never log in every 0.1 s
    let a real client in on 11 of 199 tries."""
    stop = threading.Event()
    opened = []

    def reopen():
        sources = ["127.0.0.2", "127.0.0.3"]
        while not stop.is_set():
            try:
                opened.append(BareWebsocket(server.port, "/trade", source=sources[len(opened) % 2]))
            except OSError:
                pass
            stop.wait(0.1)

    peer = threading.Thread(target=reopen, daemon=True)
    peer.start()
    try:
        # The peer holds every place, again and again, before each try.
        time.sleep(2 * LOGIN_SECONDS)
        tries = [logs_in(server.port, req) for req in range(1, 11)]
    finally:
        stop.set()
        peer.join()
    assert tries == [True] * 10
    # The peer went on re-opening: more than twice the table's places.
    assert len(opened) > 2 * TABLE
    for connection in opened:
        connection.close()
    server.stop()


def server_with_two_logins(tmp_path):
    """A started server whose places stay open for the whole test (a long
    login deadline), and the user's two logged-in clients on it."""
    server = TradeServer(tmp_path, None, identity_folder(),
                         gateway_accounts=[(BROKER, USER, PASSWORD)],
                         options=[*LIMITS[:-1], "60"])
    server.start()
    held = [Client(server.url, BROKER, USER, PASSWORD, f"held-{i}") for i in range(2)]
    for client in held:
        client.open(time.monotonic() + 20)
    return server, held


def test_a_peer_spread_one_place_per_address_never_keeps_a_login_out(tmp_path):
    """Before: a user holding 2 places or more was refused (HTTP 503) while a
    peer held one never-logged-in place on each of many addresses, as each
    of them held fewer places than the user's address."""
    server, held = server_with_two_logins(tmp_path)
    peer = [BareWebsocket(server.port, "/trade", source=f"127.0.0.{10 + i}")
            for i in range(TABLE - len(held))]
    tries = []
    for req in range(1, 6):
        tries.append(logs_in(server.port, req))
        # The peer takes the freed place again, from a new address.
        peer.append(BareWebsocket(server.port, "/trade", source=f"127.0.0.{20 + req}"))
    assert tries == [True] * 5
    for client in held:
        client.close()
    for connection in peer:
        connection.close()
    server.stop()


def test_a_peer_reopening_from_its_addresses_takes_its_own_oldest_place_first(tmp_path):
    """A table of 6: the user holds 2 logged-in places, a peer one place
    that never logs in on each of 127.0.0.10 to .12, and the user opens a
    fresh connection (the table is full). The peer opens another from .13:
    its oldest place gives way, not the user's fresh connection, which then
    logs in. Before: the fresh connection went first, as the user's address
    held the most places (logged in or not); a peer re-opening each place
    as soon as the server closed it let 4 of 10 fresh logins in on a table
    of 40. Now a fresh connection goes last among the places that hold
    nothing: it has the time the peer takes to cycle through its places."""
    server, held = server_with_two_logins(tmp_path)
    peer = [BareWebsocket(server.port, "/trade", source=f"127.0.0.{10 + i}") for i in range(3)]
    fresh = BareWebsocket(server.port, "/trade")
    peer.append(BareWebsocket(server.port, "/trade", source="127.0.0.13"))
    # The oldest place of the peer was closed for it.
    peer[0].socket.settimeout(5)
    while peer[0].socket.recv(4096):
        pass
    fresh.send({"type": "login", "req": 1, "market": "futures", "account": USER,
                "login_kind": "counter", "broker_id": BROKER, "password": PASSWORD})
    reply = fresh.receive()
    while reply["type"] != "reply":
        reply = fresh.receive()
    assert reply["error_code"] == 0
    for connection in [fresh, *peer]:
        connection.close()
    for client in held:
        client.close()
    server.stop()


def test_loopback_is_not_capped_and_another_address_trades(server):
    # Every local process may take any loopback address: no cap there.
    held = [BareWebsocket(server.port, "/trade") for _ in range(4)]
    # Another address logs in and trades.
    other = BareWebsocket(server.port, "/trade", source="127.0.0.2")
    other.send({"type": "login", "req": 1, "market": "futures", "account": USER,
                "login_kind": "counter", "broker_id": BROKER, "password": PASSWORD})
    other.send({"type": "insert", "req": 2, "market": "futures", "account": USER,
                "futures_order": [order(USER, "other-1", BUY, OPEN, MARKET, 0, IOC)]})
    replies = {}
    while len(replies) < 2:
        message = other.receive()
        if message["type"] == "reply":
            replies[message["req"]] = (message["error_code"], message["order_id"])
    assert replies == {1: (0, ""), 2: (0, "other-1")}
    other.close()
    for connection in held:
        connection.close()
    server.stop()


@pytest.mark.parametrize("holder", place_holders("/trade"), ids=lambda h: h.__name__)
def test_a_login_under_way_keeps_its_place_among_holders_of_many_addresses(tmp_path, holder):
    """A table of 8. A guesser's failures make the account's next login wait
    its turn (2 s); a client sends its login while holders on 7 addresses
    take the other places, then 8 more holders open, each on its own
    address, each taking the place of the oldest connection that holds
    nothing. Before: the client's connection, older than every holder's and
    holding nothing while its login waited, gave way at the 8th ("closed"
    before the login was answered; a peer re-opening 300 places on as many
    addresses kept a real login out 10 times out of 10). Now a connection
    holds its place while a request of it is under way: the holders give
    way, the client logs in and trades."""
    table = 8
    server = TradeServer(tmp_path, None, identity_folder(),
                         gateway_accounts=[(BROKER, USER, PASSWORD)],
                         options=["--max-connections", str(table), "--login-timeout", "60"])
    server.start()
    guesser = BareWebsocket(server.port, "/trade", source="127.0.0.2")
    for req in range(1, 7):
        guesser.send({"type": "login", "req": req, "market": "futures", "account": USER,
                      "login_kind": "counter", "broker_id": BROKER, "password": "wrong"})
        reply = guesser.receive()
        assert (reply["req"], reply["error_code"]) == (req, 1)
    guesser.close()
    holders = [holder(server.port, f"127.0.1.{i}") for i in range(table - 1)]
    client = BareWebsocket(server.port, "/trade")
    client.send({"type": "login", "req": 1, "market": "futures", "account": USER,
                 "login_kind": "counter", "broker_id": BROKER, "password": PASSWORD})
    holders += [holder(server.port, f"127.0.2.{i}") for i in range(table)]
    # The holders that took no place were closed: the first 7, then the
    # first newcomer.
    for closed in holders[:table]:
        wait_closed(closed)
    replies = []
    for request in [None, {"type": "insert", "req": 2, "market": "futures", "account": USER,
                           "futures_order": [order(USER, "held-1", BUY, OPEN, MARKET, 0, IOC)]}]:
        if request:
            client.send(request)
        message = client.receive()
        while message["type"] != "reply":
            message = client.receive()
        replies.append((message["req"], message["error_code"], message["order_id"]))
    assert replies == [(1, 0, ""), (2, 0, "held-1")]
    client.close()
    for connection in holders:
        connection.close()
    server.stop()


def test_a_binary_frame_is_answered_by_closing_as_unsupported_data(server):
    """Before: a binary frame was dropped without a word. Now the closing
    handshake answers it: code 1003 (unsupported data) and why."""
    client = BareWebsocket(server.port, "/trade")
    client.socket.sendall(bytes([0x82, 0x80 | 3]) + b"\0\0\0\0" + b"abc")
    with pytest.raises(ConnectionError) as closed:
        client.receive()
    reason = (1003).to_bytes(2, "big") + "只接受文本帧".encode()
    assert str(closed.value) == f"closed by the server: {reason!r}"
    client.close()
    server.stop()
