"""The names the GUI state document gives its account: the user-name field
of the account's login request, not the account's display name."""

import asyncio
import datetime as dt
import json
import re
import time

import pytest
import websockets

import lumak2

IN_SESSION = int(dt.datetime(2025, 6, 11, 10, 0, tzinfo=dt.timezone(dt.timedelta(hours=8)))
                 .timestamp()) * 1_000_000_000


async def first_document(port):
    async with websockets.connect(f"ws://127.0.0.1:{port}/ws", origin=f"http://127.0.0.1:{port}",
                                  open_timeout=60) as connection:
        message = json.loads(await asyncio.wait_for(connection.recv(), 60))
    assert message["aid"] == "rtn_data"
    return message["data"][0]


def test_document_names_the_login_user_of_an_lksim(closing_lkapi, capsys):
    closing_lkapi(account=lumak2.LkSim(account_id="gui01"), auth="gui-tester,gui-secret",
                  web_gui=True, disable_print=True, _mock_date_time=IN_SESSION)
    port = int(re.search(r"网页界面地址: http://127\.0\.0\.1:(\d+)/", capsys.readouterr().out)[1])
    document = asyncio.run(first_document(port))
    action = document["action"]
    assert action["user_name"] == "gui01"
    assert action["accounts"] == {"gui01": {
        "md_url_status": True, "account_key": "gui01", "account_name": "gui01",
        "account_id": "gui01", "account_type": "FUTURE"}}
    assert list(document["trade"]) == ["gui01"]


async def console_document(port):
    async with websockets.connect(f"ws://127.0.0.1:{port}/console/ws",
                                  origin=f"http://127.0.0.1:{port}", open_timeout=60) as connection:
        await connection.send(json.dumps({"aid": "peek_message"}))
        message = json.loads(await asyncio.wait_for(connection.recv(), 60))
    return message["data"][0]


def test_console_rows_name_their_own_account(closing_lkapi, capsys):
    """Two LkSim accounts share the display name "LKSIM": each row carries its
    account's key beside it, so that order 0 of one is not order 0 of the
    other."""
    first, second = lumak2.LkSim(account_id="first"), lumak2.LkSim(account_id="second")
    api = closing_lkapi(account=[first, second], auth="gui-tester,gui-secret", web_gui=True,
                        disable_print=True, _mock_date_time=IN_SESSION)
    port = int(re.search(r"网页界面地址: http://127\.0\.0\.1:(\d+)/", capsys.readouterr().out)[1])
    quote = api.get_quote("DCE.m2509")
    ids = {name: api.insert_order("DCE.m2509", "BUY", "OPEN", 1, quote.lower_limit,
                                  account=account).order_id
           for name, account in (("first", first), ("second", second))}
    deadline = time.time() + 10
    orders = {}
    while len(orders) < 2 and time.time() < deadline:
        api.wait_update(deadline=time.time() + 0.2)
        orders = asyncio.run(console_document(port)).get("orders", {})
    assert {key: row["account_name"] for key, row in orders.items()} == {
        f"{name}|{order_id}": f"LKSIM({name})" for name, order_id in ids.items()}


def test_console_positions_of_each_account_apart(closing_lkapi, capsys):
    """Long 1 in one account and short 2 in the other are two rows, each
    named by its account and valued as its own position is."""
    first, second = lumak2.LkSim(account_id="first"), lumak2.LkSim(account_id="second")
    api = closing_lkapi(account=[first, second], auth="gui-tester,gui-secret", web_gui=True,
                        disable_print=True, _mock_date_time=IN_SESSION)
    port = int(re.search(r"网页界面地址: http://127\.0\.0\.1:(\d+)/", capsys.readouterr().out)[1])
    quote = api.get_quote("DCE.m2509")
    api.insert_order("DCE.m2509", "BUY", "OPEN", 1, quote.upper_limit, account=first)
    api.insert_order("DCE.m2509", "SELL", "OPEN", 2, quote.lower_limit, account=second)
    long_side = api.get_position("DCE.m2509", account=first)
    short_side = api.get_position("DCE.m2509", account=second)
    deadline = time.time() + 10
    positions = {}
    while len(positions) < 2 and time.time() < deadline:
        api.wait_update(deadline=time.time() + 0.2)
        positions = asyncio.run(console_document(port)).get("positions", {})
    assert (long_side.volume_long, short_side.volume_short) == (1, 2)
    shown = {key: (row["account_name"], row["volume_long"], row["volume_short"],
                   row["profit_long"], row["profit_short"]) for key, row in positions.items()}
    long_profit = pytest.approx(long_side.float_profit_long)
    short_profit = pytest.approx(short_side.float_profit_short)
    assert shown == {"first|DCE.m2509": ("LKSIM(first)", 1, 0, long_profit, 0),
                     "second|DCE.m2509": ("LKSIM(second)", 0, 2, 0, short_profit)}
