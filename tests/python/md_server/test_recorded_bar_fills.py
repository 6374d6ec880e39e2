"""A bar-driven backtest on recorded rows fills resting orders on the recorded
prices, as the simulated exchange fills them on its own: each recorded bar is
walked open -> nearer extreme -> farther extreme -> close, a price reached
falling is the bid (the ask a tick above), one reached rising the ask, and a
resting limit fills at its own price. An order that waited for the session
meets the open of its first bar as one placed then. So a buy at a bar's low (reached
falling) or a sell at its high (reached rising) does not fill, one tick
inside does, and nothing fills at a price the recording never shows."""

import datetime
import os
import time

import pytest

import lumak2
from conftest import (
    BAR_COLUMNS,
    MINUTE,
    SECOND,
    TICK_COLUMNS,
    Server,
    epoch_nano,
    series_folder,
    write_csv,
)

BARS = "SHFE.cu2508"  # recorded as one-minute bars; price tick 10
TICKS = "DCE.m2509"  # recorded as ticks only; price tick 1
DAY = datetime.date(2025, 6, 10)
NEXT_DAY = datetime.date(2025, 6, 11)  # its night session opens on DAY at 21:00
FAR = 60  # ticks away from the bar: a price the recording never comes near


def flat(start, price):
    """A bar that opens and closes at `price`, two ticks either side of it:
    its close is the bid (reached falling from its high), the ask a tick up."""
    return dict(datetime=start, open=price, high=price + 20, low=price - 20, close=price)


# (case, bar start, open, high, low, close, buys filled, sells filled): the
# walk of each bar by hand, tick 10; the bar before closes at its open.
BAR_CASES = [
    # Low first (30 below the open, the high 50 above), then the high.
    ("zig-zag", (DAY, 9, 10), 78060, 78110, 78030, 78090, [78040, 78050], [78090, 78100]),
    # High first (30 above the open, the low 70 below), then the low.
    ("high first", (DAY, 9, 47), 78020, 78050, 77950, 77990, [77960, 77970], [78030, 78040]),
    # Closes at its low, reached falling from the high.
    ("close at the low", (DAY, 9, 30), 78000, 78040, 77950, 77950, [77960, 77970],
     [78020, 78030]),
    # Closes at its high, reached rising from the low.
    ("close at the high", (DAY, 9, 40), 78000, 78050, 77960, 78050, [77970, 77980],
     [78030, 78040]),
    # The last bar of the day, complete at the close.
    ("last of the day", (DAY, 14, 59), 78000, 78040, 77980, 78020, [77990, 78000],
     [78020, 78030]),
]


def day_bars(day, minutes, cases):
    """One-minute bars zig-zagging around 78,000, with the bars of `cases`
    (and the flat bar before each, closing at its open) put in."""
    bars = {}
    for hour, minute in minutes:
        start = epoch_nano(day, hour, minute)
        swing = (minute % 8) - 4 if minute % 16 < 8 else 4 - (minute % 8)
        bars[start] = flat(start, 78000 + 10 * swing)
    for _, (bar_day, hour, minute), o, h, low, c, _, _ in cases:
        if bar_day != day:
            continue
        start = epoch_nano(day, hour, minute)
        bars[start - MINUTE] = flat(start - MINUTE, o)
        bars[start] = dict(datetime=start, open=o, high=h, low=low, close=c)
    return [dict(bar, volume=10, open_oi=1000, close_oi=1000) for _, bar in sorted(bars.items())]


MORNING = [(9, m) for m in range(60)] + [(10, m) for m in range(15)]  # 09:00-10:14

# The first bar of the night session of NEXT_DAY opens 120 below the day's
# last close: the gap is walked first, falling.
GAP_OPEN = ("night gap", (DAY, 21, 0), 77900, 77950, 77880, 77940)


def tick_rows():
    """Ticks of DCE.m2509 every 500 ms from 09:00 to 09:05 of DAY at 3000,
    bid and ask a tick either side, except after 09:02: up to 3008 at
    09:02:20, down to 2990 at :40, then 3004 up to 09:03. The walk of that
    minute: 3000 -> 3008 (the nearer extreme) -> 2990 -> 3004."""
    rows = []
    for n in range(5 * 120):
        t = epoch_nano(DAY, 9, 0) + (n + 1) * SECOND // 2
        second = n % 120 / 2
        price = 3000.0
        if n // 120 == 2:
            price = 3008.0 if second == 20 else 2990.0 if second == 40 else \
                3004.0 if second > 40 else 3000.0
        rows.append(dict(datetime=t, last_price=price, average=price, highest=3008.0,
                         lowest=2990.0, volume=n + 1, amount=float(n) * 30000.0,
                         open_interest=5000, bid_price1=price - 1, bid_volume1=5,
                         ask_price1=price + 1, ask_volume1=5))
    return rows


@pytest.fixture(scope="module")
def folder(tmp_path_factory):
    root = tmp_path_factory.mktemp("recorded-fills")
    closing = [(14, m) for m in range(55, 60)]
    write_csv(series_folder(root, BARS, 60) / "20250610.csv", BAR_COLUMNS,
              day_bars(DAY, MORNING + closing, BAR_CASES))
    _, _, o, h, low, c = GAP_OPEN
    night = [dict(datetime=epoch_nano(DAY, 21, 0), open=o, high=h, low=low, close=c, volume=10,
                  open_oi=1000, close_oi=1000)]
    night += day_bars(DAY, [(21, m) for m in range(1, 10)], [])
    write_csv(series_folder(root, BARS, 60) / "20250611.csv", BAR_COLUMNS,
              night + day_bars(NEXT_DAY, MORNING, []))
    write_csv(series_folder(root, TICKS, 0) / "20250610.csv", TICK_COLUMNS, tick_rows())
    return root


def text_of(day, hour, minute, second=0.0):
    whole = int(second)
    moment = datetime.datetime(day.year, day.month, day.day, hour, minute, whole,
                               int((second - whole) * 1e6))
    return moment.strftime("%Y-%m-%d %H:%M:%S.%f")


def ladder(low, high, tick):
    """Limits around a bar: buys far below, a tick below, at and a tick and
    two above its low; sells the same around its high."""
    buys = [low - FAR * tick, low - tick, low, low + tick, low + 2 * tick]
    sells = [high - 2 * tick, high - tick, high, high + tick, high + FAR * tick]
    return buys, sells


# The quote of the day's last bar: shown at the last tick of the close.
CLOSE = text_of(DAY, 14, 59, 59.5)
# Placed at the step after the one that showed CLOSE: the day is over.
AFTER_CLOSE = "after " + CLOSE


# The placements: (case, symbol, quote time that places, buys, sells).
def placements():
    out = []
    for case, (day, hour, minute), _, h, low, _, _, _ in BAR_CASES:
        # The quote of a recorded bar shows it from its end: at the open of
        # the bar asked for, the bar before.
        out.append((case, BARS, text_of(day, hour, minute)) + ladder(low, h, 10))
    # Placed once the day has ended (the step after its last bar, shown at
    # the close's last tick; bid 78020, ask 78030), the ladder waits for the
    # night session: buys down to the gap and below it, and some above the
    # open, one even above the day's closing ask; sells at and below the
    # day's closing bid.
    case, _, o, h, low, _ = GAP_OPEN
    out.append((case, BARS, AFTER_CLOSE, [low - 10, low, low + 10, o + 10, 78000, 78040],
                [78010, 78030]))
    # Ticks: the quote at the step of 09:02 is its tick.
    out.append(("ticks", TICKS, text_of(DAY, 9, 2), [2989.0, 2990.0, 2991.0, 2995.0],
                [3007.0, 3008.0, 3009.0]))
    return out


@pytest.fixture(scope="module")
def replayed(folder):
    """One backtest of DAY and NEXT_DAY placing every ladder; per case the
    trades of each limit order as (direction, limit) -> (price, time), the
    unfilled ones cancelled at the step after the bar."""
    saved = os.environ.get("TZ")
    os.environ["TZ"] = "CST-8"
    time.tzset()
    server = Server(folder)
    api = lumak2.LkApi(auth="md-tester,md-secret", disable_print=True, _md_url=server.url,
                       backtest=lumak2.LkBacktest(DAY, NEXT_DAY))
    try:
        quotes = {BARS: api.get_quote(BARS), TICKS: api.get_quote(TICKS)}
        waiting = placements()
        placed = {}  # case -> (symbol, the quote time placed at, orders)
        result = {}
        with pytest.raises(lumak2.BacktestFinished):
            for _ in range(1_000_000):
                api.wait_update()
                for item in list(waiting):
                    case, symbol, at, buys, sells = item
                    quote = quotes[symbol]
                    if at == AFTER_CLOSE:
                        if quote.datetime != CLOSE or api.is_changing(quote):
                            continue
                        at = CLOSE
                    elif quote.datetime != at:
                        continue
                    waiting.remove(item)
                    orders = [(d, limit, api.insert_order(symbol, d, "OPEN", 1, limit))
                              for d, limits in (("BUY", buys), ("SELL", sells))
                              for limit in limits]
                    placed[case] = (symbol, at, orders)
                # The step after the one that placed: the bar was walked.
                for case, (symbol, at, orders) in list(placed.items()):
                    if quotes[symbol].datetime == at:
                        continue
                    del placed[case]
                    trades = api.get_trade().values()
                    result[case] = {(d, limit): [(t.price, t.volume, t.trade_date_time)
                                                 for t in trades if t.order_id == order.order_id]
                                    for d, limit, order in orders}
                    for _, _, order in orders:
                        if order.status == "ALIVE":
                            api.cancel_order(order)
        assert not waiting and not placed, (waiting, placed)
        return result
    finally:
        api.close()
        server.stop()
        if saved is None:
            os.environ.pop("TZ", None)
        else:
            os.environ["TZ"] = saved
        time.tzset()


def filled(result):
    """The limits that filled, by direction, and each fill's price and time."""
    fills = {d: sorted(limit for (side, limit), trades in result.items() if side == d and trades)
             for d in ("BUY", "SELL")}
    return fills, {trade for trades in result.values() for trade in trades}


@pytest.mark.parametrize("case, start, o, h, low, c, buys, sells", BAR_CASES,
                         ids=[c[0] for c in BAR_CASES])
def test_a_recorded_bar_fills_the_limits_its_walk_reaches(replayed, case, start, o, h, low, c,
                                                          buys, sells):
    fills, trades = filled(replayed[case])
    assert fills == {"BUY": buys, "SELL": sells}
    # Each at its own limit, one lot, at the step that shows the bar whole.
    day, hour, minute = start
    shown = epoch_nano(day, hour, minute) + MINUTE
    if (hour, minute) == (14, 59):
        # The day's last bar: complete at the close's last tick, inside the
        # session, as the simulated exchange's last tick.
        shown = epoch_nano(day, 14, 59, 59) + SECOND // 2
    assert trades == {(limit, 1, shown) for limit in buys + sells}


def test_orders_waiting_for_a_gapped_session_meet_its_first_bar(replayed):
    _, _, o, h, low, _ = GAP_OPEN
    result = replayed["night gap"]
    fills, trades = filled(result)
    # The session opens at 77,900, reached falling from the day's close
    # 78,020: bid 77,900, ask 77,910. Every buy at or above that ask trades
    # there, as one placed at the open would; none at the day's closing
    # prices. The low 77,880, reached falling (ask 77,890), then fills the
    # buy at 77,890 at its own limit; the sells never meet a bid that high.
    assert fills == {"BUY": [low + 10, o + 10, 78000, 78040], "SELL": []}
    opened = epoch_nano(DAY, 21, 1)
    assert trades == {(77890.0, 1, opened), (77910.0, 1, opened)}
    assert [price for price, _, _ in result[("BUY", 78040)]] == [77910.0]
    assert [price for price, _, _ in result[("BUY", 78000)]] == [77910.0]
    assert [price for price, _, _ in result[("BUY", o + 10)]] == [77910.0]
    assert [price for price, _, _ in result[("BUY", low + 10)]] == [77890.0]


def test_recorded_ticks_are_walked_as_the_quotes_show_them(replayed):
    fills, trades = filled(replayed["ticks"])
    # 3000 -> 3008 rising (the ask; bid 3007) -> 2990 falling (the bid;
    # ask 2991) -> 3004.
    assert fills == {"BUY": [2991.0, 2995.0], "SELL": [3007.0]}
    step = epoch_nano(DAY, 9, 3)
    assert trades == {(2991.0, 1, step), (2995.0, 1, step), (3007.0, 1, step)}
