"""A first strategy on the embedded simulated exchange.

Signs in, follows a few futures quotes at a fixed in-session clock, then
places a resting limit order with the local simulator account LkSim and
cancels it, printing what happens on the way.

Run it with the package importable: `python examples/follow_quotes.py`
(from a build tree, after `make build-python`:
`PYTHONPATH=build/release/python .venv/bin/python examples/follow_quotes.py`).
"""

import datetime
import time

from lumak2 import LkApi, LkAuth, LkSim

# The simulated exchange is deterministic for a given clock: a Wednesday
# morning inside the day session of every futures exchange.
BEIJING = datetime.timezone(datetime.timedelta(hours=8))
IN_SESSION = datetime.datetime(2025, 6, 11, 10, 0, 0, tzinfo=BEIJING)

SYMBOLS = ["SHFE.cu2508", "DCE.m2509", "CFFEX.IF2506"]
UPDATES = 12


def show(quote):
    print(
        f"  {quote.datetime}  {quote.symbol:<14} last {quote.last_price:>10.2f}"
        f"  bid {quote.bid_price1:>10.2f} x {quote.bid_volume1:<4}"
        f"  ask {quote.ask_price1:>10.2f} x {quote.ask_volume1:<4}"
    )


def main():
    sim = LkSim(init_balance=1_000_000.0)
    # The embedded identity store enrols a user name at its first sign-in.
    api = LkApi(
        account=sim,
        auth=LkAuth("demo", "demo-password"),
        _mock_date_time=int(IN_SESSION.timestamp()) * 1_000_000_000,
    )
    try:
        quotes = api.get_quote_list(SYMBOLS)
        print(f"following {', '.join(SYMBOLS)}:")
        for _ in range(UPDATES):
            api.wait_update()
            for quote in quotes:
                show(quote)

        copper = quotes[0]
        # A bid well below the market rests in the book until it is cancelled.
        price = copper.bid_price1 - 20 * copper.price_tick
        order = api.insert_order(copper.symbol, "BUY", "OPEN", 1, limit_price=price)
        print(f"order {order.order_id}: {order.direction} {order.offset} 1 @ {price:.2f}"
              f" -> {order.status}")
        deadline = time.time() + 1
        while api.wait_update(deadline=deadline):
            pass
        print(f"order {order.order_id} is {order.status}, unfilled {order.volume_left}")

        api.cancel_order(order)
        while order.status != "FINISHED":
            api.wait_update()
        print(f"order {order.order_id} is {order.status}: {order.last_msg}")
    finally:
        api.close()


if __name__ == "__main__":
    main()
