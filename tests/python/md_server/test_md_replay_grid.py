"""A bar-driven backtest through the market-data server fetches its quotes'
ticks on the grid it steps on, not every tick; a tick series or a K-line
series of a finer grid asked later has them fetched again. Every step shows
the quote, the forming bar and the fills the embedded exchange shows."""

import datetime
import math
import pathlib
import sys

import pytest

import lumak2

CONTRACT = "DCE.m2505"
OTHER = "DCE.m2509"
DAY = datetime.date(2025, 3, 4)
# Asked at the day's first step of 10:30: none (the one-minute grid throughout),
# a tick series of another contract (every tick of both from then on), a
# 45 s K-line (a 15 s grid).
LATE = [None, 0, 45]
EXAMPLES = pathlib.Path(__file__).resolve().parents[3] / "examples"


def shown(value):
    return None if isinstance(value, float) and math.isnan(value) else value


def replay(make_api, late, **server):
    """The quote and the forming one-minute bar at every step of a one-day
    backtest, and the fills of limit orders left a few ticks away from the
    price every ten minutes (they fill on the prices between steps)."""
    api = make_api(backtest=lumak2.LkBacktest(DAY, DAY), **server)
    quote = api.get_quote(CONTRACT)
    bars = api.get_kline_serial(CONTRACT, 60, data_length=3)
    trades = api.get_trade()
    seen, late_frame, placed = [], None, set()
    with pytest.raises(lumak2.BacktestFinished):
        for _ in range(1_000_000):
            api.wait_update()
            bar = tuple(shown(bars[f].iat[-1].item()) for f in ("datetime", "open", "high",
                                                                  "low", "close", "volume"))
            seen.append((quote.datetime, quote.last_price, quote.bid_price1, quote.ask_price1,
                         quote.highest, quote.lowest, quote.volume, bar))
            clock = quote.datetime[11:16]
            morning = quote.datetime.startswith(DAY.isoformat()) and clock >= "10:30"
            if late is not None and late_frame is None and morning:
                late_frame = (api.get_tick_serial(OTHER, data_length=5) if late == 0 else
                              api.get_kline_serial(CONTRACT, late, data_length=5))
            if clock[-1] == "0" and clock not in placed and "09:00" <= clock <= "14:50":
                placed.add(clock)
                for direction, ticks in (("BUY", -3), ("SELL", 3)):
                    api.insert_order(CONTRACT, direction, "OPEN", 1,
                                     limit_price=quote.last_price + ticks)
    fills = sorted((t.trade_date_time, t.direction, t.volume, t.price) for t in trades.values())
    return seen, fills


@pytest.mark.parametrize("late", LATE, ids=["bars", "ticks-later", "45s-bars-later"])
def test_steps_and_fills_through_the_server_are_the_embedded_ones(start_server, make_api,
                                                                   exchange_time_zone, late):
    server = start_server(None)
    remote_steps, remote_fills = replay(make_api, late, _md_url=server.url)
    embedded_steps, embedded_fills = replay(make_api, late)
    # The server's K-lines give the day's last minute a step of its own at
    # the close, showing the same quote again.
    assert list(dict.fromkeys(remote_steps)) == list(dict.fromkeys(embedded_steps))
    assert remote_fills == embedded_fills
    assert len(remote_fills) > 20
    assert len(set(embedded_steps)) > (300 if late is None else 10_000 if late == 0 else 600)


def test_the_demo_reaches_the_readme_line_through_the_server(start_server, exchange_time_zone,
                                                             capsys, monkeypatch):
    server = start_server(None)
    monkeypatch.syspath_prepend(str(EXAMPLES))
    demo = __import__("double_ma_backtest")
    embedded_api = demo.LkApi
    monkeypatch.setattr(demo, "LkApi",
                        lambda *args, **kwargs: embedded_api(*args, _md_url=server.url, **kwargs))
    demo.main()
    printed = capsys.readouterr().out
    assert ("胜率:34.7826%, 盈亏额比例:1.92637, 收益率:0.00105%, 年化收益率:0.00430335%, "
            "最大回撤:0.172912%, 年化夏普率:-4.70011") in printed
    sys.modules.pop("double_ma_backtest", None)
