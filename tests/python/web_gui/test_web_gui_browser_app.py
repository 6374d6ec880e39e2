"""The browser app of a finished backtest, opened after the end in headless
Chromium set to a foreign time zone: the equity curve of every settled day,
exchange times, orders newest first, a closed side without its old average
price, the report's ratios as the console line prints them and the account
as the last daily line shows it."""

import re
import signal

import pytest

from gui_process import BANNER, chromium, proxy_port, read_line_until, start_strategy, stop

AUTH = "backtest-tester,backtest-secret"

# Twelve orders at twelve different hours, opening and closing one lot in
# turn, so the run ends flat; each order is printed with its id and its
# insert time in exchange time.
STRATEGY = f"""
import datetime as dt
import lumak2

EXCHANGE_TIME = dt.timezone(dt.timedelta(hours=8))
api = lumak2.LkApi(account=lumak2.LkSim(init_balance=1_000_000.0, account_id="gui-app"),
                   auth={AUTH!r}, web_gui=True,
                   backtest=lumak2.LkBacktest(dt.date(2025, 6, 11), dt.date(2025, 6, 13)))
quote = api.get_quote("DCE.m2509")
orders = []
last_minute = None
try:
    while True:
        api.wait_update()
        minute = quote.datetime[:16]
        if len(orders) < 12 and minute != last_minute and minute.endswith(":00") \\
                and all(order.is_dead for order in orders):
            last_minute = minute
            opening = len(orders) % 2 == 0
            price = quote.upper_limit if opening else quote.lower_limit
            order = api.insert_order("DCE.m2509", "BUY" if opening else "SELL",
                                     "OPEN" if opening else "CLOSE", 1, price)
            orders.append(order)
            time = dt.datetime.fromtimestamp(order.insert_date_time / 1e9, EXCHANGE_TIME)
            print(f"order {{order.order_id}} {{order.insert_date_time}} {{time:%Y-%m-%d %H:%M:%S}}",
                  flush=True)
except lumak2.BacktestFinished:
    print("strategy: finished", flush=True)
"""

BROWSER_ZONE = "America/New_York"

MERGED_POSITION_SCRIPT = """
render({action: {accounts: {k: {}}}, trade: {k: {positions: {"DCE.m2509": {
  pos_long: 0, pos_short: 1, open_price_long: 2556, open_price_short: 2560}}}}});
return [...document.querySelectorAll("#positions-table tbody td")].map((td) => td.textContent);
"""


@pytest.fixture(scope="module")
def finished(tmp_path_factory):
    """The finished backtest's lines up to the banner, and the proxy port."""
    proc = start_strategy(tmp_path_factory.mktemp("app"), STRATEGY)
    try:
        lines = read_line_until(proc, re.escape(BANNER), 180)
        yield lines, proxy_port(lines)
        proc.send_signal(signal.SIGINT)
        assert proc.wait(15) == 0
        assert "strategy: finished" in proc.stdout.read()
    finally:
        stop(proc)


@pytest.fixture(scope="module")
def page(finished):
    """The main page's tables as text, read once the report is shown."""
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support.ui import WebDriverWait

    lines, port = finished
    with chromium(BROWSER_ZONE) as browser:
        browser.get(f"http://127.0.0.1:{port}/")
        WebDriverWait(browser, 20).until(
            lambda b: "2025-06-11" in b.find_element(By.ID, "report-table").text)

        def rows(table_id):
            table = browser.find_element(By.ID, table_id)
            return [[cell.text for cell in row.find_elements(By.XPATH, "./th|./td")]
                    for row in table.find_elements(By.XPATH, ".//tbody/tr")]

        yield {
            "curve": browser.find_element(By.ID, "equity-chart").get_attribute("aria-label"),
            "orders": rows("orders-table"),
            "positions": rows("positions-table"),
            "report": dict(rows("report-table")),
            "account": dict(rows("account-table")),
            "clock": browser.find_element(By.ID, "backtest-clock").text,
            "bar": browser.execute_script(
                "return document.getElementById('backtest-bar').style.width"),
            "status": browser.find_element(By.ID, "status").text,

            # A page open while a side closed keeps, merged from earlier
            # diffs, the average price the closed side had.
            "merged_position": browser.execute_script(MERGED_POSITION_SCRIPT),
            "browser_zone_offset": browser.execute_script(
                "return new Date(Date.UTC(2025, 5, 11)).getTimezoneOffset()"),
        }


def test_the_browser_runs_in_a_foreign_zone(page):
    assert page["browser_zone_offset"] == 240  # New York in June: UTC-4


def test_equity_curve_has_every_settled_day(finished, page):
    lines, _ = finished
    daily = [re.search(r"日期: (\S+), 账户权益: (-?[\d.]+)", line).groups()
             for line in lines if "日期: " in line and "账户权益" in line]
    assert [date for date, _ in daily] == ["2025-06-11", "2025-06-12", "2025-06-13"]
    # Each day is drawn where the replay settled it: 15:30 exchange time, the
    # last one too (a date is that whole trading day, in any zone).
    points = page["curve"].removeprefix("权益曲线: ").split("; ")
    assert points == [f"{date} 15:30:00 {float(balance):.2f}" for date, balance in daily]


def test_a_finished_backtest_shows_its_trading_days_done(page):
    """The clock line names the trading days replayed (the first began with
    the night session of 06-10); once finished the bar is full and the badge
    says so, whatever the console's running flag."""
    assert page["clock"].endswith(" (交易日 2025-06-11 ~ 2025-06-13)")
    assert (page["bar"], page["status"]) == ("100%", "回测结束")


# The bar's width at each of `hours` after the first date's midnight, UTC+8,
# with the period's dates given as midnights `shift` hours later.
PROGRESS_SCRIPT = """
const [firstDay, days, hours, shift] = arguments;
const midnight = Date.UTC(2025, 5, firstDay) * 1e6 - 8 * 3600e9;
const start = midnight + shift * 3600e9;
return hours.map((hour) => {
  render({action: {mode: "backtest", accounts: {k: {}}}, trade: {k: {accounts: {CNY: {}}}},
          _lumak_backtest: {start_dt: start, end_dt: start + days * 86400e9,
                            current_dt: midnight + hour * 3600e9}});
  return document.getElementById("backtest-bar").style.width;
});
"""


@pytest.mark.parametrize("first_day, days, hours, widths", [
    # Wednesday 06-11 to Friday 06-13: from 06-10 18:00 to 06-14 00:00, 78 h.
    (11, 2, [-3, 0, 9, 63, 71, 72], ["3.8%", "7.7%", "19.2%", "88.5%", "98.7%", "100%"]),
    # Monday 06-09 alone: from Friday 06-06 18:00 (54 h before) to 06-10 00:00.
    (9, 0, [-51, -6, 15], ["3.8%", "61.5%", "88.5%"]),
])
def test_progress_runs_from_the_first_night_to_the_last_day(finished, first_day, days, hours,
                                                            widths):
    from selenium.webdriver.support.ui import WebDriverWait

    _, port = finished
    with chromium() as browser:
        browser.get(f"http://127.0.0.1:{port}/")
        WebDriverWait(browser, 20).until(lambda b: b.execute_script(
            "return typeof render === 'function'"))
        # The period's dates as midnights of the exchange's zone, of UTC and
        # of UTC+9 (the zone the dates were read in).
        for shift in (0, 8, -1):
            assert browser.execute_script(PROGRESS_SCRIPT, first_day, days, hours, shift) == \
                widths, shift


def test_orders_newest_first_in_exchange_time(finished, page):
    lines, _ = finished
    printed = [line.split(" ", 3)[1:] for line in lines if line.startswith("order ")]
    assert len(printed) == 12
    newest_first = sorted(printed, key=lambda o: int(o[1]), reverse=True)
    shown = [(row[0], row[8]) for row in page["orders"]]
    assert shown == [(order_id, time) for order_id, _, time in newest_first]


def test_a_closed_side_shows_no_average_price(page):
    [row] = page["positions"]
    assert row[:5] == ["DCE.m2509", "0", "0", "", ""]
    assert page["merged_position"][:5] == ["DCE.m2509", "0", "1", "", "2560"]


def test_report_ratios_read_as_the_console_line(finished, page):
    lines, _ = finished
    [summary] = [line for line in lines if "胜率:" in line]
    console = dict(re.findall(r"(\S+?):([^,]+)(?:, |$)", summary.split(" - ")[-1]))
    report = page["report"]
    for title in ("胜率", "盈亏额比例", "收益率", "年化收益率", "最大回撤", "年化夏普率"):
        assert report[title] == console[title].strip(), title


def test_account_panel_reads_as_the_last_daily_line(finished, page):
    """After the end the panel shows the last settled day (its close profit
    and commission), not the new day the final settlement began."""
    lines, _ = finished
    last_day = [line for line in lines if "日期: 2025-06-13" in line]
    assert last_day == [
        " INFO - 日期: 2025-06-13, 账户权益: 1000382.000000, 可用资金:1000382.000000, "
        "浮动盈亏:0.000000, 持仓盈亏:0.000000, 平仓盈亏:0.000000, 市值:0.000000, "
        "保证金:0.000000, 手续费:0.000000, 风险度:0.000000"]
    assert page["account"] == {
        "币种": "CNY", "昨日权益": "1000382.00", "账户权益": "1000382.00",
        "可用资金": "1000382.00", "浮动盈亏": "0.00", "持仓盈亏": "0.00", "平仓盈亏": "0.00",
        "保证金": "0.00", "手续费": "0.00",
        "风险度": "0.000000",
    }
