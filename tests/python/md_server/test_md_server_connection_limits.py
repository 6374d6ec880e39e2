"""The market-data server's connection slots: when they are all taken, a
connection that holds nothing (no feed, no request) gives way to a fresh
client, whatever a peer with a few addresses holds; 256 local clients are
served; a refused client, a strategy among them, is told the cap it met."""

import os
import subprocess
import time

import pytest

from bare_websocket import BareWebsocket, place_holders, wait_closed
from conftest import DAYS, epoch_nano, package_data, server_program

START = epoch_nano(DAYS[1], 10, 0)
SYMBOL = "SHFE.cu2508"
IDLE_SECONDS = 2
# Two addresses fill the table: three idle connections from one, three
# paused ones from the other.
SANITIZED = "asan" in os.environ.get("LD_PRELOAD", "")
LIMITS = ["--max-connections", "6", "--max-connections-per-address", "3",
          "--idle-timeout", str(IDLE_SECONDS)]


def served(port, source="127.0.0.1"):
    """A fresh client's 10 one-minute K-lines, or None when the server
    closes the connection first."""
    try:
        client = BareWebsocket(port, source=source)
    except ConnectionError:
        return None
    try:
        client.send({"op": "subscribe", "id": "fresh", "symbol": SYMBOL,
                     "duration": 60_000_000_000, "length": 10})
        frames = [client.receive()]
        while frames[-1]["op"] != "ack":
            frames.append(client.receive())
        return [len(f["rows"]) for f in frames if f["op"] == "rows"], frames[-1]["error"]
    finally:
        client.close()


def following_clients(port, count):
    """`count` local clients, each following a one-minute K-line series once
    the server acknowledged it: connections that hold their places."""
    clients = []
    for i in range(count):
        client = BareWebsocket(port)
        client.send({"op": "subscribe", "id": str(i), "symbol": SYMBOL,
                     "duration": 60_000_000_000, "length": 1})
        clients.append(client)
    for client in clients:
        frame = client.receive()
        while frame["op"] != "ack":
            frame = client.receive()
        assert frame["error"] == 0
    return clients


@pytest.mark.skipif(SANITIZED, reason="the sanitized server may not have paused the readers by "
                    "the time the fresh clients come; the C++ test of the rule runs sanitized")
def test_idle_connections_give_way_and_paused_ones_hold(start_server):
    """Before: three idle connections from one address and three paused ones
    from another kept a fresh client out until the idle time-out."""
    server = start_server(None, start_time=START, options=LIMITS)
    idle = [BareWebsocket(server.port, source="127.0.0.2") for _ in range(3)]
    paused = []
    for _ in range(3):
        # The longest answer, never read: the server pauses the connection
        # once its send queue is full.
        client = BareWebsocket(server.port, receive_buffer=4096, source="127.0.0.3")
        client.send({"op": "subscribe", "id": "long", "symbol": SYMBOL, "duration": 0,
                     "length": 1 << 18})
        paused.append(client)
    time.sleep(0.5)
    # Each fresh client that stays takes the place of an idle one, the paused
    # ones hold theirs: the fourth is refused, saying so.
    fresh = []
    for source in ["127.0.0.4", "127.0.0.5", "127.0.0.6"]:
        client = BareWebsocket(server.port, source=source)
        fresh.append(client)
        client.send({"op": "subscribe", "id": "fresh", "symbol": SYMBOL,
                     "duration": 60_000_000_000, "length": 10})
        frame = client.receive()
        while frame["op"] != "ack":
            frame = client.receive()
        assert frame["error"] == 0
    with pytest.raises(ConnectionError, match="websocket 连接数已达上限, 拒绝新连接: 6"):
        BareWebsocket(server.port, source="127.0.0.7")
    for client in idle + paused + fresh:
        client.close()
    assert server.stop() == 0


def test_a_peer_pinging_from_four_addresses_leaves_room_for_a_fresh_client(start_server):
    """Before: 4 addresses x 64 websockets sending only their own pings kept
    a fresh client out at 0, 15, 45, 75 and 150 s."""
    server = start_server(None, start_time=START)
    peer = [BareWebsocket(server.port, source=f"127.0.0.{2 + i % 4}") for i in range(256)]
    for client in peer:
        client.ping()
    started = time.monotonic()
    assert served(server.port, source="127.0.0.9") == ([10], 0)
    assert served(server.port) == ([10], 0)
    assert time.monotonic() - started < 10
    for client in peer:
        client.close()
    assert server.stop() == 0


def test_256_local_clients_are_served(start_server):
    """Before: the 65th local client was refused (every local client shares
    127.0.0.1, and the cap per address was the whole capacity)."""
    server = start_server(None, start_time=START)
    clients = following_clients(server.port, 256)
    for client in clients:
        client.close()
    assert server.stop() == 0


def test_a_strategy_refused_by_a_full_server_is_told_the_cap(start_server, make_api):
    """Before: only the time-out's text, which blames the network."""
    server = start_server(None, start_time=START, options=["--max-connections", "2"])
    held = following_clients(server.port, 2)
    with pytest.raises(RuntimeError) as refused:
        make_api(_md_url=server.url, _mock_date_time=START)
    assert str(refused.value) == (
        "接收数据超时，请检查客户端及网络是否正常. 行情服务器连接失败: "
        "websocket 握手失败: websocket 连接数已达上限, 拒绝新连接: 2")
    for client in held:
        client.close()
    assert server.stop() == 0


def test_loopback_addresses_are_not_capped(start_server):
    """Every local process may take any loopback address: a cap per address
    there stops no peer and refuses the machine's own clients."""
    server = start_server(None, start_time=START,
                          options=["--max-connections-per-address", "2"])
    held = [BareWebsocket(server.port) for _ in range(3)]
    assert served(server.port) == ([10], 0)
    for client in held:
        client.close()
    assert server.stop() == 0


@pytest.mark.parametrize("option,value,fault", [
    ("--idle-timeout", "0", "超出范围, 应为 1 到 86400 之间的整数"),
    ("--idle-timeout", "86401", "超出范围, 应为 1 到 86400 之间的整数"),
    ("--idle-timeout", "2.5", "不是整数, 应为 1 到 86400 之间的整数"),
    ("--port", "90000", "超出范围, 应为 0 到 65535 之间的整数"),
    ("--port", "abc", "不是整数, 应为 0 到 65535 之间的整数"),
    ("--max-feeds", "0", "超出范围, 应为 1 到 4294967295 之间的整数"),
])
def test_an_out_of_range_limit_is_refused_with_its_range(option, value, fault):
    """Before: only the usage text, which did not say what was wrong (and
    --port 90000 was taken as 24464)."""
    done = subprocess.run([str(server_program()), "--run-path", str(package_data()),
                           option, value], capture_output=True, text=True, timeout=60)
    assert done.returncode == 2
    assert done.stderr.startswith(f"参数 {option} 的值 {value} {fault}\n用法: ")


@pytest.mark.parametrize("words,fault", [
    (["--colour", "red"], "未知参数: --colour"),
    # Before: "参数 --colour 缺少取值", as if the program knew it.
    (["--colour"], "未知参数: --colour"),
    (["--max-feeds"], "参数 --max-feeds 缺少取值"),
    (["--idle-timeout"], "参数 --idle-timeout 缺少取值"),
])
def test_an_unknown_option_is_named(words, fault):
    done = subprocess.run([str(server_program()), "--run-path", str(package_data()), *words],
                          capture_output=True, text=True, timeout=60)
    assert done.returncode == 2
    assert done.stderr.startswith(f"{fault}\n用法: ")


@pytest.mark.parametrize("holder", place_holders("/"), ids=lambda h: h.__name__)
def test_a_client_keeps_its_place_among_holders_of_many_addresses(start_server, holder):
    """A table of 8: holders on 7 addresses, a client that subscribes, then
    8 more holders, each on its own address, each taking the place of the
    oldest connection that holds nothing: the holders give way, never the
    client, which is served on (as a trade client whose login is being
    answered is)."""
    table = 8
    server = start_server(None, start_time=START, options=["--max-connections", str(table)])
    holders = [holder(server.port, f"127.0.1.{i}") for i in range(table - 1)]
    client = BareWebsocket(server.port)

    def subscribe(request_id):
        client.send({"op": "subscribe", "id": request_id, "symbol": SYMBOL,
                     "duration": 60_000_000_000, "length": 10})
        frames = [client.receive()]
        while frames[-1]["op"] != "ack":
            frames.append(client.receive())
        return [len(f["rows"]) for f in frames if f["op"] == "rows"], frames[-1]["error"]

    assert subscribe("first") == ([10], 0)
    holders += [holder(server.port, f"127.0.2.{i}") for i in range(table)]
    for closed in holders[:table]:
        wait_closed(closed)
    assert subscribe("again") == ([10], 0)
    client.close()
    for connection in holders:
        connection.close()
