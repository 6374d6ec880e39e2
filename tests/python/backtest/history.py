"""Hand-made account-history entries for the report tests."""

import json
from datetime import datetime, timedelta, timezone

TRADE = 3
SNAPSHOT = 8
CHINA = timezone(timedelta(hours=8))


def ns(*fields):
    """Epoch nanoseconds of a UTC+8 wall-clock time (year, month, day, ...)."""
    micro = fields[6] if len(fields) > 6 else 0
    at = datetime(*fields[:6], tzinfo=CHINA) if len(fields) > 3 else datetime(*fields, tzinfo=CHINA)
    return (int(at.timestamp()) * 1_000_000 + micro) * 1000


def trade(direction, offset, volume, price, symbol="SHFE.cu2601", at=0, commission=0.0,
          user="acc"):
    exchange, instrument = symbol.split(".", 1)
    body = {
        "seqno": 1,
        "user_id": user,
        "exchange_id": exchange,
        "instrument_id": instrument,
        "order_id": "o1",
        "exchange_trade_id": "t1",
        "direction": {"BUY": "kBuy", "SELL": "kSell"}[direction],
        "offset": {"OPEN": "kOpen", "CLOSE": "kClose", "CLOSETODAY": "kCloseToday"}[offset],
        "volume": volume,
        "price": price,
        "trade_date_time": at,
        "commission": commission,
    }
    return (at, TRADE, json.dumps({"trade": body}))


def account(balance, pre_balance, **fields):
    a = {"user_id": "acc", "currency": "CNY", "balance": balance, "pre_balance": pre_balance}
    a.update(fields)
    return a


def snapshot(datetime_ns, accounts):
    snaps = {key: {"account": a} for key, a in accounts.items()}
    return (datetime_ns, SNAPSHOT, json.dumps({"datetime": datetime_ns, "snaps": snaps}))
