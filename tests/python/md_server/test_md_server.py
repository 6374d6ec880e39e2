"""Strategies fed by the market-data server: live series and quotes equal the
recorded rows, a backtest replays the recorded days, a restarted server
loses and repeats no row, and bad folders and addresses fail plainly."""

import datetime
import math
import os
import pathlib
import re
import subprocess
import time

import pytest

import lumak2
from conftest import (
    BAR_COLUMNS,
    BARS,
    BEIJING,
    DAYS,
    RECORDED_MINUTES,
    SECOND,
    TICK_COLUMNS,
    TICKS,
    ask_of,
    epoch_nano,
    package_data,
    recorded_bars,
    recorded_ticks,
    series_folder,
    server_program,
    write_csv,
)

LIVE_DAY = 1  # 2025-06-11
NOW = epoch_nano(DAYS[LIVE_DAY], 9, 20, 30)
BAR_FIELDS = ["open", "high", "low", "close", "volume", "open_oi", "close_oi"]
TICK_FIELDS = ["last_price", "average", "highest", "lowest", "volume", "amount",
               "open_interest", "bid_price1", "bid_volume1", "ask_price1", "ask_volume1"]
DAY_FIELDS = ["open", "upper_limit", "lower_limit", "pre_settlement", "pre_close",
              "pre_open_interest"]
TIMEOUT_TEXT = "接收数据超时，请检查客户端及网络是否正常."
# An answer "at once": far below the 60 s time-out, with room for a busy
# machine running the sanitized build.
AT_ONCE_SECONDS = 30


# The recorded prices the series show taken to the contract's tick.
PRICES = {"open", "high", "low", "close", "last_price", "highest", "lowest", "bid_price1",
          "ask_price1"}
PRICE_TICK = {TICKS: 10, BARS: 1}


def on_tick(price, tick):
    """A positive price to the nearest tick, a half tick up."""
    return math.floor(price / tick + 0.5) * tick


def assert_rows_recorded(frame, recorded, fields, symbol=BARS):
    """Every row of the DataFrame is the recorded row of its time (its prices
    taken to the tick of `symbol`), and the rows follow each other without a
    gap or a repeat."""
    by_time = {r["datetime"]: (i, r) for i, r in enumerate(recorded)}
    positions = []
    for _, row in frame.iterrows():
        position, want = by_time[int(row["datetime"])]
        positions.append(position)
        for field in fields:
            value = on_tick(want[field], PRICE_TICK[symbol]) if field in PRICES else want[field]
            assert row[field] == pytest.approx(value), (field, row["datetime"])
    assert positions == list(range(positions[0], positions[0] + len(positions)))
    return positions


# Waits for live rows on the wall clock, which the sanitized build can miss
# beside the other workers.
@pytest.mark.serial
def test_live_series_and_quotes_are_the_recorded_rows(data_folder, start_server, make_api):
    server = start_server(data_folder, start_time=NOW)
    api = make_api(_md_url=server.url, _mock_date_time=NOW)
    day = DAYS[LIVE_DAY]

    bars = api.get_kline_serial(TICKS, 60, 10)
    # The bars complete by 09:20:30: those of 09:10 to 09:19.
    assert list(bars["datetime"]) == [epoch_nano(day, 9, m) for m in range(10, 20)]
    assert_rows_recorded(bars, recorded_bars(LIVE_DAY, day), BAR_FIELDS, TICKS)
    only_bars = api.get_kline_serial(BARS, 60, 3)
    assert_rows_recorded(only_bars, recorded_bars(LIVE_DAY, day), BAR_FIELDS)
    assert int(only_bars["datetime"].iloc[-1]) == epoch_nano(day, 9, 19)

    # A longer window of the same series brings the older rows too.
    longer = api.get_kline_serial(TICKS, 60, 15)
    assert list(longer["datetime"]) == [epoch_nano(day, 9, m) for m in range(5, 20)]
    assert_rows_recorded(longer, recorded_bars(LIVE_DAY, day), BAR_FIELDS, TICKS)

    ticks = api.get_tick_serial(TICKS, 5)
    # The server's clock started before the client's: its newest ticks may
    # still lie ahead of the client's clock, which shows them as it gets there.
    deadline = time.time() + 5
    while int(ticks["datetime"].iat[0]) == 0 and api.wait_update(deadline=deadline):
        pass
    positions = assert_rows_recorded(ticks, recorded_ticks(LIVE_DAY, day), TICK_FIELDS, TICKS)
    assert positions[-1] >= 20 * 60 + 29  # the tick of 09:20:29.5 or a later one

    quote = api.get_quote(TICKS)
    assert quote.ask_price1 == ask_of(LIVE_DAY, 20)
    assert quote.bid_price1 == ask_of(LIVE_DAY, 20) - 10
    # The recorded last lies half a tick (5) below the ask: taken to the tick.
    assert quote.last_price == ask_of(LIVE_DAY, 20)
    # Without ticks the quote follows the last complete bar.
    assert api.get_quote(BARS).last_price == ask_of(LIVE_DAY, 19)


def test_without_recorded_data_the_server_serves_the_simulated_exchange(start_server, make_api):
    at = epoch_nano(DAYS[LIVE_DAY], 10, 0, 0)
    embedded = make_api(_mock_date_time=at)
    generated = embedded.get_kline_serial("DCE.m2509", 60, 6).copy()
    local = embedded.get_quote("DCE.m2509")
    day_fields = {f: getattr(local, f) for f in DAY_FIELDS}
    embedded.close()
    server = start_server(None, start_time=at)
    api = make_api(_md_url=server.url, _mock_date_time=at)
    served = api.get_kline_serial("DCE.m2509", 60, 5)
    quote = api.get_quote("DCE.m2509")
    # The same bars, ending with the one still forming, as the embedded
    # exchange shows it: 10:00 from its first tick on, where it opened.
    for field in ["datetime"] + BAR_FIELDS:
        assert list(served[field][:4]) == list(generated[field][1:5]), field
    assert served["datetime"].iat[-1] == at
    assert served["open"].iat[-1] == generated["open"].iat[-1]
    # A second later the quote has moved on inside the minute, and the
    # forming bar closes at its last price.
    deadline = time.time() + 60
    while quote.datetime < "2025-06-11 10:00:01":
        assert time.time() < deadline, quote.datetime
        api.wait_update(deadline=deadline)
    assert served["datetime"].iat[-1] == at
    assert served["close"].iat[-1] == quote.last_price
    assert served["high"].iat[-1] >= max(served["open"].iat[-1], quote.last_price)
    # Its quote follows the generated ticks.
    assert quote.datetime.startswith("2025-06-11 10:00:")
    assert quote.ask_price1 > quote.bid_price1
    # The day fields come with it.
    assert {f: getattr(quote, f) for f in DAY_FIELDS} == day_fields


def test_a_tls_server_is_reached_with_a_verified_certificate(data_folder, start_server, make_api,
                                                            tmp_path, monkeypatch):
    make_test_ca = pathlib.Path(__file__).parents[2] / "tls" / "make_test_ca.sh"
    subprocess.run(["bash", str(make_test_ca), str(tmp_path)], check=True, timeout=60)
    # The session trusts the machine's store; the test's authority joins it.
    monkeypatch.setenv("SSL_CERT_FILE", str(tmp_path / "ca.pem"))
    server = start_server(data_folder, start_time=NOW, tls=tmp_path)
    api = make_api(_md_url=server.url, _mock_date_time=NOW)
    bars = api.get_kline_serial(BARS, 60, 2)
    assert list(bars["datetime"]) == [epoch_nano(DAYS[LIVE_DAY], 9, m) for m in (18, 19)]


TRADE_LINE = re.compile(r"^ INFO - 时间: .*, 合约: (\S+), 开平:(\S+), 方向:(\S+), 手数:(\d+), "
                        r"价格:([\d.]+), 手续费:([\d.]+)$")
ACCOUNT_LINE = re.compile(r"^ INFO - 日期: (\S+), 账户权益: ([\d.]+), .*平仓盈亏:([-\d.]+),")


def test_backtest_replays_the_recorded_days(data_folder, start_server, make_api, capsys):
    server = start_server(data_folder)
    api = make_api(_md_url=server.url, disable_print=False,
                   backtest=lumak2.LkBacktest(DAYS[1], DAYS[2]))
    quote = api.get_quote(TICKS)
    day = DAYS[1]
    # Buy inside 09:05 and sell inside 09:10 of the first day: every tick of
    # a minute asks the same price and bids ten below it.
    steps = [(epoch_nano(day, 9, 5), "BUY", "OPEN"), (epoch_nano(day, 9, 10), "SELL", "CLOSETODAY")]
    with pytest.raises(lumak2.BacktestFinished):
        for _ in range(1_000_000):
            api.wait_update()
            moment = quote.datetime
            if steps and moment and quote_time(moment) >= steps[0][0]:
                _, direction, offset = steps.pop(0)
                api.insert_order(TICKS, direction, offset, 1, limit_price=quote.ask_price1 + 100
                                 if direction == "BUY" else quote.bid_price1 - 100)
    out = capsys.readouterr().out.splitlines()
    trades = [m.groups() for m in map(TRADE_LINE.match, out) if m]
    assert [(t[1], t[2], t[3], float(t[4])) for t in trades] == [
        ("OPEN", "BUY", "1", ask_of(1, 5)),  # the ask of 09:05
        ("CLOSETODAY", "SELL", "1", ask_of(1, 10) - 10),  # the bid of 09:10
    ]
    commission = sum(float(t[5]) for t in trades)
    profit = (ask_of(1, 10) - 10 - ask_of(1, 5)) * 5  # five tonnes a lot
    days = {m.group(1): m.groups() for m in map(ACCOUNT_LINE.match, out) if m}
    assert float(days["2025-06-11"][2]) == pytest.approx(profit)
    assert float(days["2025-06-12"][1]) == pytest.approx(10_000_000 + profit - commission)


def test_a_backtest_plays_its_last_day_with_built_bars_and_a_one_tick_book(
        data_folder, start_server, make_api, exchange_time_zone):
    """Recorded one-minute bars only: the end date plays whole, five-minute
    K-lines are built from the minutes, and the quote of a bar shows a book
    one tick wide around its close."""
    server = start_server(data_folder)
    api = make_api(_md_url=server.url, backtest=lumak2.LkBacktest(DAYS[1], DAYS[2]))
    quote = api.get_quote(BARS)
    five = api.get_kline_serial(BARS, 300, 3)
    days = set()
    with pytest.raises(lumak2.BacktestFinished):
        for _ in range(1_000_000):
            api.wait_update()
            days.add(quote.datetime[:10])
    assert days >= {"2025-06-11", "2025-06-12"}
    last_day = 2
    close = ask_of(last_day, RECORDED_MINUTES - 1)
    assert quote.datetime == "2025-06-12 09:30:00.000000"
    # Each bar opens 5 above its low and 10 below its high, so the walk goes
    # to the low, then the high, and the close comes falling: it is the bid,
    # and the ask is one tick (1) above.
    assert (quote.last_price, quote.bid_price1, quote.ask_price1) == (close, close, close + 1)
    minutes = range(25, 30)
    assert five.iloc[-1][["datetime"] + BAR_FIELDS].tolist() == [
        epoch_nano(DAYS[last_day], 9, 25), ask_of(last_day, 25) - 5, close + 5,
        ask_of(last_day, 25) - 10, close, sum(10 + m for m in minutes), 1025, 1030]
    assert list(five["datetime"]) == [epoch_nano(DAYS[last_day], 9, m) for m in (15, 20, 25)]


@pytest.fixture(scope="module")
def two_day_folder(tmp_path_factory):
    """SHFE.cu2508 recorded on 2025-06-11 and 06-12 only: one-minute bars,
    and ticks in a folder of their own."""
    root = tmp_path_factory.mktemp("two-days")
    for i, day in enumerate(DAYS[1:]):
        name = day.strftime("%Y%m%d") + ".csv"
        for folder in ("bars", "ticks"):
            write_csv(series_folder(root / folder, TICKS, 60) / name, BAR_COLUMNS,
                      recorded_bars(i, day))
        write_csv(series_folder(root / "ticks", TICKS, 0) / name, TICK_COLUMNS,
                  recorded_ticks(i, day))
    return root


@pytest.mark.parametrize(
    "recorded,first_quote",
    [
        # The bar-driven replay reads the last tick of the first minute.
        # (The recorded last, half a tick below the ask, taken to the tick.)
        ("ticks", ("2025-06-11 09:00:59.500000", ask_of(0, 0), ask_of(0, 0) - 10,
                   ask_of(0, 0))),
        # The close of the first bar, once it is complete, on a one-tick book.
        ("bars", ("2025-06-11 09:01:00.000000", ask_of(0, 0), ask_of(0, 0), ask_of(0, 0) + 10)),
    ],
)
def test_a_backtest_from_the_first_recorded_day_quotes_at_once(two_day_folder, start_server,
                                                              make_api, exchange_time_zone,
                                                              recorded, first_quote):
    server = start_server(two_day_folder / recorded)
    api = make_api(_md_url=server.url, backtest=lumak2.LkBacktest(DAYS[1], DAYS[2]))
    began = time.monotonic()
    quote = api.get_quote(TICKS)
    # Nothing recorded before the start: no prices until the first row, and
    # no wait for a quote that could not come.
    assert time.monotonic() - began < AT_ONCE_SECONDS
    # The period starts with its first trading day, at 15:30 the day before.
    assert quote.datetime == "2025-06-10 15:30:00.000000"
    assert all(math.isnan(getattr(quote, k)) for k in ("last_price", "bid_price1", "ask_price1"))
    while not api.is_changing(quote, "last_price"):
        api.wait_update()
    assert (quote.datetime, quote.last_price, quote.bid_price1, quote.ask_price1) == first_quote


def test_a_live_quote_before_the_first_recorded_row_answers_at_once(two_day_folder, start_server,
                                                                   make_api):
    # The server has nothing up to 08:50 of the first recorded day yet: the
    # quote shows no prices until its clock reaches the first row.
    before = epoch_nano(DAYS[1], 8, 50)
    server = start_server(two_day_folder / "bars", start_time=before)
    api = make_api(_md_url=server.url, _mock_date_time=before)
    began = time.monotonic()
    quote = api.get_quote(TICKS)
    assert time.monotonic() - began < AT_ONCE_SECONDS
    assert quote.datetime.startswith("2025-06-11 08:50:")
    assert math.isnan(quote.last_price)


@pytest.mark.parametrize("lag_seconds", [30, 120])
def test_a_session_whose_clock_lags_the_servers_quotes_at_once(data_folder, start_server,
                                                              make_api, lag_seconds):
    # The server's clock runs `lag_seconds` ahead of the session's (09:10:00):
    # the quote is the last tick up to the session's clock, at once (it used
    # to wait out the lag, and to fail beyond 60 s), and then follows the
    # rows as the session's clock reaches them.
    session_clock = epoch_nano(DAYS[LIVE_DAY], 9, 10)
    server = start_server(data_folder, start_time=session_clock + lag_seconds * SECOND)
    api = make_api(_md_url=server.url, _mock_date_time=session_clock)
    began = time.monotonic()
    quote = api.get_quote(TICKS)
    assert time.monotonic() - began < min(lag_seconds, AT_ONCE_SECONDS)
    # The session's clock moved on a little meanwhile; the server's stands at
    # 09:10:30 or 09:12:00 and beyond.
    assert "2025-06-11 09:09:59.500000" <= quote.datetime < "2025-06-11 09:10:20"
    minute = int(quote.datetime[14:16])
    assert (quote.ask_price1, quote.last_price) == (ask_of(LIVE_DAY, minute),
                                                    ask_of(LIVE_DAY, minute))
    bars = api.get_kline_serial(TICKS, 60, 3)
    assert list(bars["datetime"]) == [epoch_nano(DAYS[LIVE_DAY], 9, m) for m in (7, 8, 9)]
    deadline = time.time() + AT_ONCE_SECONDS
    while quote.datetime < "2025-06-11 09:10:01.500000":
        assert time.time() < deadline, quote.datetime
        api.wait_update(deadline=deadline)
    assert quote.ask_price1 == ask_of(LIVE_DAY, 10)


def test_a_backtest_without_recorded_rows_says_what_is_missing(two_day_folder, start_server,
                                                              make_api, exchange_time_zone):
    server = start_server(two_day_folder / "bars")
    api = make_api(_md_url=server.url,
                   backtest=lumak2.LkBacktest(datetime.date(2025, 7, 1), datetime.date(2025, 7, 3)))
    began = time.monotonic()
    with pytest.raises(RuntimeError) as refused:
        api.get_quote(TICKS)
    assert time.monotonic() - began < AT_ONCE_SECONDS
    assert str(refused.value) == (
        "订阅合约行情信息失败, 行情服务器没有 SHFE.cu2508 在 2025-07-01 至 2025-07-03 的行情数据")
    # Asked again it shows no prices.
    assert math.isnan(api.get_quote(TICKS).last_price)


@pytest.mark.parametrize("ask, refusal", [
    # A symbol of the catalogue the folder lacks gets no generated prices.
    (lambda api: api.get_quote("SHFE.rb2510"),
     "订阅合约行情信息失败, 行情服务器拒绝了订阅: SHFE.rb2510 不在行情服务器的行情数据目录中"),
    (lambda api: api.get_kline_serial("SHFE.rb2510", 60, 5),
     "获取 SHFE.rb2510 (60) 的K线失败: 行情服务器拒绝了订阅: "
     "SHFE.rb2510 不在行情服务器的行情数据目录中"),
    # Ticks of a symbol recorded as K-lines only.
    (lambda api: api.get_tick_serial(BARS, 5),
     f"获取 {BARS} 的 Tick 失败: 行情服务器拒绝了订阅: "
     f"{BARS} 在行情服务器的行情数据目录中只有 K 线, 没有 tick"),
])
@pytest.mark.parametrize("backtest", [False, True])
def test_a_recorded_server_refuses_what_its_folder_lacks(data_folder, start_server, make_api,
                                                         exchange_time_zone, ask, refusal,
                                                         backtest):
    server = start_server(data_folder, start_time=NOW)
    period = dict(backtest=lumak2.LkBacktest(DAYS[0], DAYS[2])) if backtest else \
        dict(_mock_date_time=NOW)
    api = make_api(_md_url=server.url, **period)
    began = time.monotonic()
    with pytest.raises(RuntimeError) as refused:
        ask(api)
    assert time.monotonic() - began < AT_ONCE_SECONDS
    assert str(refused.value) == refusal


def test_a_backtest_refuses_k_lines_of_a_symbol_without_rows_as_its_quote(
        two_day_folder, start_server, make_api, exchange_time_zone):
    server = start_server(two_day_folder / "bars")
    api = make_api(_md_url=server.url,
                   backtest=lumak2.LkBacktest(datetime.date(2025, 7, 1), datetime.date(2025, 7, 3)))
    with pytest.raises(RuntimeError) as refused:
        api.get_kline_serial(TICKS, 60, 3)
    assert str(refused.value) == (
        f"获取 {TICKS} (60) 的K线失败: "
        "行情服务器没有 SHFE.cu2508 在 2025-07-01 至 2025-07-03 的行情数据")
    # A symbol the folder does not hold is refused for that reason.
    with pytest.raises(RuntimeError) as refused:
        api.get_kline_serial(BARS, 60, 3)
    assert str(refused.value) == (f"获取 {BARS} (60) 的K线失败: 行情服务器拒绝了订阅: "
                                  f"{BARS} 不在行情服务器的行情数据目录中")


def test_a_duration_that_cannot_be_built_is_refused_at_once(data_folder, start_server, make_api):
    server = start_server(data_folder, start_time=NOW)
    api = make_api(_md_url=server.url, _mock_date_time=NOW)
    with pytest.raises(RuntimeError) as refused:
        api.get_kline_serial(BARS, 90, 5)
    assert str(refused.value) == (f"获取 {BARS} (90) 的K线失败: 行情服务器拒绝了订阅: "
                                  f"{BARS} 没有 90 秒的 K 线, 也没有能合成它的更短周期 K 线")


def quote_time(text):
    """The epoch nanoseconds of a quote time text (Beijing time)."""
    moment = datetime.datetime.strptime(text, "%Y-%m-%d %H:%M:%S.%f").replace(tzinfo=BEIJING)
    return int(moment.timestamp() * 1_000_000) * 1000


DROPPED_NOTICE = " - 通知: 与行情服务器的网络连接已断开, 正在重新连接."
BACK_NOTICE = " - 通知: 与行情服务器的网络连接已恢复."


def test_a_restarted_server_leaves_no_row_lost_or_repeated(data_folder, start_server, make_api,
                                                          tmp_path, capsys):
    start = epoch_nano(DAYS[LIVE_DAY], 9, 10, 0)
    began = time.monotonic()
    server = start_server(data_folder, start_time=start)
    log = tmp_path / "md.log"
    api = make_api(_md_url=server.url, _mock_date_time=start, debug=str(log),
                   disable_print=False)
    ticks = api.get_tick_serial(TICKS, 200)

    def run_until(done, seconds):
        until = time.monotonic() + seconds
        while not done() and time.monotonic() < until:
            api.wait_update(deadline=time.time() + 0.2)

    def last():
        return int(ticks["datetime"].iloc[-1])

    run_until(lambda: False, 2)
    assert server.stop() == 0  # SIGTERM stops it cleanly
    run_until(lambda: False, 1.5)
    elapsed = int((time.monotonic() - began) * SECOND)
    start_server(data_folder, start_time=start + elapsed, port=server.port)
    # The session finds the server again and the rows go on past the restart.
    run_until(lambda: last() > start + elapsed + SECOND, 15)
    assert last() > start + elapsed + SECOND
    recorded = recorded_ticks(LIVE_DAY, DAYS[LIVE_DAY])
    window = ticks[ticks["datetime"] > 0]
    assert_rows_recorded(window, recorded, TICK_FIELDS, TICKS)
    # The user sees the outage and the recovery as notices, in that order;
    # the log has them too.
    api.close()
    notices = [line for line in capsys.readouterr().out.splitlines()
               if line.endswith((DROPPED_NOTICE, BACK_NOTICE))]
    assert [line.endswith(BACK_NOTICE) for line in notices] == [False, True], notices
    text = log.read_text()
    assert DROPPED_NOTICE.split(": ", 1)[1] in text
    assert BACK_NOTICE.split(": ", 1)[1] in text


HEADER = "datetime,open,high,low,close,volume,open_oi,close_oi\n"
AT_NINE = epoch_nano(DAYS[1], 9, 0)  # in the file of 2025-06-11


@pytest.mark.parametrize(
    "symbol,text,line,reason",
    [
        (TICKS, HEADER + f"{AT_NINE},1,2,x,1,1,1,1\n", 2, "数值错误, 列 low: 'x'"),
        (TICKS, "datetime,open,high,low,volume,open_oi,close_oi\n1,1,2,0,1,1,1\n", 1,
         "缺少列 close"),
        (TICKS, HEADER + f"{AT_NINE + 60 * SECOND},1,2,1,1,1,1,1\n{AT_NINE},1,2,1,1,1,1,1\n", 3,
         "时间未按先后排列"),
        # Served, such a bar would be a K-line without prices.
        (TICKS, HEADER + f"{AT_NINE},nan,2,1,1,1,1,1\n", 2,
         "价格须为大于 0 的有限数, 列 open: 'nan'"),
        (TICKS, HEADER + f"{AT_NINE},1,2,0,1,1,1,1\n", 2, "价格须为大于 0 的有限数, 列 low: '0'"),
        (TICKS, HEADER + f"{AT_NINE},5,4,6,5,1,1,1\n", 2, "最高价低于最低价"),
        (TICKS, HEADER + f"{AT_NINE},7,6,4,5,1,1,1\n", 2, "开盘价不在最低价与最高价之间"),
        (TICKS, HEADER + f"{AT_NINE + 30 * SECOND},5,6,4,5,1,1,1\n", 2,
         "K 线时间不在周期的整数倍上"),
        # Epoch seconds put the rows in 1970.
        (TICKS, HEADER + f"{AT_NINE // SECOND},5,6,4,5,1,1,1\n", 2,
         f"时间不在文件名的交易日内 (datetime 应为纳秒): {AT_NINE // SECOND}"),
        # A folder of a symbol the catalogue does not list.
        ("SHFE.cu9999", HEADER + f"{AT_NINE},5,6,4,5,1,1,1\n", None,
         "行情数据目录的合约不在合约表中: "),
    ],
)
def test_a_malformed_file_stops_the_server_naming_file_and_line(tmp_path, symbol, text, line,
                                                               reason):
    bad = series_folder(tmp_path, symbol, 60) / "20250611.csv"
    bad.parent.mkdir(parents=True)
    bad.write_text(text)
    done = subprocess.run([str(server_program()), "--run-path", str(package_data()), "--data",
                           str(tmp_path)],
                          capture_output=True, text=True, timeout=60)
    assert done.returncode == 1
    if line is None:
        assert reason + str(bad.parent.parent.resolve()) in done.stderr
    else:
        assert f"{bad.resolve()} 第 {line} 行: {reason}" in done.stderr


def test_a_data_file_named_by_no_day_stops_the_server(tmp_path):
    """Left unread, it would leave the symbol served without its rows."""
    folder = series_folder(tmp_path, TICKS, 60)
    folder.mkdir(parents=True)
    (folder / "notadate.csv").write_text(HEADER + f"{AT_NINE},5,6,4,5,1,1,1\n")
    done = subprocess.run([str(server_program()), "--run-path", str(package_data()), "--data",
                           str(tmp_path)],
                          capture_output=True, text=True, timeout=60)
    assert done.returncode == 1
    assert ("行情数据文件名不是交易日或月份 (YYYYMMDD.csv 或 YYYYMM.csv): "
            f"{folder.resolve() / 'notadate.csv'}") in done.stderr


@pytest.mark.parametrize(
    "url,limit,text",
    [
        # Nothing listens there: the session keeps trying until the wait for
        # the market-data session gives up.
        ("ws://127.0.0.1:9/", 75, TIMEOUT_TEXT),
        # Plain websocket only to this machine.
        ("ws://192.0.2.1:7000/", 10, "行情服务地址错误"),
    ],
)
def test_an_unreachable_address_fails_in_time(make_api, url, limit, text):
    began = time.monotonic()
    with pytest.raises(RuntimeError, match=re.escape(text)):
        make_api(_md_url=url)
    assert time.monotonic() - began < limit


def test_the_program_without_instrument_data_names_the_missing_argument():
    environment = {k: v for k, v in os.environ.items() if k != "LUMAK2_RUN_PATH"}
    done = subprocess.run([str(server_program()), "--port", "0"], capture_output=True, text=True,
                          timeout=60, env=environment)
    assert done.returncode == 2
    assert done.stderr.splitlines()[0] == (
        "缺少参数 --run-path <合约数据目录> (或环境变量 LUMAK2_RUN_PATH): "
        "已安装的 lumak2-md-server 命令会自动指定包内的 lumak2/data 目录, "
        "直接运行构建目录中的程序时需要指定它.")
