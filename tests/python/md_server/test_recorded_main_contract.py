"""Over a recorded folder a main contract (MAIN@) shows the recorded prices
of the folder's contract of its product, and names it as its underlying; an
order at its prices fills on that contract at them. A product the folder
lacks is refused: no generated price mixes into a recorded run."""

import time

import pytest

import lumak2
from conftest import BARS, DAYS, TICKS, epoch_nano

NOW = epoch_nano(DAYS[1], 9, 20, 30)
AT_ONCE_SECONDS = 30
QUOTE_FIELDS = ("datetime", "last_price", "bid_price1", "ask_price1", "highest", "lowest",
                "volume", "open_interest")

# (main, underlying, backtest, its quote at the first update, the closes of
# its last five one-minute K-lines then)
CASES = [
    ("MAIN@DCE.m", BARS, False,
     ("2025-06-11 09:20:00.000000", 70290.0, 70290.0, 70291.0, 70295.0, 70090.0, 390, 1020),
     [70250.0, 70260.0, 70270.0, 70280.0, 70290.0]),
    ("MAIN@SHFE.cu", TICKS, False,
     ("2025-06-11 09:20:29.500000", 70300.0, 70290.0, 70300.0, 70310.0, 70290.0, 1230, 3229),
     [70250.0, 70260.0, 70270.0, 70280.0, 70290.0]),
    ("MAIN@DCE.m", BARS, True,
     ("2025-06-10 09:01:00.000000", 70000.0, 70000.0, 70001.0, 70005.0, 69990.0, 10, 1001),
     [70000.0]),
    ("MAIN@SHFE.cu", TICKS, True,
     ("2025-06-10 09:00:59.500000", 70000.0, 69990.0, 70000.0, 70010.0, 69990.0, 60, 2059),
     [70000.0]),
]


def shown(quote):
    return tuple(getattr(quote, f) for f in QUOTE_FIELDS)


def api_over(data_folder, start_server, make_api, backtest):
    server = start_server(data_folder, start_time=NOW)
    period = dict(backtest=lumak2.LkBacktest(DAYS[0], DAYS[2])) if backtest else \
        dict(_mock_date_time=NOW)
    return make_api(_md_url=server.url, **period)


@pytest.mark.parametrize("main, underlying, backtest, quoted, closes", CASES,
                         ids=[f"{c[0]} {'backtest' if c[2] else 'live'}" for c in CASES])
def test_a_main_contract_shows_its_recorded_underlying(data_folder, start_server, make_api,
                                                       exchange_time_zone, main, underlying,
                                                       backtest, quoted, closes):
    api = api_over(data_folder, start_server, make_api, backtest)
    quote = api.get_quote(main)
    assert quote.underlying_symbol == underlying
    recorded = api.get_quote(underlying)
    bars = api.get_kline_serial(main, 60, 5)
    recorded_bars = api.get_kline_serial(underlying, 60, 5)
    api.wait_update()
    if underlying == TICKS and not backtest:
        # A live tick a second: the quote is the recorded tick of the second
        # the clock has reached, which a slow machine reaches later.
        deadline = time.time() + AT_ONCE_SECONDS
        while quote.datetime != recorded.datetime:
            assert time.time() < deadline
            api.wait_update(deadline=deadline)
        assert quote.datetime[:17] == quoted[0][:17]
        second = int(quote.datetime[17:19])
        quoted = (quote.datetime, *quoted[1:6], 1201 + second, 3200 + second)
    assert shown(quote) == shown(recorded) == quoted
    assert list(bars["close"].dropna()) == list(recorded_bars["close"].dropna()) == closes
    # A buy at the main contract's ask fills on its underlying at that price.
    order = api.insert_order(underlying, "BUY", "OPEN", 1, quote.ask_price1)
    deadline = time.time() + AT_ONCE_SECONDS
    while order.status != "FINISHED":
        assert time.time() < deadline
        api.wait_update(deadline=deadline)
    trades = list(api.get_trade().values())
    assert [(t.instrument_id, t.price) for t in trades] == [(underlying.split(".")[1],
                                                             quoted[3])]


@pytest.mark.parametrize("backtest", [False, True])
def test_a_main_contract_of_a_product_the_folder_lacks_is_refused(data_folder, start_server,
                                                                  make_api, exchange_time_zone,
                                                                  backtest):
    api = api_over(data_folder, start_server, make_api, backtest)
    with pytest.raises(RuntimeError) as refused:
        api.get_quote("MAIN@SHFE.rb")
    assert str(refused.value) == ("订阅合约行情信息失败, 行情服务器拒绝了订阅: "
                                  "MAIN@SHFE.rb 不在行情服务器的行情数据目录中")
