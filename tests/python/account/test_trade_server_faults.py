"""The reference trade server under faults of its own: a journal it cannot
write ends it cleanly, after refusing what it could not keep."""

import json
import resource
import signal
import sqlite3
import subprocess
import time

import pytest
from websockets.sync.client import connect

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
    client.open(time.monotonic() + 30)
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
    client.open(time.monotonic() + 30)
    assert market_buy(client, "disk-after")["error_code"] == 0
    client.close()
    server.stop()
    records = journal_records(tmp_path / "journal.db")[KEY]
    assert [o["order_id"] for o in records["futures_order"]] == [*acknowledged, "disk-after"]


def login(server, user, tag):
    """A raw connection logged in to a gateway account; the reply and the
    records pushed before it."""
    client = Client(server.url, BROKER, user, PASSWORD, tag)
    pushed = []
    client.note = lambda m: pushed.append(m) if m["type"] == "records" else None
    client.ws = client.connection.enter_context(connect(server.url, max_size=None))
    reply = client.request({"type": "login", "market": "futures", "account": user,
                            "login_kind": "counter", "broker_id": BROKER,
                            "password": PASSWORD})
    return client, reply, pushed


def last_records(pushed, kind):
    records = {}
    for message in pushed:
        for record in message.get("records", {}).get(kind, []):
            records[record.get("instrument_id", "")] = record
    return records


UNREADABLE = "登录失败, 交易日志中该账户的记录无法读取, 账户暂停服务, 请联系管理员."


def test_account_with_an_unreadable_record_is_refused_and_kept(tmp_path):
    other = "other-trader"
    server = TradeServer(tmp_path, None, identity_folder(),
                         gateway_accounts=[(BROKER, USER, PASSWORD), (BROKER, other, PASSWORD)])
    server.start()
    client = Client(server.url, BROKER, USER, PASSWORD, "damaged")
    client.open(time.monotonic() + 30)
    for order_id in ("kept", "damaged"):
        assert market_buy(client, order_id)["error_code"] == 0
    client.close()
    server.stop()
    with sqlite3.connect(tmp_path / "journal.db") as db:
        db.execute("UPDATE records SET body = '{\"broken' WHERE kind = 'futures_order'"
                   " AND key LIKE '%damaged'")
        rows = db.execute("SELECT * FROM records ORDER BY seq").fetchall()

    # Before: the account was rebuilt without the record. Now its logins are
    # refused, every one, the other accounts are served, and the log says why.
    server.start(stderr=subprocess.PIPE)
    for tag in ("first", "again"):
        refused, reply, pushed = login(server, USER, tag)
        refused.close()
        assert (reply["error_code"], reply["error_text"], pushed) == (1, UNREADABLE, [])
    served, reply, _ = login(server, other, "other")
    assert reply["error_code"] == 0
    served.close()
    server.process.send_signal(signal.SIGTERM)
    assert server.process.wait(timeout=15) == 0
    log = server.process.stderr.read().decode().splitlines()
    server.process = None
    skipped = f"lumak2-trade-server: skipped 1 unreadable futures_order records of {KEY}"
    assert [line for line in log if "unreadable" in line] == [skipped]
    with sqlite3.connect(tmp_path / "journal.db") as db:
        kept = db.execute("SELECT * FROM records WHERE account != ? ORDER BY seq",
                          (BROKER + "\x1f" + other,)).fetchall()
    assert kept == rows


def remove(field):
    return lambda body: body.pop(field)


def change(**fields):
    return lambda body: body.update(fields)


def journal_of_one_buy(tmp_path, session, order_id):
    """A journal in `tmp_path` holding one filled market buy of USER, written
    by a server that has stopped, which is returned."""
    server = TradeServer(tmp_path, None, identity_folder(),
                         gateway_accounts=[(BROKER, USER, PASSWORD)])
    server.start()
    client, _, _ = login(server, USER, session)
    assert market_buy(client, order_id)["error_code"] == 0
    client.close()
    server.stop()
    return server


# Records that parse but are not as the server wrote them. Before, each was
# served: a missing order id made every order the server numbers a
# duplicate, "abc" reached clients as a price "-", and {} as a trade of
# symbol "", volume 0, price 0.
@pytest.mark.parametrize("kind, damage", [
    pytest.param("futures_order", remove("order_id"), id="order-without-id"),
    pytest.param("futures_order", change(limit_price="abc"), id="price-not-a-number"),
    pytest.param("futures_order", change(direction=99), id="unknown-direction"),
    pytest.param("futures_trade", dict.clear, id="empty-trade"),
    pytest.param("futures_trade", change(volume=-5), id="negative-volume"),
    pytest.param("futures_order", None, id="empty-key"),
])
def test_account_with_a_record_not_as_written_is_refused(tmp_path, kind, damage):
    server = journal_of_one_buy(tmp_path, "written", "written")
    with sqlite3.connect(tmp_path / "journal.db") as db:
        rowid, body = db.execute("SELECT rowid, body FROM records WHERE kind = ?", (kind,)
                                 ).fetchone()
        if damage is None:
            db.execute("UPDATE records SET key = '' WHERE rowid = ?", (rowid,))
        else:
            record = json.loads(body)
            damage(record)
            db.execute("UPDATE records SET body = ? WHERE rowid = ?",
                       (json.dumps(record), rowid))

    server.start(stderr=subprocess.PIPE)
    refused, reply, pushed = login(server, USER, "damaged")
    refused.close()
    assert (reply["error_code"], reply["error_text"], pushed) == (1, UNREADABLE, [])
    server.process.send_signal(signal.SIGTERM)
    assert server.process.wait(timeout=15) == 0
    log = server.process.stderr.read().decode().splitlines()
    server.process = None
    skipped = f"lumak2-trade-server: skipped 1 unreadable {kind} records of {KEY}"
    assert [line for line in log if "unreadable" in line] == [skipped]


@pytest.mark.parametrize("seq,shown", [("'abc'", "'abc'"), ("1e30", "1.0e+30")])
def test_journal_of_a_seq_that_is_no_integer_is_refused_at_start(tmp_path, seq, shown):
    server = TradeServer(tmp_path, None, identity_folder(),
                         gateway_accounts=[(BROKER, USER, PASSWORD)])
    server.start()
    client, _, _ = login(server, USER, "lots")
    thirty = order(USER, "thirty", BUY, OPEN, MARKET, 0, IOC)
    thirty["volume"] = 30
    assert client.request(client.insert(thirty))["error_code"] == 0
    client.close()
    server.stop()
    with sqlite3.connect(tmp_path / "journal.db") as db:
        rowid, saved = db.execute("SELECT rowid, seq FROM records WHERE kind = 'futures_order'"
                                  ).fetchone()
        db.execute(f"UPDATE records SET seq = {seq} WHERE rowid = ?", (rowid,))

    # Before: 'abc' ended the server at the first login with "stoll"; 1e30
    # was read as 1, and the account started again from nothing.
    status, log = server.refused_start()
    assert status == 1
    assert log == [f"lumak2-trade-server: 交易日志不可信, 拒绝启动: records rowid {rowid} (account "
                   f"'{BROKER}\\x1f{USER}', kind 'futures_order', key '{BROKER}\\x1f{USER}"
                   f"|thirty'): seq 不是整数: {shown}"]

    # Repaired, the journal restores the account as it was.
    with sqlite3.connect(tmp_path / "journal.db") as db:
        db.execute("UPDATE records SET seq = ? WHERE rowid = ?", (saved, rowid))
        before = journal_records(tmp_path / "journal.db")[KEY]
    server.start()
    client, reply, pushed = login(server, USER, "again")
    client.close()
    server.stop()
    assert reply["error_code"] == 0
    (position,) = last_records(pushed, "futures_positions").values()
    saved_position = before["futures_position"][-1]
    assert position["volume_long_today"] + position["volume_long_his"] == 30
    assert position["open_price_long"] == saved_position["open_price_long"]
    # What the quotes since do not move: the money paid and the start of the day.
    (account,) = last_records(pushed, "futures_accounts").values()
    saved_account = before["futures_account"][-1]
    for field in ("pre_balance", "commission", "close_profit"):
        assert account[field] == saved_account[field], field


NO_ROOM = "lumak2-trade-server: 交易日志的编号已近上限, 拒绝启动: "
SEQ_BOUND = 2 ** 62
BOOT_BOUND = 2 ** 53


def test_journal_without_room_for_another_run_is_refused_before_it_writes(tmp_path):
    server = journal_of_one_buy(tmp_path, "bounds", "at-bound")
    journal = tmp_path / "journal.db"

    # Before: a journal at the check's bound started, its next records went
    # past it, and the next start refused the row the server had written.
    with sqlite3.connect(journal) as db:
        db.execute("UPDATE records SET seq = ? WHERE seq = (SELECT MAX(seq) FROM records)",
                   (SEQ_BOUND,))
        rows = db.execute("SELECT * FROM records ORDER BY seq").fetchall()
    assert server.refused_start() == (1, [NO_ROOM + f"records seq {SEQ_BOUND}"])
    with sqlite3.connect(journal) as db:
        assert db.execute("SELECT * FROM records ORDER BY seq").fetchall() == rows
        db.execute("UPDATE records SET seq = ? WHERE seq = ?", (len(rows), SEQ_BOUND))

    # The boots: the last number the check takes is the last one a start takes.
    with sqlite3.connect(journal) as db:
        db.execute("INSERT INTO boots (boot, started) VALUES (?, 'earlier')", (BOOT_BOUND - 2,))
    server.start()
    server.stop()
    assert server.refused_start() == (1, [NO_ROOM + f"boot {BOOT_BOUND}"])
    with sqlite3.connect(journal) as db:
        assert db.execute("SELECT MAX(boot) FROM boots").fetchone() == (BOOT_BOUND - 1,)


BAD_ORDER_ID = "下单失败, 委托单号不得含控制字符, 长度不得超过 (字节): 128"


def test_requests_the_journal_cannot_take_are_refused_under_their_own_req(tmp_path):
    server = TradeServer(tmp_path, None, identity_folder(),
                         gateway_accounts=[(BROKER, USER, PASSWORD)])
    server.start()
    client, reply, _ = login(server, USER, "ids")
    assert reply["error_code"] == 0
    # A NUL in a string is refused as malformed (before: under req 0, so the
    # client never heard of its request).
    nul = client.request(client.insert(order(USER, "nul\0id", BUY, OPEN, MARKET, 0, IOC)))
    assert nul["error_code"] == 1 and nul["error_text"].startswith("请求格式错误. ")
    # The separator of a counter account's key, or an id of unbounded size
    # (before: accepted and kept in the journal, 900 KB each).
    for order_id in ["sep\x1farated", "x" * 129, "x" * 900_000]:
        reply = market_buy(client, order_id)
        assert (reply["error_code"], reply["error_text"]) == (1, BAD_ORDER_ID), order_id[:10]
    assert market_buy(client, "x" * 128)["error_code"] == 0
    client.close()
    server.stop()
    orders = journal_records(tmp_path / "journal.db")[KEY]["futures_order"]
    assert [o["order_id"] for o in orders] == ["x" * 128]
