"""A recorded folder is served exactly as written, inside the trading sessions
of its contracts' calendar, from its first row to its last, whichever of its
series a backtest asks first and whether it steps by bars or replays ticks;
what the folder cannot hold stops the server at start, naming file and line."""

import datetime
import subprocess

import pytest

import lumak2
from conftest import (
    BAR_COLUMNS,
    TICK_COLUMNS,
    epoch_nano,
    package_data,
    series_folder,
    server_program,
    write_csv,
)

SECOND = 1_000_000_000
REBAR = "SHFE.rb2510"
SOY_OIL = "DCE.y2509"
# Tuesday to Friday: the backtest's days, the first of them the symbols' first
# recorded day.
WEEK = [datetime.date(2025, 6, d) for d in (10, 11, 12, 13)]
# DCE.y2509 daily bars from Tuesday 2025-06-03 on (06-07 and 06-08 are a
# weekend); the backtest runs 06-04 to 06-09.
SOY_DAYS = [datetime.date(2025, 6, d) for d in (3, 4, 5, 6, 9, 10, 11, 12, 13)]
# The servers' clock: after every period, with the contracts still trading.
SERVER_CLOCK = epoch_nano(datetime.date(2025, 6, 20), 9, 0)


def day_file(day):
    return day.strftime("%Y%m%d") + ".csv"


def tick_rows(k, day):
    """Day k: ten ticks a second apart from 09:00:00.5, the price rising from
    3000 + 100k by one a tick, a book one tick each side."""
    rows = []
    for s in range(10):
        price = 3000.0 + 100 * k + s
        rows.append(dict(datetime=epoch_nano(day, 9, 0, s) + SECOND // 2, last_price=price,
                         average=price, highest=price, lowest=3000.0 + 100 * k, volume=s + 1,
                         amount=1000.0 * (s + 1), open_interest=5000 + s, bid_price1=price - 1,
                         bid_volume1=3, ask_price1=price + 1, ask_volume1=4))
    return rows


def minute_rows(k, day):
    """Day k: one-minute bars 09:00 to 09:09, closing at 3000 + 100k + m."""
    rows = []
    for m in range(10):
        close = 3000.0 + 100 * k + m
        rows.append(dict(datetime=epoch_nano(day, 9, m), open=close - 1, high=close + 2,
                         low=close - 3, close=close, volume=10 + m, open_oi=5000 + m,
                         close_oi=5001 + m))
    return rows


def soy_rows():
    """Day k: open 7500 + 20k, high 7540 + 20k, low 7470 + 20k, close
    7520 + 20k, volume 1000 + k."""
    return [dict(datetime=epoch_nano(day, 0, 0), open=7500.0 + 20 * k, high=7540.0 + 20 * k,
                 low=7470.0 + 20 * k, close=7520.0 + 20 * k, volume=1000 + k,
                 open_oi=20000 + k, close_oi=20000 + k) for k, day in enumerate(SOY_DAYS)]


def ticks_and_bars(root):
    for k, day in enumerate(WEEK):
        write_csv(series_folder(root, REBAR, 0) / day_file(day), TICK_COLUMNS, tick_rows(k, day))
        # The minute the ticks make.
        ticks = tick_rows(k, day)
        write_csv(series_folder(root, REBAR, 60) / day_file(day), BAR_COLUMNS, [dict(
            datetime=epoch_nano(day, 9, 0), open=ticks[0]["last_price"],
            high=ticks[-1]["last_price"], low=ticks[0]["last_price"],
            close=ticks[-1]["last_price"], volume=10, open_oi=5000, close_oi=5009)])


def ticks_only(root):
    for k, day in enumerate(WEEK):
        write_csv(series_folder(root, REBAR, 0) / day_file(day), TICK_COLUMNS, tick_rows(k, day))


def bars_only(root):
    for k, day in enumerate(WEEK):
        write_csv(series_folder(root, REBAR, 60) / day_file(day), BAR_COLUMNS,
                  minute_rows(k, day))


def daily_only(root):
    write_csv(series_folder(root, SOY_OIL, 86400) / "202506.csv", BAR_COLUMNS, soy_rows())


FOLDERS = {"ticks and bars": ticks_and_bars, "ticks only": ticks_only, "bars only": bars_only,
           "daily only": daily_only}


@pytest.fixture(scope="module")
def folders(tmp_path_factory):
    made = {}
    for name, write in FOLDERS.items():
        root = tmp_path_factory.mktemp(name.replace(" ", "-"))
        write(root)
        made[name] = root
    return made


def rebar_day(k):
    """The last quote of day k of the tick folders: its tenth tick."""
    p = 3009.0 + 100 * k
    return (f"2025-06-{10 + k} 09:00:09.500000", p, p, 3000.0 + 100 * k, 10, p - 1, p + 1)


def minute_day(k):
    """The last quote of day k of the minute bars: the 09:09 bar's close at
    its end, the day's open, extremes and volume (10 + ... + 19) from its
    bars, the close on the bid (the bar's walk ends falling from its high)."""
    c = 3009.0 + 100 * k
    return (f"2025-06-{10 + k} 09:10:00.000000", c, 2999.0 + 100 * k, 3011.0 + 100 * k,
            2997.0 + 100 * k, 145, c, c + 1)


def soy_day(k):
    """Day k's quote: its own bar, complete at the day's last tick."""
    c = 7520.0 + 20 * k
    return (f"{SOY_DAYS[k]} 14:59:59.500000", c, 7500.0 + 20 * k, 7540.0 + 20 * k,
            7470.0 + 20 * k, 1000 + k, c, c + 2)


TICK_FIELDS = ("datetime", "last_price", "highest", "lowest", "volume", "bid_price1",
               "ask_price1")
BAR_FIELDS = ("datetime", "last_price", "open", "highest", "lowest", "volume", "bid_price1",
              "ask_price1")

# (folder, symbol, period, the asks in order (a tick series makes a tick
# replay; without one the backtest steps by bars), the quote's fields, the
# last quote of each day, the closes of the last three K-lines (60 s, or a
# day's), the last prices of the last three ticks)
SERVED = [
    *[("ticks and bars", REBAR, WEEK, asks, TICK_FIELDS, [rebar_day(k) for k in range(4)],
       [3109.0, 3209.0, 3309.0], [3307.0, 3308.0, 3309.0])
      for asks in (("quote", "kline"), ("kline", "quote"), ("quote", "kline", "ticks"),
                   ("ticks", "quote", "kline"), ("kline", "ticks", "quote"))],
    *[("ticks only", REBAR, WEEK, asks, TICK_FIELDS, [rebar_day(k) for k in range(4)], None,
       [3307.0, 3308.0, 3309.0])
      for asks in (("quote",), ("ticks", "quote"))],
    *[("bars only", REBAR, WEEK, asks, BAR_FIELDS, [minute_day(k) for k in range(4)],
       [3307.0, 3308.0, 3309.0], None)
      for asks in (("quote", "kline"), ("kline", "quote"))],
    *[("daily only", SOY_OIL, SOY_DAYS[1:5], asks, BAR_FIELDS, [soy_day(k) for k in range(5)],
       [7560.0, 7580.0, 7600.0], None)
      for asks in (("quote", "kline"), ("kline", "quote"))],
]


def plain(value):
    return value.item() if hasattr(value, "item") else value


@pytest.mark.parametrize("folder, symbol, period, asks, fields, days, closes, last_ticks", SERVED,
                         ids=[f"{r[0]}: {'-'.join(r[3])}" for r in SERVED])
def test_a_folder_is_served_as_written_whatever_is_asked_first(
        folders, start_server, make_api, exchange_time_zone, folder, symbol, period, asks, fields,
        days, closes, last_ticks):
    server = start_server(folders[folder], start_time=SERVER_CLOCK)
    api = make_api(_md_url=server.url, backtest=lumak2.LkBacktest(period[0], period[-1]))
    seconds = 86400 if symbol == SOY_OIL else 60
    made = {}
    for ask in asks:
        if ask == "quote":
            made[ask] = api.get_quote(symbol)
        elif ask == "ticks":
            made[ask] = api.get_tick_serial(symbol, 3)
        else:
            made[ask] = api.get_kline_serial(symbol, seconds, 3)
    quote = made["quote"]
    last_of_day = {}
    with pytest.raises(lumak2.BacktestFinished):
        while True:
            api.wait_update()
            if quote.datetime:
                last_of_day[quote.datetime[:10]] = tuple(getattr(quote, f) for f in fields)
    assert list(last_of_day.values()) == days
    if "kline" in made:
        assert [plain(c) for c in made["kline"]["close"]] == closes
    if "ticks" in made:
        assert [plain(p) for p in made["ticks"]["last_price"]] == last_ticks


HEADER = ",".join(BAR_COLUMNS)
TICK_HEADER = ",".join(TICK_COLUMNS)
TUESDAY = datetime.date(2025, 6, 10)
HOLIDAY = datetime.date(2025, 6, 2)  # Dragon Boat Festival: no session
FRIDAY = datetime.date(2025, 6, 13)


def bar_line(t):
    return f"{t},3000.0,3002.0,2997.0,3001.0,10,5000,5001"


def tick_line(t, bid="3000.0,3", ask="3002.0,4"):
    return f"{t},3001.0,3001.0,3001.0,3001.0,1,1000.0,5000,{bid},{ask}"


def nano(day, hour, minute):
    return epoch_nano(day, hour, minute)


# (symbol, series seconds, file name, its text, the line at fault (None: the
# file or folder is named alone), the reason)
REFUSED = [
    *[(REBAR, 60, "20250610.csv", f"{HEADER}\n{bar_line(nano(TUESDAY, h, m))}\n", 2,
       f"时间不在合约的交易时段内 (datetime 应为纳秒): {nano(TUESDAY, h, m)}")
      for h, m in ((5, 0), (12, 0), (15, 20))],
    # A bar on a holiday, in the file of the next trading day.
    (REBAR, 60, "20250603.csv", f"{HEADER}\n{bar_line(nano(HOLIDAY, 10, 1))}\n", 2,
     f"时间不在合约的交易时段内 (datetime 应为纳秒): {nano(HOLIDAY, 10, 1)}"),
    (REBAR, 60, "20250602.csv", f"{HEADER}\n{bar_line(nano(HOLIDAY, 10, 1))}\n", None,
     "行情数据文件名的日期不是交易日: "),
    # A daily bar dated Saturday 2025-06-07.
    (SOY_OIL, 86400, "202506.csv",
     f"{HEADER}\n{bar_line(nano(datetime.date(2025, 6, 6), 0, 0))}\n"
     f"{bar_line(nano(datetime.date(2025, 6, 7), 0, 0))}\n", 3,
     f"日期不是交易日 (datetime 应为纳秒): {nano(datetime.date(2025, 6, 7), 0, 0)}"),
    (REBAR, 0, "20250610.csv",
     f"{TICK_HEADER}\n{tick_line(nano(TUESDAY, 9, 1), ask='1000000000.0,4')}\n", 2,
     "价格须小于 1000000000, 列 ask_price1: '1000000000.0'"),
    (REBAR, 0, "20250610.csv",
     f"{TICK_HEADER}\n{tick_line(nano(TUESDAY, 9, 1), bid='3000.0,-3')}\n", 2,
     "成交量与持仓量不能为负数, 列 bid_volume1: '-3'"),
    (REBAR, 60, "20250610.csv", f"{HEADER},close\n{bar_line(nano(TUESDAY, 9, 1))},3001.0\n", 1,
     "表头的列名重复: close"),
    # SHFE.cu2606 lists with the night session of Monday 2025-06-16.
    ("SHFE.cu2606", 60, "20250613.csv", f"{HEADER}\n{bar_line(nano(FRIDAY, 9, 1))}\n", 2,
     f"时间早于合约的上市日 (datetime 应为纳秒): {nano(FRIDAY, 9, 1)}"),
]


def refusal_of(root):
    done = subprocess.run([str(server_program()), "--run-path", str(package_data()), "--data",
                           str(root), "--start-time", str(SERVER_CLOCK)],
                          capture_output=True, text=True, timeout=120)
    assert done.returncode == 1, done.stderr
    return done.stderr


@pytest.mark.parametrize("symbol, seconds, name, text, line, reason", REFUSED,
                         ids=[f"{r[0]} {r[1]} {r[2]}: {r[5][:12]}" for r in REFUSED])
def test_rows_the_folder_cannot_hold_stop_the_server_naming_file_and_line(
        tmp_path, symbol, seconds, name, text, line, reason):
    bad = series_folder(tmp_path, symbol, seconds) / name
    bad.parent.mkdir(parents=True)
    bad.write_text(text)
    stderr = refusal_of(tmp_path)
    if line is None:
        assert reason + str(bad.resolve()) in stderr
    else:
        assert f"{bad.resolve()} 第 {line} 行: {reason}" in stderr


def test_a_folder_inside_a_symbol_that_is_no_series_stops_the_server(tmp_path):
    """Left unread, `abc` would leave the symbol served without its rows."""
    bad = series_folder(tmp_path, REBAR, 60).parent / "abc"
    write_csv(bad / "20250610.csv", BAR_COLUMNS, minute_rows(0, TUESDAY))
    assert f"行情数据目录名不是周期秒数 (0 为 tick): {bad.resolve()}" in refusal_of(tmp_path)


def noon_ticks():
    """2025-06-10 from 11:29: ticks at 3052 (bid 3051, ask 3053) each half
    second, 3050 (ask 3051) at the morning's close instant 11:30:00; the
    afternoon opens at 3040 (bid 3039, ask 3041) at 13:30:00.5 and stays
    there to 13:31:59.5."""
    def tick(t, price, n):
        return dict(datetime=t, last_price=price, average=price, highest=3052.0, lowest=price,
                    volume=n, amount=1000.0 * n, open_interest=5000, bid_price1=price - 1,
                    bid_volume1=3, ask_price1=price + 1, ask_volume1=4)
    morning = [epoch_nano(TUESDAY, 11, 29) + k * SECOND // 2 for k in range(1, 121)]
    afternoon = [epoch_nano(TUESDAY, 13, 30) + k * SECOND // 2 for k in range(1, 240)]
    return ([tick(t, 3052.0 if n < 119 else 3050.0, n + 1) for n, t in enumerate(morning)]
            + [tick(t, 3040.0, n + 121) for n, t in enumerate(afternoon)])


@pytest.mark.parametrize("replay", ["bar-driven", "tick replay"])
def test_a_limit_resting_over_the_noon_break_meets_the_afternoons_first_quote(
        tmp_path, start_server, make_api, exchange_time_zone, replay):
    """The morning's tick at its close instant (ask 3051) is no quote an
    order meets, neither of the morning nor of the afternoon: a buy at 3051
    placed at 11:29 (ask 3053) trades at the afternoon's opening ask 3041,
    as one placed then."""
    write_csv(series_folder(tmp_path, REBAR, 0) / day_file(TUESDAY), TICK_COLUMNS, noon_ticks())
    server = start_server(tmp_path, start_time=SERVER_CLOCK)
    api = make_api(_md_url=server.url, backtest=lumak2.LkBacktest(TUESDAY, TUESDAY))
    if replay == "tick replay":
        api.get_tick_serial(REBAR, 3)
    quote = api.get_quote(REBAR)
    order, trades = None, []
    with pytest.raises(lumak2.BacktestFinished):
        while True:
            api.wait_update()
            if order is None and quote.datetime.startswith("2025-06-10 11:29"):
                order = api.insert_order(REBAR, "BUY", "OPEN", 1, 3051.0)
            if order is not None:
                trades = [(t.price, t.volume) for t in api.get_trade().values()
                          if t.order_id == order.order_id]
    assert trades == [(3041.0, 1)]
