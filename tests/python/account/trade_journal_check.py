"""Compares what trade-protocol clients were told with the trade server's
journal: every acknowledged order is there (0 lost), every acknowledged
cancel ended its order, every order was sent by a client (0 invented), each
order's fills add up to its traded volume, and each account's position,
commission and balance add up from its fills (0 doubled)."""

import json
import math
import sqlite3

# The key of a gateway account in the journal: broker id and user name.
KEY_SEPARATOR = "\x1f"
FINISHED = 2
OPEN = 1


def journal_records(path):
    """{account key: {kind: [record, ...]}} of the journal at `path`."""
    records = {}
    with sqlite3.connect(path) as db:
        for account, kind, body in db.execute(
                "SELECT account, kind, body FROM records ORDER BY seq"):
            records.setdefault(account, {}).setdefault(kind, []).append(json.loads(body))
    return records


def number(value):
    return math.nan if value == "-" else float(value)


def check(path, reports):
    """The faults found, as texts (an empty list: consistent). `reports`:
    the clients' reports of trade_wire_client.py."""
    faults = []
    records = journal_records(path)
    sent = {}
    for r in reports:
        key = r["broker"] + KEY_SEPARATOR + r["user"]
        if key not in records and r["user"] in records:
            key = r["user"]  # a server that keys gateway accounts by user name alone
        sent.setdefault(key, set()).update(r["sent"])
        orders = {o["order_id"]: o for o in records.get(key, {}).get("futures_order", [])}
        for order_id in r["inserted"]:
            if order_id not in orders:
                faults.append(f"lost: acknowledged order {order_id} of {key}")
        for order_id in r["cancelled"]:
            if orders.get(order_id, {}).get("status") != FINISHED:
                faults.append(f"acknowledged cancel of {order_id} left it alive")
    for key, kinds in records.items():
        orders = kinds.get("futures_order", [])
        trades = kinds.get("futures_trade", [])
        for o in orders:
            if o["order_id"] not in sent.get(key, set()):
                faults.append(f"invented: order {o['order_id']} of {key}")
        traded = {}
        for t in trades:
            traded[t["order_id"]] = traded.get(t["order_id"], 0) + t["volume"]
        for o in orders:
            if traded.get(o["order_id"], 0) != o["volume_orign"] - o["volume_left"]:
                faults.append(f"order {o['order_id']} of {key}: fills "
                              f"{traded.get(o['order_id'], 0)}, traded volume "
                              f"{o['volume_orign'] - o['volume_left']}")
        net = sum(t["volume"] if t["offset"] == OPEN else -t["volume"] for t in trades)
        lots = sum(p["volume_long_today"] + p["volume_long_his"]
                   for p in kinds.get("futures_position", []))
        if lots != net:
            faults.append(f"{key}: position {lots} lots, fills net {net}")
        accounts = kinds.get("futures_account", [])
        if accounts:
            a = accounts[-1]
            commission = sum(number(t["commission"]) for t in trades)
            if not math.isclose(number(a["commission"]), commission, abs_tol=1e-6):
                faults.append(f"{key}: commission {a['commission']}, fills {commission}")
            balance = (number(a["pre_balance"]) + number(a["close_profit"])
                       + number(a["position_profit"]) - number(a["commission"]))
            if not math.isclose(number(a["balance"]), balance, abs_tol=1e-4):
                faults.append(f"{key}: balance {a['balance']}, adds up to {balance}")
    return faults
