"""A raw trade-protocol client for the trade server's fault and load runs: it
logs in to a gateway account, sends bursts of pipelined requests (market
buys and closes, resting limit orders and their cancels) and logs what the
server acknowledged. Run as a process:

    python trade_wire_client.py URL BROKER USER PASSWORD TAG ORDERS OUTSTANDING OUT

It reconnects by itself while the server is away (a request without an
answer then has no known outcome), and writes OUT as JSON: every order id it
sent, the acknowledged inserts and cancels, and the round-trip times of the
answered requests.
"""

import contextlib
import json
import sys
import time

from websockets.exceptions import ConnectionClosed, InvalidHandshake, InvalidURI
from websockets.sync.client import connect

SYMBOL = ("SHFE", "cu2508")
BUY, SELL = 1, 2
OPEN, CLOSE_TODAY = 1, 3
LIMIT, MARKET = 1, 4
IOC, GFD = 1, 3
ANY_VOLUME = 1
# How far below the last fill a resting buy waits (cu: 10 a tick).
REST_BELOW = 1000


def order(user, order_id, direction, offset, price_type, price, time_condition):
    return {"user_key": user, "order_id": order_id, "exchange_id": SYMBOL[0],
            "instrument_id": SYMBOL[1], "direction": direction, "offset": offset,
            "price_type": price_type, "limit_price": price, "volume": 1,
            "volume_condition": ANY_VOLUME, "time_condition": time_condition}


class Client:
    def __init__(self, url, broker, user, password, tag):
        self.url, self.broker, self.user, self.password, self.tag = (
            url, broker, user, password, tag)
        self.ws = None
        self.connection = contextlib.ExitStack()
        self.req = 0
        self.serial = 0
        self.last_price = None
        self.sent = []          # every order id sent
        self.inserted = []      # acknowledged inserts
        self.cancelled = []     # acknowledged cancels
        self.round_trips = []   # seconds, answered requests
        self.lost_connection = 0

    def open(self, deadline):
        """Connects and logs in, trying again until `deadline`
        (time.monotonic())."""
        while True:
            try:
                self.close()
                self.ws = self.connection.enter_context(
                    connect(self.url, open_timeout=2, close_timeout=1, max_size=None,
                            compression=None))
                reply = self.request({"type": "login", "market": "futures",
                                      "account": self.user, "login_kind": "counter",
                                      "broker_id": self.broker, "password": self.password})
                if reply["error_code"] != 0:
                    raise SystemExit("login refused: " + reply["error_text"])
                return
            except (OSError, ConnectionClosed, InvalidHandshake, InvalidURI, TimeoutError):
                self.close()
                if time.monotonic() > deadline:
                    raise
                time.sleep(0.1)

    def close(self):
        self.connection.close()
        self.ws = None

    def send(self, message):
        self.req += 1
        message["req"] = self.req
        self.ws.send(json.dumps(message))
        return self.req

    def request(self, message):
        req = self.send(message)
        while True:
            m = json.loads(self.ws.recv(timeout=30))
            self.note(m)
            if m["type"] == "reply" and m["req"] == req:
                return m

    def note(self, m):
        """Keeps the last fill price from the pushed records."""
        for trade in m.get("records", {}).get("futures_trades", []):
            self.last_price = trade["price"]

    def next_id(self):
        self.serial += 1
        order_id = f"{self.tag}-{self.serial}"
        self.sent.append(order_id)
        return order_id

    def burst(self, orders, outstanding):
        """Sends `orders` requests keeping up to `outstanding` in flight;
        returns the count of inserts sent."""
        pending = {}   # req -> (kind, order id, sent at)
        count = 0
        plan = []
        while count < orders or pending:
            while count < orders and len(pending) < outstanding:
                if not plan:
                    plan = self.plan()
                kind, message, order_id = plan.pop(0)
                pending[self.send(message)] = (kind, order_id, time.perf_counter())
                if kind == "insert":
                    count += 1
            m = json.loads(self.ws.recv(timeout=30))
            self.note(m)
            if m["type"] != "reply" or m["req"] not in pending:
                continue
            kind, order_id, at = pending.pop(m["req"])
            self.round_trips.append(time.perf_counter() - at)
            if m["error_code"] == 0:
                (self.inserted if kind == "insert" else self.cancelled).append(order_id)
        return count

    def plan(self):
        """The next requests: a market buy and its close; once a price is
        known, a resting buy with its cancel right behind it."""
        steps = []
        for direction, offset in ((BUY, OPEN), (SELL, CLOSE_TODAY)):
            order_id = self.next_id()
            steps.append(("insert", self.insert(order(self.user, order_id, direction, offset,
                                                      MARKET, 0, IOC)), order_id))
        if self.last_price:
            order_id = self.next_id()
            price = self.last_price - REST_BELOW
            steps.append(("insert", self.insert(order(self.user, order_id, BUY, OPEN, LIMIT,
                                                      price, GFD)), order_id))
            steps.append(("cancel", {"type": "cancel", "market": "futures",
                                     "account": self.user, "order_id": order_id}, order_id))
        return steps

    def insert(self, futures_order):
        return {"type": "insert", "market": "futures", "account": self.user,
                "futures_order": [futures_order]}

    def run(self, orders, outstanding, burst=40, give_up=120):
        deadline = time.monotonic() + give_up
        self.open(deadline)
        done = 0
        while done < orders:
            try:
                done += self.burst(min(burst, orders - done), outstanding)
            except (OSError, ConnectionClosed, TimeoutError):
                # The server went away: what it did not answer has no known
                # outcome. Log in again once it is back.
                self.lost_connection += 1
                self.open(deadline)
        self.close()

    def report(self):
        return {"user": self.user, "broker": self.broker, "sent": self.sent,
                "inserted": self.inserted, "cancelled": self.cancelled,
                "round_trips": self.round_trips, "lost_connection": self.lost_connection}


def main(argv):
    url, broker, user, password, tag, orders, outstanding, out = argv
    client = Client(url, broker, user, password, tag)
    client.run(int(orders), int(outstanding))
    with open(out, "w") as f:
        json.dump(client.report(), f)


if __name__ == "__main__":
    main(sys.argv[1:])
