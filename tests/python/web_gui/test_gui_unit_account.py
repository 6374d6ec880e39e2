"""The main page of a counter account with trading units, on the reference
trade server: it shows the account's own figures, as a strategy without
units sees the account, with the prices of its positions; each unit keeps
its own books where units are shown."""

import asyncio
import json
import pathlib
import subprocess
import sys
import textwrap
import time

import pytest
import websockets

import lumak2

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "account"))
from test_counter_gateway import private_interpreter  # noqa: E402
from trade_server_support import (  # noqa: E402
    IN_SESSION,
    PASSWORD,
    USER,
    TradeServer,
    identity_folder,
    sign_in,
)

SYMBOL = "DCE.m2509"
OPENING = 10_000_000.0
# Unit 1 buys 4 lots, unit 2 one; 1.5 a lot.
LOTS = {1: 4, 2: 1}
ACCOUNT_FIELDS = ["pre_balance", "balance", "available", "float_profit", "position_profit",
                  "close_profit", "margin", "commission", "risk_ratio"]
POSITION_FIELDS = ["pos_long", "pos_long_today", "pos_long_his", "pos_short", "open_price_long",
                   "position_price_long", "float_profit_long", "position_profit_long"]

# The strategy: its units buy, it reads its main page once the page shows
# the lots, and runs on until the stop file appears.
STRATEGY = """
import asyncio, contextlib, io, json, os, re, time
import lumak2
import websockets

printed = io.StringIO()
with contextlib.redirect_stdout(printed):
    api = lumak2.LkApi(account=lumak2.LkRizo(default_trading_unit=1, _td_url={url!r}),
                       auth=lumak2.LkAuth({user!r}, {password!r}), web_gui=True,
                       disable_print=True, _mock_date_time={now})
port = int(re.search(r"网页界面地址: http://127\\.0\\.0\\.1:(\\d+)/", printed.getvalue())[1])

def wait(predicate):
    end = time.time() + 60
    while not predicate():
        assert time.time() < end, "condition not reached"
        api.wait_update(deadline=time.time() + 0.1)

async def page():
    async with websockets.connect(f"ws://127.0.0.1:{{port}}/ws",
                                  origin=f"http://127.0.0.1:{{port}}", open_timeout=60) as ws:
        return json.loads(await asyncio.wait_for(ws.recv(), 60))["data"][0]

quote = api.get_quote({symbol!r})
wait(lambda: quote.datetime)
orders = {{u: api.insert_order({symbol!r}, "BUY", "OPEN", lots, quote.upper_limit, trading_unit=u)
          for u, lots in {lots!r}.items()}}
wait(lambda: all(o.status == "FINISHED" for o in orders.values()))
positions = {{u: api.get_position({symbol!r}, trading_unit=u) for u in orders}}
wait(lambda: all(positions[u].pos_long == lots for u, lots in {lots!r}.items()))
# The first page that shows the account's lots: the counter's report of them
# may come a step after the units'.
end = time.time() + 60
while True:
    document = asyncio.run(page())
    held = next(iter(document["trade"].values())).get("positions", {{}}).get({symbol!r}, {{}})
    if held.get("pos_long") == {total} or time.time() > end:
        break
    api.wait_update(deadline=time.time() + 0.1)
report = {{"port": port, "page": document, "units": {{}}}}
for u in orders:
    account = api.get_account(trading_unit=u)
    report["units"][u] = {{
        "pos_long": positions[u].pos_long, "open_price_long": positions[u].open_price_long,
        "balance": account.balance, "commission": account.commission,
        "fills": [[t.price, t.volume] for t in api.get_trade(trading_unit=u).values()]}}
print(json.dumps(report), flush=True)
while not os.path.exists({stop!r}):
    api.wait_update(deadline=time.time() + 0.1)
api.close()
"""


async def read_document(port, path="/ws"):
    async with websockets.connect(f"ws://127.0.0.1:{port}{path}",
                                  origin=f"http://127.0.0.1:{port}", open_timeout=60) as ws:
        if path != "/ws":
            await ws.send(json.dumps({"aid": "peek_message"}))
        return json.loads(await asyncio.wait_for(ws.recv(), 60))["data"][0]


def shown(document):
    """The main page's account and its one position of SYMBOL."""
    trade = next(iter(document["trade"].values()))
    return trade["accounts"]["CNY"], trade.get("positions", {}), trade


@pytest.fixture
def server(tmp_path):
    sign_in()
    srv = TradeServer(tmp_path, None, identity_folder())
    srv.start()
    yield srv
    srv.stop()


def test_main_page_shows_the_accounts_own_figures(server, tmp_path, closing_lkapi):
    interpreter, env = private_interpreter(tmp_path)
    stop = tmp_path / "stop"
    script = textwrap.dedent(STRATEGY).format(
        url=server.url, user=USER, password=PASSWORD, now=IN_SESSION, symbol=SYMBOL, lots=LOTS,
        total=sum(LOTS.values()), stop=str(stop))
    proc = subprocess.Popen([str(interpreter), "-c", script], env=env, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, text=True)
    try:
        line = proc.stdout.readline()
        assert line, proc.stderr.read()[-2000:]
        report = json.loads(line)
        # The account as a strategy without units sees it, at its counter.
        own = closing_lkapi(account=lumak2.LkRizo(_td_url=server.url), auth=sign_in(),
                            disable_print=True, _mock_date_time=IN_SESSION)
        account, position = own.get_account(), own.get_position(SYMBOL)
        # The page and the objects follow the quote, each on its own session:
        # they must show the same figures at one moment.
        end = time.time() + 60
        while True:
            own.wait_update(deadline=time.time() + 0.2)
            page_account, page_positions, trade = shown(asyncio.run(read_document(report["port"])))
            page_position = page_positions.get(SYMBOL, {})
            figures = ({f: page_account.get(f) for f in ACCOUNT_FIELDS},
                       {f: page_position.get(f) for f in POSITION_FIELDS})
            objects = ({f: getattr(account, f) for f in ACCOUNT_FIELDS},
                       {f: getattr(position, f) for f in POSITION_FIELDS})
            if figures == objects or time.time() > end:
                break
        assert figures == objects
        console = asyncio.run(read_document(report["port"], "/console/ws"))
    finally:
        stop.touch()
        try:
            proc.wait(30)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait(10)
    fills = [fill for unit in report["units"].values() for fill in unit["fills"]]
    lots = sum(LOTS.values())
    average = sum(price * volume for price, volume in fills) / lots
    # As soon as the page showed the lots, it showed the account's own
    # figures: its opening funds less 1.5 a lot, its 5 lots at their price.
    first_account, first_positions, _ = shown(report["page"])
    assert list(first_positions) == [SYMBOL]
    first_position = first_positions[SYMBOL]
    assert (first_position["pos_long"], first_position["pos_short"]) == (lots, 0)
    assert first_position["open_price_long"] == pytest.approx(average, abs=1e-9)
    assert (first_account["pre_balance"], first_account["commission"]) == (OPENING, 1.5 * lots)
    assert first_account["balance"] == pytest.approx(
        OPENING - 1.5 * lots + first_account["position_profit"], abs=0.005)
    assert (position.pos_long, account.pre_balance) == (lots, OPENING)
    # The units keep their own books: lots at their own prices, their
    # commission as their balance.
    for unit, unit_figures in report["units"].items():
        unit_lots = LOTS[int(unit)]
        (price, _), = unit_figures["fills"]
        assert (unit_figures["pos_long"], unit_figures["open_price_long"]) == (unit_lots, price)
        assert (unit_figures["commission"], unit_figures["balance"]) == (
            1.5 * unit_lots, -1.5 * unit_lots)
    # Every unit's orders and trades are on the page; the console counts the
    # strategy's 5 lots.
    assert sorted(o["volume_orign"] for o in trade["orders"].values()) == sorted(LOTS.values())
    assert sorted(t["volume"] for t in trade["trades"].values()) == sorted(LOTS.values())
    assert [row["volume_long"] for row in console["positions"].values()] == [lots]
