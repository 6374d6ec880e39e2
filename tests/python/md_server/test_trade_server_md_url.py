"""The trade server on the market of a market-data server (--md-url): orders
fill at that market's prices, whatever the trade server's own clock shows,
and are refused while that market shows the instrument not trading."""

import json
import pathlib
import subprocess
import sys
import time

from conftest import DAYS, TICKS, ask_of, epoch_nano
from lumak2 import trade_server

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "account"))
from trade_wire_client import BUY, IOC, MARKET, OPEN, Client, order  # noqa: E402

PASSWORD = "md-url-pw"
# The trade server's own clock: 2025-06-11 10:00 in Beijing, an hour after
# the market-data server's.
OWN_CLOCK = 1749607200 * 1_000_000_000
NOT_TRADING = "下单失败, 行情显示该合约当前不在交易时段内."


def start_trade_server(folder, md_url):
    (folder / "gateway.txt").write_text(f"9999,md-trader,{PASSWORD}\n")
    port_file = folder / "port"
    process = subprocess.Popen(trade_server.command([
        "--journal", str(folder / "journal.db"), "--port", "0", "--port-file", str(port_file),
        "--gateway-accounts", str(folder / "gateway.txt"), "--md-url", md_url,
        "--mock-date-time", str(OWN_CLOCK)]), stdout=subprocess.DEVNULL)
    end = time.time() + 20
    while not port_file.exists():
        assert process.poll() is None and time.time() < end, "the trade server did not start"
        time.sleep(0.05)
    return process, f"ws://127.0.0.1:{int(port_file.read_text())}/trade"


def market_buy(client):
    exchange, instrument = TICKS.split(".")
    assert (exchange, instrument) == ("SHFE", "cu2508")
    return client.request(client.insert(order(client.user, client.next_id(), BUY, OPEN,
                                              MARKET, 0, IOC)))


def test_orders_fill_at_the_market_data_servers_prices(tmp_path, data_folder, start_server):
    started = time.time()
    md = start_server(data_folder, start_time=epoch_nano(DAYS[1], 9, 10))
    process, url = start_trade_server(tmp_path, md.url)
    try:
        client = Client(url, "9999", "md-trader", PASSWORD, "m")
        client.open(time.time() + 20)
        reply = market_buy(client)
        assert reply["error_code"] == 0, reply["error_text"]
        end = time.time() + 10
        while client.last_price is None and time.time() < end:
            client.note(json.loads(client.ws.recv(timeout=10)))
        # The recorded ask of the market-data server's minute, not a price of
        # the embedded exchange at the trade server's own clock.
        minute = 10 + int((time.time() - started) // 60)
        assert client.last_price == ask_of(1, minute)
        client.close()
    finally:
        process.terminate()
        assert process.wait(timeout=15) == 0


def test_orders_are_refused_while_that_market_is_still(tmp_path, data_folder, start_server):
    # Saturday 2025-06-14: the last recorded quote (a weekday's 09:29:59.5)
    # lies inside a session, but the market shows no trading.
    md = start_server(data_folder, start_time=epoch_nano(DAYS[2], 10, 0) + 2 * 86400 * 10**9)
    process, url = start_trade_server(tmp_path, md.url)
    try:
        client = Client(url, "9999", "md-trader", PASSWORD, "s")
        client.open(time.time() + 20)
        reply = market_buy(client)
        assert (reply["error_code"], reply["error_text"]) == (1, NOT_TRADING)
        client.close()
    finally:
        process.terminate()
        assert process.wait(timeout=15) == 0
