"""A backtest of many orders with the web GUI, without a page and with the
main page open in headless Chromium.

The strategy places one order on every new one-minute bar of DCE.m2509 from
2025-04-21 to 2025-06-13 (about 12k orders), opening and closing one lot in
turn, and prints a line per order. Each round runs it twice in processes of
their own: with no page, and with the main page opened as soon as the GUI's
address is printed. Shown per round:

- the run's time from the GUI's address line to the end banner, and the
  number of orders printed, for both;
- with the page open: how long after the end the page shows every order
  (its pager reads the count) and how long a freshly opened page takes to;
- the strategy's CPU share over 5 s while paused from the console after
  5,000 orders (the pause is left out of the run's time), and once
  finished, while the page stays open.

The page's cost stays bounded when the run with the page takes at most
twice the run without, a page is usable within 3 s and the finished
strategy stays below 0.05 core. Does not fail on time.

Usage (after `make build-python`; needs chromium, chromedriver and selenium):
    PYTHONPATH=build/release/python .venv/bin/python bench/bench_gui_orders.py [rounds]
"""

import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

BANNER = "----------- Backtest finished, press [Ctrl + C] to exit. -----------"
ADDRESS = re.compile(r"网页界面地址: (http://127\.0\.0\.1:\d+/)")

STRATEGY = """
import datetime as dt
import lumak2

api = lumak2.LkApi(account=lumak2.LkSim(init_balance=10_000_000.0), auth="bench,bench",
                   web_gui=True,
                   backtest=lumak2.LkBacktest(dt.date(2025, 4, 21), dt.date(2025, 6, 13)))
quote = api.get_quote("DCE.m2509")
bars = api.get_kline_serial("DCE.m2509", 60, 2)
count = 0
last_bar = None
try:
    while True:
        api.wait_update()
        bar = bars.iloc[-1]["datetime"]
        if bar == last_bar:
            continue
        last_bar = bar
        opening = count % 2 == 0
        price = quote.upper_limit if opening else quote.lower_limit
        order = api.insert_order("DCE.m2509", "BUY" if opening else "SELL",
                                 "OPEN" if opening else "CLOSE", 1, price)
        count += 1
        print(f"order {count} {order.order_id}", flush=True)
except lumak2.BacktestFinished:
    print(f"strategy: finished {count}", flush=True)
"""


def browser():
    from selenium import webdriver

    options = webdriver.ChromeOptions()
    options.binary_location = shutil.which("chromium")
    for argument in ("--headless=new", "--no-sandbox", "--disable-gpu",
                     "--disable-dev-shm-usage", "--window-size=1280,2400"):
        options.add_argument(argument)
    service = webdriver.ChromeService(executable_path=shutil.which("chromedriver"))
    return webdriver.Chrome(service=service, options=options)


def cpu_share(pid, seconds):
    def ticks():
        with open(f"/proc/{pid}/stat") as stat:
            fields = stat.read().rsplit(")", 1)[1].split()
        return int(fields[11]) + int(fields[12])

    before = ticks()
    time.sleep(seconds)
    return (ticks() - before) / os.sysconf("SC_CLK_TCK") / seconds


def shown_count(page):
    """The number of orders the main page's pager says it holds."""
    text = page.execute_script(
        "const p = document.getElementById('orders-table').nextElementSibling;"
        "return p && p.classList.contains('pager') ? p.textContent : '';")
    found = re.search(r"共 (\d+) 条", text)
    return int(found[1]) if found else len(page.find_elements(
        "xpath", "//table[@id='orders-table']/tbody/tr"))


def wait_for_count(page, count, limit=600):
    began = time.monotonic()
    while shown_count(page) < count:
        if time.monotonic() - began > limit:
            return float("nan")
        time.sleep(0.05)
    return time.monotonic() - began


PAUSE_AFTER = 5000


def paused_cpu(url, pid):
    """The strategy's CPU share while the console holds it paused, and how
    long the pause took."""
    from websockets.sync.client import connect

    began = time.monotonic()
    origin = url.rstrip("/")
    with connect(origin.replace("http", "ws") + "/console/ws", origin=origin) as console:
        console.send(json.dumps({"aid": "set_stg_status", "status": "PAUSED"}))
        time.sleep(1)
        share = cpu_share(pid, 5)
        console.send(json.dumps({"aid": "set_stg_status", "status": "RUNNING"}))
    return share, time.monotonic() - began


def run(with_page, folder):
    script = os.path.join(folder, "strategy.py")
    with open(script, "w") as out:
        out.write(STRATEGY)
    proc = subprocess.Popen([sys.executable, "-u", script], stdin=subprocess.PIPE,
                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    page = None
    result = {}
    try:
        began = None
        orders = 0
        for line in proc.stdout:
            if began is None and (found := ADDRESS.search(line)):
                began = time.monotonic()
                url = found[1]
                if with_page:
                    page = browser()
                    page.get(url)
            if line.startswith("order "):
                orders += 1
                if with_page and orders == PAUSE_AFTER:
                    result["paused_cpu"], pause = paused_cpu(url, proc.pid)
                    began += pause
            if BANNER in line:
                break
        result["seconds"] = time.monotonic() - began
        result["orders"] = orders
        if with_page:
            result["page_after_end"] = wait_for_count(page, orders)
            fresh = browser()
            opened = time.monotonic()
            fresh.get(url)
            wait_for_count(fresh, orders)
            result["fresh_page"] = time.monotonic() - opened
            fresh.quit()
            result["finished_cpu"] = cpu_share(proc.pid, 5)
    finally:
        if page is not None:
            page.quit()
        proc.send_signal(signal.SIGINT)
        try:
            proc.wait(30)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()
    return result


def main():
    rounds = int(sys.argv[1]) if len(sys.argv) > 1 else 1
    for number in range(1, rounds + 1):
        with tempfile.TemporaryDirectory() as folder:
            alone = run(False, folder)
            with_page = run(True, folder)
        ratio = with_page["seconds"] / alone["seconds"]
        print(f"round {number}: without a page {alone['seconds']:.1f} s "
              f"({alone['orders']} orders); with the page {with_page['seconds']:.1f} s "
              f"({with_page['orders']} orders), {ratio:.2f}x")
        print(f"  page shows every order {with_page['page_after_end']:.2f} s after the end; "
              f"a fresh page {with_page['fresh_page']:.2f} s; "
              f"paused strategy {with_page.get('paused_cpu', float('nan')):.3f} core; "
              f"finished strategy {with_page['finished_cpu']:.3f} core")


if __name__ == "__main__":
    main()
