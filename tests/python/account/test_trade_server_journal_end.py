"""How the trade server ends when its journal cannot be written: a write
beyond the file-size limit (`ulimit -f`) ends it with the reason, as a full
disk does, not by a signal; and clients that pipeline requests take the
refusals of the failed step before their connection closes, not a reset."""

import json
import resource
import signal
import socket
import struct
import subprocess
import time

from bare_websocket import BareWebsocket
from trade_journal_check import journal_records
from trade_server_support import TradeServer, identity_folder
from trade_wire_client import BUY, IOC, MARKET, OPEN, Client, order

BROKER, USER, PASSWORD = "9999", "end-trader", "end-secret"
# The journal's write-ahead log reaches it after a few steps of orders. The
# first such step of 4 pipelining clients fits under it: the server takes at
# most 64 requests of a client in a step, and 256 orders (64 of them filled,
# as the account's cash allows) write about 280 kB to the log in one commit.
FILE_SIZE_LIMIT = 400_000
JOURNAL_FAILED = "请求失败, 交易服务器无法写入交易日志: disk I/O error"
PIPELINED = 3000
CLIENTS = 3
CLOSE = 0x8


def file_size_limit(ignore_signal):
    def limit():
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN if ignore_signal else signal.SIG_DFL)
        resource.setrlimit(resource.RLIMIT_FSIZE, (FILE_SIZE_LIMIT, FILE_SIZE_LIMIT))
    return limit


def start(tmp_path, ignore_signal):
    server = TradeServer(tmp_path, None, identity_folder(),
                         gateway_accounts=[(BROKER, USER, PASSWORD)])
    server.start(preexec_fn=file_size_limit(ignore_signal), stderr=subprocess.PIPE)
    return server


def insert(req):
    return {"type": "insert", "req": req, "market": "futures", "account": USER,
            "futures_order": [order(USER, "", BUY, OPEN, MARKET, 0, IOC)]}


def test_file_size_limit_ends_the_server_with_the_reason(tmp_path):
    # The limit as `ulimit -f` sets it, SIGXFSZ left at its default (which
    # ended the server at once, by the signal, without a word).
    server = start(tmp_path, ignore_signal=False)
    client = Client(server.url, BROKER, USER, PASSWORD, "limit")
    client.open(time.monotonic() + 30)
    for serial in range(1, 200):
        reply = client.request(client.insert(order(USER, f"limit-{serial}", BUY, OPEN, MARKET,
                                                   0, IOC)))
        if reply["error_code"] != 0:
            break
    client.close()
    assert reply["error_text"] == JOURNAL_FAILED
    assert server.process.wait(timeout=15) == 1
    log = server.process.stderr.read().decode().splitlines()
    assert "lumak2-trade-server: trade journal write failed: disk I/O error" in log
    server.process = None


def messages(connection):
    """Each message the server sends (its fragments joined), then None for
    its close frame; a reset raises ConnectionResetError."""
    data = b""
    while True:
        head = connection._take(2)
        size = head[1] & 0x7F
        if size == 126:
            size = struct.unpack(">H", connection._take(2))[0]
        elif size == 127:
            size = struct.unpack(">Q", connection._take(8))[0]
        payload = connection._take(size)
        if head[0] & 0x0F == CLOSE:
            connection.socket.shutdown(socket.SHUT_WR)
            yield None
            return
        data += payload
        if head[0] & 0x80:
            yield json.loads(data)
            data = b""


def test_pipelining_clients_take_the_refusals_before_the_close(tmp_path):
    server = start(tmp_path, ignore_signal=True)
    pipelining = []
    for _ in range(CLIENTS):
        connection = BareWebsocket(server.port, "/trade")
        connection.send({"type": "login", "req": 0, "market": "futures", "account": USER,
                         "login_kind": "counter", "broker_id": BROKER, "password": PASSWORD})
        pipelining.append(connection)
    for connection in pipelining:
        connection.send_all(insert(req) for req in range(1, PIPELINED + 1))
    # Before: most clients' sockets were reset when the server ended, and
    # the refusals waiting in them were lost.
    refused = 0
    for connection in pipelining:
        received = list(messages(connection))
        assert received[-1] is None, "no closing handshake"
        replies = [m for m in received[:-1] if m["type"] == "reply"]
        refused += sum(m["error_text"] == JOURNAL_FAILED for m in replies)
    assert refused > 0
    assert server.process.wait(timeout=15) == 1
    server.process = None


def test_every_order_the_journal_holds_is_answered_before_the_close(tmp_path):
    # 4 clients pipelining orders until the journal fails. Before: up to 39
    # orders the journal held (about half filled) were never answered, and
    # some were answered "refused" though the journal held them.
    server = start(tmp_path, ignore_signal=True)
    connections = []
    for _ in range(4):
        connection = BareWebsocket(server.port, "/trade")
        connection.send({"type": "login", "req": 0, "market": "futures", "account": USER,
                         "login_kind": "counter", "broker_id": BROKER, "password": PASSWORD})
        connections.append(connection)
    sent = {}  # req -> order id
    for c, connection in enumerate(connections):
        reqs = range(1000 * c + 1, 1000 * c + 301)
        sent.update((r, f"full-{r}") for r in reqs)
        connection.send_all({"type": "insert", "req": r, "market": "futures", "account": USER,
                             "futures_order": [order(USER, sent[r], BUY, OPEN, MARKET, 0, IOC)]}
                            for r in reqs)
    answers = {}  # req -> (error code, error text)
    for connection in connections:
        for m in messages(connection):
            if m is not None and m["type"] == "reply" and m["req"] > 0:
                assert m["req"] not in answers, "answered twice"
                answers[m["req"]] = (m["error_code"], m["error_text"])
    assert server.process.wait(timeout=15) == 1
    server.process = None

    # Refused by the journal, or by the simulator (an account out of cash).
    lost = {sent[r] for r, (code, text) in answers.items() if text == JOURNAL_FAILED}
    accepted = {sent[r] for r, (code, _) in answers.items() if code == 0}
    assert lost, "the journal did not fail"
    records = journal_records(tmp_path / "journal.db")[BROKER + "\x1f" + USER]
    journaled = {o["order_id"] for o in records.get("futures_order", [])}
    assert journaled, "the journal failed before it held an order"
    # Every order the journal holds was answered, none of them refused for
    # the journal; every order accepted is in it.
    assert journaled <= {sent[r] for r in answers}
    assert journaled & lost == set()
    assert accepted <= journaled
