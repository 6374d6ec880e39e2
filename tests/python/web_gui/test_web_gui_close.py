"""The reverse proxy lives and dies with its GUI: close() frees the port, and
a second GUI of the same process takes it."""

import datetime as dt
import http.client
import socket

import pytest

import lumak2

PERIOD = (dt.date(2025, 6, 11), dt.date(2025, 6, 12))
AUTH = "backtest-tester,backtest-secret"


def _free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def _status(port, path):
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=5)
    try:
        connection.request("GET", path)
        return connection.getresponse().status
    finally:
        connection.close()


def _open_gui(port):
    return lumak2.LkApi(account=lumak2.LkSim(account_id="gui-close"), auth=AUTH,
                        backtest=lumak2.LkBacktest(*PERIOD), web_gui=f"127.0.0.1:{port}",
                        disable_print=True)


def test_close_frees_the_port_for_a_second_gui():
    port = _free_port()
    first = _open_gui(port)
    assert _status(port, "/url") == 200
    first.close()
    with pytest.raises(ConnectionRefusedError):
        _status(port, "/url")
    second = _open_gui(port)
    try:
        assert _status(port, "/url") == 200
    finally:
        second.close()
