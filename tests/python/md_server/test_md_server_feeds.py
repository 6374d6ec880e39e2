"""What one market-data client may ask of the server: a bounded number of
subscribed series, read only when they can have new rows, so that a client
holding many leaves the others answered at once; and no row after the
server's clock, whatever time range a fetch names."""

import os
import statistics
import subprocess
import threading
import time

import pytest

from bare_websocket import BareWebsocket, frame
from conftest import (
    BARS,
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
from process_watch import CLOCK_TICKS, cpu_ticks

SANITIZED = "asan" in os.environ.get("LD_PRELOAD", "")
DEFAULT_MAX_FEEDS = 20000
TOO_MANY_FEEDS = "一个连接订阅的行情序列数超过上限, 上限 "
DAY = 24 * 60 * MINUTE
# An answer "at once": far below the 60 s time-out, with room for a busy
# machine running the sanitized build.
AT_ONCE_SECONDS = 30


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
    # A bound of 2,000 K-line series: the default's 20,000 take minutes to
    # subscribe on the sanitized build, and the rule is the same.
    bound = 2000
    start = epoch_nano(DAYS[1], 10, 0)
    server = start_server(None, start_time=start, options=["--max-feeds", str(bound)])
    greedy = Client(server.port)
    greedy.send_all([subscribe(TICKS, 60 + i, str(i)) for i in range(bound + 1)])
    acks = [frame for _ in range(bound + 1) for frame in greedy.answer()[-1:]]
    assert [a["error"] for a in acks] == [0] * bound + [1]
    assert acks[-1]["text"] == TOO_MANY_FEEDS + str(bound)

    assert_others_answered_at_once(server)
    greedy.close()
    assert server.stop() == 0


def assert_others_answered_at_once(server):
    """Other clients subscribing meanwhile are answered at once, and the
    server stays near idle."""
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
    busy = (cpu_ticks(server.process.pid) - ticks) / CLOCK_TICKS / (time.monotonic() - began)
    assert SANITIZED or (max(waits) < 0.5 and busy < 0.1), (waits, busy)


def test_tick_feeds_that_cannot_tick_leave_the_others_answered_at_once(start_server, make_api):
    # The lunch break, when no session runs, and contracts past their last
    # trading day: 2,000 tick feeds were read at every round before, some
    # 40 % of a core. Now each waits for its next session, or for ever.
    clock = epoch_nano(DAYS[1], 12, 0)
    api = make_api(_mock_date_time=clock)
    feeds = 2000
    symbols = api.query_quotes(ins_class="FUTURE")[:feeds]
    listed = set(api.query_quotes(ins_class="FUTURE", expired=False))
    api.close()
    assert len(symbols) == feeds and 0 < len(listed & set(symbols)) < len(symbols)
    server = start_server(None, start_time=clock)
    greedy = Client(server.port)
    greedy.send_all([subscribe(symbol, 0, str(i)) for i, symbol in enumerate(symbols)])
    assert [greedy.answer()[-1]["error"] for _ in symbols] == [0] * len(symbols)
    assert_others_answered_at_once(server)
    greedy.close()
    assert server.stop() == 0


def follow(client, request, done, wait):
    """Subscribes with `request` and gathers the rows and the day fields sent
    until `done(rows, days)` holds; fails after `wait` seconds."""
    client.socket.settimeout(wait)
    client.send(request)
    rows, days = [], []
    deadline = time.monotonic() + wait
    while not done(rows, days):
        assert time.monotonic() < deadline, (rows[-3:], days)
        frame = client.receive()
        if frame["op"] == "rows":
            rows += [row[0] for row in frame["rows"]]
        elif frame["op"] == "quote":
            days.append(frame["day"])
        else:
            assert frame["op"] == "ack" and frame["error"] == 0, frame
    return rows, days


def day_fields_answered(port, symbol):
    """The day fields a new quote subscription is answered with."""
    frames = Client(port).ask(op="subscribe", id="d", symbol=symbol, duration=-1, length=1)
    return [f["day"] for f in frames if f["op"] == "quote"]


# The server's clock starts two seconds before a session opens; a tick feed
# (-1: the quote feed) gets the session's first tick as soon as it exists,
# and the quote feed the new trading day's fields with it. A recorded
# symbol's feed waits for its next recorded tick.
@pytest.mark.parametrize("symbol, duration, recorded, start, first", [
    pytest.param(TICKS, 0, False, epoch_nano(DAYS[1], 8, 59, 58), epoch_nano(DAYS[1], 9, 0),
                 id="day-session"),
    pytest.param(TICKS, -1, False, epoch_nano(DAYS[1], 20, 59, 58), epoch_nano(DAYS[1], 21, 0),
                 id="night-session-quote"),
    pytest.param(BARS, 0, False, epoch_nano(DAYS[1], 10, 29, 58), epoch_nano(DAYS[1], 10, 30),
                 id="after-a-break"),
    pytest.param(TICKS, 0, True, epoch_nano(DAYS[1], 8, 59, 58),
                 epoch_nano(DAYS[1], 9, 0) + SECOND // 2, id="recorded"),
])
def test_a_tick_feed_gets_the_first_tick_of_a_session_at_once(data_folder, start_server, symbol,
                                                               duration, recorded, start, first):
    server = start_server(data_folder if recorded else None, start_time=start)
    began = time.monotonic()
    client = Client(server.port)
    # The rows after the start: those of the answer, then those pushed.
    request = {"op": "subscribe", "id": "s", "symbol": symbol, "duration": duration,
               "after": start}
    rows, days = follow(client, request, lambda rows, days: rows, AT_ONCE_SECONDS)
    arrived = time.monotonic() - began
    # Its exact time, and the next round after it (200 ms) with a margin.
    assert rows[0] == first
    assert SANITIZED or arrived < (first - start) / SECOND + 1.0, arrived
    if duration == -1:
        assert days[-1] == day_fields_answered(server.port, symbol)[-1]
        assert days[-1][0] != days[0][0]
    assert server.stop() == 0


def test_a_quote_feed_gets_the_close_and_settlement_when_the_day_ends(start_server, make_api):
    # The last ticks of the day session come at 14:59:59.5; the close and
    # the settlement at 15:00, when no tick comes.
    end = epoch_nano(DAYS[1], 15, 0)
    api = make_api(_mock_date_time=end + SECOND)
    settled = api.get_quote(TICKS)
    api.close()
    server = start_server(None, start_time=end - 2 * SECOND)
    client = Client(server.port)
    request = {"op": "subscribe", "id": "q", "symbol": TICKS, "duration": -1,
               "after": end - 2 * SECOND}
    rows, days = follow(client, request, lambda rows, days: days and days[-1][3] is not None,
                        AT_ONCE_SECONDS)
    assert rows == [end - 3 * SECOND // 2, end - SECOND, end - SECOND // 2]
    assert (days[0][2], days[0][3]) == (None, None)
    assert (days[-1][2], days[-1][3]) == (settled.close, settled.settlement)
    assert days[-1] == day_fields_answered(server.port, TICKS)[-1]
    assert server.stop() == 0


def test_a_new_series_beyond_the_limit_is_refused_and_the_held_ones_go_on(start_server):
    # A second before the minute's K-line is complete.
    start = epoch_nano(DAYS[1], 9, 59, 59)
    server = start_server(None, start_time=start, options=["--max-feeds", "2"])
    client = Client(server.port)
    quote = {"op": "subscribe", "id": "q", "symbol": TICKS, "duration": -1, "length": 1}
    steps = [
        (subscribe(TICKS, 60, "a"), 0),
        (subscribe(TICKS, 300, "b"), 0),
        # The series held: the minute K-lines again; quote and tick feeds,
        # one a symbol, are not counted.
        (subscribe(TICKS, 60, "c", length=5), 0),
        (quote, 0),
        (subscribe(TICKS, 0, "t"), 0),
        (subscribe("DCE.m2509", 0, "u"), 0),
        (subscribe(TICKS, 900, "d"), 1),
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
    limit = ("[--max-feeds N]  每个连接最多订阅的K线序列数 (合约与周期, 不含每个合约的行情和 tick)"
             f" (默认 {DEFAULT_MAX_FEEDS})")
    assert limit in shown.stdout
    # The installed command names the instrument data itself: not required.
    assert shown.stdout.startswith("用法: lumak2-md-server [--run-path <合约数据目录>] ")
    assert ("  [--run-path <合约数据目录>]  合约数据目录; 已安装的 lumak2-md-server 命令自动指定"
            "包内的 lumak2/data 目录, 也可由环境变量 LUMAK2_RUN_PATH 给出\n") in shown.stdout
    for value in ["0", "-1", "x", "2.5"]:
        done = subprocess.run(program + ["--max-feeds", value], capture_output=True, text=True,
                              timeout=60)
        # What was wrong comes first, then the usage.
        reason, _, usage = done.stderr.partition("\n")
        assert done.returncode == 2 and usage.startswith("用法: "), value
        assert reason.startswith(f"参数 --max-feeds 的值 {value} "), reason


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


class Follower(BareWebsocket):
    """Follows the ticks of `symbols`, reading and dropping what comes."""

    def __init__(self, port, symbols):
        super().__init__(port)
        self.received = 0
        self.socket.sendall(b"".join(frame(subscribe(symbol, 0, str(i)))
                                     for i, symbol in enumerate(symbols)))
        threading.Thread(target=self.drain, daemon=True).start()

    def drain(self):
        try:
            while chunk := self.socket.recv(1 << 20):
                self.received += len(chunk)
        except OSError:
            pass


# Runs alone: its 16 clients' pushes load the machine enough to slow the
# timings of tests running beside it.
@pytest.mark.serial
@pytest.mark.skipif(SANITIZED, reason="times the server's answers; the sanitized server is "
                    "several times slower (the fair-turn rule's C++ tests run sanitized)")
def test_a_light_client_is_answered_at_once_beside_clients_following_many_ticks(
        start_server, make_api):
    # 16 clients following the ticks of 1,035 live series each: another
    # client's 10-bar fetch took 816 ms (median) before, each tick being
    # read and encoded once per client and a round of pushes answering no
    # request until it ended.
    clock = epoch_nano(DAYS[1], 10, 0)
    api = make_api(_mock_date_time=clock)
    symbols = [*api.query_quotes(ins_class="FUTURE", expired=False),
               *api.query_quotes(ins_class="OPTION", expired=False)][:1035]
    api.close()
    server = start_server(None, start_time=clock)
    followers = [Follower(server.port, symbols) for _ in range(16)]
    # Each subscription is answered with its last tick at least.
    deadline = time.monotonic() + 120
    while min(f.received for f in followers) < 300 * len(symbols):
        assert time.monotonic() < deadline, [f.received for f in followers]
        time.sleep(0.1)
    light = Client(server.port)
    waits = []
    for n in range(10):
        asked = time.monotonic()
        frames = light.ask(op="fetch", id=str(n), symbol=TICKS, duration=MINUTE,
                           **{"from": clock - 10 * MINUTE, "to": clock - 1})
        waits.append(time.monotonic() - asked)
        assert [len(f["rows"]) for f in frames[:-1]] == [10] and frames[-1]["error"] == 0
    assert SANITIZED or statistics.median(waits) < 0.25, waits
    for follower in followers:
        follower.close()
    assert server.stop() == 0
