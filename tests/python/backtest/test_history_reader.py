import json
import math
import os
import pathlib
import subprocess
import sys

import pytest

import lumak2  # noqa: F401
import lumak2_testing as t

BASE = {
    "seqno": 7,
    "user_id": "acc",
    "exchange_id": "SHFE",
    "instrument_id": "cu2601",
    "order_id": "o1",
    "exchange_trade_id": "t1",
    "direction": "kSell",
    "offset": "kCloseToday",
    "volume": 3,
    "price": 101.5,
    "trade_date_time": 1767574860500000000,
    "commission": 1.25,
}


def trade_text(**changes):
    body = dict(BASE)
    for key, value in changes.items():
        if value is ...:
            del body[key]
        else:
            body[key] = value
    return json.dumps({"trade": body})


DEFAULT_TRADE = {
    "user_id": "", "exchange_id": "", "instrument_id": "", "order_id": "",
    "exchange_trade_id": "", "direction": 0, "offset": 0, "volume": 0, "price": 0.0,
    "trade_date_time": 0, "commission": 0.0,
}


def test_trade_entry_fills_every_field():
    assert t.read_trade(trade_text()) == {
        "user_id": "acc", "exchange_id": "SHFE", "instrument_id": "cu2601", "order_id": "o1",
        "exchange_trade_id": "t1", "direction": 2, "offset": 3, "volume": 3, "price": 101.5,
        "trade_date_time": 1767574860500000000, "commission": 1.25,
    }


@pytest.mark.parametrize(
    "text",
    [
        "",
        "not json",
        trade_text() + " x",
        # A NUL would cut the string it stands in: the text does not parse.
        trade_text(user_id="ab\u0000cd"),
        json.dumps({"other": BASE}),
        json.dumps({"trade": None}),
        json.dumps({"trade": {}}),
    ],
)
def test_entries_without_a_trade_give_the_default_trade(text):
    assert t.read_trade(text) == DEFAULT_TRADE


# Entries nested far deeper than any history writes, read in a fresh
# interpreter so that a stack overflow fails the test, not the run: refused
# like any text that does not parse.
DEEP_ENTRY_SCRIPT = """
import json, sys
import lumak2, lumak2_testing as t
deep = 1_000_000
for text in ('{"trade":' + "[" * deep + "]" * deep + "}",
             '{"trade":' + '{"a":' * deep + "1" + "}" * (deep + 1),
             '{"trade":{"seqno":' + "[" * deep):
    print(json.dumps(t.read_trade(text), sort_keys=True))
"""


def test_deeply_nested_entries_give_the_default_trade():
    env = dict(os.environ)
    paths = [pathlib.Path(lumak2.__file__).parent.parent, pathlib.Path(t.__file__).parent]
    env["PYTHONPATH"] = os.pathsep.join([*map(str, paths), env.get("PYTHONPATH", "")])
    done = subprocess.run([sys.executable, "-c", DEEP_ENTRY_SCRIPT], env=env,
                          capture_output=True, text=True, timeout=60)
    assert done.returncode == 0, done.stderr
    assert [json.loads(line) for line in done.stdout.splitlines()] == [DEFAULT_TRADE] * 3


def test_byte_order_mark_and_blanks_are_skipped():
    assert t.read_trade("\ufeff \r\n\t" + trade_text() + "\n ") == t.read_trade(trade_text())


@pytest.mark.parametrize(
    "changes,field,value",
    [
        ({"price": None}, "price", 0.0),
        ({"price": ...}, "price", 0.0),
        ({"price": "101.5"}, "price", math.nan),
        ({"price": 7}, "price", 7.0),
        ({"volume": "3"}, "volume", 0),
        ({"volume": None}, "volume", 0),
        ({"seqno": "x", "volume": -2}, "volume", -2),
        ({"trade_date_time": 1234567890123456789}, "trade_date_time", 1234567890123456789),
        ({"trade_date_time": -5}, "trade_date_time", -5),
        ({"direction": "kBuy", "offset": "kOpen"}, "direction", 1),
        ({"offset": "kClose"}, "offset", 2),
        ({"extra": [1, 2], "commission": None}, "commission", 0.0),
    ],
)
def test_field_type_rules(changes, field, value):
    read = t.read_trade(trade_text(**changes))
    if isinstance(value, float) and math.isnan(value):
        assert math.isnan(read[field])
    else:
        assert read[field] == value


def test_nan_token_is_a_number():
    text = trade_text().replace('"price": 101.5', '"price": NaN')
    assert math.isnan(t.read_trade(text)["price"])


@pytest.mark.parametrize(
    "changes,message",
    [
        ({"direction": "BUY"}, "enum match failed"),
        ({"offset": "kCloseYesterday"}, "enum match failed"),
        ({"direction": 1}, "type dismatch, expected: string"),
        ({"instrument_id": 2601}, "type dismatch, expected: string"),
        ({"order_id": ["o1"]}, "type dismatch, expected: string"),
        ({"trade_date_time": 1.5}, "type dismatch, expected: number"),
        ({"trade_date_time": 1e18}, "type dismatch, expected: number"),
        ({"trade_date_time": "1"}, "type dismatch, expected: number"),
        ({"trade_date_time": 2**63}, "type dismatch, expected: number"),
    ],
)
def test_wrong_member_types_raise(changes, message):
    with pytest.raises(ValueError, match=message):
        t.read_trade(trade_text(**changes))


def snapshot_text(snaps, **root):
    return json.dumps(dict({"datetime": 1767542400000000000, "snaps": snaps}, **root))


ACCOUNT = {
    "user_id": "acc", "currency": "CNY", "pre_balance": 1.0, "deposit": 2.0, "withdraw": 3.0,
    "close_profit": 4.0, "commission": 5.0, "premium": 6.0, "position_profit": 7.0,
    "float_profit": 8.0, "balance": 9.0, "margin": 10.0, "frozen_margin": 11.0,
    "frozen_commission": 12.0, "frozen_premium": 13.0, "available": 14.0, "risk_ratio": 15.0,
    "option_market_value": 16.0, "market_value": 99.0,
}


def test_snapshot_reads_the_account_of_its_key():
    account, datetime = t.read_account(snapshot_text({"acc": {"account": ACCOUNT}}), "acc")
    assert datetime == 1767542400000000000
    expected = {k: v for k, v in ACCOUNT.items() if k not in ("option_market_value")}
    # The market value comes from "option_market_value"; "market_value" is not read.
    expected["market_value"] = 16.0
    assert account == expected


@pytest.mark.parametrize(
    "text",
    [
        snapshot_text({"other": {"account": ACCOUNT}}),
        snapshot_text({"acc": {}}),
        snapshot_text({"acc": {"account": None}}),
        json.dumps({"datetime": 5}),
        "{",
    ],
)
def test_snapshot_without_the_account_is_all_zero(text):
    account, _ = t.read_account(text, "acc")
    assert account["user_id"] == account["currency"] == ""
    assert all(v == 0.0 for k, v in account.items() if k not in ("user_id", "currency"))


def test_snapshot_without_datetime_reads_time_zero():
    _, datetime = t.read_account(json.dumps({"snaps": {}}), "acc")
    assert datetime == 0


def test_snapshot_string_in_a_number_field_is_nan():
    account, _ = t.read_account(
        snapshot_text({"acc": {"account": dict(ACCOUNT, balance="-")}}), "acc")
    assert math.isnan(account["balance"])
