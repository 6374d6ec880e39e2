"""A live session keeps of each quote feed what its quote shows: a server
that has sent many rows the session's clock has passed leaves the session
with a bounded number of them, however many quotes it follows."""

import json
import os
import threading
import time

from websockets.sync.server import serve

from conftest import DAYS, SECOND, epoch_nano
from process_watch import status_mb

SANITIZED = "asan" in os.environ.get("LD_PRELOAD", "")
START = epoch_nano(DAYS[1], 10, 0)
SYMBOLS = [f"SHFE.{product}25{month:02d}" for product in ("cu", "al") for month in range(7, 13)]
FRAMES = 10
ROWS = 2048
# Kept whole, the rows would hold some 25 to 70 MB (before: 10,000 to 20,000
# ticks a feed).
GROWTH_BOUND_MB = 10
TICK_TAIL = ",78000,78000,78100,77900,10,780000,2000" + ",77990" * 5 + ",3" * 5 + ",78010" * 5 \
    + ",4" * 5 + "]"


def rows_frame(symbol, first):
    rows = ",".join(f"[{first + i * SECOND // 2}{TICK_TAIL}" for i in range(ROWS))
    return f'{{"op":"rows","symbol":"{symbol}","duration":0,"rows":[{rows}]}}'


class PastRowsServer:
    """Answers each quote subscription with FRAMES frames of ticks every one
    of which lies before the session's clock, oldest first."""

    def __init__(self):
        self.server = serve(self.handle, "127.0.0.1", 0)
        self.url = f"ws://127.0.0.1:{self.server.socket.getsockname()[1]}/"
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def handle(self, connection):
        for text in connection:
            request = json.loads(text)
            first = START - FRAMES * ROWS * SECOND // 2
            for n in range(FRAMES):
                connection.send(rows_frame(request["symbol"], first + n * ROWS * SECOND // 2))
            connection.send(json.dumps({"op": "ack", "id": request["id"], "duration": 0,
                                        "error": 0, "text": ""}))

    def close(self):
        self.server.shutdown()


def test_quotes_keep_what_they_show_of_the_rows_passed(make_api):
    server = PastRowsServer()
    try:
        api = make_api(_md_url=server.url, _mock_date_time=START)
        api.get_quote(SYMBOLS[0])
        before = status_mb(os.getpid(), "VmRSS:")
        quotes = [api.get_quote(symbol) for symbol in SYMBOLS[1:]]
        for _ in range(5):
            api.wait_update(deadline=time.time() + 0.1)
        grown = status_mb(os.getpid(), "VmRSS:") - before
        assert SANITIZED or grown < GROWTH_BOUND_MB, f"grown {grown:.0f} MB"
        # Each quote is the last tick before the clock.
        assert {q.datetime for q in quotes} == {"2025-06-11 09:59:59.500000"}
        assert {q.ask_price1 for q in quotes} == {78010}
        api.close()
    finally:
        server.close()
