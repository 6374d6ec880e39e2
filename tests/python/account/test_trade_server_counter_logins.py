"""Guessing counter passwords on the reference trade server: failed counter
logins are slowed per connection and per account and logged without the
password, while a trader's right password gets in at its first try."""

import json
import ssl
import subprocess
import sys
import time

from websockets.sync.client import connect as ws_connect

import lumak2
from bare_websocket import BareWebsocket
from trade_server_support import IN_SESSION, TradeServer, identity_folder, sign_in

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


# Guessers of one address over TLS: each connection sends a wrong login,
# again at each refusal, and comes back as a new connection whenever the
# server closes it (at its login deadline, or to give its place away).
GUESSERS = r"""
import asyncio, json, ssl, sys
from websockets.asyncio.client import connect

url, ca, source, count, user, broker = sys.argv[1:7]
context = ssl.create_default_context(cafile=ca)
tries = 0


async def guess(n):
    global tries
    login = {"type": "login", "req": 1, "market": "futures", "account": user,
             "login_kind": "counter", "broker_id": broker, "password": f"guess-{n}"}
    while True:
        try:
            async with connect(url, ssl=context, local_addr=(source, 0), open_timeout=30,
                               compression=None) as ws:
                while True:
                    tries += 1
                    await ws.send(json.dumps(login))
                    while json.loads(await ws.recv())["type"] != "reply":
                        pass
        except Exception:
            await asyncio.sleep(0.05)


async def main():
    await asyncio.gather(*(guess(n) for n in range(int(count))))


asyncio.run(main())
"""


def test_the_owner_gets_in_at_once_while_hundreds_of_connections_guess(tmp_path, tls):
    """300 connections guess over TLS, beyond the server's 256 places, each
    coming back as a new one when closed; the owner's real client and raw
    logins from another address get in at their first try within the
    account's pause (4 s). Before: 7 of 10 client starts failed after 10 s
    ("接收数据超时"), the owner's raw logins closed unanswered at 10 s or
    refused at once for the full table."""
    server = TradeServer(tmp_path, tls, identity_folder(),
                         gateway_accounts=[(BROKER, USER, PASSWORD)])
    server.start(stderr=subprocess.DEVNULL)
    guessers = subprocess.Popen(
        [sys.executable, "-c", GUESSERS, server.url, str(tls / "ca.pem"), "127.0.0.2", "300",
         USER, BROKER], stderr=subprocess.DEVNULL)
    try:
        # The account's pause grows to its longest (4 s) within 8 s.
        time.sleep(15)
        assert guessers.poll() is None
        context = ssl.create_default_context(cafile=str(tls / "ca.pem"))
        raw_waits = []
        for n in range(5):
            start = time.monotonic()
            with ws_connect(server.url, ssl=context, source_address=("127.0.0.3", 0),
                            open_timeout=30) as owner:
                owner.send(json.dumps(login(1, USER, PASSWORD)))
                answer = json.loads(owner.recv(30))
                while answer["type"] != "reply":
                    answer = json.loads(owner.recv(30))
            raw_waits.append(time.monotonic() - start)
            assert answer["error_code"] == 0, (n, answer)
        client_waits = []
        for _ in range(3):
            start = time.monotonic()
            api = lumak2.LkApi(account=lumak2.LkCtp(td_url=server.url, broker_id=BROKER,
                                                    user_name=USER, password=PASSWORD),
                               auth=sign_in(), disable_print=True, _mock_date_time=IN_SESSION)
            client_waits.append(time.monotonic() - start)
            api.close()
        # The account's pause at most, and the time a start takes on a
        # loaded machine.
        assert max(raw_waits) < 6.0, raw_waits
        assert max(client_waits) < 12.0, client_waits
        assert guessers.poll() is None
    finally:
        guessers.kill()
        guessers.wait(timeout=30)
        server.stop()
