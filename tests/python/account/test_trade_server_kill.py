"""The trade server killed with SIGKILL again and again under client processes
that pipeline bursts of orders and cancels, and restarted on its journal:
nothing the server acknowledged is lost, doubled or invented."""

import json
import os
import pathlib
import random
import subprocess
import sys
import time

from trade_journal_check import check
from trade_server_support import TradeServer, identity_folder

CLIENT = pathlib.Path(__file__).with_name("trade_wire_client.py")
PASSWORD = "kill-pw"
SEED = 35
ROUNDS = 8
# Under the sanitizers the server is some five times slower: fewer inserts
# still keep every kill mid-burst, and the clients get longer to finish.
SANITIZED = "asan" in os.environ.get("LD_PRELOAD", "")
ORDERS = 2000 if SANITIZED else 4000  # inserts per client: every kill lands mid-burst
CLIENT_SECONDS = 180 if SANITIZED else 60
OUTSTANDING = 8
# Two processes share an account; a third has the same user name at another
# broker, a fourth an account of its own.
CLIENTS = [("9999", "k-shared"), ("9999", "k-shared"), ("8888", "k-shared"), ("9999", "k-own")]


def test_sigkill_rounds_lose_double_and_invent_nothing(tmp_path):
    rows = sorted({(broker, user, PASSWORD) for broker, user in CLIENTS})
    server = TradeServer(tmp_path, None, identity_folder(), gateway_accounts=rows)
    server.start()
    outs = [tmp_path / f"client-{i}.json" for i in range(len(CLIENTS))]
    clients = [subprocess.Popen([sys.executable, str(CLIENT), server.url, broker, user, PASSWORD,
                                 f"c{i}", str(ORDERS), str(OUTSTANDING), str(out)],
                                stderr=subprocess.PIPE, text=True)
               for i, ((broker, user), out) in enumerate(zip(CLIENTS, outs, strict=True))]
    chance = random.Random(SEED)
    try:
        for _ in range(ROUNDS):
            time.sleep(chance.uniform(0.2, 0.6))
            if all(c.poll() is not None for c in clients):
                break
            server.kill()
            server.start()  # same port, same journal
        for c in clients:
            _, err = c.communicate(timeout=CLIENT_SECONDS)
            assert c.returncode == 0, err[-2000:]
    finally:
        for c in clients:
            if c.poll() is None:
                c.kill()
        if server.process is not None:
            server.stop()

    reports = [json.loads(out.read_text()) for out in outs]
    # The kills hit the clients mid-burst, and the bursts did their work.
    assert sum(r["lost_connection"] for r in reports) > 0
    assert all(r["inserted"] and r["cancelled"] for r in reports)
    assert check(tmp_path / "journal.db", reports) == []
