"""A strategy fed by a market-data server that sends rows without end: of
the series it asked for, and of series it never asked for. The strategy
keeps the newest rows of what it asked for only, so its memory stays
bounded however long the server sends."""

import json
import os
import threading
import time

from websockets.sync.server import serve

from conftest import DAYS, SECOND, TICKS, epoch_nano
from process_watch import status_mb

SANITIZED = "asan" in os.environ.get("LD_PRELOAD", "")
# Kept, the flood would hold some 280 MB of ticks (before: 500 -> 2,673 MB
# in 60 s with one quote feed); the sanitized run sends a fifth of it.
FRAMES = 120 if SANITIZED else 600
ROWS = 2048
START = epoch_nano(DAYS[1], 10, 0)
# The tick fields after the time: last_price, average, highest, lowest,
# volume, amount, open_interest, five bid prices, five bid volumes, five ask
# prices, five ask volumes.
TICK_TAIL = ",78000,78000,78100,77900,10,780000,2000" + ",77990" * 5 + ",3" * 5 + ",78010" * 5 \
    + ",4" * 5 + "]"


def rows_frame(symbol, first):
    rows = ",".join(f"[{first + i * SECOND // 2}{TICK_TAIL}" for i in range(ROWS))
    return f'{{"op":"rows","symbol":"{symbol}","duration":0,"rows":[{rows}]}}'


class FloodingServer:
    """Answers the quote subscription, then sends tick rows without pause:
    every other frame of the asked symbol, the others each of a symbol never
    asked for."""

    def __init__(self):
        self.done = threading.Event()
        self.server = serve(self.handle, "127.0.0.1", 0)
        self.url = f"ws://127.0.0.1:{self.server.socket.getsockname()[1]}/"
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def handle(self, connection):
        request = json.loads(connection.recv())
        connection.send(rows_frame(TICKS, START - SECOND))
        connection.send(json.dumps({"op": "ack", "id": request["id"], "duration": 0,
                                    "error": 0, "text": ""}))
        for n in range(FRAMES):
            symbol = TICKS if n % 2 == 0 else f"SHFE.x{n}"
            connection.send(rows_frame(symbol, START + n * ROWS * SECOND))
        self.done.set()
        for _ in connection:
            pass

    def close(self):
        self.server.shutdown()


def test_a_flooding_server_leaves_the_strategy_bounded(make_api):
    server = FloodingServer()
    try:
        api = make_api(_md_url=server.url, _mock_date_time=START)
        quote_price = api.get_quote(TICKS).last_price
        before = status_mb(os.getpid(), "VmRSS:")
        until = time.monotonic() + 120
        while not server.done.is_set():
            assert time.monotonic() < until, "the flood never ended"
            api.wait_update(deadline=time.time() + 0.1)
        for _ in range(5):
            api.wait_update(deadline=time.time() + 0.1)
        grown = status_mb(os.getpid(), "VmRSS:") - before
        assert SANITIZED or grown < 100, f"grown {grown:.0f} MB"
        # The rows of the first frame, at the clock, came in before the flood
        # pushed them out: the quote had them.
        assert quote_price == 78000
        api.close()
    finally:
        server.close()
