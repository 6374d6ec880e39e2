"""The market-data server's connection slots: connections that sit idle,
and connections paused because they do not read their answers, are closed
after the idle time-out, so that a fresh client is served; one address
cannot take every slot."""

import time

import pytest

from bare_websocket import BareWebsocket
from conftest import DAYS, epoch_nano

START = epoch_nano(DAYS[1], 10, 0)
SYMBOL = "SHFE.cu2508"
IDLE_SECONDS = 2
# Two addresses fill the table: three idle connections from one, three
# paused ones from the other.
LIMITS = ["--max-connections", "6", "--max-connections-per-address", "3",
          "--idle-timeout", str(IDLE_SECONDS)]


def served(port, source="127.0.0.1"):
    """A fresh client's 10 one-minute K-lines, or None when the server
    closes the connection first."""
    try:
        client = BareWebsocket(port, source=source)
    except ConnectionError:
        return None
    try:
        client.send({"op": "subscribe", "id": "fresh", "symbol": SYMBOL,
                     "duration": 60_000_000_000, "length": 10})
        frames = [client.receive()]
        while frames[-1]["op"] != "ack":
            frames.append(client.receive())
        return [len(f["rows"]) for f in frames if f["op"] == "rows"], frames[-1]["error"]
    finally:
        client.close()


def test_idle_and_paused_connections_give_their_slots_back(start_server):
    server = start_server(None, start_time=START, options=LIMITS)
    idle = [BareWebsocket(server.port, source="127.0.0.2") for _ in range(3)]
    paused = []
    for _ in range(3):
        # The longest answer, never read: the server pauses the connection
        # once its send queue is full.
        client = BareWebsocket(server.port, receive_buffer=4096, source="127.0.0.3")
        client.send({"op": "subscribe", "id": "long", "symbol": SYMBOL, "duration": 0,
                     "length": 1 << 18})
        paused.append(client)
    # Before: the table stayed full for good (the idle ones answered no ping
    # for two minutes, the paused ones were never timed out).
    assert served(server.port) is None
    started = time.monotonic()
    answer = None
    while answer is None and time.monotonic() - started < 20:
        time.sleep(0.2)
        answer = served(server.port)
    assert answer == ([10], 0)
    assert IDLE_SECONDS - 0.5 < time.monotonic() - started
    for client in idle + paused:
        client.close()
    assert server.stop() == 0


def test_one_address_cannot_take_every_slot(start_server):
    server = start_server(None, start_time=START,
                          options=["--max-connections-per-address", "2"])
    held = [BareWebsocket(server.port) for _ in range(2)]
    with pytest.raises(ConnectionError):
        BareWebsocket(server.port)
    assert served(server.port, source="127.0.0.2") == ([10], 0)
    held.pop().close()
    time.sleep(0.2)
    assert served(server.port) == ([10], 0)
    for client in held:
        client.close()
    assert server.stop() == 0
