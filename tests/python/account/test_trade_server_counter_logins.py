"""Guessing counter passwords on the reference trade server: failed counter
logins are slowed per connection and per account and logged without the
password, while a trader's right password gets in at its first try."""

import subprocess
import time

from bare_websocket import BareWebsocket
from trade_server_support import TradeServer, identity_folder

BROKER, USER, PASSWORD = "9999", "guessed-trader", "guessed-secret"
OTHER = "quiet-trader"
WRONG = "wrong-guess-0417"
REFUSED = "登录失败, 用户名或密码错误."


def login(req, user=USER, password=WRONG):
    return {"type": "login", "req": req, "market": "futures", "account": user,
            "login_kind": "counter", "broker_id": BROKER, "password": password}


def reply(connection):
    while True:
        m = connection.receive()
        if m["type"] == "reply":
            return m


def test_guesses_are_slowed_logged_and_the_right_password_still_gets_in(tmp_path):
    server = TradeServer(tmp_path, None, identity_folder(),
                         gateway_accounts=[(BROKER, USER, PASSWORD), (BROKER, OTHER, PASSWORD)])
    server.start(stderr=subprocess.PIPE)
    try:
        # Six wrong logins pipelined on one connection: three answered at
        # once, then pauses of 0.25, 0.5 and 1 s. Before: 109,408 refused
        # in 5 s on one connection.
        guesser = BareWebsocket(server.port, "/trade", source="127.0.0.2")
        start = time.monotonic()
        guesser.send_all(login(req) for req in range(1, 7))
        answered = []
        for _ in range(6):
            m = reply(guesser)
            answered.append((m["req"], m["error_text"], time.monotonic() - start))
        assert [(r, text) for r, text, _ in answered] == [(r, REFUSED) for r in range(1, 7)]
        assert answered[2][2] < 1.0
        assert answered[5][2] >= 1.7

        # The account's failures slow a guesser on another connection too,
        # from its first try: it waits the account's pause (2 s now).
        second = BareWebsocket(server.port, "/trade", source="127.0.0.3")
        start = time.monotonic()
        second.send(login(1))
        assert reply(second)["error_text"] == REFUSED
        assert time.monotonic() - start >= 1.5

        # A trader with the right password gets in at its first try: at once
        # on a quiet account, after at most the account's pause on a guessed
        # one.
        for user, longest in ((OTHER, 1.0), (USER, 6.0)):
            trader = BareWebsocket(server.port, "/trade", source="127.0.0.4")
            start = time.monotonic()
            trader.send(login(1, user, PASSWORD))
            assert reply(trader)["error_code"] == 0, user
            assert time.monotonic() - start < longest, user
            trader.close()
        # A success clears the account's failures: the next guess is
        # answered at once.
        third = BareWebsocket(server.port, "/trade", source="127.0.0.5")
        start = time.monotonic()
        third.send(login(1))
        assert reply(third)["error_text"] == REFUSED
        assert time.monotonic() - start < 1.0
    finally:
        process = server.process
        server.stop()
    # Each failure logged, with the failures in a row; the password never.
    log = [line for line in process.stderr.read().decode().splitlines()
           if "counter login refused" in line]
    shown = [line.split(", failures in a row: ")[1] for line in log]
    assert shown == [f"{n} on the connection, {n} on the account" for n in range(1, 7)] + [
        "1 on the connection, 7 on the account", "1 on the connection, 1 on the account"]
    assert all(line.startswith(f"lumak2-trade-server: counter login refused: broker {BROKER}, "
                               f"user {USER}, connection ") for line in log)
    assert not any(WRONG in line or PASSWORD in line for line in log)
