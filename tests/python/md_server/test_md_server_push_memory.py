"""Live pushes of the market-data server to clients that stopped reading:
what waits for such a client is bounded by a few MB like its answers, the
client is dropped once it holds more, and the memory comes back. Dense
recorded ticks (one a millisecond) make the pushes heavy."""

import os
import threading
import time

import pytest

from bare_websocket import BareWebsocket
from conftest import DAYS, TICK_COLUMNS, epoch_nano, series_folder, write_csv
from process_watch import status_mb

# Under AddressSanitizer freed memory waits in its quarantine: the bounds
# hold for the release build; the sanitized run drops fewer clients.
SANITIZED = "asan" in os.environ.get("LD_PRELOAD", "")
STALLED = 2 if SANITIZED else 4
SYMBOLS = ["SHFE.cu2509", "SHFE.al2509", "SHFE.zn2509", "SHFE.pb2509", "SHFE.ni2509",
           "SHFE.sn2509", "SHFE.au2509", "SHFE.ag2509", "SHFE.rb2509", "SHFE.hc2509",
           "SHFE.ss2509", "SHFE.bu2509", "SHFE.ru2509", "SHFE.fu2509", "SHFE.sp2509",
           "SHFE.ao2509"]
START = epoch_nano(DAYS[1], 10, 0)
# The dense ticks last this long from the server's start: the subscriptions
# come seconds later on a loaded machine, and a client's pushes pass its
# limit after some 4 s of them.
DENSE_SECONDS = 30
MILLISECOND = 1_000_000
QUEUE_MB = 8  # what a connection may leave unsent
DROPPED = "websocket 客户端读取过慢, 待发送数据超过上限, 已断开连接: "


@pytest.fixture(scope="module")
def dense_ticks(tmp_path_factory):
    root = tmp_path_factory.mktemp("dense")
    name = DAYS[1].strftime("%Y%m%d") + ".csv"
    for symbol in SYMBOLS:
        rows = [dict(datetime=START + n * MILLISECOND, last_price=70000.0 + n % 50,
                     average=70000.0, highest=70100.0, lowest=69900.0, volume=n + 1,
                     amount=float(n) * 1000.0, open_interest=2000 + n, bid_price1=69990.0,
                     bid_volume1=3, ask_price1=70010.0, ask_volume1=4)
                for n in range(DENSE_SECONDS * 1000)]
        write_csv(series_folder(root, symbol, 0) / name, TICK_COLUMNS, rows)
    return root


def test_clients_that_stop_reading_pushes_are_dropped_and_their_memory_returned(
        start_server, dense_ticks):
    server = start_server(dense_ticks, start_time=START)
    dense_until = time.monotonic() + DENSE_SECONDS
    notices = []
    threading.Thread(target=lambda: notices.extend(server.process.stderr),
                     daemon=True).start()
    before = status_mb(server.process.pid, "VmRSS:")
    stalled = []
    for _ in range(STALLED):
        client = BareWebsocket(server.port, receive_buffer=4096)
        for i, symbol in enumerate(SYMBOLS):
            client.send({"op": "subscribe", "id": str(i), "symbol": symbol, "duration": 0,
                         "length": 1})
        stalled.append(client)
    # Before: each stalled client held up to 64 MB, and the memory was never
    # returned.
    while sum(line.startswith(DROPPED) for line in notices) < STALLED:
        assert time.monotonic() < dense_until, "".join(notices)
        time.sleep(0.1)
    peak = status_mb(server.process.pid, "VmHWM:")
    time.sleep(0.5)
    after = status_mb(server.process.pid, "VmRSS:")
    assert SANITIZED or peak < before + (QUEUE_MB + 4) * STALLED, f"{before:.0f} -> {peak:.0f} MB"
    assert SANITIZED or after < peak - QUEUE_MB * STALLED / 2, f"{peak:.0f} -> {after:.0f} MB"
    for client in stalled:
        client.close()
    assert server.stop() == 0
