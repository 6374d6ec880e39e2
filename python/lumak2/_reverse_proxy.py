"""The web GUI's front door: one address for the browser, two loopback servers behind it.

The GUI runs an HTTP server (the browser app's files, "/url" and the state
channel "/ws") and a web-console websocket server, both on 127.0.0.1 with ports
the system picked. This proxy listens where the user asked and passes every
connection on unchanged, byte for byte, after its request head:

- "/console/ws" (and anything below it) goes to the web-console server, with
  the "/console/ws" prefix removed from the target;
- every other target goes to the HTTP server.

A websocket upgrade is accepted only with an Origin of the proxy's own
address; on a loopback address a request must also name the proxy's own
address in its Host header, so that a page of another site cannot reach the
GUI through a name that resolves to the loopback interface.

Standard library only.
"""

import socket
import socketserver
import threading
import urllib.parse

CONSOLE_PREFIX = "/console/ws"
_MAX_HEAD = 64 * 1024
_LOOPBACK_NAMES = ("127.0.0.1", "localhost", "::1", "[::1]")

_FORBIDDEN = (b"HTTP/1.1 403 Forbidden\r\nContent-Type: text/plain\r\nContent-Length: 9\r\n"
              b"Connection: close\r\n\r\nForbidden")
_BAD_REQUEST = (b"HTTP/1.1 400 Bad Request\r\nContent-Type: text/plain\r\nContent-Length: 11\r\n"
                b"Connection: close\r\n\r\nBad Request")
_BAD_GATEWAY = (b"HTTP/1.1 502 Bad Gateway\r\nContent-Type: text/plain\r\nContent-Length: 11\r\n"
                b"Connection: close\r\n\r\nBad Gateway")


def _backend(url):
    parts = urllib.parse.urlsplit(url)
    return parts.hostname, parts.port


def _is_loopback(host):
    return host in _LOOPBACK_NAMES or host.startswith("127.")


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


class _Handler(socketserver.BaseRequestHandler):
    def handle(self):
        client = self.request
        client.settimeout(30)
        data = b""
        while b"\r\n\r\n" not in data:
            chunk = client.recv(65536)
            if not chunk:
                return
            data += chunk
            if len(data) > _MAX_HEAD:
                client.sendall(_BAD_REQUEST)
                return
        head_bytes, _, rest = data.partition(b"\r\n\r\n")
        try:
            head = _Head(head_bytes)
        except ValueError:
            client.sendall(_BAD_REQUEST)
            return
        proxy = self.server.proxy
        if not proxy.allows(head):
            client.sendall(_FORBIDDEN)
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
        client.settimeout(None)
        upstream.settimeout(None)
        with upstream:
            # The servers behind accept the pages of the proxy's loopback
            # address, which the Origin checked above stands for.
            origin = f"http://127.0.0.1:{proxy.port}" if head.is_upgrade() else None
            upstream.sendall(head.encode(target, f"{backend[0]}:{backend[1]}",
                                         close=not head.is_upgrade(), origin=origin) + rest)
            back = threading.Thread(target=_pipe, args=(upstream, client), daemon=True)
            back.start()
            _pipe(client, upstream)
            back.join()


class _Server(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True


class ReverseProxy:
    """One listening proxy; `port` is the bound port."""

    def __init__(self, console_url, http_url, host, port):
        self.console = _backend(console_url)
        self.http = _backend(http_url)
        family = socket.AF_INET6 if ":" in host else socket.AF_INET
        _Server.address_family = family
        self._server = _Server((host, port), _Handler)
        self._server.proxy = self
        self.host = host
        self.port = self._server.server_address[1]
        self._thread = threading.Thread(target=self._server.serve_forever, args=(0.05,),
                                        name="lumak2-web-proxy", daemon=True)

    def start(self):
        self._thread.start()
        return self

    def close(self):
        self._server.shutdown()
        self._server.server_close()
        self._thread.join(timeout=5)

    def _own_hosts(self):
        if _is_loopback(self.host) or self.host in ("0.0.0.0", "::", ""):
            names = list(_LOOPBACK_NAMES)
            if self.host not in names:
                names.append(self.host)
            return names
        return [self.host]

    def allows(self, head):
        """False for an upgrade from a foreign Origin or, on loopback, a foreign Host."""
        own = {f"{name}:{self.port}" for name in self._own_hosts()}
        if _is_loopback(self.host):
            if head.get("Host") not in own:
                return False
        elif head.get("Host"):
            # Served to other machines: the page's origin is the address the
            # browser reached the proxy by.
            own.add(head.get("Host"))
        if head.is_upgrade():
            origin = head.get("Origin")
            if origin is None:
                return False
            parts = urllib.parse.urlsplit(origin)
            if parts.scheme not in ("http", "https") or parts.netloc not in own:
                return False
        return True


def run_reverse_proxy_in_thread(console_url, http_url, host, port):
    """Starts the proxy on a thread of its own and returns the bound port."""
    return ReverseProxy(console_url, http_url, host, int(port)).start().port
