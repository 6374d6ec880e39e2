"""A websocket client on a bare socket, for tests that attack a server: it
sends what it is told, reads only when told to, and leaves socket buffers as
small as the test asks so that what the server does not take waits here."""

import base64
import json
import os
import socket
import struct
import threading

ZERO_MASK = b"\0\0\0\0"
CLOSE, PING, PONG = 0x8, 0x9, 0xA


def frame(message, mask=ZERO_MASK):
    """One text frame of the JSON of `message`, masked with `mask` (a zero
    mask leaves the payload as it is and costs nothing)."""
    data = json.dumps(message).encode()
    size = len(data)
    head = b"\x81" + (bytes([0x80 | size]) if size < 126
                      else bytes([0x80 | 126]) + struct.pack(">H", size))
    if mask != ZERO_MASK:
        key = (mask * (size // 4 + 1))[:size]
        data = (int.from_bytes(data) ^ int.from_bytes(key)).to_bytes(size)
    return head + mask + data


def control_frame(opcode, payload):
    """A client's control frame (payloads are at most 125 bytes), zero mask."""
    return bytes([0x80 | opcode, 0x80 | len(payload)]) + ZERO_MASK + payload


class BareWebsocket:
    def __init__(self, port, path="/", receive_buffer=None, send_buffer=None, source=None):
        """`source`: the local address to connect from (another 127.x.y.z
        stands for another peer); ConnectionError when the server closes the
        connection before it answers the upgrade, or refuses it (with the
        text of its answer)."""
        self.socket = socket.socket()
        if source:
            self.socket.bind((source, 0))
        if receive_buffer:
            self.socket.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, receive_buffer)
        if send_buffer:
            self.socket.setsockopt(socket.SOL_SOCKET, socket.SO_SNDBUF, send_buffer)
        self.socket.connect(("127.0.0.1", port))
        key = base64.b64encode(os.urandom(16)).decode()
        self.socket.sendall(
            f"GET {path} HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nUpgrade: websocket\r\n"
            f"Connection: Upgrade\r\nSec-WebSocket-Key: {key}\r\n"
            "Sec-WebSocket-Version: 13\r\n\r\n".encode())
        self.buffer = b""
        while b"\r\n\r\n" not in self.buffer:
            chunk = self.socket.recv(4096)
            if not chunk:
                self.socket.close()
                raise ConnectionError("closed before the upgrade")
            self.buffer += chunk
        head, self.buffer = self.buffer.split(b"\r\n\r\n", 1)
        if not head.startswith(b"HTTP/1.1 101"):
            # A refusal: its text says which cap the server met.
            self.socket.settimeout(5)
            try:
                while chunk := self.socket.recv(4096):
                    self.buffer += chunk
            except OSError:
                pass
            self.socket.close()
            raise ConnectionError(self.buffer.decode(errors="replace"))
        self.sender = None

    def ping(self):
        """A ping of the client's own."""
        self.socket.sendall(control_frame(0x9, b""))

    def send(self, message):
        self.socket.sendall(frame(message, os.urandom(4)))

    def send_all(self, messages):
        """Sends the frames of `messages` from a thread of their own
        (`self.sender`), which blocks while the server takes no more."""
        frames = b"".join(frame(m) for m in messages)
        self.sender = threading.Thread(target=self.socket.sendall, args=(frames,), daemon=True)
        self.sender.start()

    def _take(self, count):
        while len(self.buffer) < count:
            # No more than the frame needs, so that the rest is not copied
            # with every frame taken.
            chunk = self.socket.recv(max(count - len(self.buffer), 1 << 16))
            assert chunk, "connection closed"
            self.buffer += chunk
        data, self.buffer = self.buffer[:count], self.buffer[count:]
        return data

    def receive(self):
        """The next message, its fragments joined (see receive_text)."""
        return json.loads(self.receive_text())

    def receive_text(self):
        """The next message's text, not decoded. A server may send a
        control frame between two fragments (a ping when the client has been
        quiet long enough): pings are answered and pongs skipped, neither
        joins the message; a close frame raises ConnectionError."""
        data = b""
        final = False
        while not final:
            head = self._take(2)
            opcode, size = head[0] & 0x0F, head[1] & 0x7F
            if size == 126:
                size = struct.unpack(">H", self._take(2))[0]
            elif size == 127:
                size = struct.unpack(">Q", self._take(8))[0]
            payload = self._take(size)
            if opcode == CLOSE:
                raise ConnectionError(f"closed by the server: {payload!r}")
            if opcode == PING:
                self.socket.sendall(control_frame(PONG, payload))
            elif opcode != PONG:
                final = head[0] & 0x80
                data += payload
        return data

    def close(self):
        self.socket.close()


def wait_closed(connection):
    """Waits until the server closes `connection` (reading what came before)."""
    connection.settimeout(60)
    try:
        while connection.recv(4096):
            pass
    except ConnectionResetError:
        pass


def place_holders(path):
    """The three ways a peer holds a place on a server without asking for
    anything, each a function (port, source address) -> socket: a bare TCP
    connection, an upgrade request left unfinished, and a websocket that
    says nothing (the upgrade asked for `path`)."""

    def idle_tcp(port, source):
        return socket.create_connection(("127.0.0.1", port), source_address=(source, 0))

    def slowloris(port, source):
        holder = idle_tcp(port, source)
        holder.sendall(f"GET {path} HTTP/1.1\r\nHost: 127.0.0.1\r\n".encode())
        return holder

    def silent_websocket(port, source):
        return BareWebsocket(port, path, source=source).socket

    return [idle_tcp, slowloris, silent_websocket]
