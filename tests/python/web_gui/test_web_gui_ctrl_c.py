"""Ctrl+C after a backtest with the web GUI ends the process every time,
also while Python code runs finalizers on the strategy's thread: the
interpreter may run its SIGINT handler inside one, where the
KeyboardInterrupt is swallowed, and the serving must end all the same."""

import http.client
import re
import signal

import pytest

from gui_process import BANNER, proxy_port, read_line_until, start_strategy, stop

AUTH = "backtest-tester,backtest-secret"

# A thread makes cyclic garbage whose finalizers run Python code; the
# collector runs them on whichever thread checks for pending work, the
# strategy's among them while it serves the GUI.
STRATEGY = f"""
import datetime as dt
import threading
import lumak2


class Cycle:
    def __init__(self):
        self.me = self

    def __del__(self):
        sum(range(200))


def churn():
    while True:
        Cycle()


threading.Thread(target=churn, daemon=True).start()
api = lumak2.LkApi(account=lumak2.LkSim(init_balance=1_000_000.0, account_id="gui-ctrl-c"),
                   auth={AUTH!r}, web_gui=True, disable_print=True,
                   backtest=lumak2.LkBacktest(dt.date(2025, 6, 11), dt.date(2025, 6, 12)))
try:
    while True:
        api.wait_update()
except lumak2.BacktestFinished:
    print("strategy: finished", flush=True)
"""


@pytest.mark.parametrize("run", range(4))
def test_ctrl_c_ends_the_served_backtest(tmp_path, run):
    proc = start_strategy(tmp_path, STRATEGY)
    try:
        port = proxy_port(read_line_until(proc, re.escape(BANNER), 180))
        connection = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
        connection.request("GET", "/")
        assert connection.getresponse().status == 200
        connection.close()
        proc.send_signal(signal.SIGINT)
        assert proc.wait(30) == 0
        assert "strategy: finished" in proc.stdout.read()
    finally:
        stop(proc)


TWO_ACCOUNTS = f"""
import datetime as dt
import lumak2

api = lumak2.LkApi(account=[lumak2.LkSim(account_id="first"), lumak2.LkSim(account_id="second")],
                   auth={AUTH!r}, web_gui=True,
                   backtest=lumak2.LkBacktest(dt.date(2025, 6, 11), dt.date(2025, 6, 12)))
try:
    while True:
        api.wait_update()
except lumak2.BacktestFinished:
    print("strategy: finished", flush=True)
"""


def test_each_accounts_report_is_followed_by_its_banner(tmp_path):
    """The first account's report, its banner, and the GUI served until
    Ctrl+C; then the second account's report and banner, without a second
    wait."""
    proc = start_strategy(tmp_path, TWO_ACCOUNTS)
    try:
        lines = read_line_until(proc, re.escape(BANNER), 180)
        assert len([line for line in lines if "胜率:" in line]) == 1
        proc.send_signal(signal.SIGINT)
        assert proc.wait(30) == 0
        rest = proc.stdout.read().splitlines()
        assert len([line for line in rest if "胜率:" in line]) == 1
        assert rest[-2:] == [BANNER, "strategy: finished"]
    finally:
        stop(proc)
