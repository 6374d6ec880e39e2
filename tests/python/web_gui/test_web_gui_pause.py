"""A backtest paused from the web console, through the reverse proxy: it
waits without spinning and without holding the interpreter (the proxy keeps
serving and the simulated clock stands still), resumes to its report, and
ends cleanly on Ctrl+C while paused."""

import asyncio
import json
import re
import signal
import threading
import time

import pytest
import websockets

from gui_process import (
    BANNER,
    chromium,
    cpu_share,
    proxy_port,
    read_line_until,
    start_strategy,
    stop,
)

AUTH = "backtest-tester,backtest-secret"

# The strategy waits for a line on stdin before its loop, so that the test
# can pause it before the replay moves.
STRATEGY = f"""
import datetime as dt
import sys
import lumak2

api = lumak2.LkApi(account=lumak2.LkSim(init_balance=1_000_000.0, account_id="gui-pause"),
                   auth={AUTH!r}, web_gui=True,
                   backtest=lumak2.LkBacktest(dt.date(2025, 6, 11), dt.date(2025, 6, 12)))
quote = api.get_quote("DCE.m2509")
print("strategy: ready", flush=True)
sys.stdin.readline()
try:
    while True:
        api.wait_update()
except lumak2.BacktestFinished:
    print("strategy: finished", flush=True)
except KeyboardInterrupt:
    print("strategy: interrupted", flush=True)
"""

# Below this share of one core the paused process counts as waiting.
PAUSED_CPU_LIMIT = 0.2


@pytest.fixture
def strategy(tmp_path):
    """The strategy process, ready and not yet looping; yields it with its
    proxy port."""
    proc = start_strategy(tmp_path, STRATEGY)
    try:
        lines = read_line_until(proc, "strategy: ready", 120)
        yield proc, proxy_port(lines)
    finally:
        stop(proc)


def go(proc):
    proc.stdin.write("go\n")
    proc.stdin.flush()


async def _console(port):
    return await websockets.connect(f"ws://127.0.0.1:{port}/console/ws",
                                    origin=f"http://127.0.0.1:{port}", open_timeout=60)


# The console does not acknowledge a status request: the time it is given
# to arrive before the strategy starts its loop.
ARRIVAL = 0.3


async def _set_status(ws, status):
    await ws.send(json.dumps({"aid": "set_stg_status", "status": status}))
    await asyncio.sleep(ARRIVAL)


async def _wait_for_status(ws, wanted, timeout=10):
    """Peeks until the console shows `wanted`."""
    async def loop():
        while True:
            await ws.send(json.dumps({"aid": "peek_message"}))
            text = await ws.recv()
            if text and json.loads(text)["data"][0].get("strategy", {}).get("status") == wanted:
                return
    await asyncio.wait_for(loop(), timeout)


async def _simulated_time(port):
    """The backtest clock of the state document, on a new connection."""
    async with websockets.connect(f"ws://127.0.0.1:{port}/ws", origin=f"http://127.0.0.1:{port}",
                                  open_timeout=60) as ws:
        document = json.loads(await asyncio.wait_for(ws.recv(), 60))["data"][0]
        return document["_lumak_backtest"]["current_dt"]


async def _assert_held(proc, port):
    """The clock stands still, new connections are served and the process
    spends little CPU."""
    before = await _simulated_time(port)
    assert await asyncio.to_thread(cpu_share, proc.pid, 2.0) < PAUSED_CPU_LIMIT
    assert await _simulated_time(port) == before


def test_pause_and_resume_through_the_proxy(strategy):
    proc, port = strategy

    async def pause_hold_resume():
        async with await _console(port) as ws:
            await _set_status(ws, "PAUSED")
            go(proc)
            await _wait_for_status(ws, "PAUSED")
            await _assert_held(proc, port)
            await _set_status(ws, "RUNNING")

    asyncio.run(pause_hold_resume())
    lines = read_line_until(proc, re.escape(BANNER), 120)
    assert any("胜率:" in line for line in lines)
    proc.send_signal(signal.SIGINT)
    assert proc.wait(15) == 0
    assert "strategy: finished" in proc.stdout.read()


def test_ctrl_c_ends_a_paused_run(strategy):
    proc, port = strategy

    async def pause():
        async with await _console(port) as ws:
            await _set_status(ws, "PAUSED")
            go(proc)
            await _wait_for_status(ws, "PAUSED")

    asyncio.run(pause())
    proc.send_signal(signal.SIGINT)
    assert proc.wait(15) == 0
    assert "strategy: interrupted" in proc.stdout.read()
    assert proc.stderr.read() == ""


def test_pause_and_resume_in_the_browser(strategy):
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support.ui import WebDriverWait

    proc, port = strategy
    with chromium() as browser:
        browser.get(f"http://127.0.0.1:{port}/console.html")
        wait = WebDriverWait(browser, 20)

        def text_of(element_id):
            return browser.find_element(By.ID, element_id).text

        wait.until(lambda _: text_of("link-state") == "已连接")
        browser.find_element(By.ID, "pause").click()
        time.sleep(ARRIVAL)
        go(proc)
        wait.until(lambda _: text_of("status") == "已暂停")
        asyncio.run(_assert_held(proc, port))
        # The main page shows the pause too.
        console_tab = browser.current_window_handle
        browser.switch_to.new_window("tab")
        main_tab = browser.current_window_handle
        browser.get(f"http://127.0.0.1:{port}/")
        wait.until(lambda _: text_of("status") == "已暂停")
        browser.switch_to.window(console_tab)
        browser.find_element(By.ID, "resume").click()
        # Resumed, the backtest may reach its end before the page looks.
        wait.until(lambda _: text_of("status") in ("运行中", "回测结束"))
        lines = read_line_until(proc, re.escape(BANNER), 120)
        wait.until(lambda _: text_of("status") == "回测结束")
        # The main page, open through the whole run, was refreshed many times
        # and still draws one point per settled day, each at its daily line's
        # equity.
        browser.switch_to.window(main_tab)
        wait.until(lambda _: "2025-06-11" in text_of("report-table"))
        daily = [re.search(r"日期: (\S+), 账户权益: (-?[\d.]+)", line).groups()
                 for line in lines if "日期: " in line and "账户权益" in line]
        assert [date for date, _ in daily] == ["2025-06-11", "2025-06-12"]
        curve = browser.find_element(By.ID, "equity-chart").get_attribute("aria-label")
        points = curve.removeprefix("权益曲线: ").split("; ")
        assert [point.split(" ")[-1] for point in points] == [
            f"{float(balance):.2f}" for _, balance in daily]
    proc.send_signal(signal.SIGINT)
    assert proc.wait(15) == 0


# Every return of wait_update counts, and every 100th trades: the result
# depends on each return and on the simulated time it came at.
COUNTED = f"""
import datetime as dt
import sys
import time
import lumak2

api = lumak2.LkApi(account=lumak2.LkSim(init_balance=1_000_000.0, account_id="gui-count"),
                   auth={AUTH!r}, web_gui=True, disable_print=True,
                   backtest=lumak2.LkBacktest(dt.date(2025, 6, 11), dt.date(2025, 6, 12)))
quote = api.get_quote("DCE.m2509")
account = api.get_account()
print("strategy: ready", flush=True)
sys.stdin.readline()
returns, seen = 0, None
try:
    while True:
        api.wait_update()
        returns += 1
        if returns % 200 == 100:
            api.insert_order("DCE.m2509", "BUY", "OPEN", 1, quote.upper_limit)
        elif returns % 200 == 0:
            api.insert_order("DCE.m2509", "SELL", "CLOSE", 1, quote.lower_limit)
        seen = (returns, quote.datetime, account.balance)
        time.sleep(0.005)  # long enough a run for many pauses
except lumak2.BacktestFinished:
    print("result", *seen, flush=True)
"""


def _counted_run(folder, pause):
    """The result line of COUNTED, run without pauses or paused and resumed
    again and again from the console; and the number of pauses."""
    folder.mkdir()
    proc = start_strategy(folder, COUNTED)
    try:
        port = proxy_port(read_line_until(proc, "strategy: ready", 120))
        finished = threading.Event()
        pauses = []

        async def pause_and_resume():
            async with await _console(port) as ws:
                go(proc)
                while not finished.is_set():
                    for status in ("PAUSED", "RUNNING"):
                        await ws.send(json.dumps({"aid": "set_stg_status", "status": status}))
                        await asyncio.sleep(0.03)
                    pauses.append(time.monotonic())

        pauser = threading.Thread(target=lambda: asyncio.run(pause_and_resume()))
        if pause:
            pauser.start()
        else:
            go(proc)
        read_line_until(proc, re.escape(BANNER), 180)
        finished.set()
        if pause:
            pauser.join(30)
        proc.send_signal(signal.SIGINT)
        assert proc.wait(15) == 0
        (result,) = [line for line in proc.stdout.read().splitlines() if line.startswith("result")]
        return result, len(pauses)
    finally:
        stop(proc)


def test_pausing_leaves_the_result_unchanged(tmp_path):
    """Each pause used to make one more wait_update() return at the time it
    began, and the returns after it came one step late."""
    plain, _ = _counted_run(tmp_path / "plain", pause=False)
    paused, pauses = _counted_run(tmp_path / "paused", pause=True)
    assert pauses >= 5
    assert paused == plain
