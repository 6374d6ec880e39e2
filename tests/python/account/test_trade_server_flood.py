"""A client of the reference trade server that pipelines request after
request without logging in and without reading: the server reads its
requests no faster than the client reads the replies, so they wait in the
client's socket. The server's peak resident memory stays under a stated
bound, another account is answered meanwhile, and every request is answered
in order once the client reads."""

import os
import time

import pytest

from bare_websocket import BareWebsocket, frame
from process_watch import status_mb, wait_idle
from trade_server_support import TradeServer, identity_folder
from trade_wire_client import BUY, IOC, MARKET, OPEN, Client, order

BROKER, USER, PASSWORD = "9999", "flood-other", "flood-pw"
NOT_LOGGED_IN = "请求失败, 该连接未登录此账户."
# Under AddressSanitizer freed memory waits in its quarantine (256 MB) and
# every allocation carries its shadow: the bound holds for the release build.
SANITIZED = "asan" in os.environ.get("LD_PRELOAD", "")


def largest_buffer(name):
    """The most the kernel lets a TCP socket buffer grow to (tcp_rmem or
    tcp_wmem), in bytes."""
    with open(f"/proc/sys/net/ipv4/{name}") as limits:
        return int(limits.read().split()[2])


def flood_size():
    """More requests than the kernel can hold between the two ends however
    its buffers grow: the server's receive buffer up to tcp_rmem's largest,
    its send buffer up to tcp_wmem's (replies waiting there stand for at
    most as many requests of their size), so that what the server does not
    read stays in the sender."""
    size = len(frame(flood_request(10**6)))
    held = largest_buffer("tcp_rmem") + largest_buffer("tcp_wmem")
    return max(100_000, 2 * held // size)


def flood_request(req):
    return {"type": "insert", "req": req, "market": "futures", "account": USER,
            "futures_order": [order(USER, "", BUY, OPEN, MARKET, 0, IOC)]}


@pytest.fixture
def server(tmp_path):
    # The flooder never logs in: its login deadline is put out of the way.
    srv = TradeServer(tmp_path, None, identity_folder(),
                      gateway_accounts=[(BROKER, USER, PASSWORD)],
                      options=["--login-timeout", "600"])
    srv.start()
    yield srv
    if srv.process is not None:
        srv.kill()


def test_a_client_that_sends_without_reading_waits_in_its_own_socket(server):
    # Small socket buffers: what the server does not take waits in the
    # sender, not in megabytes of the kernel's buffers.
    flooder = BareWebsocket(server.port, "/trade", receive_buffer=4096, send_buffer=65536)
    requests = flood_size()
    flooder.send_all(flood_request(req) for req in range(1, requests + 1))
    wait_idle(server.process.pid)
    assert flooder.sender.is_alive(), "the server took every request"
    # Before: 100,000 such requests took the server to a peak of 136 MB.
    peak = status_mb(server.process.pid, "VmHWM:")
    assert SANITIZED or peak < 40, f"peak {peak:.0f} MB"

    other = Client(server.url, BROKER, USER, PASSWORD, "other")
    asked = time.monotonic()
    other.open(time.monotonic() + 10)
    reply = other.request(other.insert(order(USER, "other-1", BUY, OPEN, MARKET, 0, IOC)))
    assert SANITIZED or time.monotonic() - asked < 2
    assert (reply["error_code"], reply["order_id"]) == (0, "other-1")
    other.close()

    # As the flooder reads, the server reads on: every request is refused,
    # in order, under its own id.
    for req in range(1, requests + 1):
        reply = flooder.receive()
        assert (reply["type"], reply["req"], reply["error_text"]) == (
            "reply", req, NOT_LOGGED_IN)
    flooder.sender.join(timeout=30)
    assert not flooder.sender.is_alive()
    flooder.close()
    server.stop()
