"""The market-data server under attacks that need no login: K-lines of ever
new durations, clients that ask for long answers and never read, and a client
that sends request after request without reading. The server's peak resident
memory stays under a stated bound, a client that reads meanwhile is answered
at once, and one that reads late still gets its whole answer."""

import os
import threading
import time

from bare_websocket import BareWebsocket
from conftest import DAYS, epoch_nano
from process_watch import status_mb, wait_idle

# Under AddressSanitizer freed memory waits in its quarantine (256 MB) and
# every allocation carries its shadow: the bounds hold for the release build.
# The sanitized run, some five times slower, plays smaller attacks that take
# the same paths.
SANITIZED = "asan" in os.environ.get("LD_PRELOAD", "")
DURATIONS = 4 if SANITIZED else 8
STALLED_CLIENTS = 3 if SANITIZED else 8
PIPELINED = 1500 if SANITIZED else 4000
START = epoch_nano(DAYS[1], 10, 0)
# 1990-01-01 00:00 +08, the first instant a request may name.
CALENDAR_START = 631_123_200 * 1_000_000_000
# The midday break: no new tick, so a server that has done what it can rests
# (inside a session it works at every tick, and under load may never seem to).
MIDDAY = epoch_nano(DAYS[1], 12, 0)
SYMBOL = "SHFE.cu2508"
MAX_ROWS = 1 << 18
TOO_MANY = "请求的行情行数超过上限, 请缩短时间范围或分段请求, 上限 262144"
MB = 1 << 20


class RawClient(BareWebsocket):
    """A market-data client that reads only when told to."""

    def answer(self):
        """The frames up to and including the next ack."""
        frames = []
        while not frames or frames[-1]["op"] != "ack":
            frames.append(self.receive())
        return frames


def answered_beside_the_attack(server):
    """A client of its own, answered promptly while the attack goes on; it
    stays open until the test closes it."""
    live = RawClient(server.port)
    asked = time.monotonic()
    live.send({"op": "subscribe", "id": "live", "symbol": SYMBOL, "duration": 60_000_000_000,
               "length": 10})
    frames = live.answer()
    assert SANITIZED or time.monotonic() - asked < 2
    assert [len(f["rows"]) for f in frames[:-1]] == [10]
    assert frames[-1]["error"] == 0
    return live


def test_k_lines_of_ever_new_durations_leave_no_memory_behind(start_server):
    # Each fetch asks for every K-line of a new duration since the contract
    # was listed: more than an answer holds, so all are refused, small.
    server = start_server(None, start_time=START)
    client = RawClient(server.port)
    for seconds in range(2, 2 + DURATIONS):
        client.send({"op": "fetch", "id": str(seconds), "symbol": SYMBOL,
                     "duration": seconds * 1_000_000_000, "from": CALENDAR_START, "to": START})
        assert [(f["op"], f["error"], f["text"]) for f in client.answer()] == [
            ("ack", 2, TOO_MANY)]  # 2: too many rows, a page shorter would do
    client.close()
    peak = status_mb(server.process.pid, "VmHWM:")
    assert SANITIZED or peak < 64, f"peak {peak:.0f} MB"
    assert server.stop() == 0


def test_clients_that_never_read_hold_about_their_send_queue(start_server):
    # Each stalled client asks for the longest answer (262,144 ticks, some
    # 60 MB of frames) and reads nothing: the server keeps to its send queue
    # (4 MB) and a page for each, not its answer.
    server = start_server(None, start_time=MIDDAY)
    stalled = [RawClient(server.port, receive_buffer=4096) for _ in range(STALLED_CLIENTS)]
    for i, client in enumerate(stalled):
        client.send({"op": "subscribe", "id": f"s{i}", "symbol": SYMBOL, "duration": 0,
                     "length": MAX_ROWS})
    live = answered_beside_the_attack(server)
    wait_idle(server.process.pid)
    peak = status_mb(server.process.pid, "VmHWM:")
    assert SANITIZED or peak < 32 + 8 * STALLED_CLIENTS, f"peak {peak:.0f} MB"

    # Read late, an answer is whole: every tick once, oldest first.
    frames = stalled[0].answer()
    times = [row[0] for f in frames[:-1] for row in f["rows"]]
    assert (frames[-1]["id"], frames[-1]["error"]) == ("s0", 0)
    assert len(times) == MAX_ROWS
    assert all(a < b for a, b in zip(times, times[1:], strict=False))
    for client in stalled + [live]:
        client.close()
    assert server.stop() == 0


def test_a_client_that_sends_faster_than_it_reads_waits_in_its_own_socket(start_server):
    # The attacker pipelines thousands of fetches, each with a 16 KiB id
    # (64 MB of requests), and reads nothing: the server reads its requests
    # no faster than it answers them, so they wait in the attacker's socket.
    server = start_server(None, start_time=START)
    attacker = RawClient(server.port, receive_buffer=4096)
    padding = "x" * (16 << 10)

    def fetches():
        for i in range(PIPELINED):
            attacker.send({"op": "fetch", "id": f"{i}{padding}", "symbol": SYMBOL,
                           "duration": 60_000_000_000, "from": START - 3600 * 1_000_000_000,
                           "to": START - 1})

    sender = threading.Thread(target=fetches, daemon=True)
    sender.start()
    wait_idle(server.process.pid)
    assert sender.is_alive(), "the server took every request"
    peak = status_mb(server.process.pid, "VmHWM:")
    assert SANITIZED or peak < 24, f"peak {peak:.0f} MB"

    live = answered_beside_the_attack(server)

    # As the attacker reads, the server reads on: every request is answered,
    # in order, with the hour's sixty K-lines.
    for i in range(PIPELINED):
        frames = attacker.answer()
        assert [(f["op"], len(f.get("rows", ()))) for f in frames] == [("rows", 60), ("ack", 0)]
        assert (frames[-1]["id"], frames[-1]["error"]) == (f"{i}{padding}", 0)
    sender.join()
    for client in (attacker, live):
        client.close()
    assert server.stop() == 0
