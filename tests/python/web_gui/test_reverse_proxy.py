"""The web GUI's reverse proxy in front of stand-in servers: routes, the
Origin and Host checks, websocket traffic passed through both ways, the
request deadline and the cap on connections."""

import asyncio
import http.client
import http.server
import socket
import threading
import time

import pytest
import websockets
from websockets.asyncio.server import serve

from lumak2._reverse_proxy import ReverseProxy, _split_host_port


class _EchoPath(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        body = f"http {self.path}".encode()
        self.send_response(200)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


@pytest.fixture(scope="module")
def backends():
    """An HTTP server that echoes the path, and a websocket server that
    echoes "<path> <message>", both on loopback."""
    httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), _EchoPath)
    threading.Thread(target=httpd.serve_forever, daemon=True).start()
    loop = asyncio.new_event_loop()
    ready = threading.Event()
    holder = {}

    async def echo(connection):
        async for message in connection:
            await connection.send(f"{connection.request.path} {message}")

    async def main():
        async with serve(echo, "127.0.0.1", 0) as server:
            holder["port"] = server.sockets[0].getsockname()[1]
            holder["stop"] = loop.create_future()
            ready.set()
            await holder["stop"]

    thread = threading.Thread(target=loop.run_until_complete, args=(main(),), daemon=True)
    thread.start()
    assert ready.wait(5)
    yield f"http://127.0.0.1:{holder['port']}/", f"http://127.0.0.1:{httpd.server_address[1]}/"
    loop.call_soon_threadsafe(holder["stop"].set_result, None)
    thread.join(5)
    httpd.shutdown()
    httpd.server_close()


@pytest.fixture
def proxy(backends):
    console_url, http_url = backends
    running = ReverseProxy(console_url, http_url, "127.0.0.1", 0).start()
    yield running
    running.close()


@pytest.fixture
def ws_proxy(backends):
    """Both routes on the websocket stand-in, to see the targets it receives."""
    console_url, _ = backends
    running = ReverseProxy(console_url, console_url, "127.0.0.1", 0).start()
    yield running
    running.close()


def _get(port, path, host=None):
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=5)
    headers = {"Host": host} if host else {}
    connection.request("GET", path, headers=headers)
    response = connection.getresponse()
    result = response.status, response.read().decode()
    connection.close()
    return result


@pytest.mark.parametrize("path", ["/", "/index.html?x=1", "/ws/deeper"])
def test_other_paths_reach_the_http_server(proxy, path):
    assert _get(proxy.port, path) == (200, f"http {path}")


@pytest.mark.parametrize("host", ["evil.example.com", "127.0.0.1:1", "localhost"])
def test_foreign_host_header_is_refused_on_loopback(proxy, host):
    assert _get(proxy.port, "/", host=host)[0] == 403


async def _exchange(port, path, origin):
    async with websockets.connect(f"ws://127.0.0.1:{port}{path}", origin=origin,
                                  open_timeout=60) as connection:
        await connection.send("hello")
        return await asyncio.wait_for(connection.recv(), 60)


@pytest.mark.parametrize("path, expected", [
    ("/console/ws", "/ hello"),
    ("/console/ws/x?y=1", "/x?y=1 hello"),
    ("/ws", "/ws hello"),
])
def test_websocket_routes(ws_proxy, path, expected):
    origin = f"http://127.0.0.1:{ws_proxy.port}"
    assert asyncio.run(_exchange(ws_proxy.port, path, origin)) == expected


@pytest.mark.parametrize("origin", [None, "http://evil.example.com", "http://127.0.0.1:1",
                                    "file://"])
def test_websocket_from_a_foreign_origin_is_refused(proxy, origin):
    with pytest.raises(websockets.exceptions.InvalidStatus) as refused:
        asyncio.run(_exchange(proxy.port, "/console/ws", origin))
    assert refused.value.response.status_code == 403


def test_localhost_origin_is_the_proxy_own(ws_proxy):
    origin = f"http://localhost:{ws_proxy.port}"
    assert asyncio.run(_exchange(ws_proxy.port, "/ws", origin)) == "/ws hello"


@pytest.fixture
def open_proxy(backends):
    """A proxy served to other machines (every interface)."""
    console_url, http_url = backends
    running = ReverseProxy(console_url, http_url, "0.0.0.0", 0).start()
    yield running
    running.close()


@pytest.mark.parametrize("host, status", [
    ("evil.example.com:{port}", 403),   # a rebound name of the attacker's
    ("evil.example.com", 403),
    ("127.0.0.1:{port}", 200),
    ("localhost:{port}", 200),
    ("192.0.2.7:{port}", 200),          # reached by an address: no name to rebind
    ("[::1]:{port}", 200),
    ("127.0.0.1:1", 403),
    (None, 403),
])
def test_host_is_checked_on_every_interface(open_proxy, host, status):
    connection = http.client.HTTPConnection("127.0.0.1", open_proxy.port, timeout=5)
    connection.putrequest("GET", "/", skip_host=True)
    if host is not None:
        connection.putheader("Host", host.format(port=open_proxy.port))
    connection.endheaders()
    assert connection.getresponse().status == status
    connection.close()


@pytest.mark.parametrize("value, parts", [
    ("127.0.0.1:8888", ("127.0.0.1", "8888")),
    ("localhost", ("localhost", "80")),  # a browser leaves the default port out
    ("[::1]:8888", ("[::1]", "8888")),
    ("[::1]", ("[::1]", "80")),
    ("[::1]8888", None),
    (":8888", None),
    ("", None),
])
def test_host_header_values(value, parts):
    assert _split_host_port(value) == parts


def test_open_proxy_refuses_an_upgrade_from_a_rebound_name(open_proxy):
    rebound = f"evil.example.com:{open_proxy.port}"
    request = (f"GET /console/ws HTTP/1.1\r\nHost: {rebound}\r\nOrigin: http://{rebound}\r\n"
               + UPGRADE_HEADERS + "\r\n")
    assert _send_raw(open_proxy.port, request.encode()).startswith(b"HTTP/1.1 403 ")


UPGRADE_HEADERS = ("Upgrade: websocket\r\nConnection: Upgrade\r\n"
                   "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n")


class _Recorder:
    """A backend that records every byte it receives and answers each read
    with a 400 reply, keeping the connection open (as a server that goes on
    reading pipelined requests would)."""

    def __init__(self):
        self.received = b""
        self._listener = socket.create_server(("127.0.0.1", 0))
        self.url = f"http://127.0.0.1:{self._listener.getsockname()[1]}/"
        threading.Thread(target=self._serve, daemon=True).start()

    def _serve(self):
        while True:
            try:
                connection, _ = self._listener.accept()
            except OSError:
                return
            threading.Thread(target=self._read, args=(connection,), daemon=True).start()

    def _read(self, connection):
        with connection:
            connection.settimeout(5)
            try:
                while data := connection.recv(65536):
                    self.received += data
                    connection.sendall(b"HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n")
            except OSError:
                pass

    def close(self):
        self._listener.close()


def _send_raw(port, data):
    with socket.create_connection(("127.0.0.1", port), timeout=5) as client:
        client.sendall(data)
        client.settimeout(1)
        reply = b""
        try:
            while chunk := client.recv(65536):
                reply += chunk
        except OSError:
            pass
    return reply


@pytest.mark.parametrize("first, forwarded", [
    # An upgrade without its key and version: nothing goes on.
    ("GET /ws HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nUpgrade: websocket\r\n"
     "Connection: Upgrade\r\nOrigin: http://127.0.0.1:{port}\r\n\r\n", None),
    # A well-formed upgrade followed by bytes before the handshake answered.
    ("GET /ws HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nOrigin: http://127.0.0.1:{port}\r\n"
     + UPGRADE_HEADERS + "\r\n", None),
    # Plain requests go on with their own body only.
    ("GET / HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n\r\n", b"GET / HTTP/1.1"),
    ("POST /form HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nContent-Length: 5\r\n\r\nhello",
     b"\r\n\r\nhello"),
])
def test_a_request_pipelined_after_the_first_is_not_forwarded(first, forwarded):
    recorder = _Recorder()
    proxy = ReverseProxy(recorder.url, recorder.url, "127.0.0.1", 0).start()
    try:
        pipelined = "GET /secret HTTP/1.1\r\nHost: evil.example.com\r\n\r\n"
        _send_raw(proxy.port, (first.format(port=proxy.port) + pipelined).encode())
        time.sleep(0.2)
        if forwarded is None:
            assert recorder.received == b""
        else:
            assert forwarded in recorder.received
        assert b"/secret" not in recorder.received
    finally:
        proxy.close()
        recorder.close()


@pytest.mark.parametrize("framing, status", [
    ("Content-Length: 65537", b"413"),
    ("Transfer-Encoding: chunked", b"411"),
    ("Content-Length: -1", b"411"),
])
def test_bodies_the_proxy_does_not_pass(proxy, framing, status):
    request = f"POST / HTTP/1.1\r\nHost: 127.0.0.1:{proxy.port}\r\n{framing}\r\n\r\n"
    assert _send_raw(proxy.port, request.encode()).startswith(b"HTTP/1.1 " + status)


def test_an_upgrade_the_server_refuses_ends_the_connection():
    recorder = _Recorder()
    proxy = ReverseProxy(recorder.url, recorder.url, "127.0.0.1", 0).start()
    try:
        upgrade = (f"GET /ws HTTP/1.1\r\nHost: 127.0.0.1:{proxy.port}\r\n"
                   f"Origin: http://127.0.0.1:{proxy.port}\r\n" + UPGRADE_HEADERS + "\r\n")
        with socket.create_connection(("127.0.0.1", proxy.port), timeout=5) as client:
            client.sendall(upgrade.encode())
            assert client.recv(65536).startswith(b"HTTP/1.1 400 ")
            try:
                client.sendall(b"GET /secret HTTP/1.1\r\nHost: evil.example.com\r\n\r\n")
            except OSError:
                pass
            client.settimeout(1)
            assert client.recv(65536) == b""
        time.sleep(0.2)
        assert b"/secret" not in recorder.received
    finally:
        proxy.close()
        recorder.close()


@pytest.mark.parametrize("first, trickled", [
    ("GET / HTTP/1.1\r\n", b"X"),  # a head that never ends
    ("POST /form HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nContent-Length: 64\r\n\r\n", b"x"),
])
def test_a_request_not_complete_by_its_deadline_is_answered_408(backends, first, trickled):
    """A byte every 0.1 s keeps each read short of its time-out: the
    deadline counts from the start of the request."""
    console_url, http_url = backends
    proxy = ReverseProxy(console_url, http_url, "127.0.0.1", 0, request_timeout=0.5).start()
    try:
        # Taken before the connection: its deadline cannot start earlier.
        started = time.monotonic()
        with socket.create_connection(("127.0.0.1", proxy.port), timeout=5) as client:
            client.sendall(first.format(port=proxy.port).encode())
            client.settimeout(0.1)
            reply = b""
            while not reply and time.monotonic() - started < 5:
                try:
                    client.sendall(trickled)
                    reply = client.recv(65536)
                except TimeoutError:
                    pass
                except OSError:
                    break
            elapsed = time.monotonic() - started
        assert reply.startswith(b"HTTP/1.1 408 Request Timeout\r\n")
        assert 0.5 <= elapsed < 4
    finally:
        proxy.close()


def test_connections_beyond_the_cap_are_answered_503_without_a_thread(backends):
    console_url, http_url = backends
    proxy = ReverseProxy(console_url, http_url, "127.0.0.1", 0, max_connections=3).start()
    threads_before = threading.active_count()
    half_sent = []
    try:
        for _ in range(3):
            half_sent.append(socket.create_connection(("127.0.0.1", proxy.port), timeout=5))
            half_sent[-1].sendall(b"GET / HTTP/1.1\r\n")
        for _ in range(20):
            refused = _send_raw(proxy.port, b"GET / HTTP/1.1\r\n")
            assert refused.startswith(b"HTTP/1.1 503 Service Unavailable\r\n")
        assert threading.active_count() <= threads_before + 3
        # A connection that ends gives its place back.
        half_sent.pop().close()
        deadline = time.monotonic() + 5
        status = None
        while status != 200 and time.monotonic() < deadline:
            try:
                status = _get(proxy.port, "/", host=f"127.0.0.1:{proxy.port}")[0]
            except (OSError, http.client.HTTPException):
                time.sleep(0.05)
        assert status == 200
    finally:
        for connection in half_sent:
            connection.close()
        proxy.close()


def _open_websocket(port, path="/console/ws", source=None):
    """A websocket through the proxy on a bare socket (from the local address
    `source`, when given) that sends nothing after its upgrade; None when the
    proxy answers other than 101."""
    client = socket.create_connection(("127.0.0.1", port), timeout=5,
                                      source_address=(source, 0) if source else None)
    client.sendall((f"GET {path} HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n"
                    f"Origin: http://127.0.0.1:{port}\r\n" + UPGRADE_HEADERS + "\r\n").encode())
    answer = b""
    while b"\r\n\r\n" not in answer:
        chunk = client.recv(65536)
        if not chunk:
            break
        answer += chunk
    if not answer.startswith(b"HTTP/1.1 101 "):
        client.close()
        return None
    return client


async def _talk(port, times, pause):
    """The echoes of `times` messages sent `pause` seconds apart on one
    websocket through the proxy."""
    async with websockets.connect(f"ws://127.0.0.1:{port}/console/ws",
                                  origin=f"http://127.0.0.1:{port}", open_timeout=60,
                                  ping_interval=None) as connection:
        echoes = []
        for i in range(times):
            await asyncio.sleep(pause)
            await connection.send(str(i))
            echoes.append(await asyncio.wait_for(connection.recv(), 60))
        return echoes


def test_a_peer_holding_every_websocket_gives_way_to_a_fresh_page(backends):
    """Before: 64 websockets held through the proxy by a page that pings kept
    the real page's websocket out (503) for over three idle time-outs."""
    console_url, http_url = backends
    proxy = ReverseProxy(console_url, http_url, "127.0.0.1", 0, max_websockets=4).start()
    held = []
    try:
        held = [_open_websocket(proxy.port, source="127.0.0.2") for _ in range(4)]
        assert all(held)
        page = _open_websocket(proxy.port, source="127.0.0.1")
        assert page
        held.append(page)
        held[0].settimeout(5)
        assert held[0].recv(65536) == b""
        # The peer re-opens: it takes a place of its own, not the page's.
        again = _open_websocket(proxy.port, source="127.0.0.2")
        assert again
        held.append(again)
        held[1].settimeout(5)
        assert held[1].recv(65536) == b""
        page.settimeout(0.5)
        with pytest.raises(TimeoutError):
            page.recv(65536)
    finally:
        for connection in held:
            if connection:
                connection.close()
        proxy.close()


def test_held_websockets_neither_keep_the_page_out_nor_stay_idle(backends):
    """Before: 64 websockets held through the proxy took every place, and
    the page was answered 503 for as long as they stayed."""
    console_url, http_url = backends
    proxy = ReverseProxy(console_url, http_url, "127.0.0.1", 0, max_connections=3,
                         max_websockets=4, websocket_idle_timeout=1.0).start()
    held = []
    try:
        held = [_open_websocket(proxy.port) for _ in range(4)]
        assert all(held)
        # The page loads beside them; a websocket beyond their cap takes the
        # place of the oldest.
        for _ in range(5):
            assert _get(proxy.port, "/", host=f"127.0.0.1:{proxy.port}") == (200, "http /")
        beyond = _open_websocket(proxy.port)
        assert beyond
        held.append(beyond)
        held[0].settimeout(5)
        assert held[0].recv(65536) == b""
        # The silent ones are closed after the idle time-out; their places
        # are taken again, by a websocket whose browser speaks and which
        # stays open well beyond it.
        started = time.monotonic()
        for connection in held[1:]:
            connection.settimeout(5)
            assert connection.recv(65536) == b""
        assert 0.8 < time.monotonic() - started < 4
        assert asyncio.run(_talk(proxy.port, times=8, pause=0.3)) == ["/ 0", "/ 1", "/ 2", "/ 3",
                                                                     "/ 4", "/ 5", "/ 6", "/ 7"]
    finally:
        for connection in held:
            if connection:
                connection.close()
        proxy.close()
