"""The names the GUI state document gives its account: the user-name field
of the account's login request, not the account's display name."""

import asyncio
import datetime as dt
import json
import re

import websockets

import lumak2

IN_SESSION = int(dt.datetime(2025, 6, 11, 10, 0, tzinfo=dt.timezone(dt.timedelta(hours=8)))
                 .timestamp()) * 1_000_000_000


async def first_document(port):
    async with websockets.connect(f"ws://127.0.0.1:{port}/ws", origin=f"http://127.0.0.1:{port}",
                                  open_timeout=5) as connection:
        message = json.loads(await asyncio.wait_for(connection.recv(), 5))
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
