"""The console page in headless Chromium over websockets the test drives:
the status badge never shows a finished backtest as running, whichever of
the console's answer and the GUI state document's comes first, and a click
on 暂停 or 继续 while the console is not connected says that it was not
sent instead of being dropped."""

import pathlib

import pytest

import lumak2
from gui_process import chromium

# Replaces the page's WebSocket by one the test opens and feeds; each socket
# made is kept in window.sockets by its path, every text the status badge
# shows in window.statuses.
FAKE_SOCKETS = """
window.sockets = {};
window.statuses = [];
class FakeSocket {
  constructor(url) {
    this.path = url.endsWith("/console/ws") ? "/console/ws" : "/ws";
    this.readyState = FakeSocket.CONNECTING;
    this.sent = [];
    window.sockets[this.path] = this;
  }
  send(text) {
    if (this.readyState !== FakeSocket.OPEN) throw new Error("not open");
    this.sent.push(JSON.parse(text));
  }
  close() {}
  open() { this.readyState = FakeSocket.OPEN; this.onopen(); }
  deliver(data) { this.onmessage({data: JSON.stringify({aid: "rtn_data", data: [data]})}); }
}
Object.assign(FakeSocket, {CONNECTING: 0, OPEN: 1, CLOSING: 2, CLOSED: 3});
window.WebSocket = FakeSocket;
new MutationObserver(() => {
  const badge = document.getElementById("status");
  const text = badge ? badge.textContent : "";
  if (text && window.statuses[window.statuses.length - 1] !== text) window.statuses.push(text);
}).observe(document, {subtree: true, childList: true, characterData: true});
"""

CONSOLE = "/console/ws"
STATE = "/ws"
RUNNING = {"strategy": {"status": "RUNNING", "order_count": 1}}
# The state document of a backtest: with its report once it has finished.
ACCOUNT = "LkSim#1"
ENDED = {"action": {"accounts": {ACCOUNT: {}}, "mode": "backtest"},
         "trade": {ACCOUNT: {"accounts": {"CNY": {"_lumak_stat": {"start_date": "2025-06-11"}}}}}}
UNDER_WAY = {"action": {"accounts": {ACCOUNT: {}}, "mode": "backtest"},
             "trade": {ACCOUNT: {"accounts": {"CNY": {"balance": 1.0}}}}}


@pytest.fixture
def console_page():
    """The console page of the package's files, over fake sockets."""
    from selenium.webdriver.support.ui import WebDriverWait

    page = pathlib.Path(lumak2.__file__).parent / "web" / "console.html"
    with chromium() as browser:
        browser.execute_cdp_cmd("Page.addScriptToEvaluateOnNewDocument", {"source": FAKE_SOCKETS})
        browser.get(page.as_uri())
        wait = WebDriverWait(browser, 20)
        wait.until(lambda b: b.execute_script(
            f"return Boolean(window.sockets[{CONSOLE!r}] && window.sockets[{STATE!r}])"))
        yield browser, wait


def feed(browser, path, data):
    """Opens the socket of `path` when it is not open, and delivers `data`."""
    browser.execute_script(
        "const socket = window.sockets[arguments[0]];"
        "if (socket.readyState !== 1) socket.open();"
        "socket.deliver(arguments[1]);", path, data)


def badge(browser):
    """The badge's text once the page has drawn what it was sent."""
    return browser.execute_async_script(
        "const done = arguments[0];"
        "requestAnimationFrame(() => requestAnimationFrame("
        "() => done(document.getElementById('status').textContent)));")


@pytest.mark.parametrize("answers, shown, statuses", [
    # The console answers first: nothing is shown until the state document
    # tells whether the backtest has ended.
    ([(CONSOLE, RUNNING), (STATE, ENDED)], ["", "回测结束"], ["回测结束"]),
    ([(STATE, ENDED), (CONSOLE, RUNNING)], ["回测结束", "回测结束"], ["回测结束"]),
    ([(CONSOLE, RUNNING), (STATE, UNDER_WAY)], ["", "运行中"], ["运行中"]),
    # A backtest under way whose console has not answered yet.
    ([(STATE, UNDER_WAY), (CONSOLE, RUNNING)], ["未知", "运行中"], ["未知", "运行中"]),
])
def test_the_badge_waits_for_the_state_document(console_page, answers, shown, statuses):
    browser, _ = console_page
    seen = []
    for path, data in answers:
        feed(browser, path, data)
        seen.append(badge(browser))
    assert seen == shown
    assert browser.execute_script("return window.statuses") == statuses


def test_a_click_before_the_console_is_connected_says_it_was_not_sent(console_page):
    from selenium.webdriver.common.by import By

    browser, _ = console_page
    notice = browser.find_element(By.ID, "send-state")
    assert not notice.is_displayed()
    browser.find_element(By.ID, "pause").click()
    assert notice.is_displayed()
    assert notice.text == "控制台未连接, 暂停未能发送, 请连接后再点"
    browser.find_element(By.ID, "resume").click()
    assert notice.text == "控制台未连接, 继续未能发送, 请连接后再点"
    # Connected, a click goes out and the notice is gone.
    feed(browser, CONSOLE, RUNNING)
    browser.find_element(By.ID, "pause").click()
    assert not notice.is_displayed()
    sent = browser.execute_script(f"return window.sockets[{CONSOLE!r}].sent")
    requests = [message for message in sent if message["aid"] == "set_stg_status"]
    assert requests == [{"aid": "set_stg_status", "status": "PAUSED"}]
