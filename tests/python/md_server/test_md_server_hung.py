"""Calls against a market-data server that stops answering (SIGSTOP: alive,
its connection open) end within the bounds the README states: a new quote
after its subscription's time-out (10 s), a new K-line series after the
series' (60 s); the session meanwhile waits for the server to come back."""

import re
import signal
import time

import pytest

from conftest import BARS, DAYS, TICKS, epoch_nano
from test_md_server import LIVE_DAY

QUOTE_TIMED_OUT = "订阅合约行情信息失败, 接收数据超时，请检查客户端及网络是否正常."
BARS_TIMED_OUT = "获取 SHFE.al2508 (60) 的K线超时，请检查客户端及网络是否正常."


def test_calls_on_a_stopped_server_end_within_their_bounds(data_folder, start_server, make_api):
    now = epoch_nano(DAYS[LIVE_DAY], 9, 20, 30)
    server = start_server(data_folder, start_time=now)
    api = make_api(_md_url=server.url, _mock_date_time=now)
    api.get_quote(TICKS)
    server.process.send_signal(signal.SIGSTOP)
    try:
        for call, text, bound in ((lambda: api.get_quote(BARS), QUOTE_TIMED_OUT, 10.0),
                                  (lambda: api.get_kline_serial("SHFE.al2508", 60, 10),
                                   BARS_TIMED_OUT, 60.0)):
            start = time.monotonic()
            with pytest.raises(RuntimeError, match=re.escape(text)):
                call()
            assert bound - 0.5 <= time.monotonic() - start < bound + 20.0
    finally:
        server.process.send_signal(signal.SIGCONT)
