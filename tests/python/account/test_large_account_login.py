"""A counter account with a long history (73,816 orders and 59,073 trades in
the trade server's journal) logs in through LkCtp, and a flood of logins to
it leaves another account's requests answered and the server's memory
bounded."""

import contextlib
import json
import os
import shutil
import sqlite3
import ssl
import threading
import time

import pytest
from websockets.sync.client import connect

import lumak2
from trade_server_support import (
    IN_SESSION,
    TradeServer,
    identity_folder,
    make_test_ca,
    sign_in,
    wait_until,
)

FUTURE = "SHFE.cu2508"
BROKER, PASSWORD = "9999", "big-pw"
BIG, OTHER = "big-trader", "other-trader"
# The sanitized build (unoptimized) reads and writes records some twenty
# times slower: it logs in to a tenth of that history, still many pages.
SANITIZED = "asan" in os.environ.get("LD_PRELOAD", "")
# The longest round trip of another account's request during a login flood
# (before the flood was served apart: 21.9 s): room for a loaded machine,
# where the sanitized server takes a few times longer.
BESIDE_SECONDS = 12.0 if SANITIZED else 8.0
ORDERS, TRADES = (7_381, 5_907) if SANITIZED else (73_816, 59_073)
KEY_SEPARATOR = "\x1f"
# A login's answer comes in pages far below a client's message limit.
PAGE_LIMIT = 1 << 20
# The server reads the long account on its one thread, for logins whose
# connections are already gone too: on a loaded machine a fresh connection
# can wait there beyond the default login deadline (10 s from its accept,
# the TLS and websocket handshakes included), and would be closed before its
# handshake is answered. No test here is about the deadline.
LIMITS = ["--login-timeout", "600"]


def add_history(journal, key, orders, trades):
    """Copies the account's first finished order and its trade into `orders`
    and `trades` records of earlier days, written to the journal directly
    and numbered before the account's own records."""
    with sqlite3.connect(journal) as db:
        def first(kind):
            row = db.execute("SELECT body FROM records WHERE account = ? AND kind = ?"
                             " ORDER BY seq LIMIT 1", (key, kind)).fetchone()
            return json.loads(row[0])
        order, trade = first("futures_order"), first("futures_trade")
        day = 86_400 * 1_000_000_000
        rows = []
        for i in range(orders):
            order.update(order_id=f"h-{i}", exchange_order_id=f"h-{i}",
                         insert_date_time=order["insert_date_time"] - day - i)
            rows.append(("futures_order", f"{key}|h-{i}", json.dumps(order, ensure_ascii=False)))
        for i in range(trades):
            trade.update(order_id=f"h-{i}", exchange_trade_id=f"h-{i}",
                         trade_date_time=trade["trade_date_time"] - day - i)
            rows.append(("futures_trade", f"{key}|h-{i}", json.dumps(trade, ensure_ascii=False)))
        db.executemany("INSERT INTO records (account, kind, key, body, seq) VALUES (?, ?, ?, ?, ?)",
                       [(key, kind, k, body, seq - len(rows))
                        for seq, (kind, k, body) in enumerate(rows)])


def counter(url, user):
    return lumak2.LkCtp(td_url=url, broker_id=BROKER, user_name=user, password=PASSWORD)


@pytest.fixture(scope="module")
def journal(tmp_path_factory):
    """A journal whose account BIG holds ORDERS orders and TRADES trades: a
    bought and closed lot traded on the server, and the rest written in."""
    folder = tmp_path_factory.mktemp("big-journal")
    tls = make_test_ca(folder / "tls")
    with pytest.MonkeyPatch.context() as mp:
        mp.setenv("LUMAK2_TRADE_CA_FILE", str(tls / "ca.pem"))
        server = TradeServer(folder, tls, identity_folder(),
                             gateway_accounts=[(BROKER, BIG, PASSWORD)], options=LIMITS)
        server.start()
        try:
            api = lumak2.LkApi(account=counter(server.url, BIG), auth=sign_in(),
                               disable_print=True, _mock_date_time=IN_SESSION)
            quote = api.get_quote(FUTURE)
            for direction, offset, price in (("BUY", "OPEN", quote.upper_limit),
                                             ("SELL", "CLOSETODAY", quote.lower_limit)):
                order = api.insert_order(FUTURE, direction, offset, 1, price)
                wait_until(api, lambda order=order: order.status == "FINISHED")
            wait_until(api, lambda: len(api.get_trade()) == 2)
            api.close()
        finally:
            server.stop()
    add_history(folder / "journal.db", BROKER + KEY_SEPARATOR + BIG, ORDERS - 2, TRADES - 2)
    return folder


@pytest.fixture
def server(journal, tmp_path, monkeypatch):
    shutil.copytree(journal, tmp_path, dirs_exist_ok=True)
    monkeypatch.setenv("LUMAK2_TRADE_CA_FILE", str(tmp_path / "tls" / "ca.pem"))
    sign_in()
    srv = TradeServer(tmp_path, tmp_path / "tls", identity_folder(),
                      gateway_accounts=[(BROKER, BIG, PASSWORD), (BROKER, OTHER, PASSWORD)],
                      options=LIMITS)
    srv.start()
    yield srv
    srv.stop()


def test_account_of_a_long_history_logs_in_through_lkctp(server):
    api = lumak2.LkApi(account=counter(server.url, BIG), auth=sign_in(), disable_print=True,
                       _mock_date_time=IN_SESSION)
    try:
        assert len(api.get_order()) == ORDERS
        assert len(api.get_trade()) == TRADES
        assert api.get_order("h-0").status == "FINISHED"
        assert api.get_position(FUTURE).pos_long == 0
    finally:
        api.close()


def peak_memory_kb(pid):
    with open(f"/proc/{pid}/status") as status:
        return next(int(line.split()[1]) for line in status if line.startswith("VmHWM"))


class WireSession:
    """A raw trade-protocol connection that refuses any message over PAGE_LIMIT."""

    def __init__(self, server):
        context = ssl.create_default_context(cafile=str(server.tls / "ca.pem"))
        self.connection = contextlib.ExitStack()
        self.ws = self.connection.enter_context(
            connect(server.url, ssl=context, max_size=PAGE_LIMIT, compression=None,
                    open_timeout=60, ping_interval=None))
        self.req = 0

    def send(self, message):
        self.req += 1
        self.ws.send(json.dumps(dict(message, req=self.req, market="futures")))
        return self.req

    def login(self, user):
        return self.send({"type": "login", "account": user, "login_kind": "counter",
                          "broker_id": BROKER, "password": PASSWORD})

    def replies(self, count):
        """Reads until `count` replies came; returns them."""
        replies = []
        while len(replies) < count:
            message = json.loads(self.ws.recv(timeout=300))
            if message["type"] == "reply":
                replies.append(message)
        return replies

    def close(self):
        self.connection.close()


def test_login_flood_leaves_another_account_served(server):
    other = WireSession(server)
    other.login(OTHER)
    assert other.replies(1)[0]["error_code"] == 0
    round_trips = []
    flooding = threading.Event()
    flooding.set()

    def trade_beside():
        while flooding.is_set():
            started = time.perf_counter()
            other.send({"type": "cancel", "account": OTHER, "order_id": "none"})
            other.replies(1)
            round_trips.append(time.perf_counter() - started)
            time.sleep(0.005)

    beside = threading.Thread(target=trade_beside)
    beside.start()
    sessions = []
    try:
        # 30 logins pipelined on one connection, and one on each of three more,
        # each sent as soon as its connection is open.
        for logins in (30, 1, 1, 1):
            sessions.append(WireSession(server))
            for _ in range(logins):
                sessions[-1].login(BIG)
        answers = [session.replies(30 if i == 0 else 1) for i, session in enumerate(sessions)]
    finally:
        flooding.clear()
        beside.join()
        for session in sessions + [other]:
            session.close()
    assert all(r["error_code"] == 0 for replies in answers for r in replies)
    # Before: every other account waited 21.9 s and the server grew to 1,497 MB.
    assert round_trips and max(round_trips) < BESIDE_SECONDS, max(round_trips)
    # Under the sanitizer freed memory waits in its quarantine.
    assert SANITIZED or peak_memory_kb(server.process.pid) < 400 * 1024


# The sanitized server, some twenty times slower, times the handshakes of
# the 50 connections out under a parallel run; the desk's own test of gone
# sessions (login_snapshot_test) runs under the sanitizers. Serial: a login
# timed against a lone one, and 50 handshakes, want a machine not loaded by
# the other tests.
@pytest.mark.serial
@pytest.mark.skipif(SANITIZED, reason="a timing bound of the optimized server")
def test_abandoned_logins_leave_the_next_login_prompt(server):
    """Logins whose connections close before their answers read nothing:
    the next real login is answered about as soon as one alone."""
    def timed_login():
        session = WireSession(server)
        started = time.perf_counter()
        session.login(BIG)
        (reply,) = session.replies(1)
        took = time.perf_counter() - started
        session.close()
        assert reply["error_code"] == 0
        return took

    timed_login()  # the account's restore after the start
    alone = timed_login()
    for _ in range(50):
        abandoned = WireSession(server)
        abandoned.login(BIG)
        abandoned.close()
    took = timed_login()
    # Before: 50 abandoned logins held the next one 20 s and more (each read
    # the whole account); alone it takes about 1 s.
    assert took < 3 * alone + 5, (took, alone)
