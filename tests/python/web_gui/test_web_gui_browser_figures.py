"""The figures of the pages in headless Chromium: prices with their
contract's decimals on the main page and in the console, a tab left open
while the strategy is run again showing the new run alone, and a live
curve that stays bounded however long the tab is open."""

import datetime as dt
import pathlib
import re
import signal
import socket

import pytest

import lumak2
from gui_process import BANNER, chromium, proxy_port, read_line_until, start_strategy, stop

# One lot of a 0.005-tick bond future (limit one tick above the ask, so that
# it ends in 5) and of three 0.0001-tick ETF calls; every order and trade is
# printed with its contract's decimals.
PRICES_STRATEGY = """
import datetime as dt
import math
import lumak2

api = lumak2.LkApi(account=lumak2.LkSim(init_balance=1_000_000.0), auth="prices,secret",
                   web_gui=True,
                   backtest=lumak2.LkBacktest(dt.date(2025, 6, 11), dt.date(2025, 6, 12)))
calls = api.query_options("SSE.510050", option_class="CALL", expired=False)[:3]
quotes = {symbol: api.get_quote(symbol) for symbol in ["CFFEX.T2506"] + calls}
positions = {symbol: api.get_position(symbol) for symbol in quotes}
orders = {}
printed = set()
try:
    while True:
        api.wait_update()
        for symbol, quote in quotes.items():
            if symbol in orders or not (math.isfinite(quote.ask_price1) and quote.ask_price1 > 0):
                continue
            bump = quote.price_tick if symbol == "CFFEX.T2506" else 0.0
            price = round(quote.ask_price1 + bump, quote.price_decs)
            orders[symbol] = api.insert_order(symbol, "BUY", "OPEN", 1, price)
            print(f"order {orders[symbol].order_id} {price:.{quote.price_decs}f}", flush=True)
        for trade_id, trade in api.get_trade().items():
            if trade_id not in printed:
                printed.add(trade_id)
                decs = quotes[f"{trade.exchange_id}.{trade.instrument_id}"].price_decs
                print(f"trade {trade.order_id} {trade.price:.{decs}f}", flush=True)
except lumak2.BacktestFinished:
    for symbol, position in positions.items():
        print(f"position {symbol} {position.float_profit_long:.2f}", flush=True)
    print("strategy: finished", flush=True)
"""

# A run of `user` on `address` with `balance`, buying and selling DCE.m2509
# in `lots` lots at the first minute of each of its first `rounds` hours.
RERUN_STRATEGY = """
import datetime as dt
import lumak2

api = lumak2.LkApi(account=lumak2.LkSim(init_balance={balance}, account_id="{user}"),
                   auth="{user},secret",
                   web_gui="{address}",
                   backtest=lumak2.LkBacktest(dt.date(2025, 6, 11), dt.date(2025, 6, 12)))
quote = api.get_quote("DCE.m2509")
orders = []
hours = set()
try:
    while True:
        api.wait_update()
        hour = quote.datetime[:13]
        if len(orders) < 2 * {rounds} and hour not in hours and all(o.is_dead for o in orders):
            hours.add(hour)
            opening = len(orders) % 2 == 0
            orders.append(api.insert_order(
                "DCE.m2509", "BUY" if opening else "SELL", "OPEN" if opening else "CLOSE", {lots},
                quote.upper_limit if opening else quote.lower_limit))
except lumak2.BacktestFinished:
    print("strategy: finished", flush=True)
"""


ROWS_SCRIPT = """
return [...document.querySelectorAll(`#${arguments[0]} tbody tr`)].map(
  (tr) => [...tr.children].map((cell) => cell.textContent));
"""


def rows(browser, table_id):
    """The table's body rows as text, read at one moment (the page replaces
    its tables as data comes)."""
    return browser.execute_script(ROWS_SCRIPT, table_id)


def wait_until(browser, condition, seconds=30):
    from selenium.webdriver.support.ui import WebDriverWait

    return WebDriverWait(browser, seconds).until(lambda b: condition(b))


@pytest.fixture(scope="module")
def priced(tmp_path_factory):
    """The finished price run's printed orders, trades and positions' float
    profits, and its pages' tables and status badges once every fill is
    shown."""
    proc = start_strategy(tmp_path_factory.mktemp("prices"), PRICES_STRATEGY)
    try:
        lines = read_line_until(proc, re.escape(BANNER), 180)
        orders = dict(line.split()[1:] for line in lines if line.startswith("order "))
        trades = [line.split()[1:] for line in lines if line.startswith("trade ")]
        port = proxy_port(lines)
        with chromium() as browser:
            shown = {}
            for page, table in (("index.html", "trades-table"), ("console.html", "trades-table")):
                browser.get(f"http://127.0.0.1:{port}/{page}")
                # The main page learns the decimals from the console's rows.
                wait_until(browser, lambda b, t=table: len(rows(b, t)) == len(trades) and all(
                    any(price in cells for cells in rows(b, t)) for _, price in trades))
                # Each page learns of the end from the state document.
                wait_until(browser, lambda b: b.find_element("id", "status").text == "回测结束")
                shown[page] = {name: rows(browser, name)
                               for name in ("orders-table", "trades-table", "positions-table")}
        proc.send_signal(signal.SIGINT)
        assert proc.wait(15) == 0
        profits = dict(line.split()[1:] for line in proc.stdout.read().splitlines()
                       if line.startswith("position "))
        yield orders, trades, shown, profits
    finally:
        stop(proc)


def test_prices_read_with_their_contracts_decimals(priced):
    orders, trades, shown, _ = priced
    assert len(orders) == 4 and len(trades) == 4
    # The run's own prices need more than cents: a bond limit ending in 5,
    # option fills in ten-thousandths.
    assert any(price.endswith("5") and len(price.split(".")[1]) == 3 for price in orders.values())
    assert any(len(price.split(".")[1]) == 4 and price[-1] != "0" for _, price in trades)
    main, console = shown["index.html"], shown["console.html"]
    # Main page: 委托单号 first, 价格 5th; trades: 委托单号 2nd, 价格 6th.
    assert {row[0]: row[4] for row in main["orders-table"]} == orders
    assert sorted((row[1], row[5]) for row in main["trades-table"]) == sorted(map(tuple, trades))
    # Console: 委托单号 2nd, 价格 7th, 成交均价 8th; trades: 委托单号 3rd, 价格 7th.
    fills = dict(map(tuple, trades))
    assert {row[1]: (row[6], row[7]) for row in console["orders-table"]} == {
        order_id: (price, fills[order_id]) for order_id, price in orders.items()}
    assert sorted((row[2], row[6]) for row in console["trades-table"]) == sorted(map(tuple, trades))


def test_console_profits_are_the_positions_own(priced):
    """After the last settlement a position is valued at the settlement
    price, which is not the bond's last price: the console's 多头盈亏 is the
    strategy's own position's float profit, as the main page shows it."""
    _, _, shown, profits = priced
    main, console = shown["index.html"], shown["console.html"]
    assert len(profits) == 4
    assert float(profits["CFFEX.T2506"]) != 0
    # Main page: 合约 1st, 浮动盈亏 6th; console: 合约 2nd, 多头盈亏 5th.
    assert {row[0]: float(row[5]) for row in main["positions-table"]} == {
        symbol: float(profit) for symbol, profit in profits.items()}
    assert {row[1]: float(row[4]) for row in console["positions-table"]} == {
        symbol: float(profit) for symbol, profit in profits.items()}


# The browser app as the package serves it.
WEB_ROOT = pathlib.Path(lumak2.__file__).parent / "web"


def page_functions(browser, source, names):
    """`source` (the pages' scripts) run on a blank page, `names` made global."""
    browser.get("data:text/html,<title>page</title>")
    browser.execute_script(source + "".join(f"\nwindow.{name} = {name};" for name in names))


FORMAT_SCRIPT = "return arguments[0].map(([v, d]) => formatPrice(v, d));"


def test_price_format_table():
    """A price keeps its contract's decimals and any more it has; none known,
    as few as it needs."""
    cases = [
        (106.565, 3, "106.565"), (106.56, 3, "106.560"), (107, 3, "107.000"),
        (0.0259, 4, "0.0259"), (0.03, 4, "0.0300"), (0.0001, 4, "0.0001"),
        (3850, 0, "3850"), (106.5675, 3, "106.5675"), (0.0259, None, "0.0259"),
        (2556.0, None, "2556"), ("-", 2, "-"), (-1.5, 1, "-1.5"),
    ]
    with chromium() as browser:
        page_functions(browser, (WEB_ROOT / "common.js").read_text(), ["formatPrice"])
        shown = browser.execute_script(FORMAT_SCRIPT, [[v, d] for v, d, _ in cases])
    assert shown == [text for _, _, text in cases]


MONEY_SCRIPT = "return arguments[0].map((v) => formatNumber(v));"


def test_money_has_two_decimals():
    cases = [(994285.9, "994285.90"), (88.2, "88.20"), (1000382, "1000382.00"),
             (-12.345, "-12.35"), (-0.001, "0.00"), (0, "0.00"), ("-", "-"), (None, "")]
    with chromium() as browser:
        page_functions(browser, (WEB_ROOT / "common.js").read_text(), ["formatNumber"])
        shown = browser.execute_script(MONEY_SCRIPT, [v for v, _ in cases])
    assert shown == [text for _, text in cases]


# 250 rows in a table of 100 a page: the first page, then the pager's next
# and last pages.
PAGER_SCRIPT = """
document.body.innerHTML = '<table id="t"><thead></thead><tbody></tbody></table>';
const table = document.getElementById("t");
const rows = Array.from({length: 250}, (_, i) => ({id: i + 1}));
fillPagedTable(table, [["id", (r) => r.id]], rows);
const read = () => [table.tBodies[0].rows.length, table.tBodies[0].rows[0].textContent,
                    table.nextElementSibling.children[1].textContent,
                    table.nextElementSibling.hidden];
const shown = [read()];
table.nextElementSibling.children[2].click();
shown.push(read());
table.nextElementSibling.children[2].click();
shown.push(read());
fillPagedTable(table, [["id", (r) => r.id]], rows.slice(0, 3));
shown.push(read());
return shown;
"""


def test_long_tables_show_a_page_at_a_time():
    with chromium() as browser:
        page_functions(browser, (WEB_ROOT / "common.js").read_text(), ["fillPagedTable"])
        shown = browser.execute_script(PAGER_SCRIPT)
    assert shown == [
        [100, "1", "第 1/3 页, 共 250 条", False],
        [100, "101", "第 2/3 页, 共 250 条", False],
        [50, "201", "第 3/3 页, 共 250 条", False],
        # Fewer rows: the page falls back to the last there is, the pager hides.
        [3, "1", "第 1/1 页, 共 3 条", True],
    ]


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def test_a_tab_left_open_shows_the_new_run_alone(tmp_path):
    """The tab stays open on the first run's pages while the first run ends
    and a second starts on the same address: both pages show the second run
    alone, as a fresh tab does."""
    address = f"127.0.0.1:{free_port()}"
    first = start_strategy(tmp_path, RERUN_STRATEGY.format(
        balance=1_000_000.0, user="first-user", address=address, lots=2, rounds=3))
    second = None
    try:
        read_line_until(first, re.escape(BANNER), 180)
        with chromium() as browser:
            browser.get(f"http://{address}/")
            main_tab = browser.current_window_handle
            wait_until(browser, lambda b: len(rows(b, "trades-table")) == 6 and
                       dict(rows(b, "report-table")).get("开仓次数") == "3")
            browser.switch_to.new_window("tab")
            browser.get(f"http://{address}/console.html")
            console_tab = browser.current_window_handle
            wait_until(browser, lambda b: len(rows(b, "orders-table")) == 6)

            first.send_signal(signal.SIGINT)
            assert first.wait(15) == 0
            # The strategy is gone: the link badges say so, the status badges
            # keep the end of the run the pages last saw.
            for tab in (main_tab, console_tab):
                browser.switch_to.window(tab)
                wait_until(browser, lambda b: b.find_element("id", "link-state").text == "未连接")
                assert browser.find_element("id", "status").text == "回测结束"
            (tmp_path / "second").mkdir()
            second = start_strategy(tmp_path / "second", RERUN_STRATEGY.format(
                balance=200_000.0, user="second-user", address=address, lots=1, rounds=1))
            read_line_until(second, re.escape(BANNER), 180)

            browser.switch_to.window(main_tab)
            wait_until(browser,
                       lambda b: dict(rows(b, "report-table")).get("初始资金") == "200000.00")
            report = dict(rows(browser, "report-table"))
            assert report["开仓次数"] == "1"
            assert browser.find_element("id", "user-name").text == "second-user"
            assert len(rows(browser, "orders-table")) == 2
            assert len(rows(browser, "trades-table")) == 2
            assert rows(browser, "positions-table") == [["DCE.m2509", "0", "0", "", "", "0.00"]]
            account = dict(rows(browser, "account-table"))
            assert account["账户权益"] == report["最终权益"]
            curve = browser.find_element("id", "equity-chart").get_attribute("aria-label")
            balances = re.findall(r" (-?[\d.]+)(?:;|$)", curve)
            # The second run's two settled days, none of the first run's.
            assert len(balances) == 2
            assert all(abs(float(b) - 200_000) < 1_000 for b in balances)

            browser.switch_to.window(console_tab)
            wait_until(browser, lambda b: len(rows(b, "orders-table")) == 2)
            strategy = dict(rows(browser, "strategy-table"))
            assert (strategy["委托数"], strategy["成交数"]) == ("2", "2")
            assert len(rows(browser, "trades-table")) == 2
    finally:
        for proc in (first, second):
            if proc is not None:
                stop(proc)


# A live page's messages as the GUI sends them, one every 12 s for 26
# hours, each with the snapshot of its moment; the page then draws the curve.
LIVE_CURVE_SCRIPT = """
const [start, step, count] = arguments;
let state = {};
const began = performance.now();
for (let i = 0; i < count; i += 1) {
  const time = start + i * step;
  const diff = {snapshots: {[String(time)]: {accounts: {CNY: {balance: 1000000 + i}}}}};
  if (i === 0) diff.action = {mode: "run"};
  state = applyMessage(state, {aid: "rtn_data", data: [diff]}, i === 0, trimSnapshots);
}
const canvas = document.createElement("canvas");
canvas.width = 900; canvas.height = 240;
drawEquity(canvas, state.snapshots, false);
return [Object.keys(state.snapshots).length, canvas.getAttribute("aria-label")];
"""


def test_a_live_curve_keeps_one_point_a_minute_for_a_day():
    start = 1_749_600_000 * 10**9  # 2025-06-11 08:00:00 exchange time, a minute's start
    step, count = 12 * 10**9, 26 * 3600 // 12
    with chromium() as browser:
        # The page's own scripts, without their channels.
        app = (WEB_ROOT / "app.js").read_text().split("let mainState")[0]
        page_functions(browser, (WEB_ROOT / "common.js").read_text() + app,
                       ["applyMessage", "trimSnapshots", "drawEquity"])
        kept, label = browser.execute_script(LIVE_CURVE_SCRIPT, start, step, count)
    points = label.removeprefix("权益曲线: ").split("; ")
    assert kept == len(points) == 1440
    # The last message of each of the last 1440 minutes: five a minute, the
    # fifth (i = 5m + 4) is the minute's last; the newest minute is the 1559th.
    first_minute = 26 * 60 - 1440
    expected = []
    for minute in range(first_minute, 26 * 60):
        i = 5 * minute + 4
        seconds = (start + i * step) // 10**9 + 8 * 3600
        time = dt.datetime.fromtimestamp(seconds, dt.UTC).strftime("%Y-%m-%d %H:%M:%S")
        expected.append(f"{time} {1000000 + i:.2f}")
    assert points == expected


# Two accounts hold CFFEX.T2506 into its expiry on 06-13, where the
# simulator closes both (futA long 2, futB short 1) with trades of no order;
# after the end every account's trades are printed.
EXPIRY_STRATEGY = """
import datetime as dt
import math
import lumak2

accounts = {name: lumak2.LkSim(init_balance=1_000_000.0, account_id=name)
            for name in ("futA", "futB")}
api = lumak2.LkApi(account=list(accounts.values()), auth="expiry,secret", web_gui=True,
                   backtest=lumak2.LkBacktest(dt.date(2025, 6, 11), dt.date(2025, 6, 13)))
quote = api.get_quote("CFFEX.T2506")
positions = {name: api.get_position("CFFEX.T2506", account=account)
             for name, account in accounts.items()}
trades = {name: api.get_trade(account=account) for name, account in accounts.items()}
orders = {}
try:
    while True:
        api.wait_update()
        if orders or not (math.isfinite(quote.ask_price1) and quote.ask_price1 > 0):
            continue
        orders["futA"] = api.insert_order("CFFEX.T2506", "BUY", "OPEN", 2, quote.upper_limit,
                                          account=accounts["futA"])
        orders["futB"] = api.insert_order("CFFEX.T2506", "SELL", "OPEN", 1, quote.lower_limit,
                                          account=accounts["futB"])
except lumak2.BacktestFinished:
    for name, position in positions.items():
        booked = trades[name].values()
        print(f"account {name} {position.pos_long} {position.pos_short} {len(booked)} "
              f"{sum(t.volume for t in booked)}", flush=True)
    print("strategy: finished", flush=True)
"""


def test_the_console_books_the_simulators_expiry_closes(tmp_path):
    """The console's rows and counters hold every trade the accounts
    booked: the closes at expiry leave both positions flat, as the objects
    say."""
    proc = start_strategy(tmp_path, EXPIRY_STRATEGY)
    try:
        lines = read_line_until(proc, re.escape(BANNER), 180)
        with chromium() as browser:
            browser.get(f"http://127.0.0.1:{proxy_port(lines)}/console.html")
            wait_until(browser, lambda b: len(rows(b, "trades-table")) == 4, 60)
            strategy = dict(rows(browser, "strategy-table"))
            positions = rows(browser, "positions-table")
        # The objects are read once the serving ends.
        proc.send_signal(signal.SIGINT)
        assert proc.wait(30) == 0, proc.stderr.read()
        printed = proc.stdout.read().splitlines()
        accounts = {name: tuple(map(int, rest)) for name, *rest in
                    (line.split()[1:] for line in printed if line.startswith("account "))}
    finally:
        stop(proc)
    # Each opened and was closed at expiry: flat, two trades each.
    assert accounts == {"futA": (0, 0, 2, 4), "futB": (0, 0, 2, 2)}
    assert (strategy["委托数"], strategy["成交数"], strategy["成交手数"],
            strategy["多头持仓"], strategy["空头持仓"]) == ("2", "4", "6", "0", "0")
    assert sorted(row[:4] for row in positions) == [
        ["LKSIM(futA)", "CFFEX.T2506", "0", "0"], ["LKSIM(futB)", "CFFEX.T2506", "0", "0"]]
