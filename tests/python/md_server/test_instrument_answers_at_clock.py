"""What the library says of an instrument at an instant (the main contract,
whether a contract expired, whether it exists) depends on that instant alone:
the same in a backtest that starts there whatever its end, in one started
weeks before that stepped there following another contract, in a live run at
that clock, and in a backtest through the market-data server running on its
own clock (years later)."""

import datetime as dt
import math
import time

import pytest

import lumak2
from bare_websocket import BareWebsocket
from conftest import BAR_COLUMNS, Server, series_folder, write_csv

BEIJING = dt.timezone(dt.timedelta(hours=8))
MAIN = "MAIN@SHFE.cu"
# cu2506 expires at the close of 2025-06-16; the 50ETF call expires 2025-06-25.
EXPIRING = ["SHFE.cu2506", "SSE.10023683"]
# The contract a backtest started weeks before follows to step to the instant.
STEPPED = "SHFE.au2512"


def nano(moment):
    return int(moment.replace(tzinfo=BEIJING).timestamp()) * 1_000_000_000


def existence(api, symbol):
    """What `query_symbol_info` and `get_quote` say of `symbol`: refused, or
    answered (with or without prices)."""
    refused = f"合约代码 {symbol} 不存在, 请检查合约代码是否填写正确."
    answers = []
    for ask in (lambda: api.query_symbol_info(symbol),
                lambda: api.get_quote(symbol).last_price):
        try:
            value = ask()
        except ValueError as e:
            assert str(e) == refused
            answers.append("refused")
            continue
        answers.append("no prices" if isinstance(value, float) and math.isnan(value)
                       else "answered")
    return tuple(answers)


def first_answers(api):
    """The queries a strategy asks at its start: they must not pin what it
    is told later."""
    api.query_cont_quotes(product_id="cu")
    api.query_symbol_info([MAIN, *EXPIRING])


def answers(api, unknown):
    info = api.query_symbol_info([MAIN, *EXPIRING])
    return {
        "cont": api.query_cont_quotes(product_id="cu"),
        "main": info["underlying_symbol"][0],
        "expired": [bool(e) for e in info["expired"][1:]],
        "existence": {symbol: existence(api, symbol) for symbol in unknown},
    }


def backtest(make_api, at, days, **kwargs):
    return make_api(account=lumak2.LkSim(),
                    backtest=lumak2.LkBacktest(at, at + dt.timedelta(days=days)), **kwargs)


def stepped(make_api, at, ask_first=True):
    """A backtest started three weeks before, asked at its start (unless
    not `ask_first`), stepped to `at` following the one-minute K-lines of
    another contract alone."""
    api = backtest(make_api, at - dt.timedelta(days=21), 22)
    if ask_first:
        first_answers(api)
    bars = api.get_kline_serial(STEPPED, 60, 1)
    while bars["datetime"].iloc[-1] < nano(at):
        api.wait_update()
    assert bars["datetime"].iloc[-1] == nano(at)
    return api


def live(make_api, at):
    # Its clock runs on from `at`: every instant below is a minute from any
    # change.
    return make_api(_mock_date_time=nano(at))


RUNS = {
    "backtest from it, a day long": lambda make, server, at: backtest(make, at, 1),
    "backtest from it, a year long": lambda make, server, at: backtest(make, at, 365),
    "backtest from weeks before": lambda make, server, at: stepped(make, at),
    "live at it": lambda make, server, at: live(make, at),
    "backtest through the md server": lambda make, server, at: backtest(
        make, at, 1, _md_url=server.url),
}

REFUSED = ("refused", "refused")
QUOTED = ("answered", "answered")
# A future known before its first session: described, no prices.
KNOWN = ("answered", "no prices")

# (instant, the symbols asked for by name, the answers every run gives)
INSTANTS = [
    # Before cu2606 lists (06-16 21:00, IF2508 06-23 09:30): both are known
    # without prices, also through the md server that has no row of them in
    # the period; a future a year ahead is refused (cu2706), an option
    # before its first session too, whatever prices list it later (the
    # C90000 strike lists once copper rises late that summer).
    (dt.datetime(2025, 6, 3, 9, 30),
     ["SHFE.cu2606", "CFFEX.IF2508", "SHFE.cu2706", "SHFE.cu2606C70000", "SHFE.cu2512C90000",
      "SSE.10023941"],
     {"cont": ["SHFE.cu2509"], "main": "SHFE.cu2509", "expired": [False, False],
      "existence": {"SHFE.cu2606": KNOWN, "CFFEX.IF2508": KNOWN, "SHFE.cu2706": REFUSED,
                    "SHFE.cu2606C70000": REFUSED, "SHFE.cu2512C90000": REFUSED,
                    "SSE.10023941": REFUSED}}),
    # A minute before cu2506 expires, six hours before cu2606 and its
    # options list.
    (dt.datetime(2025, 6, 16, 14, 59),
     ["SHFE.cu2606C70000"],
     {"cont": ["SHFE.cu2509"], "main": "SHFE.cu2509", "expired": [False, False],
      "existence": {"SHFE.cu2606C70000": REFUSED}}),
    # A minute after they list: cu2506 has expired.
    (dt.datetime(2025, 6, 16, 21, 1),
     ["SHFE.cu2606C70000"],
     {"cont": ["SHFE.cu2509"], "main": "SHFE.cu2509", "expired": [True, False],
      "existence": {"SHFE.cu2606C70000": QUOTED}}),
    # The August 50ETF series listed at 09:30; the June call expired the day
    # before.
    (dt.datetime(2025, 6, 26, 9, 31),
     ["SSE.10023936"],
     {"cont": ["SHFE.cu2509"], "main": "SHFE.cu2509", "expired": [True, True],
      "existence": {"SSE.10023936": QUOTED}}),
    # Two rolls after the main contract of the weeks before (cu2509 on
    # 07-22); the C90000 strike has not listed yet.
    (dt.datetime(2025, 8, 12, 10, 0),
     ["SHFE.cu2512C90000"],
     {"cont": ["SHFE.cu2511"], "main": "SHFE.cu2511", "expired": [True, True],
      "existence": {"SHFE.cu2512C90000": REFUSED}}),
]


@pytest.fixture(scope="module")
def server():
    """A market-data server on its own clock, the wall clock."""
    started = Server(None)
    yield started
    started.stop()


@pytest.mark.parametrize("run", RUNS)
@pytest.mark.parametrize("at, unknown, expected", INSTANTS,
                         ids=[i[0].strftime("%m-%d %H:%M") for i in INSTANTS])
def test_instrument_answers_depend_on_the_instant_alone(exchange_time_zone, make_api, server,
                                                        run, at, unknown, expected):
    started = time.monotonic()
    api = RUNS[run](make_api, server, at)
    got = answers(api, unknown)
    # A live run's clock went on meanwhile: by less than the minute that
    # parts the instant from the next change.
    assert time.monotonic() - started < 60 or run != "live at it"
    assert got == expected


@pytest.mark.parametrize("run", ["backtest from it, a day long", "backtest from weeks before",
                                 "live at it"])
def test_the_history_held_depends_on_the_instant_alone(exchange_time_zone, make_api, run):
    # On 2025-06-03 expired futures are held back to June 2022 (cu2206, not
    # cu2205, however long before the run started), expired options back to
    # June 2024.
    at = dt.datetime(2025, 6, 3, 9, 30)
    if run == "backtest from weeks before":
        api = stepped(make_api, at, ask_first=False)
    else:
        api = RUNS[run](make_api, None, at)
    copper = api.query_quotes("FUTURE", "SHFE", "cu", expired=True)
    assert (len(copper), copper[0], copper[-1]) == (36, "SHFE.cu2206", "SHFE.cu2505")
    assert len(api.query_options("SSE.510050", expired=True)) == 454
    below, at_money, above = api.query_all_level_options("SSE.510050", 2.0, "CALL")
    assert (len(below), at_money, len(above)) == (4, ["SSE.10022166"], 293)


@pytest.mark.parametrize("run", ["backtest from it, a day long", "live at it"])
def test_a_future_is_known_a_year_before_it_lists(exchange_time_zone, make_api, run):
    # On 2025-06-03 cu2705 lists within the year (once cu2605 expires in
    # May 2026), cu2706 after it (once cu2606 expires on 2026-06-15): the
    # first is quoted without prices until then, the second unknown.
    at = dt.datetime(2025, 6, 3, 9, 30)
    api = RUNS[run](make_api, None, at)
    quote = api.get_quote("SHFE.cu2705")
    assert (quote.datetime[:19], math.isnan(quote.last_price), quote.expired) == (
        "2025-06-03 09:30:00", True, False)
    assert api.query_symbol_info("SHFE.cu2705")["expire_datetime"][0] == nano(
        dt.datetime(2027, 5, 17, 15)) // 1_000_000_000
    assert existence(api, "SHFE.cu2706") == REFUSED


def answer(connection, request):
    """The rows and the ack the server sends for `request`."""
    connection.send(request)
    rows = []
    while True:
        message = connection.receive()
        if message["op"] == "ack":
            return rows, message
        rows += message["rows"]


MINUTE_BAR = 60_000_000_000


@pytest.mark.parametrize("symbol, opening, close", [
    # A copper month that expired in 2023, an option series of June 2025:
    # both out of the history of the server's clock.
    ("SHFE.cu2306", dt.datetime(2023, 6, 1, 9, 0), 65430.0),
    ("SSE.10023680", dt.datetime(2025, 6, 10, 9, 30), 0.8123),
])
def test_a_data_folder_of_older_contracts_is_served(tmp_path, start_server, symbol, opening,
                                                    close):
    start = nano(opening)
    bar = dict(datetime=start, open=close, high=close, low=close, close=close, volume=3,
               open_oi=10, close_oi=10)
    write_csv(series_folder(tmp_path, symbol, 60) / (opening.strftime("%Y%m%d") + ".csv"),
              BAR_COLUMNS, [bar])
    server = start_server(tmp_path)
    connection = BareWebsocket(server.port)
    rows, ack = answer(connection, {"op": "fetch", "id": "1", "symbol": symbol,
                                    "duration": MINUTE_BAR, "from": start,
                                    "to": start + MINUTE_BAR})
    connection.close()
    assert ack.get("error", 0) == 0
    assert [(r[0], r[4]) for r in rows] == [(start, close)]


def test_a_server_running_on_lists_contracts_at_their_first_session(start_server):
    # Started ten seconds before cu2606 and its options list (Monday
    # 2025-06-16, 21:00): refused before, served from then on.
    listing = nano(dt.datetime(2025, 6, 16, 21, 0))
    server = start_server(None, start_time=listing - 10_000_000_000)
    # The server's clock started before it said it listens.
    listening = time.monotonic()
    connection = BareWebsocket(server.port)
    subscribe = {"op": "subscribe", "id": "1", "symbol": "SHFE.cu2606C70000",
                 "duration": MINUTE_BAR, "length": 1}
    _, ack = answer(connection, subscribe)
    assert (ack["error"], ack["text"]) == (1, "行情服务器没有合约 SHFE.cu2606C70000")
    time.sleep(max(0.0, listening + 10.5 - time.monotonic()))
    _, ack = answer(connection, {**subscribe, "id": "2"})
    connection.close()
    assert ack.get("error", 0) == 0
