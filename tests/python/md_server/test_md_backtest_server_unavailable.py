"""A backtest through a market-data server that cannot serve its period.
One whose server is gone for good: while its clock waits for rows the other
threads of the strategy run, the process does not burn a core, and after
the bounded wait the backtest ends with an error naming the server. One
whose server's clock stands inside the period: it ends with an error at
that clock, never cut short as if the period were over."""

import datetime
import re
import threading
import time

import pytest

import lumak2
from conftest import DAYS, TICKS, epoch_nano

SERVER_GONE_SECONDS = 30
STEPS_BEFORE_KILL = 300
PERIOD = (datetime.date(2025, 3, 3), datetime.date(2025, 4, 30))


def test_backtest_ends_naming_its_gone_server(start_server, make_api, exchange_time_zone):
    server = start_server(None)
    api = make_api(_md_url=server.url, backtest=lumak2.LkBacktest(*PERIOD))
    api.get_quote("DCE.m2505")
    for _ in range(STEPS_BEFORE_KILL):
        api.wait_update()
    server.process.kill()
    server.process.wait()

    heartbeats = []
    stop = threading.Event()

    def beat():
        while not stop.wait(0.1):
            heartbeats.append(time.monotonic())

    heart = threading.Thread(target=beat, daemon=True)
    killed = time.monotonic()
    cpu_before = time.process_time()
    heart.start()
    try:
        with pytest.raises(RuntimeError) as ended:
            # The pages at hand last a day of the period at most.
            for _ in range(10_000_000):
                api.wait_update()
    finally:
        stop.set()
        heart.join()
    waited = time.monotonic() - killed
    cpu = time.process_time() - cpu_before

    assert str(ended.value) == (f"行情服务器 {server.url} 已断开 {SERVER_GONE_SECONDS} 秒"
                                "仍无法连接, 回测无法取得后续行情数据, 已停止")
    assert waited >= SERVER_GONE_SECONDS
    # The heartbeat ran all along the wait (none ran while the loop held the
    # interpreter lock), and the wait cost little of a core (all of one
    # while it spun).
    assert len(heartbeats) >= (SERVER_GONE_SECONDS * 10) // 3, len(heartbeats)
    assert cpu < waited / 3, (cpu, waited)


# A server started again this long after its kill: the session's attempts
# come closer as the limit nears, so one finds it before then, however long
# the program takes to start on a loaded machine (up to some three seconds).
BACK_AFTER_SECONDS = 26.5


def test_a_server_back_just_before_the_limit_is_found(start_server, make_api,
                                                      exchange_time_zone):
    server = start_server(None)
    api = make_api(_md_url=server.url, backtest=lumak2.LkBacktest(*PERIOD))
    quote = api.get_quote("DCE.m2505")
    for _ in range(STEPS_BEFORE_KILL):
        api.wait_update()
    server.process.kill()
    server.process.wait()
    killed = time.monotonic()
    back = []

    def restart():
        time.sleep(max(0.0, killed + BACK_AFTER_SECONDS - time.monotonic()))
        back.append(start_server(None, port=server.port))
        back.append(time.monotonic() - killed)

    starter = threading.Thread(target=restart, daemon=True)
    starter.start()
    # The replay goes on past the day of rows at hand at the kill.
    while quote.datetime < "2025-03-10":
        api.wait_update()
    starter.join()
    assert BACK_AFTER_SECONDS <= back[1] < SERVER_GONE_SECONDS, back[1]


def test_a_server_clock_inside_the_period_ends_the_backtest_there(data_folder, start_server,
                                                                 make_api, exchange_time_zone):
    server = start_server(data_folder, start_time=epoch_nano(DAYS[1], 9, 15))
    api = make_api(_md_url=server.url, backtest=lumak2.LkBacktest(DAYS[0], DAYS[2]))
    quote = api.get_quote(TICKS)
    seen = []
    with pytest.raises(RuntimeError) as ended:
        for _ in range(1_000_000):
            api.wait_update()
            seen.append(quote.datetime)
    # The server's clock has run on from 09:15 since it started.
    pattern = (f"行情服务器 {re.escape(server.url)} 的时钟在 2025-06-11 "
               r"(09:1[5-9]:\d\d\.\d{6}), 早于回测结束 2025-06-12 15:30:00.000000, "
               "没有之后的行情数据")
    found = re.fullmatch(pattern, str(ended.value))
    assert found, str(ended.value)
    # Every recorded tick up to that clock was replayed, none after it.
    assert seen[-1] <= "2025-06-11 " + found.group(1)
    assert seen[-1] >= "2025-06-11 09:14:59.500000"
