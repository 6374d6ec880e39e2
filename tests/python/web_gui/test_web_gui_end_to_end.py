"""A backtest with web_gui=True, seen from outside through the reverse proxy:
the browser app's files and their refusals, the state channel with the final
report, the web console, an Origin refusal, and Ctrl+C ending the serving."""

import asyncio
import datetime as dt
import http.client
import http.server
import json
import os
import pathlib
import re
import signal
import subprocess
import sys
import threading

import pytest
import websockets
import websockets.exceptions

import lumak2
from gui_process import BANNER, chromium, proxy_port, read_line_until

PERIOD = (dt.date(2025, 6, 11), dt.date(2025, 6, 12))
AUTH = "backtest-tester,backtest-secret"

STRATEGY = f"""
import datetime as dt
import lumak2

api = lumak2.LkApi(account=lumak2.LkSim(init_balance=1_000_000.0, account_id="gui-e2e"),
                   auth={AUTH!r}, web_gui=True, disable_print=True,
                   backtest=lumak2.LkBacktest(dt.date(2025, 6, 11), dt.date(2025, 6, 12)))
quote = api.get_quote("DCE.m2509")
ordered = False
try:
    while True:
        api.wait_update()
        if not ordered and quote.datetime >= "2025-06-11 10:00":
            api.insert_order("DCE.m2509", "BUY", "OPEN", 1, quote.upper_limit)
            ordered = True
except lumak2.BacktestFinished:
    print("strategy: finished", flush=True)
"""


@pytest.fixture(scope="module")
def finished_backtest(tmp_path_factory):
    """A strategy process whose backtest has finished and whose GUI serves;
    yields (process, proxy port, the lines printed so far)."""
    script = tmp_path_factory.mktemp("gui") / "strategy.py"
    script.write_text(STRATEGY)
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join(p for p in sys.path if p)
    proc = subprocess.Popen([sys.executable, "-u", str(script)], stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT, text=True, env=env)
    try:
        lines = read_line_until(proc, re.escape(BANNER), 120)
        yield proc, proxy_port(lines), lines
    finally:
        if proc.poll() is None:
            proc.kill()
        proc.wait(10)
        proc.stdout.close()


def _get(port, path):
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=5)
    connection.request("GET", path)
    response = connection.getresponse()
    result = response.status, response.getheader("Content-Type"), response.read()
    framing = response.getheader("X-Frame-Options"), response.getheader("Content-Security-Policy")
    connection.close()
    return result + (framing,)


@pytest.mark.parametrize("path, status, content_type", [
    ("/", 200, "text/html; charset=utf-8"),
    ("/app.js", 200, "text/javascript; charset=utf-8"),
    ("/url", 200, "application/json"),
    ("/missing.html", 404, None),
    ("/../lumak2/__init__.py", 404, None),
    ("/%2e%2e/__init__.py", 404, None),
    ("/web/..%2f..%2f__init__.py", 404, None),
    ("/index.html%00", 404, None),
])
def test_files_and_refusals(finished_backtest, path, status, content_type):
    _, port, _ = finished_backtest
    got_status, got_type, _, framing = _get(port, path)
    assert got_status == status
    if content_type:
        assert got_type == content_type
    # No page of another origin may frame the GUI, whatever it asks for.
    assert framing == ("SAMEORIGIN", "frame-ancestors 'self'")


def test_service_addresses(finished_backtest):
    _, port, _ = finished_backtest
    body = json.loads(_get(port, "/url")[2])
    assert list(body) == ["ins_url", "md_url"]


async def _first_message(port, path, origin, request=None):
    async with websockets.connect(f"ws://127.0.0.1:{port}{path}", origin=origin,
                                  open_timeout=60) as connection:
        if request is not None:
            await connection.send(json.dumps(request))
        return json.loads(await asyncio.wait_for(connection.recv(), 60))


def test_state_channel_carries_the_final_state_and_report(finished_backtest):
    _, port, _ = finished_backtest
    message = asyncio.run(_first_message(port, "/ws", f"http://127.0.0.1:{port}"))
    assert message["aid"] == "rtn_data"
    document = message["data"][0]
    assert document["action"]["mode"] == "backtest"
    assert document["action"]["file_name"] == "strategy.py"
    trade = document["trade"]["gui-e2e"]
    [order] = trade["orders"].values()
    assert (order["direction"], order["offset"], order["status"]) == ("BUY", "OPEN", "FINISHED")
    assert trade["positions"]["DCE.m2509"]["pos_long"] == 1
    account = trade["accounts"]["CNY"]
    # The last settled day (the whole of trading day 2025-06-12, in any time
    # zone), as its daily line prints it; the store's record has moved on to
    # a new day with no position profit.
    assert {name: account[name] for name in ("pre_balance", "balance", "position_profit",
                                             "margin", "commission")} == {
        "pre_balance": 1000058.5, "balance": 1000238.5, "position_profit": 180.0,
        "margin": 1936.0, "commission": 0.0}
    assert round(account["risk_ratio"], 6) == 0.001936
    assert account["_lumak_stat"]["finished"] is True
    assert account["_lumak_stat"]["start_date"] == "2025-06-11"
    clock = document["_lumak_backtest"]
    # The period's end is the last date's midnight: a whole trading day,
    # replayed to its close.
    assert clock["start_dt"] < clock["end_dt"] < clock["current_dt"]
    assert document["subscribed"] == [{"symbol": "DCE.m2509"}]


def test_state_channel_without_rows_carries_the_report_alone(finished_backtest):
    """The console page's state channel: the report and the positions, none
    of the order and trade rows, whose number grows with the run."""
    _, port, _ = finished_backtest
    message = asyncio.run(_first_message(port, "/ws?rows=none", f"http://127.0.0.1:{port}"))
    trade = message["data"][0]["trade"]["gui-e2e"]
    assert "orders" not in trade and "trades" not in trade
    assert trade["positions"]["DCE.m2509"]["pos_long"] == 1
    assert trade["accounts"]["CNY"]["_lumak_stat"]["finished"] is True


def test_console_answers_a_peek(finished_backtest):
    _, port, _ = finished_backtest
    message = asyncio.run(_first_message(port, "/console/ws", f"http://localhost:{port}",
                                         {"aid": "peek_message"}))
    strategy = message["data"][0]["strategy"]
    assert strategy["status"] == "RUNNING"
    assert (strategy["order_count"], strategy["trade_count"], strategy["trade_volume"]) == (1, 1, 1)
    [row] = message["data"][0]["orders"].values()
    assert row["account_name"] == "LKSIM"


def test_console_pause_and_resume(finished_backtest):
    _, port, _ = finished_backtest

    async def exchange():
        async with websockets.connect(f"ws://127.0.0.1:{port}/console/ws",
                                      origin=f"http://127.0.0.1:{port}", open_timeout=60) as ws:
            statuses = []
            await ws.send(json.dumps({"aid": "peek_message"}))
            await asyncio.wait_for(ws.recv(), 60)
            for wanted in ("PAUSED", "RUNNING"):
                await ws.send(json.dumps({"aid": "set_stg_status", "status": wanted}))
                await ws.send(json.dumps({"aid": "peek_message"}))
                # Answered at the refresh that shows the new status.
                message = json.loads(await asyncio.wait_for(ws.recv(), 60))
                statuses.append(message["data"][0]["strategy"]["status"])
            return statuses

    assert asyncio.run(exchange()) == ["PAUSED", "RUNNING"]


@pytest.mark.parametrize("path", ["/ws", "/console/ws"])
def test_foreign_origin_is_refused(finished_backtest, path):
    _, port, _ = finished_backtest
    with pytest.raises(websockets.exceptions.InvalidStatus) as refused:
        asyncio.run(_first_message(port, path, "http://evil.example.com"))
    assert refused.value.response.status_code == 403


@pytest.fixture()
def foreign_page(finished_backtest):
    """A page of another origin (another port) that frames the console."""
    _, port, _ = finished_backtest
    page = (f"<iframe id='gui' src='http://127.0.0.1:{port}/console.html' "
            "onload='window.framed = true'></iframe>").encode()

    class Handler(http.server.BaseHTTPRequestHandler):
        def do_GET(self):
            self.send_response(200)
            self.send_header("Content-Type", "text/html")
            self.send_header("Content-Length", str(len(page)))
            self.end_headers()
            self.wfile.write(page)

        def log_message(self, *args):
            pass

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    thread = threading.Thread(target=server.serve_forever, daemon=True)
    thread.start()
    yield f"http://127.0.0.1:{server.server_address[1]}/"
    server.shutdown()
    server.server_close()


def test_a_page_of_another_origin_cannot_frame_the_console(foreign_page):
    """The console framed by a foreign page would pass its clicks on 暂停 to
    the strategy: the browser refuses to show it."""
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support.ui import WebDriverWait

    with chromium() as browser:
        browser.get(foreign_page)
        WebDriverWait(browser, 20).until(lambda b: b.execute_script("return window.framed"))
        browser.switch_to.frame("gui")
        assert browser.find_elements(By.ID, "pause") == []


def test_browser_shows_the_account_an_order_and_the_report(finished_backtest):
    """Headless Chromium loads the page; a screenshot is kept under
    build/test-artifacts (or LUMAK2_TEST_ARTIFACTS)."""
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support.ui import WebDriverWait

    _, port, _ = finished_backtest
    with chromium() as browser:
        browser.get(f"http://127.0.0.1:{port}/")

        def text_of(element_id):
            return browser.find_element(By.ID, element_id).text

        WebDriverWait(browser, 20).until(lambda _: "2025-06-11" in text_of("report-table"))
        assert "BUY" in text_of("orders-table") and "FINISHED" in text_of("orders-table")
        assert "账户权益" in text_of("account-table")
        rows = browser.find_elements(By.CSS_SELECTOR, "#account-table tbody tr")
        panel = dict(row.text.split(" ", 1) for row in rows)
        assert (panel["持仓盈亏"], panel["保证金"], panel["风险度"]) == (
            "180.00", "1936.00", "0.001936")
        assert text_of("mode") == "回测"
        assert text_of("link-state") == "已连接"
        repo = pathlib.Path(__file__).resolve().parents[3]
        folder = pathlib.Path(os.environ.get("LUMAK2_TEST_ARTIFACTS")
                              or repo / "build" / "test-artifacts")
        folder.mkdir(parents=True, exist_ok=True)
        assert browser.save_screenshot(str(folder / "web_gui_backtest.png"))


def test_ctrl_c_ends_the_serving_and_the_backtest(finished_backtest):
    proc, _, _ = finished_backtest
    proc.send_signal(signal.SIGINT)
    assert proc.wait(15) == 0
    assert "strategy: finished" in proc.stdout.read()


@pytest.mark.parametrize("address, error", [
    # A port text the int conversion cannot read whole: its own text.
    ("127.0.0.1:", "stoi"), ("127.0.0.1:x:8888", "stoi"), ("localhost:abc", "stoi"),
    ("127.0.0.1:99999999999", "stoi"), ("127.0.0.1:29060x", "stoi"),
    # An int that is no port.
    ("h:70000", 'web_gui 参数的端口须是 0 至 65535 之间的整数: "h:70000"'),
])
def test_unreadable_address_fails_the_set_up(address, error):
    with pytest.raises(RuntimeError, match=f"^{re.escape(error)}$"):
        lumak2.LkApi(account=lumak2.LkSim(account_id="gui-bad-address"), auth=AUTH,
                     backtest=lumak2.LkBacktest(*PERIOD), web_gui=address, disable_print=True)
