"""The web GUI's front door: one address for the browser, two loopback servers behind it.

The GUI runs an HTTP server (the browser app's files, "/url" and the state
channel "/ws") and a web-console websocket server, both on 127.0.0.1 with ports
the system picked. This proxy listens where the user asked and passes every
connection on unchanged, byte for byte, after its request head:

- "/console/ws" (and anything below it) goes to the web-console server, with
  the "/console/ws" prefix removed from the target;
- every other target goes to the HTTP server.

Every request must name the proxy in its Host header: a loopback name, the
address it listens on, this machine's own name, or (when it listens beyond
loopback) any address literal, with the proxy's port. So a page of another
site cannot reach the GUI through a name of its own that resolves to this
machine. A websocket upgrade is accepted only when it is well formed and
comes with an Origin of the proxy's own address.

One request per connection: a plain request goes on with its own body only,
an upgrade with nothing after its head, and an upgrade the server behind
refuses ends the connection; so nothing sent after the first request reaches
the servers unchecked.

A request must be complete (head and body) within `request_timeout` seconds
of the connection's start, however slowly its bytes trickle in; else it is
answered 408 and closed. At most `max_connections` requests are served at once, each on a
thread of its own; one accepted beyond is answered 503 and closed at once.

An upgraded connection gives its request's place back: at most
`max_websockets` of them are open at once, each on a thread of its own, so
websockets held open never keep the page from loading. When they all are
open, the oldest websocket of the address holding the most of them gives way
to a new upgrade (only one of the newcomer's own address or of one holding
more): a page holding many, pings or not, never locks a fresh page out.
One is closed when the browser has sent nothing on it
for `websocket_idle_timeout` seconds (a page that is open answers the GUI's
pings, which come after a minute of silence), or when either side has taken
nothing of what waits for it for as long.

`close()` (or `stop_reverse_proxy(port)`) stops the listener and frees its
port; the GUI stops its proxy when it is destroyed.

Standard library only.
"""

import ipaddress
import selectors
import socket
import socketserver
import threading
import time
import urllib.parse

CONSOLE_PREFIX = "/console/ws"
_MAX_HEAD = 64 * 1024
# The GUI's pages send no bodies of any size.
_MAX_BODY = 64 * 1024
_LOOPBACK_NAMES = ("127.0.0.1", "localhost", "::1", "[::1]")

_FORBIDDEN = (b"HTTP/1.1 403 Forbidden\r\nContent-Type: text/plain\r\nContent-Length: 9\r\n"
              b"Connection: close\r\n\r\nForbidden")
_BAD_REQUEST = (b"HTTP/1.1 400 Bad Request\r\nContent-Type: text/plain\r\nContent-Length: 11\r\n"
                b"Connection: close\r\n\r\nBad Request")
_BAD_GATEWAY = (b"HTTP/1.1 502 Bad Gateway\r\nContent-Type: text/plain\r\nContent-Length: 11\r\n"
                b"Connection: close\r\n\r\nBad Gateway")
_LENGTH_REQUIRED = (b"HTTP/1.1 411 Length Required\r\nContent-Type: text/plain\r\n"
                    b"Content-Length: 15\r\nConnection: close\r\n\r\nLength Required")
_TOO_LARGE = (b"HTTP/1.1 413 Content Too Large\r\nContent-Type: text/plain\r\n"
              b"Content-Length: 17\r\nConnection: close\r\n\r\nContent Too Large")
_REQUEST_TIMEOUT = (b"HTTP/1.1 408 Request Timeout\r\nContent-Type: text/plain\r\n"
                    b"Content-Length: 15\r\nConnection: close\r\n\r\nRequest Timeout")
_UNAVAILABLE = (b"HTTP/1.1 503 Service Unavailable\r\nContent-Type: text/plain\r\n"
                b"Content-Length: 19\r\nConnection: close\r\n\r\nService Unavailable")
# Seconds a request may take from its start to its last byte.
REQUEST_TIMEOUT = 30.0
# Requests served at once: a page fetches a few files, so this leaves room
# for many tabs while bounding the threads.
MAX_CONNECTIONS = 64
# Upgraded connections open at once: a page holds two websockets.
MAX_WEBSOCKETS = 64
# Seconds an upgraded connection stays open without a byte from the browser,
# or with a side not taking what waits for it: beyond the GUI's servers'
# pings, which a page answers, after 60 s without a message.
WEBSOCKET_IDLE_TIMEOUT = 150.0
_WEBSOCKET_VERSION = "13"
_ANY_ADDRESS = ("0.0.0.0", "::", "")
_DEFAULT_PORT = "80"

# The proxies started by run_reverse_proxy_in_thread, by port.
_running = {}
_running_lock = threading.Lock()


def _backend(url):
    parts = urllib.parse.urlsplit(url)
    return parts.hostname, parts.port


def _is_loopback(host):
    return host in _LOOPBACK_NAMES or host.startswith("127.")


def _split_host_port(value):
    """("name", "port") of a Host header value, the port "80" when it names
    none; a bracketed IPv6 address keeps its brackets. None when it is not
    of that form."""
    if value.startswith("["):
        end = value.find("]")
        if end < 0:
            return None
        if end + 1 == len(value):
            return value, _DEFAULT_PORT
        if value[end + 1] != ":":
            return None
        return value[:end + 1], value[end + 2:]
    name, sep, port = value.rpartition(":")
    if not sep:
        return (value, _DEFAULT_PORT) if value else None
    return (name, port) if name else None


def _is_address_literal(name):
    try:
        ipaddress.ip_address(name[1:-1] if name.startswith("[") else name)
    except ValueError:
        return False
    return True


class _Head:
    """The request line and headers of one request, as read from the browser."""

    def __init__(self, data):
        text = data.decode("latin-1")
        lines = text.split("\r\n")
        self.method, self.target, self.version = lines[0].split(" ", 2)
        self.headers = []
        for line in lines[1:]:
            if not line:
                continue
            name, sep, value = line.partition(":")
            if not sep:
                raise ValueError("header line without a colon")
            self.headers.append((name.strip(), value.strip()))

    def get(self, name):
        for key, value in self.headers:
            if key.lower() == name.lower():
                return value
        return None

    def is_upgrade(self):
        return (self.get("Upgrade") or "").lower() == "websocket"

    def is_well_formed_upgrade(self):
        connection = {token.strip().lower() for token in (self.get("Connection") or "").split(",")}
        return (self.method == "GET" and "upgrade" in connection
                and bool(self.get("Sec-WebSocket-Key"))
                and self.get("Sec-WebSocket-Version") == _WEBSOCKET_VERSION)

    def body_length(self):
        """The declared length of the body; None when it cannot be known."""
        if self.get("Transfer-Encoding") is not None:
            return None
        text = self.get("Content-Length")
        if text is None:
            return 0
        return int(text) if text.isdigit() else None

    def encode(self, target, host_header, close, origin=None):
        dropped = {"host"} | ({"connection", "keep-alive"} if close else set())
        if origin is not None:
            dropped.add("origin")
        headers = [(k, v) for k, v in self.headers if k.lower() not in dropped]
        headers.insert(0, ("Host", host_header))
        if origin is not None:
            headers.append(("Origin", origin))
        if close:
            headers.append(("Connection", "close"))
        lines = [f"{self.method} {target} {self.version}"]
        lines += [f"{k}: {v}" for k, v in headers]
        return ("\r\n".join(lines) + "\r\n\r\n").encode("latin-1")


class _RequestTimedOut(Exception):
    """The request was not complete by its deadline."""


def _recv_before(sock, size, deadline):
    """One recv that ends by `deadline` (a time.monotonic() value; None: the
    socket's own time-out); _RequestTimedOut once it has passed."""
    if deadline is None:
        return sock.recv(size)
    left = deadline - time.monotonic()
    if left <= 0:
        raise _RequestTimedOut()
    sock.settimeout(left)
    try:
        return sock.recv(size)
    except TimeoutError:
        raise _RequestTimedOut() from None


def _read_head(sock, client, refusal, deadline=None):
    """Reads until the end of an HTTP head (and whatever came with it), by
    `deadline` (see _recv_before). None when the peer closed before, or when
    the head runs past _MAX_HEAD bytes, which `client` is then answered with
    `refusal`."""
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = _recv_before(sock, 65536, deadline)
        if not chunk:
            return None
        data += chunk
        if len(data) > _MAX_HEAD:
            client.sendall(refusal)
            return None
    return data


def _pipe(source, sink):
    try:
        while True:
            data = source.recv(65536)
            if not data:
                break
            sink.sendall(data)
    except OSError:
        pass
    finally:
        for sock, how in ((sink, socket.SHUT_WR), (source, socket.SHUT_RD)):
            try:
                sock.shutdown(how)
            except OSError:
                pass


def _tunnel(client, upstream, idle_timeout):
    """The bytes of an upgraded connection both ways, on this thread, until
    both sides have ended theirs, the browser has sent nothing for
    `idle_timeout` seconds, or a side has taken nothing for as long."""
    client.settimeout(idle_timeout)
    upstream.settimeout(idle_timeout)
    peer = {client: upstream, upstream: client}
    with selectors.DefaultSelector() as selector:
        for sock in peer:
            selector.register(sock, selectors.EVENT_READ)
        heard = time.monotonic()  # the browser's last bytes
        try:
            while selector.get_map():
                left = heard + idle_timeout - time.monotonic()
                if left <= 0:
                    return
                for key, _ in selector.select(left):
                    source = key.fileobj
                    data = source.recv(65536)
                    if not data:
                        selector.unregister(source)
                        peer[source].shutdown(socket.SHUT_WR)
                        continue
                    peer[source].sendall(data)
                    if source is client:
                        heard = time.monotonic()
        except OSError:
            pass  # a side went away, or took nothing for idle_timeout


class _Handler(socketserver.BaseRequestHandler):
    def handle(self):
        client = self.request
        proxy = self.server.proxy
        try:
            self._serve(client, proxy, time.monotonic() + proxy.request_timeout)
        except _RequestTimedOut:
            try:
                client.sendall(_REQUEST_TIMEOUT)
            except OSError:
                pass
        except OSError:
            pass  # the peer went away or stopped reading

    def _serve(self, client, proxy, deadline):
        data = _read_head(client, client, _BAD_REQUEST, deadline)
        if data is None:
            return
        head_bytes, _, rest = data.partition(b"\r\n\r\n")
        try:
            head = _Head(head_bytes)
        except ValueError:
            client.sendall(_BAD_REQUEST)
            return
        if not proxy.allows(head):
            client.sendall(_FORBIDDEN)
            return
        # A client sends no frame before the handshake is answered.
        if head.is_upgrade() and (rest or not head.is_well_formed_upgrade()):
            client.sendall(_BAD_REQUEST)
            return
        if head.is_upgrade() and not proxy.take_websocket_slot(client, self.client_address[0]):
            client.sendall(_UNAVAILABLE)
            return
        path = head.target.split("?", 1)[0]
        if path == CONSOLE_PREFIX or path.startswith(CONSOLE_PREFIX + "/") or \
                path.startswith(CONSOLE_PREFIX + "?"):
            backend = proxy.console
            target = head.target[len(CONSOLE_PREFIX):] or "/"
            if not target.startswith("/"):
                target = "/" + target
        else:
            backend = proxy.http
            target = head.target
        try:
            upstream = socket.create_connection(backend, timeout=10)
        except OSError:
            client.sendall(_BAD_GATEWAY)
            return
        with upstream:
            if head.is_upgrade():
                # The request is complete: from here on every write to the
                # browser has the whole time-out.
                client.settimeout(proxy.request_timeout)
                self._upgrade(client, upstream, head, target, backend, proxy)
            else:
                self._forward_one(client, upstream, head, target, backend, rest, deadline,
                                  proxy.request_timeout)

    @staticmethod
    def _forward_one(client, upstream, head, target, backend, rest, deadline, write_timeout):
        """The request with its declared body only, read by `deadline`; then
        the answer back."""
        length = head.body_length()
        if length is None:
            client.sendall(_LENGTH_REQUIRED)
            return
        if length > _MAX_BODY:
            client.sendall(_TOO_LARGE)
            return
        body = rest[:length]
        while len(body) < length:
            chunk = _recv_before(client, min(65536, length - len(body)), deadline)
            if not chunk:
                return
            body += chunk
        client.settimeout(write_timeout)
        upstream.settimeout(None)
        upstream.sendall(head.encode(target, f"{backend[0]}:{backend[1]}", close=True) + body)
        _pipe(upstream, client)

    @staticmethod
    def _upgrade(client, upstream, head, target, backend, proxy):
        """The handshake alone; the frames both ways once the server behind
        switched protocols, else its answer and the end of the connection."""
        # The servers behind accept the pages of the proxy's loopback
        # address, which the Origin checked before stands for.
        origin = f"http://127.0.0.1:{proxy.port}"
        upstream.sendall(head.encode(target, f"{backend[0]}:{backend[1]}", close=False,
                                     origin=origin))
        answer = _read_head(upstream, client, _BAD_GATEWAY)
        if answer is None:
            return
        client.sendall(answer)
        if not answer.startswith((b"HTTP/1.1 101 ", b"HTTP/1.0 101 ")):
            return
        # The request's place goes back: the connection holds a websocket's.
        proxy.give_back_request_slot(client)
        _tunnel(client, upstream, proxy.websocket_idle_timeout)


class _Server(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, address, max_connections, max_websockets):
        # A request's place is taken on the listening thread for each
        # connection served, and given back when its thread ends or once it
        # is upgraded; an upgraded connection holds a websocket's place
        # until its thread ends.
        self._slots = threading.BoundedSemaphore(max_connections)
        self._websocket_slots = threading.BoundedSemaphore(max_websockets)
        self._held = {}  # request -> the semaphores it holds a place of
        # Request -> (its address, when it took its place), of the
        # connections holding a websocket's place.
        self._websockets = {}
        self._held_lock = threading.Lock()
        super().__init__(address, _Handler)

    def _hold(self, request, slots):
        with self._held_lock:
            self._held.setdefault(request, []).append(slots)

    def give_back(self, request, slots=None):
        """Gives back the places `request` holds (only of `slots`, when given)."""
        with self._held_lock:
            held = self._held.get(request, [])
            released = [s for s in held if slots is None or s is slots]
            self._held[request] = [s for s in held if s not in released]
            if not self._held[request]:
                del self._held[request]
            if self._websocket_slots in released:
                self._websockets.pop(request, None)
        for taken in released:
            taken.release()

    def take_websocket_slot(self, request, address):
        if self._websocket_slots.acquire(blocking=False):
            with self._held_lock:
                self._held.setdefault(request, []).append(self._websocket_slots)
                self._websockets[request] = (address, time.monotonic())
            return True
        with self._held_lock:
            gone = self._giving_way(address)
            if gone is None:
                return False
            # The place passes from the one giving way to the newcomer.
            self._held[gone].remove(self._websocket_slots)
            self._websockets.pop(gone)
            self._held.setdefault(request, []).append(self._websocket_slots)
            self._websockets[request] = (address, time.monotonic())
        try:
            gone.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        return True

    def _giving_way(self, address):
        """The websocket that gives way to a new one from `address`: the
        oldest of the address holding the most, that address being the
        newcomer's or holding more than it; None when there is none."""
        counts = {}
        for held_by, _ in self._websockets.values():
            counts[held_by] = counts.get(held_by, 0) + 1
        own = counts.get(address, 0)
        candidates = [(-counts[held_by], since, request)
                      for request, (held_by, since) in self._websockets.items()
                      if held_by == address or counts[held_by] > own]
        return min(candidates, key=lambda c: c[:2])[2] if candidates else None

    def give_back_request_slot(self, request):
        self.give_back(request, self._slots)

    def process_request(self, request, client_address):
        if not self._slots.acquire(blocking=False):
            # No thread for it: answered without waiting on the peer.
            request.setblocking(False)
            try:
                request.send(_UNAVAILABLE)
            except OSError:
                pass
            self.shutdown_request(request)
            return
        self._hold(request, self._slots)
        try:
            super().process_request(request, client_address)
        except BaseException:
            self.give_back(request)
            raise

    def process_request_thread(self, request, client_address):
        try:
            super().process_request_thread(request, client_address)
        finally:
            self.give_back(request)


class _Server6(_Server):
    address_family = socket.AF_INET6


class ReverseProxy:
    """One listening proxy; `port` is the bound port. `request_timeout`,
    `max_connections`, `max_websockets` and `websocket_idle_timeout` bound
    what one connection and all of them may hold."""

    def __init__(self, console_url, http_url, host, port, request_timeout=REQUEST_TIMEOUT,
                 max_connections=MAX_CONNECTIONS, max_websockets=MAX_WEBSOCKETS,
                 websocket_idle_timeout=WEBSOCKET_IDLE_TIMEOUT):
        self.console = _backend(console_url)
        self.http = _backend(http_url)
        self.request_timeout = request_timeout
        self.websocket_idle_timeout = websocket_idle_timeout
        server_class = _Server6 if ":" in host else _Server
        self._server = server_class((host, port), max_connections, max_websockets)
        self._server.proxy = self
        self.host = host
        self.port = self._server.server_address[1]
        self._own_names = self._own_names_of_host()
        self._thread = threading.Thread(target=self._server.serve_forever, args=(0.05,),
                                        name="lumak2-web-proxy", daemon=True)

    def start(self):
        self._thread.start()
        return self

    def close(self):
        self._server.shutdown()
        self._server.server_close()
        self._thread.join(timeout=5)

    def take_websocket_slot(self, client, address):
        """False when `max_websockets` upgraded connections are open and
        none gives way to one from `address`."""
        return self._server.take_websocket_slot(client, address)

    def give_back_request_slot(self, client):
        self._server.give_back_request_slot(client)

    def _own_names_of_host(self):
        names = set(_LOOPBACK_NAMES)
        if self.host not in _ANY_ADDRESS:
            names.add(f"[{self.host}]" if ":" in self.host else self.host)
        if not _is_loopback(self.host):
            names.update({socket.gethostname().lower(), socket.getfqdn().lower()})
        return names

    def _host_allowed(self, value):
        parts = _split_host_port(value or "")
        if parts is None or parts[1] != str(self.port):
            return False
        name = parts[0].lower()
        if name in self._own_names:
            return True
        # Served beyond loopback, the browser may reach this machine by any
        # of its addresses; an address literal names no site to rebind.
        return not _is_loopback(self.host) and _is_address_literal(name)

    def allows(self, head):
        """False for a request that does not name the proxy in its Host, and
        for an upgrade from an Origin other than the address it came by."""
        host = head.get("Host")
        if not self._host_allowed(host):
            return False
        if head.is_upgrade():
            origin = head.get("Origin")
            if origin is None:
                return False
            # The page comes from the address the browser reached the proxy
            # by, or from a loopback name of it.
            parts = urllib.parse.urlsplit(origin)
            origin_host = parts.netloc.lower()
            if parts.scheme not in ("http", "https") or not self._host_allowed(origin_host):
                return False
            name = _split_host_port(origin_host)[0]
            if origin_host != host.lower() and name not in _LOOPBACK_NAMES:
                return False
        return True


def run_reverse_proxy_in_thread(console_url, http_url, host, port):
    """Starts the proxy on a thread of its own and returns the bound port."""
    proxy = ReverseProxy(console_url, http_url, host, int(port)).start()
    with _running_lock:
        _running[proxy.port] = proxy
    return proxy.port


def stop_reverse_proxy(port):
    """Stops the proxy that run_reverse_proxy_in_thread started on `port` and
    frees the port; nothing when there is none."""
    with _running_lock:
        proxy = _running.pop(port, None)
    if proxy is not None:
        proxy.close()
