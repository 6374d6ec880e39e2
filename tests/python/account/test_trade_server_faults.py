"""The reference trade server under faults of its own: a journal it cannot
write ends it cleanly, after refusing what it could not keep."""

import resource
import signal
import sqlite3
import subprocess
import time

from trade_journal_check import journal_records
from trade_server_support import TradeServer, identity_folder
from trade_wire_client import BUY, IOC, MARKET, OPEN, Client, order

BROKER, USER, PASSWORD = "9999", "disk-trader", "disk-secret"
KEY = BROKER + "\x1f" + USER
# The largest file the server may write: the journal's write-ahead log
# reaches it after a few orders.
FILE_SIZE_LIMIT = 200_000
# SQLite's reason for a write the file-size limit stops.
IO_ERROR = "disk I/O error"


def full_disk():
    """Runs in the server's process before it starts: a write past the
    limit fails (EFBIG), as a write on a full disk does (ENOSPC), instead of
    ending the process with SIGXFSZ."""
    signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
    resource.setrlimit(resource.RLIMIT_FSIZE, (FILE_SIZE_LIMIT, FILE_SIZE_LIMIT))


def market_buy(client, order_id):
    return client.request(client.insert(order(USER, order_id, BUY, OPEN, MARKET, 0, IOC)))


def test_journal_that_cannot_be_written_refuses_the_order_and_ends_the_server(tmp_path):
    server = TradeServer(tmp_path, None, identity_folder(),
                         gateway_accounts=[(BROKER, USER, PASSWORD)])
    server.start(preexec_fn=full_disk, stderr=subprocess.PIPE)
    client = Client(server.url, BROKER, USER, PASSWORD, "disk")
    client.open(time.time() + 30)
    acknowledged = []
    for serial in range(1, 200):
        reply = market_buy(client, f"disk-{serial}")
        if reply["error_code"] != 0:
            break
        acknowledged.append(f"disk-{serial}")
    client.close()
    assert acknowledged
    # The order the journal could not keep is refused, under its request's id.
    assert reply["req"] == client.req
    assert reply["error_text"] == "请求失败, 交易服务器无法写入交易日志: " + IO_ERROR
    assert reply["order_id"] == f"disk-{len(acknowledged) + 1}"
    # The server ends by itself, with the reason in its log.
    assert server.process.wait(timeout=15) == 1
    log = server.process.stderr.read().decode().splitlines()
    assert "lumak2-trade-server: trade journal write failed: " + IO_ERROR in log
    server.process = None

    # The journal holds every acknowledged order, filled, and nothing else.
    records = journal_records(tmp_path / "journal.db")[KEY]
    assert [o["order_id"] for o in records["futures_order"]] == acknowledged
    assert [t["order_id"] for t in records["futures_trade"]] == acknowledged

    # With room again, the server starts on that journal and takes orders.
    server.start()
    client.open(time.time() + 30)
    assert market_buy(client, "disk-after")["error_code"] == 0
    client.close()
    server.stop()
    records = journal_records(tmp_path / "journal.db")[KEY]
    assert [o["order_id"] for o in records["futures_order"]] == [*acknowledged, "disk-after"]


def test_unreadable_journal_record_is_skipped_and_logged(tmp_path):
    server = TradeServer(tmp_path, None, identity_folder(),
                         gateway_accounts=[(BROKER, USER, PASSWORD)])
    server.start()
    client = Client(server.url, BROKER, USER, PASSWORD, "damaged")
    client.open(time.time() + 30)
    for order_id in ("kept", "damaged"):
        assert market_buy(client, order_id)["error_code"] == 0
    client.close()
    server.stop()
    with sqlite3.connect(tmp_path / "journal.db") as db:
        db.execute("UPDATE records SET body = '{\"broken' WHERE kind = 'futures_order'"
                   " AND key LIKE '%damaged'")

    # The login restores the account and reads it to the client: the record
    # is left out of both, and the log says so.
    server.start(stderr=subprocess.PIPE)
    client.open(time.time() + 30)
    assert market_buy(client, "after")["error_code"] == 0
    client.close()
    server.process.send_signal(signal.SIGTERM)
    assert server.process.wait(timeout=15) == 0
    log = server.process.stderr.read().decode().splitlines()
    server.process = None
    skipped = f"lumak2-trade-server: skipped 1 unreadable futures_order records of {KEY}"
    assert [line for line in log if "unreadable" in line] == [skipped, skipped]
