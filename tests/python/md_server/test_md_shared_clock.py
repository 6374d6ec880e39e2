"""A mocked clock starts when its process starts, so servers and strategy
started apart disagree by the time between their starts; --clock-origin
(the wall-clock moment at which the clock read its start time) gives them
one clock, the strategy's `_mock_date_time` taken from the same origin."""

import time

import pytest

from conftest import BARS, DAYS, SECOND, epoch_nano
from test_trade_server_md_url import PASSWORD, Client, market_buy, start_trade_server

START = epoch_nano(DAYS[1], 9, 10)
SINCE = 90  # seconds between the shared origin and the strategy's start


# (case, the server's options, the bars the strategy gets): the strategy's
# clock reads 09:11:30; a server that started its clock now reads 09:10:00
# and has no bar after 09:09 yet.
CASES = [
    ("shared origin", True, [8, 9, 10]),
    ("own start", False, [7, 8, 9]),
]


@pytest.mark.parametrize("case, shared, minutes", CASES, ids=[c[0] for c in CASES])
def test_a_shared_origin_gives_server_and_strategy_one_clock(data_folder, start_server, make_api,
                                                              case, shared, minutes):
    origin = time.time_ns() - SINCE * SECOND
    options = ("--clock-origin", str(origin)) if shared else ()
    server = start_server(data_folder, start_time=START, options=options)
    api = make_api(_md_url=server.url, _mock_date_time=START + time.time_ns() - origin)
    bars = api.get_kline_serial(BARS, 60, 3)
    assert list(bars["datetime"]) == [epoch_nano(DAYS[1], 9, m) for m in minutes]


# (case, the trade server's options beyond its start time 08:00, the answer
# to a market buy): from an origin two hours back its clock reads 10:00,
# inside the session; from its own start, 08:00, before it.
TRADE_CASES = [
    ("shared origin", True, (0, "")),
    ("own start", False, (1, "下单失败, 行情显示该合约当前不在交易时段内.")),
]


@pytest.mark.parametrize("case, shared, answer", TRADE_CASES, ids=[c[0] for c in TRADE_CASES])
def test_the_trade_server_takes_the_shared_origin(tmp_path, data_folder, start_server, case,
                                                  shared, answer):
    md = start_server(data_folder, start_time=START)
    origin = time.time_ns() - 2 * 3600 * SECOND
    options = ["--clock-origin", str(origin)] if shared else []
    process, url = start_trade_server(tmp_path, md.url, epoch_nano(DAYS[1], 8, 0), options)
    try:
        client = Client(url, "9999", "md-trader", PASSWORD, "m")
        client.open(time.monotonic() + 20)
        reply = market_buy(client)
        client.close()
        assert (min(reply["error_code"], 1), reply["error_text"]) == answer
    finally:
        process.terminate()
        assert process.wait(timeout=15) == 0
