"""Pushes of the trade server to connections that stopped reading: many
connections logged in to one busy account take none of its pushes. What
waits for each is bounded by a few MB like its answers, each is dropped once
it holds more, the memory comes back, and the account trades on."""

import os
import threading
import time

from bare_websocket import BareWebsocket
from process_watch import status_mb
from trade_server_support import TradeServer, identity_folder
from trade_wire_client import Client

BROKER, USER, PASSWORD = "9999", "push-trader", "push-secret"
# Under AddressSanitizer freed memory waits in its quarantine: the bounds
# hold for the release build; the sanitized run drops fewer connections.
SANITIZED = "asan" in os.environ.get("LD_PRELOAD", "")
STALLED = 2 if SANITIZED else 20
# The pushes that fill a stalled connection's queue come from about 11,000
# orders of the busy client: about 25 s of a sanitized server, 90 s on a
# loaded machine.
DROP_WITHIN = 180 if SANITIZED else 60  # seconds
QUEUE_MB = 8  # what a connection may leave unsent
DROPPED = "websocket 客户端读取过慢, 待发送数据超过上限, 已断开连接: "


def test_connections_that_stop_reading_pushes_are_dropped_and_their_memory_returned(tmp_path):
    log = tmp_path / "stderr.txt"
    server = TradeServer(tmp_path, None, identity_folder(),
                         gateway_accounts=[(BROKER, USER, PASSWORD)])
    with open(log, "w") as stderr:
        server.start(stderr=stderr)
    try:
        stalled = []
        for _ in range(STALLED):
            connection = BareWebsocket(server.port, "/trade", receive_buffer=4096)
            connection.send({"type": "login", "req": 1, "market": "futures", "account": USER,
                             "login_kind": "counter", "broker_id": BROKER,
                             "password": PASSWORD})
            stalled.append(connection)
        busy = Client(server.url, BROKER, USER, PASSWORD, "busy")
        busy.open(time.monotonic() + 10)
        before = status_mb(server.process.pid, "VmRSS:")
        dropped = threading.Event()

        def trade():
            while not dropped.is_set():
                busy.burst(40, 8)

        trader = threading.Thread(target=trade, daemon=True)
        trader.start()
        # Before: 20 such connections took the server from 120 to 1,113 MB
        # in 20 s, none dropped, nothing returned.
        until = time.monotonic() + DROP_WITHIN
        while log.read_text().count(DROPPED) < STALLED:
            assert time.monotonic() < until and trader.is_alive(), (
                f"{len(busy.inserted)} orders acknowledged; log: {log.read_text()}")
            time.sleep(0.2)
        dropped.set()
        trader.join(timeout=30)
        assert not trader.is_alive()
        peak = status_mb(server.process.pid, "VmHWM:")
        after = status_mb(server.process.pid, "VmRSS:")
        assert SANITIZED or peak < before + (QUEUE_MB + 4) * STALLED, (
            f"{before:.0f} -> {peak:.0f} MB")
        assert SANITIZED or after < peak - QUEUE_MB * STALLED / 3, f"{peak:.0f} -> {after:.0f} MB"
        # The busy client, which reads, kept its connection.
        assert busy.inserted and busy.lost_connection == 0
        for connection in stalled:
            connection.close()
        busy.close()
    finally:
        server.stop()
