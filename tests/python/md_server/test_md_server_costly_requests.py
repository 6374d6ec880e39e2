"""Requests that need no login and once held the market-data server's one
thread: K-lines of durations just off a whole day or month, and requests for
more rows than an answer holds. Each answers its rows as before, and a light
client beside them is answered at once."""

import itertools
import json
import os
import statistics
import threading
import time

import pytest

from bare_websocket import BareWebsocket
from conftest import DAYS, SECOND, epoch_nano

# The sanitized run is some five times slower: its clocks prove nothing.
SANITIZED = "asan" in os.environ.get("LD_PRELOAD", "")
START = epoch_nano(DAYS[1], 10, 0)  # Wednesday 2025-06-11 10:00
# 1990-01-01 00:00 +08, the first instant a request may name.
CALENDAR_START = 631_123_200 * 1_000_000_000
SYMBOL = "SHFE.cu2508"  # listed in August 2024
DAY = 86_400 * SECOND
MAX_ROWS = 262_144
TOO_MANY = "请求的行情行数超过上限, 请缩短时间范围或分段请求, 上限 262144"

# Duration, rows asked, rows answered, the newest row's start. Bars start at
# multiples of the duration from the epoch's local midnight: a day and a
# nanosecond puts the 20,249th after it at 2025-06-10 00:00 + 20,249 ns.
ODD = [
    (DAY + 1, 8, 8, epoch_nano(DAYS[0], 0, 0) + 20_249),
    (DAY - 1, 8, 8, epoch_nano(DAYS[0], 0, 0) - 20_249),
    # Ten thirty-day bars since the listing, the eleventh still forming.
    (30 * DAY + 1, 200, 10, None),
    (2**53 + 1, 8, 3, None),
]


def answer(client):
    frames = []
    while not frames or frames[-1]["op"] != "ack":
        frames.append(client.receive())
    return frames


def rows_of(frames):
    return [row for frame in frames[:-1] for row in frame["rows"]]


def local_offset(duration):
    """Where a row starts within its duration, from the epoch's local midnight."""
    return (8 * 3600 * SECOND) % duration


def test_k_lines_just_off_a_day_or_a_month_answer_their_rows(start_server):
    server = start_server(None, start_time=START)
    client = BareWebsocket(server.port)
    for duration, length, count, newest in ODD:
        client.send({"op": "subscribe", "id": str(duration), "symbol": SYMBOL,
                     "duration": duration, "length": length})
        frames = answer(client)
        assert frames[-1]["error"] == 0, (duration, frames[-1])
        rows = rows_of(frames)
        assert len(rows) == count, duration
        starts = [row[0] for row in rows]
        assert all((t + local_offset(duration)) % duration == 0 for t in starts), duration
        # Days without a session (Sundays) have no bar.
        gaps = [b - a for a, b in itertools.pairwise(starts)]
        assert all(gap > 0 and gap % duration == 0 for gap in gaps), duration
        if newest is not None:
            assert starts[-1] == newest
        # Complete bars only: the newest ends by the server's clock.
        assert starts[-1] + duration - 1 <= START + 10 * SECOND
    client.close()
    assert server.stop() == 0


def test_peers_of_costly_requests_leave_a_light_fetch_answered_at_once(start_server):
    # Four peers ask for eight series each, of durations no two alike, and
    # 64 ask for more rows than an answer holds; a light client fetches an
    # hour of minutes meanwhile. Each odd series took the server 0.03-1.1 s
    # and each refusal 0.1 s, so that the light fetch waited up to 8.8 s.
    server = start_server(None, start_time=START)
    odd = [d for d, _, _, _ in ODD]
    failures = []

    def peer(p):
        client = BareWebsocket(server.port)
        for i in range(8):
            client.send({"op": "subscribe", "id": str(i), "symbol": SYMBOL,
                         "duration": odd[(p + i) % 4] + 2 * (8 * p + i), "length": 8})
        for _ in range(8):
            frames = answer(client)
            if frames[-1]["error"] != 0 or not rows_of(frames):
                failures.append(frames[-1])
        client.close()

    def refused(p):
        client = BareWebsocket(server.port)
        client.send({"op": "fetch", "id": str(p), "symbol": SYMBOL,
                     "duration": SECOND + p, "from": CALENDAR_START, "to": START})
        frames = answer(client)
        if [(f["op"], f["error"], f["text"]) for f in frames] != [("ack", 2, TOO_MANY)]:
            failures.append(frames)
        client.close()

    light = BareWebsocket(server.port)
    began = time.monotonic()
    threads = [threading.Thread(target=peer, args=(p,)) for p in range(4)]
    threads += [threading.Thread(target=refused, args=(p,)) for p in range(64)]
    for thread in threads:
        thread.start()
    waits = []
    for k in range(3):
        asked = time.monotonic()
        light.send({"op": "fetch", "id": f"light{k}", "symbol": SYMBOL, "duration": 60 * SECOND,
                    "from": START - 3600 * SECOND, "to": START})
        frames = answer(light)
        waits.append(time.monotonic() - asked)
        assert frames[-1]["error"] == 0
        assert len(rows_of(frames)) == 60  # 09:00 to 09:59
    for thread in threads:
        thread.join()
    took = time.monotonic() - began
    light.close()
    assert failures == []
    assert SANITIZED or max(waits) < 2, waits
    assert SANITIZED or took < 5, took
    assert server.stop() == 0


# A peer whose clock lags (as a client's does by the time its request
# arrives) asks for the rows up to its clock and every row since: the server
# counts them back before its walk, which it did all at once. An hour's room
# is left below the most rows an answer holds.
# Series a peer asks for: the sanitized server takes some 200 s for eight.
PEER_SERIES = 4 if SANITIZED else 8
LAGGING = [({}, MAX_ROWS), ({"at": START}, MAX_ROWS - 3600)]


@pytest.mark.parametrize("lag,length", LAGGING, ids=["now", "lagging"])
def test_a_light_subscription_is_acknowledged_between_the_pages_of_costly_peers(
        start_server, lag, length):
    # Eight peers each ask for eight series of the most K-lines an answer
    # holds (128 pages each, read and read again), reading their answers; a
    # light client subscribes to a quote again and again meanwhile. Its ack
    # waited for a walk of 16 pages and up to 4 MiB of pages of every peer in
    # turn, or a whole count back: at most 1.07 s while the peers' answers
    # took 15.7 s (7 %), 2.3 s of 21 s lagging; it now waits for a page of
    # each (at most 0.021 s of 16.5 s, 0.13 %).
    server = start_server(None, start_time=START)
    peers = [BareWebsocket(server.port) for _ in range(8)]
    light = BareWebsocket(server.port)
    answers = [[] for _ in peers]

    def read(p):
        # Only the acks are decoded: a peer's thread holds the interpreter
        # little, so that the light client's times are the server's.
        while len(answers[p]) < PEER_SERIES:
            text = peers[p].receive_text()
            if text.startswith(b'{"op":"ack"'):
                ack = json.loads(text)
                answers[p].append((ack["id"], ack["error"]))

    began = time.monotonic()
    for p, peer in enumerate(peers):
        peer.send_all([{"op": "subscribe", "id": str(i), "symbol": SYMBOL,
                        "duration": (1 + i) * SECOND + p, "length": length, **lag}
                       for i in range(PEER_SERIES)])
    threads = [threading.Thread(target=read, args=(p,)) for p in range(len(peers))]
    for thread in threads:
        thread.start()
    waits = []
    while any(thread.is_alive() for thread in threads):
        asked = time.monotonic()
        light.send({"op": "subscribe", "id": f"light{len(waits)}", "symbol": SYMBOL,
                    "duration": -1, "length": 1})
        while (ack := light.receive())["op"] != "ack":
            pass
        waits.append(time.monotonic() - asked)
        assert (ack["id"], ack["error"]) == (f"light{len(waits) - 1}", 0)
        time.sleep(0.02)
    took = time.monotonic() - began
    for peer in peers:
        peer.close()
    light.close()
    assert answers == [[(str(i), 0) for i in range(PEER_SERIES)]] * len(peers)
    # The middle wait: an ack held behind the peers' pages is held every
    # time, while a loaded machine may hold up any one ack for its own reasons.
    assert statistics.median(waits) < took / 100, (statistics.median(waits), max(waits), took)
    assert server.stop() == 0
