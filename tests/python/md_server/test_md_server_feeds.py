"""What one market-data client may ask of the server: a bounded number of
subscribed series, read only when they can have new rows, so that a client
holding many leaves the others answered at once; and no row after the
server's clock, whatever time range a fetch names."""

import os
import subprocess
import time

import pytest

from bare_websocket import BareWebsocket
from conftest import (
    DAYS,
    MINUTE,
    RECORDED_MINUTES,
    SECOND,
    TICKS,
    ask_of,
    epoch_nano,
    package_data,
    server_program,
)
from process_watch import cpu_ticks

SANITIZED = "asan" in os.environ.get("LD_PRELOAD", "")
DEFAULT_MAX_FEEDS = 2000
TOO_MANY_FEEDS = "一个连接订阅的行情序列数超过上限, 上限 "
DAY = 24 * 60 * MINUTE


class Client(BareWebsocket):
    def answer(self):
        """The frames up to and including the next ack."""
        frames = []
        while not frames or frames[-1]["op"] != "ack":
            frames.append(self.receive())
        return frames

    def ask(self, **request):
        self.send(request)
        return self.answer()


def subscribe(symbol, seconds, request_id="s", length=1):
    return {"op": "subscribe", "id": request_id, "symbol": symbol,
            "duration": seconds * SECOND, "length": length}


def test_a_client_with_as_many_feeds_as_allowed_leaves_the_others_answered_at_once(
        start_server):
    # K-lines of as many durations as one client may hold, all read at every
    # round before: some 36 % of a core, rising with the feeds to 96 % and
    # seconds of waiting for the other clients. Now a feed is read when its
    # next K-line can be complete.
    start = epoch_nano(DAYS[1], 10, 0)
    server = start_server(None, start_time=start)
    greedy = Client(server.port)
    greedy.send_all([subscribe(TICKS, 60 + i, str(i)) for i in range(DEFAULT_MAX_FEEDS + 1)])
    acks = [frame for _ in range(DEFAULT_MAX_FEEDS + 1) for frame in greedy.answer()[-1:]]
    assert [a["error"] for a in acks] == [0] * DEFAULT_MAX_FEEDS + [1]
    assert acks[-1]["text"] == TOO_MANY_FEEDS + str(DEFAULT_MAX_FEEDS)

    # The first round after a subscription reads its feed; then each waits.
    time.sleep(0.5)
    ticks, began = cpu_ticks(server.process.pid), time.monotonic()
    waits = []
    for n in range(5):
        other = Client(server.port)
        asked = time.monotonic()
        frames = other.ask(**subscribe(TICKS, 60, f"o{n}", length=10))
        waits.append(time.monotonic() - asked)
        assert [len(f["rows"]) for f in frames[:-1]] == [10] and frames[-1]["error"] == 0
        other.close()
        time.sleep(0.2)
    busy = (cpu_ticks(server.process.pid) - ticks) / 100 / (time.monotonic() - began)
    assert SANITIZED or (max(waits) < 0.5 and busy < 0.1), (waits, busy)
    greedy.close()
    assert server.stop() == 0


def test_a_new_series_beyond_the_limit_is_refused_and_the_held_ones_go_on(start_server):
    # A second before the minute's K-line is complete.
    start = epoch_nano(DAYS[1], 9, 59, 59)
    server = start_server(None, start_time=start, options=["--max-feeds", "2"])
    client = Client(server.port)
    quote = {"op": "subscribe", "id": "q", "symbol": TICKS, "duration": -1, "length": 1}
    steps = [
        (subscribe(TICKS, 60, "a"), 0),
        (subscribe(TICKS, 0, "b"), 0),
        # The series held: the minute K-lines again, and the quote feed,
        # which is the ticks.
        (subscribe(TICKS, 60, "c", length=5), 0),
        (quote, 0),
        (subscribe(TICKS, 300, "d"), 1),
        (subscribe("DCE.m2509", 60, "e"), 1),
        # A fetch is no feed.
        ({"op": "fetch", "id": "f", "symbol": TICKS, "duration": 300 * SECOND,
          "from": start - 3600 * SECOND, "to": start}, 0),
    ]
    for request, error in steps:
        ack = client.ask(**request)[-1]
        assert (ack["id"], ack["error"]) == (request["id"], error)
        assert ack["text"] == (TOO_MANY_FEEDS + "2" if error else "")
    # Its feeds go on: the next minute's K-line comes when it is complete.
    deadline = time.monotonic() + 30
    while (frame := client.receive())["op"] != "rows" or frame["duration"] != 60 * SECOND:
        assert time.monotonic() < deadline
    assert [row[0] for row in frame["rows"]] == [epoch_nano(DAYS[1], 9, 59)]
    # The limit is the client's: another one subscribes anew.
    assert Client(server.port).ask(**subscribe(TICKS, 300, "g"))[-1]["error"] == 0
    assert server.stop() == 0


def test_help_states_the_default_and_a_bad_limit_is_refused():
    program = [str(server_program()), "--run-path", str(package_data())]
    shown = subprocess.run(program + ["--help"], capture_output=True, text=True, timeout=60)
    assert shown.returncode == 0
    limit = f"[--max-feeds N]  每个连接最多订阅的行情序列数 (合约与周期) (默认 {DEFAULT_MAX_FEEDS})"
    assert limit in shown.stdout
    for value in ["0", "-1", "x", "2.5"]:
        done = subprocess.run(program + ["--max-feeds", value], capture_output=True, text=True,
                              timeout=60)
        assert done.returncode == 2 and done.stderr.startswith("用法: "), value


# The clock stands after the recorded rows of DAYS[1] (09:00 to 09:29); the
# rows of DAYS[2] lie 21 hours ahead of it.
CLOCK = epoch_nano(DAYS[1], 12, 0)


@pytest.mark.parametrize("seconds, rows", [(60, RECORDED_MINUTES), (0, RECORDED_MINUTES * 60)])
def test_a_fetch_past_the_servers_clock_ends_at_it(data_folder, start_server, seconds, rows):
    server = start_server(data_folder, start_time=CLOCK)
    client = Client(server.port)
    frames = client.ask(op="fetch", id="f", symbol=TICKS, duration=seconds * SECOND,
                        **{"from": epoch_nano(DAYS[1], 0, 0), "to": CLOCK + DAY})
    assert (frames[-1]["error"], frames[-1]["duration"]) == (0, seconds * SECOND)
    got = [row for f in frames[:-1] for row in f["rows"]]
    # Every row of DAYS[1] and none of DAYS[2] (before: 60 K-lines, 3,600 ticks).
    assert len(got) == rows
    first, last = got[0], got[-1]
    if seconds:
        assert first[0] == epoch_nano(DAYS[1], 9, 0) and first[4] == ask_of(1, 0)
        assert last[0] == epoch_nano(DAYS[1], 9, RECORDED_MINUTES - 1)
        assert last[4] == ask_of(1, RECORDED_MINUTES - 1)
    else:
        assert last[0] == epoch_nano(DAYS[1], 9, RECORDED_MINUTES - 1, 59) + SECOND // 2
        # [datetime, last_price, ..., bid_price1..5, bid_volume1..5, ask_price1, ...]
        assert last[1] == ask_of(1, RECORDED_MINUTES - 1) - 5
        assert last[18] == ask_of(1, RECORDED_MINUTES - 1)
    # A range wholly after the clock has no row.
    frames = client.ask(op="fetch", id="g", symbol=TICKS, duration=seconds * SECOND,
                        **{"from": CLOCK + 1, "to": CLOCK + DAY})
    assert [(f["op"], f["error"]) for f in frames] == [("ack", 0)]
    assert server.stop() == 0


def test_a_fetch_of_the_simulated_exchange_past_the_clock_ends_at_it(start_server):
    # Generated prices exist for any moment: the server still gives none
    # after its clock (before: 464 of 475 K-lines lay after it).
    clock = epoch_nano(DAYS[1], 10, 0)
    server = start_server(None, start_time=clock)
    began = time.monotonic()
    frames = Client(server.port).ask(op="fetch", id="f", symbol=TICKS, duration=MINUTE,
                                     **{"from": clock - 10 * MINUTE, "to": clock + DAY})
    elapsed = int((time.monotonic() - began) * SECOND) + SECOND
    times = [row[0] for f in frames[:-1] for row in f["rows"]]
    assert times[0] == clock - 10 * MINUTE
    # Complete K-lines only, up to the clock when answered.
    assert times[-1] + MINUTE - 1 <= clock + elapsed
    assert times == list(range(times[0], times[-1] + 1, MINUTE))
    assert server.stop() == 0
