"""A securities account's figures on the reference trade server over three
trading days, the server restarted onto each next day on the same journal:
each figure recomputed from the trades and the quote, as a trader checks
them by hand."""

import pytest

import lumak2
from trade_server_support import IN_SESSION, TradeServer, identity_folder, sign_in, wait_until

SECOND = 1_000_000_000
DAY = 86400 * SECOND
BANK = "SSE.600036"
CASH = 10_000_000.0
REBOUND = ("get_account", "get_order", "get_trade", "get_position", "insert_order",
           "cancel_order")


def fen(x):
    return round(x + (1e-6 if x >= 0 else -1e-6), 2)


def fee(amount):
    return fen(max(5.0, amount * 0.0003))


@pytest.fixture
def rebound():
    saved = {name: lumak2.LkApi.__dict__[name] for name in REBOUND}
    yield
    for name, method in saved.items():
        setattr(lumak2.LkApi, name, method)


def revalued(api):
    """Waits until the position is valued at the quote's last price; the
    position and the account as one state."""
    quote = api.get_quote(BANK)
    position = api.get_position(BANK)
    wait_until(api, lambda: position.last_price == quote.last_price, seconds=120)
    return position, api.get_account()


def check_valuation(p, a):
    assert p.market_value == pytest.approx(fen(p.volume * p.last_price), abs=1e-6)
    assert p.hold_profit == pytest.approx(fen(p.market_value - p.cost), abs=1e-6)
    assert p.profit_today == pytest.approx(fen(
        p.market_value + p.sell_balance_today - p.sell_fee_today - p.market_value_his
        - p.buy_balance_today - p.buy_fee_today), abs=1e-6)
    assert p.float_profit_today == pytest.approx(fen(p.profit_today - p.real_profit_today),
                                                 abs=1e-6)
    assert p.real_profit_total == pytest.approx(fen(p.real_profit_total_his
                                                    + p.real_profit_today), abs=1e-6)
    assert p.profit_total == pytest.approx(fen(p.real_profit_total + p.hold_profit), abs=1e-6)
    assert a.market_value == pytest.approx(p.market_value, abs=1e-6)
    assert a.asset == pytest.approx(fen(a.available + a.market_value), abs=1e-6)
    # The opening deposit is in the first day's starting assets, and none
    # follows: the day's profit is what the assets gained.
    assert a.profit_today == pytest.approx(fen(a.asset - a.asset_his), abs=1e-6)
    assert a.float_profit_today == pytest.approx(p.float_profit_today, abs=1e-6)
    assert a.real_profit_today == pytest.approx(p.real_profit_today, abs=1e-6)
    assert a.profit_rate_today == pytest.approx(a.profit_today / a.asset_his)


def trading_day(api, day):
    """Day 0 buys 1,000, day 1 sells 300 once the holding is revalued after
    the restart, day 2 (and a restart later that day) only looks: the
    figures of the day, and its trade."""
    trade = None
    if day == 0:
        order = api.insert_order(BANK, "BUY", 1000)
        wait_until(api, lambda: order.status == "FINISHED")
        trade = next(iter(api.get_trade().values()))
    elif day == 1:
        # Valued at the quote after the restart, without any order.
        revalued(api)
        order = api.insert_order(BANK, "SELL", 300)
        wait_until(api, lambda: order.status == "FINISHED" and len(api.get_trade()) == 2)
        trade = [t for t in api.get_trade().values() if t.order_id == order.order_id][0]
    p, a = revalued(api)
    check_valuation(p, a)
    return {"p": {k: getattr(p, k) for k in dir(p) if not k.startswith("_")},
            "a": {k: getattr(a, k) for k in dir(a) if not k.startswith("_")},
            "trade": trade and (trade.price, trade.volume, trade.fee)}


def test_securities_figures_over_three_days_and_restarts(tmp_path, tls, closing_lkapi, rebound):
    sign_in()
    days = []
    # 2025-06-11, 12 and 13, 10:00 in Beijing, and the 13th again at 11:00.
    for day, start in enumerate([IN_SESSION, IN_SESSION + DAY, IN_SESSION + 2 * DAY,
                                 IN_SESSION + 2 * DAY + 3600 * SECOND]):
        server = TradeServer(tmp_path, tls, identity_folder(), mock_date_time=start)
        server.start()
        try:
            api = closing_lkapi(account=lumak2.LkRizoStock(_td_url=server.url), auth=sign_in(),
                                _mock_date_time=start, disable_print=True)
            days.append(trading_day(api, day))
            api.close()
        finally:
            server.stop()

    one, two, three, again = days
    # Day 1: 1,000 bought; the fee 0.03 % to the fen; the cost both.
    price, volume, paid = one["trade"]
    amount = fen(price * volume)
    assert paid == fee(amount)
    p, a = one["p"], one["a"]
    assert (p["volume"], p["volume_his"], p["create_date"]) == (1000, 0, "20250611")
    assert p["cost"] == pytest.approx(amount + paid)
    assert (a["deposit"], a["asset_his"], a["available_his"]) == (CASH, CASH, CASH)
    assert a["available"] == pytest.approx(CASH - amount - paid, abs=1e-6)
    assert a["drawable"] == a["available"]

    # Day 2: the first day's figures start it; 300 sold at the average cost.
    p, a = two["p"], two["a"]
    assert (p["volume_his"], p["buy_volume_his"], p["volume"]) == (1000, 1000, 700)
    assert (p["buy_balance_his"], p["buy_fee_his"]) == (amount, paid)
    assert p["cost_his"] == pytest.approx(amount + paid)
    assert (a["deposit"], a["available_his"]) == (0, one["a"]["available"])
    assert a["asset_his"] == pytest.approx(fen(a["available_his"] + p["market_value_his"]))
    sold_price, sold, sold_fee = two["trade"]
    proceeds = fen(sold_price * sold)
    assert sold_fee == fee(proceeds)
    realised = fen(proceeds - sold_fee - p["cost_his"] * sold / 1000)
    assert p["real_profit_today"] == pytest.approx(realised, abs=1e-6)
    # The sold shares take their part of the cost to the fen, the rest stays.
    assert p["cost"] == fen(p["cost_his"] - fen(p["cost_his"] * 300 / 1000))
    # The day starts from the close of the day before (45.20 on the 11th),
    # not from the last price the server saw before it stopped. Before:
    # 1,000 x 45.13, the price of the first day's buy.
    assert p["market_value_his"] == 45_200.0
    assert a["asset_his"] == fen(one["a"]["available"] + 45_200.0)
    # Today's proceeds buy again today; they leave the account tomorrow.
    assert a["drawable"] == pytest.approx(fen(a["available"] - (proceeds - sold_fee)), abs=1e-6)

    # Day 3: the sale joined the earlier days, the realised profit the total.
    p, a = three["p"], three["a"]
    assert (p["sell_volume_his"], p["sell_balance_his"], p["sell_fee_his"]) == (
        300, proceeds, sold_fee)
    assert (p["real_profit_today"], p["real_profit_total_his"], p["real_profit_total"]) == (
        0, pytest.approx(realised), pytest.approx(realised))
    assert p["cost_his"] == pytest.approx(p["cost"])
    assert (a["deposit"], a["drawable"], a["real_profit_today"]) == (0, a["available"], 0)
    assert a["available_his"] == a["available"] == two["a"]["available"]
    # 700 shares at the close of the 12th, 44.72; a restart later the same
    # day, without a trade, keeps them. Before: 700 x 45.36 (the second
    # day's sale price), and the restart moved them to 700 x 44.58.
    assert p["market_value_his"] == 31_304.0
    assert a["asset_his"] == fen(a["available"] + 31_304.0)
    p, a = again["p"], again["a"]
    assert (p["market_value_his"], a["asset_his"]) == (31_304.0, three["a"]["asset_his"])
    assert p["cost"] == three["p"]["cost"]
