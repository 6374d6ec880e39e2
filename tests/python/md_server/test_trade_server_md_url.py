"""The trade server on the market of a market-data server (--md-url): orders
fill at that market's prices, whatever the trade server's own clock shows,
and are refused while that market shows the instrument not trading."""

import json
import pathlib
import subprocess
import sys
import time

import pytest

import lumak2
from conftest import (
    DAYS,
    TICK_COLUMNS,
    TICKS,
    ask_of,
    epoch_nano,
    recorded_ticks,
    series_folder,
    write_csv,
)
from lumak2 import trade_server

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "account"))
from trade_server_support import (  # noqa: E402
    TradeServer,
    identity_folder,
    sign_in,
    wait_until,
)
from trade_wire_client import (  # noqa: E402
    BUY,
    GFD,
    IOC,
    LIMIT,
    MARKET,
    OPEN,
    Client,
    order,
)

PASSWORD = "md-url-pw"
# The trade server's own clock: 2025-06-11 10:00 in Beijing, an hour after
# the market-data server's.
OWN_CLOCK = 1749607200 * 1_000_000_000
NOT_TRADING = "下单失败, 行情显示该合约当前不在交易时段内."
STOCK_NOT_TRADING = "下单失败, 当前不在交易时段内"
# How long the trade server waits for a quote to move before it refuses.
QUOTE_PATIENCE_SECONDS = 5
BANK = "SSE.600036"
# The API methods the securities account rebinds for the process.
REBOUND = ("get_account", "get_order", "get_trade", "get_position", "insert_order",
           "cancel_order")


def start_trade_server(folder, md_url, clock=OWN_CLOCK, options=()):
    """`options`: more of the program's options."""
    (folder / "gateway.txt").write_text(f"9999,md-trader,{PASSWORD}\n")
    port_file = folder / "port"
    process = subprocess.Popen(trade_server.command([
        "--journal", str(folder / "journal.db"), "--port", "0", "--port-file", str(port_file),
        "--gateway-accounts", str(folder / "gateway.txt"), "--md-url", md_url,
        "--mock-date-time", str(clock), *options]), stdout=subprocess.DEVNULL)
    end = time.time() + 120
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
    # The recorded ask of the market-data server's minute, not a price of
    # the embedded exchange at the trade server's own clock.
    filled, minute = market_buy_fill(tmp_path, start_server, data_folder, "m")
    assert filled == ask_of(1, minute)


def market_buy_fill(tmp_path, start_server, folder, session):
    """The fill price of a market buy through a trade server taking its
    quotes from a market-data server of `folder`, and the minute of the
    recorded tick the trade server held when the order arrived (the order
    meets that quote). The server starts at 09:10:30, half a minute from a
    change of the recorded ask either way."""
    started = time.time() - 30
    md = start_server(folder, start_time=epoch_nano(DAYS[1], 9, 10, 30))
    process, url = start_trade_server(tmp_path, md.url)
    try:
        client = Client(url, "9999", "md-trader", PASSWORD, session)
        client.open(time.monotonic() + 120)
        reply = market_buy(client)
        assert reply["error_code"] == 0, reply["error_text"]
        end = time.time() + 60
        while client.last_price is None and time.time() < end:
            client.note(json.loads(client.ws.recv(timeout=60)))
        client.close()
        return client.last_price, 10 + int((time.time() - started) // 60)
    finally:
        process.terminate()
        assert process.wait(timeout=60) == 0


# (ask above the grid of tick 10, the fill above the recorded minute's ask
# on the grid): a price off the tick is taken to the nearest tick, a half
# tick away from zero.
@pytest.mark.parametrize("off, filled", [(4, 0), (5, 10), (6, 10)])
def test_prices_off_the_tick_fill_on_the_tick(tmp_path, start_server, off, filled):
    folder = tmp_path / "off-tick"
    rows = [dict(row, last_price=row["last_price"] + off, bid_price1=row["bid_price1"] + off,
                 ask_price1=row["ask_price1"] + off) for row in recorded_ticks(1, DAYS[1])]
    write_csv(series_folder(folder, TICKS, 0) / "20250611.csv", TICK_COLUMNS, rows)
    filled_at, minute = market_buy_fill(tmp_path, start_server, folder, "t")
    assert filled_at == ask_of(1, minute) + filled


def test_orders_are_refused_while_that_market_is_still(tmp_path, data_folder, start_server):
    # Saturday 2025-06-14: the last recorded quote (a weekday's 09:29:59.5)
    # lies inside a session, but the market shows no trading.
    md = start_server(data_folder, start_time=epoch_nano(DAYS[2], 10, 0) + 2 * 86400 * 10**9)
    process, url = start_trade_server(tmp_path, md.url)
    try:
        client = Client(url, "9999", "md-trader", PASSWORD, "s")
        client.open(time.monotonic() + 120)
        reply = market_buy(client)
        assert (reply["error_code"], reply["error_text"]) == (1, NOT_TRADING)
        client.close()
    finally:
        process.terminate()
        assert process.wait(timeout=60) == 0


def limit_buy(client, price):
    return client.request(client.insert(order(client.user, client.next_id(), BUY, OPEN,
                                              LIMIT, price, GFD)))


# The servers' clocks run on from where they start: a start a minute before
# the afternoon session leaves a loaded machine (a sanitized server beside a
# busy suite) room to start both servers and place the orders in the break.
LUNCH_BREAK = epoch_nano(DAYS[1], 12, 59)


# Both servers' clocks at once: 2025-06-11 10:20 (inside the 10:15-10:30
# break of SHFE) and 12:59 (the lunch break of every exchange).
@pytest.mark.parametrize("clock", [
    pytest.param(epoch_nano(DAYS[1], 10, 20), id="10:20"),
    pytest.param(LUNCH_BREAK, id="12:59"),
])
def test_futures_orders_outside_the_sessions_are_refused_at_once(tmp_path, data_folder,
                                                                  start_server, clock):
    md = start_server(data_folder, start_time=clock)
    process, url = start_trade_server(tmp_path, md.url, clock)
    try:
        client = Client(url, "9999", "md-trader", PASSWORD, "b")
        client.open(time.monotonic() + 120)
        for place in (market_buy, lambda c: limit_buy(c, 70000)):
            began = time.monotonic()
            reply = place(client)
            # At once: not after the wait for a moving quote (5 s), nor the
            # client's time-out (10 s).
            assert time.monotonic() - began < QUOTE_PATIENCE_SECONDS
            assert (reply["error_code"], reply["error_text"]) == (1, NOT_TRADING)
        client.close()
    finally:
        process.terminate()
        assert process.wait(timeout=60) == 0


def test_securities_orders_in_the_lunch_break_rest_or_are_refused_at_once(
        tmp_path, start_server, closing_lkapi):
    clock = LUNCH_BREAK
    # The simulated exchange's prices: a recorded folder serves its own
    # symbols only.
    md = start_server(None, start_time=clock)
    sign_in()
    server = TradeServer(tmp_path, None, identity_folder(), mock_date_time=clock,
                         options=["--md-url", md.url])
    server.start()
    saved = {name: lumak2.LkApi.__dict__[name] for name in REBOUND}
    try:
        api = closing_lkapi(account=lumak2.LkRizoStock(_td_url=server.url), auth=sign_in(),
                            _mock_date_time=clock, disable_print=True)
        upper = api.get_quote(BANK).upper_limit
        resting = api.insert_order(BANK, "BUY", 100, limit_price=upper)
        market = api.insert_order(BANK, "BUY", 100)
        # When each answer came, read while waiting for both: sent together,
        # the refusal comes with the resting order's answer, not after the
        # wait for a moving quote, however slow the machine.
        answered = {}

        def both_answered():
            now = time.monotonic()
            if resting.status == "ALIVE":
                answered.setdefault("resting", now)
            if market.status == "FINISHED":
                answered.setdefault("market", now)
            return len(answered) == 2

        wait_until(api, both_answered, seconds=120)
        assert answered["market"] - answered["resting"] < QUOTE_PATIENCE_SECONDS
        assert market.status_msg == STOCK_NOT_TRADING
        assert (resting.status, resting.volume_left) == ("ALIVE", 100)
        # The limit fills at the first quotes of the afternoon session (13:00).
        wait_until(api, lambda: resting.status == "FINISHED", seconds=180)
        [trade] = api.get_trade().values()
        assert (resting.volume_left, trade.volume) == (0, 100)
        assert trade.trade_date_time >= epoch_nano(DAYS[1], 13, 0)
        api.close()
    finally:
        for name, method in saved.items():
            setattr(lumak2.LkApi, name, method)
        server.stop()


def recorded_bars_order(client, instrument, price):
    """A limit buy of a DCE contract (the wire client's orders name cu2508)."""
    return client.request(client.insert(dict(
        order(client.user, client.next_id(), BUY, OPEN, LIMIT, price, GFD),
        exchange_id="DCE", instrument_id=instrument)))


def test_orders_on_recorded_minutes_fill_on_their_book(tmp_path, data_folder, start_server):
    # DCE.m2509 is recorded as one-minute bars only: its quote moves once a
    # minute, live all the same while the market's clock is in a session.
    clock = epoch_nano(DAYS[1], 9, 10)
    started = time.time()
    md = start_server(data_folder, start_time=clock)
    process, url = start_trade_server(tmp_path, md.url, clock)
    try:
        client = Client(url, "9999", "md-trader", PASSWORD, "k")
        client.open(time.monotonic() + 120)
        began = time.monotonic()
        reply = recorded_bars_order(client, "m2509", ask_of(1, 29) + 100)
        assert reply["error_code"] == 0, reply["error_text"]
        assert time.monotonic() - began < QUOTE_PATIENCE_SECONDS
        end = time.time() + 60
        while client.last_price is None and time.time() < end:
            client.note(json.loads(client.ws.recv(timeout=60)))
        minute = 10 + int((time.time() - started) // 60)
        # The quote is the last complete minute's: a book one tick (1) wide
        # above its close, which it reached from its high (its low came
        # first, the nearer extreme of its open).
        assert client.last_price == ask_of(1, minute - 1) + 1
        client.close()
    finally:
        process.terminate()
        assert process.wait(timeout=60) == 0


def test_an_expired_contract_is_refused_as_expired(tmp_path, start_server):
    # SHFE.cu2401 expired in January 2024: refused at once for that reason,
    # not for a session its still quote does not show. Its quote comes from
    # the simulated exchange (a recorded folder serves its own symbols only).
    clock = epoch_nano(DAYS[1], 9, 10)
    md = start_server(None, start_time=clock)
    process, url = start_trade_server(tmp_path, md.url, clock)
    try:
        client = Client(url, "9999", "md-trader", PASSWORD, "x")
        client.open(time.monotonic() + 120)
        began = time.monotonic()
        reply = client.request(client.insert(dict(
            order(client.user, client.next_id(), BUY, OPEN, LIMIT, 70000, GFD),
            instrument_id="cu2401")))
        assert time.monotonic() - began < QUOTE_PATIENCE_SECONDS
        assert (reply["error_code"], reply["error_text"]) == (1, "下单失败, 合约已到期")
        client.close()
    finally:
        process.terminate()
        assert process.wait(timeout=60) == 0
