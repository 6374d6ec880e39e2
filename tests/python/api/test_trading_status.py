"""get_trading_status: the worker against a loopback test service (headers,
frames, acknowledgements, the status table, the queue bound, failures) and
against the embedded service."""

import json
import os
import pathlib
import re
import signal
import socket
import ssl
import subprocess
import threading
import time

import pytest
from websockets.sync.server import serve

from conftest import IN_SESSION, SYMBOL, WEEKEND, epoch_nano

PEEK = '{"aid":"peek_message"}'
TIMEOUT_TEXT = "接收数据超时，请检查客户端及网络是否正常."
SUBSCRIBE = re.compile(r'^\{"aid":"subscribe_trading_status", "ins_list":"([^" ]+)"\}$')


def status_message(statuses, aid="rtn_data"):
    packet = {"trading_status": {s: {"trade_status": w} for s, w in statuses.items()}}
    return json.dumps({"aid": aid, "data": [packet]})


class StatusServer:
    """A trading-status service on loopback: records the upgrade headers and
    every received frame, answers a subscription with `statuses` (default
    CONTINOUS) of the newly listed symbols."""

    def __init__(self, port=0, tls=None):
        self.headers = []
        self.frames = []
        self.statuses = {}
        self.sent = 0
        self.lock = threading.Lock()
        self.connections = []
        self.server = serve(self.handle, "127.0.0.1", port, ssl=tls)
        self.port = self.server.socket.getsockname()[1]
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    @property
    def url(self):
        return f"ws://127.0.0.1:{self.port}/status"

    def handle(self, connection):
        with self.lock:
            self.headers.append({k.lower(): v for k, v in connection.request.headers.raw_items()})
            self.connections.append(connection)
        answered = set()
        for frame in connection:
            with self.lock:
                self.frames.append(frame)
            match = SUBSCRIBE.match(frame)
            if match:
                fresh = [s for s in match.group(1).split(",") if s not in answered]
                answered.update(fresh)
                if fresh:
                    self.send(status_message({s: self.statuses.get(s, "CONTINOUS") for s in fresh}),
                              connection)

    def send(self, text, connection=None):
        with self.lock:
            connection = connection or self.connections[-1]
            self.sent += 1
        connection.send(text)

    def acks(self):
        with self.lock:
            return sum(1 for f in self.frames if f == PEEK)

    def subscriptions(self):
        with self.lock:
            return [f for f in self.frames if f != PEEK]

    def wait_acks(self, count, seconds=10):
        end = time.time() + seconds
        while self.acks() < count and time.time() < end:
            time.sleep(0.01)
        assert self.acks() == count

    def close(self):
        self.server.shutdown()
        self.thread.join(5)


@pytest.fixture
def service(monkeypatch):
    server = StatusServer()
    monkeypatch.setenv("LUMAK2_TRADING_STATUS_URL", server.url)
    yield server
    server.close()


def test_connection_headers_and_byte_exact_subscriptions(make_api, service):
    api = make_api()
    first = api.get_trading_status("SHFE.cu2201")
    assert (first.symbol, first.trade_status) == ("SHFE.cu2201", "CONTINOUS")
    assert api.get_trading_status("SHFE.cu2201") is first
    api.get_trading_status("CFFEX.IF2101")
    assert service.subscriptions() == [
        '{"aid":"subscribe_trading_status", "ins_list":"SHFE.cu2201"}',
        '{"aid":"subscribe_trading_status", "ins_list":"CFFEX.IF2101,SHFE.cu2201"}',
    ]
    [headers] = service.headers
    assert headers["agent"] == "lumak2"
    assert re.fullmatch(r"Bearer \S+", headers["authorization"])


def test_every_message_is_acknowledged_once(make_api, service):
    api = make_api()
    api.get_trading_status("SHFE.cu2201")
    for text in ["not json", '{"data":{}}', "[]", status_message({"DCE.m2205": "CONTINOUS"})]:
        service.send(text)
    service.wait_acks(service.sent)
    assert PEEK == '{"aid":"peek_message"}' and len(PEEK) == 22


@pytest.mark.parametrize(
    "word, stored",
    [
        ("CONTINOUS", "CONTINOUS"),
        ("AUCTIONORDERING", "AUCTIONORDERING"),
        ("NOTRADING", "NOTRADING"),
        ("BEFORETRADING", "NOTRADING"),  # no previous snapshot of the symbol
        ("continous", "NOTRADING"),
        ("CONTINUOUS", "NOTRADING"),
        ("CLOSED", "NOTRADING"),
    ],
)
def test_status_table(make_api, service, word, stored):
    service.statuses["SHFE.cu2201"] = word
    api = make_api()
    assert api.get_trading_status("SHFE.cu2201").trade_status == stored


def test_messages_apply_in_order_and_odd_shapes_are_skipped(make_api, service):
    api = make_api()
    status = api.get_trading_status("SHFE.cu2201")
    other = api.get_trading_status("SHFE.cu2201")
    odd = [
        "\ufeff" + status_message({"SHFE.cu2201": "AUCTIONORDERING"}),
        '{"data":{"trading_status":{"SHFE.cu2201":{"trade_status":"NOTRADING"}}}}',
        json.dumps({"data": [
            1, {"x": 1}, {"trading_status": {"SHFE.cu2201": 5}},
            {"trading_status": {"SHFE.cu2201": {"trade_status": 7}}},
            {"trading_status": {"UNWATCHED.x1": {"trade_status": "CONTINOUS"}}},
            {"trading_status": {"SHFE.cu2201": {"trade_status": "AUCTIONORDERING"}}}]}),
    ]
    for text in odd:
        service.send(text)
    service.wait_acks(service.sent)
    assert api.wait_update(deadline=time.time() + 5)
    assert status.trade_status == other.trade_status == "AUCTIONORDERING"
    service.send(status_message({"SHFE.cu2201": "CONTINOUS"}))
    # A status alone is a change of the run loop.
    assert api.wait_update(deadline=time.time() + 5)
    assert status.trade_status == "CONTINOUS"


def test_deeply_nested_messages_are_skipped(make_api, service):
    # A recursive parser would overflow the stack on these and kill the process.
    api = make_api()
    status = api.get_trading_status("SHFE.cu2201")
    for text in ["[" * 300_000, '{"data":' + "[" * 300_000, '{"data":[' + '{"a":' * 100_000]:
        service.send(text)
    service.send(status_message({"SHFE.cu2201": "AUCTIONORDERING"}))
    service.wait_acks(service.sent)
    assert api.wait_update(deadline=time.time() + 5)
    assert status.trade_status == "AUCTIONORDERING"


def test_queue_keeps_ten_thousand_messages_and_drops_the_next(make_api, service):
    service.statuses["SHFE.cu2201"] = "NOTRADING"
    api = make_api()
    status = api.get_trading_status("SHFE.cu2201")
    words = ["AUCTIONORDERING"] * 9999 + ["CONTINOUS", "NOTRADING"]
    for word in words:
        service.send(status_message({"SHFE.cu2201": word}))
    # Every message, kept or dropped, is acknowledged before any is applied.
    service.wait_acks(service.sent, seconds=30)
    assert api.wait_update(deadline=time.time() + 5)
    # Applied oldest first up to the 10,000th; the 10,001st was lost.
    assert status.trade_status == "CONTINOUS"


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def test_unreachable_service_raises_the_time_out_text_and_can_be_retried(make_api, monkeypatch):
    port = free_port()
    monkeypatch.setenv("LUMAK2_TRADING_STATUS_URL", f"ws://127.0.0.1:{port}/status")
    api = make_api()
    started = time.monotonic()
    with pytest.raises(RuntimeError, match=re.escape(TIMEOUT_TEXT)):
        api.get_trading_status("SHFE.cu2201")
    assert time.monotonic() - started < 10
    server = StatusServer(port)
    try:
        assert api.get_trading_status("SHFE.cu2201").trade_status == "CONTINOUS"
    finally:
        server.close()


def test_ctrl_c_ends_a_connection_that_never_answers(make_api, monkeypatch):
    # Listens, so the connection is made, but never answers the upgrade.
    with socket.socket() as silent:
        silent.bind(("127.0.0.1", 0))
        silent.listen()
        monkeypatch.setenv("LUMAK2_TRADING_STATUS_URL",
                           f"ws://127.0.0.1:{silent.getsockname()[1]}/status")
        api = make_api()
        timer = threading.Timer(0.3, os.kill, (os.getpid(), signal.SIGINT))
        timer.start()
        started = time.monotonic()
        with pytest.raises(KeyboardInterrupt):
            api.get_trading_status("SHFE.cu2201")
        timer.join()
        assert time.monotonic() - started < 5


@pytest.mark.parametrize("url", ["ws://192.0.2.1:80/status", "wss://127.0.0.1:1/status"])
def test_refused_addresses_raise_the_time_out_text(make_api, monkeypatch, url):
    # Plain ws only reaches loopback; wss must verify a server that is not there.
    monkeypatch.setenv("LUMAK2_TRADING_STATUS_URL", url)
    api = make_api()
    with pytest.raises(RuntimeError, match=re.escape(TIMEOUT_TEXT)):
        api.get_trading_status("SHFE.cu2201")


def test_subscriptions_and_acknowledgements_cross_whole(make_api, service):
    api = make_api()
    api.get_trading_status("SHFE.cu2201")
    flood = 3000
    sender = threading.Thread(
        target=lambda: [service.send(status_message({"SHFE.cu2201": "CONTINOUS"}))
                        for _ in range(flood)])
    sender.start()
    symbols = [f"DCE.m22{n:02d}" for n in range(1, 21)]
    for symbol in symbols:
        assert api.get_trading_status(symbol).trade_status == "CONTINOUS"
    sender.join()
    service.wait_acks(service.sent)
    subscriptions = service.subscriptions()
    assert len(subscriptions) == 1 + len(symbols)
    assert all(SUBSCRIBE.match(frame) for frame in subscriptions)
    last = SUBSCRIBE.match(subscriptions[-1]).group(1)
    assert last == ",".join(sorted(symbols + ["SHFE.cu2201"]))


# Waits for the reconnection on the wall clock, which the sanitized build can
# miss beside the other workers.
@pytest.mark.serial
def test_lost_connection_is_noticed_and_resubscribed(make_api, service, capsys):
    api = make_api(disable_print=False)
    status = api.get_trading_status("SHFE.cu2201")
    api.get_trading_status("DCE.m2205")
    answers = service.sent
    service.connections[-1].close()
    end = time.time() + 10
    while len(service.headers) < 2 and time.time() < end:
        api.wait_update(deadline=time.time() + 0.2)
    assert len(service.headers) == 2
    # The service answers the new subscription on its own thread: the test's
    # status goes out after that answer, or the answer would overwrite it.
    end = time.time() + 5
    while (len(service.subscriptions()) < 3 or service.sent == answers) and time.time() < end:
        time.sleep(0.01)
    assert service.subscriptions()[-1] == (
        '{"aid":"subscribe_trading_status", "ins_list":"DCE.m2205,SHFE.cu2201"}')
    assert "交易状态服务连接已断开, 正在重新连接." in capsys.readouterr().out
    service.send(status_message({"SHFE.cu2201": "NOTRADING"}))
    # The answer to the new subscription may still be on its way: it makes
    # an update of its own before the change arrives.
    end = time.time() + 5
    while status.trade_status != "NOTRADING" and time.time() < end:
        api.wait_update(deadline=end)
    assert status.trade_status == "NOTRADING"


def test_a_watched_symbol_does_not_spin_the_run_loop(make_api, service):
    api = make_api()
    api.get_trading_status("SHFE.cu2201")
    started, cpu = time.monotonic(), time.process_time()
    assert not api.wait_update(deadline=time.time() + 0.5)
    assert time.process_time() - cpu < 0.5 * (time.monotonic() - started)


def test_a_service_whose_certificate_is_not_trusted_is_refused(make_api, monkeypatch, tmp_path):
    make_ca = pathlib.Path(__file__).parents[2] / "tls" / "make_test_ca.sh"
    subprocess.run([str(make_ca), str(tmp_path)], check=True)
    tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    tls.load_cert_chain(tmp_path / "server.pem", tmp_path / "server.key")
    server = StatusServer(tls=tls)
    try:
        # The test authority is in no system trust store.
        monkeypatch.setenv("LUMAK2_TRADING_STATUS_URL", f"wss://localhost:{server.port}/status")
        api = make_api()
        with pytest.raises(RuntimeError, match=re.escape(TIMEOUT_TEXT)):
            api.get_trading_status("SHFE.cu2201")
        assert server.headers == []
    finally:
        server.close()


# ---- The embedded service ---------------------------------------------------

@pytest.mark.parametrize(
    "now, expected",
    [
        (IN_SESSION, "CONTINOUS"),
        # Copper trades at night: its auction precedes the night session.
        (epoch_nano(2025, 6, 11, 20, 57, 0), "AUCTIONORDERING"),
        (epoch_nano(2025, 6, 11, 20, 59, 30), "NOTRADING"),
        (epoch_nano(2025, 6, 11, 22, 0, 0), "CONTINOUS"),
        (epoch_nano(2025, 6, 12, 8, 57, 0), "NOTRADING"),
        (epoch_nano(2025, 6, 11, 12, 0, 0), "NOTRADING"),
        (WEEKEND, "NOTRADING"),
        # A holiday of the package's exchange calendar, a Monday.
        (epoch_nano(2025, 6, 2, 10, 0, 0), "NOTRADING"),
    ],
)
def test_embedded_service_answers_from_the_trading_periods(make_api, monkeypatch, now, expected):
    monkeypatch.delenv("LUMAK2_TRADING_STATUS_URL", raising=False)
    api = make_api(_mock_date_time=now)
    status = api.get_trading_status(SYMBOL)
    assert (status.symbol, status.trade_status) == (SYMBOL, expected)


def test_embedded_service_knows_no_unknown_symbol(make_api, monkeypatch):
    monkeypatch.delenv("LUMAK2_TRADING_STATUS_URL", raising=False)
    api = make_api()
    assert api.get_trading_status("SHFE.xx0000").trade_status == "NOTRADING"


def test_closing_an_api_that_never_connected(make_api):
    api = make_api()
    api.close()
