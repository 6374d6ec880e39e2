"""The end of a backtest: BacktestFinished closes the API object, so every
call on it raises, while the objects and maps taken before stay readable
with the values of the end."""

import contextlib
import datetime as dt
import io
import os
import re
import time

import pytest

import lumak2

SYMBOL = "SHFE.cu2508"
NOT_READY = "LkApi 实例未正确初始化."

# One call of every method of the API object, with arguments it accepts.
CALLS = {
    "wait_update": lambda api, quote: api.wait_update(),
    "get_quote": lambda api, quote: api.get_quote(SYMBOL),
    "get_quote_list": lambda api, quote: api.get_quote_list([SYMBOL]),
    "get_kline_serial": lambda api, quote: api.get_kline_serial(SYMBOL, 60),
    "get_tick_serial": lambda api, quote: api.get_tick_serial(SYMBOL),
    "get_account": lambda api, quote: api.get_account(),
    "get_position": lambda api, quote: api.get_position(SYMBOL),
    "get_order": lambda api, quote: api.get_order(),
    "get_trade": lambda api, quote: api.get_trade(),
    "insert_order": lambda api, quote: api.insert_order(SYMBOL, "BUY", "OPEN", 1, 78000),
    "cancel_order": lambda api, quote: api.cancel_order("1"),
    "get_margin_rates": lambda api, quote: api.get_margin_rates(SYMBOL),
    "get_trading_status": lambda api, quote: api.get_trading_status(SYMBOL),
    "get_trading_unit": lambda api, quote: api.get_trading_unit(),
    "_delete_trading_unit": lambda api, quote: api._delete_trading_unit(1),
    "is_changing": lambda api, quote: api.is_changing(quote),
    "query_quotes": lambda api, quote: api.query_quotes(),
    "query_cont_quotes": lambda api, quote: api.query_cont_quotes(),
    "query_options": lambda api, quote: api.query_options(SYMBOL),
    "query_all_level_options":
        lambda api, quote: api.query_all_level_options(SYMBOL, 78000.0, "CALL"),
    "query_all_level_finance_options":
        lambda api, quote: api.query_all_level_finance_options("SSE.510050", 3.0, "CALL", [0]),
    "query_symbol_info": lambda api, quote: api.query_symbol_info(SYMBOL),
    "_insert_stock_order":
        lambda api, quote: api._insert_stock_order("SSE.510050", "BUY", 100, 3.0),
    "_cancel_stock_order": lambda api, quote: api._cancel_stock_order("1"),
    "_get_stock_account": lambda api, quote: api._get_stock_account(),
    "_get_stock_order": lambda api, quote: api._get_stock_order(),
    "_get_stock_position": lambda api, quote: api._get_stock_position(),
    "_get_stock_trade": lambda api, quote: api._get_stock_trade(),
}


def test_the_table_names_every_method():
    methods = {name for name in dir(lumak2.LkApi)
               if not name.startswith("__") and name not in ("close", "_pybind11_conduit_v1_")}
    assert methods == set(CALLS)


@pytest.fixture(scope="module")
def finished():
    """A one-day backtest that buys one lot at its first step and holds it;
    its output, the objects taken before the end, and the ended object."""
    saved = os.environ.get("TZ")
    os.environ["TZ"] = "CST-8"  # the dates are trading days of the exchange's time zone
    time.tzset()
    try:
        yield run_one_day()
    finally:
        if saved is None:
            os.environ.pop("TZ", None)
        else:
            os.environ["TZ"] = saved
        time.tzset()


def run_one_day():
    sim = lumak2.LkSim(init_balance=1_000_000, account_id="finished")
    api = lumak2.LkApi(account=sim, auth="backtest-tester,backtest-secret",
                       backtest=lumak2.LkBacktest(dt.date(2025, 6, 11), dt.date(2025, 6, 11)))
    quote = api.get_quote(SYMBOL)
    klines = api.get_kline_serial(SYMBOL, 60, 10)
    account, trades, position = api.get_account(), api.get_trade(), api.get_position(SYMBOL)
    order = None
    out = io.StringIO()
    with pytest.raises(lumak2.BacktestFinished), contextlib.redirect_stdout(out):
        for _ in range(10_000):
            api.wait_update()
            if order is None:
                order = api.insert_order(SYMBOL, "BUY", "OPEN", 1, quote.upper_limit)
    return dict(api=api, sim=sim, quote=quote, klines=klines, account=account, trades=trades,
                position=position, order=order, out=out.getvalue())


@pytest.mark.parametrize("name", sorted(CALLS))
def test_every_call_raises_after_the_end(finished, name):
    with pytest.raises(RuntimeError) as raised:
        CALLS[name](finished["api"], finished["quote"])
    assert str(raised.value) == NOT_READY


def test_objects_taken_before_the_end_stay_readable(finished):
    out = finished["out"]
    (trade,) = finished["trades"].values()
    assert trade.order_id == finished["order"].order_id
    assert (trade.direction, trade.offset, trade.volume) == ("BUY", "OPEN", 1)
    assert f"合约: {SYMBOL}, 开平:OPEN, 方向:BUY, 手数:1, 价格:{trade.price:g}," in out
    assert finished["order"].status == "FINISHED"
    assert finished["position"].pos_long == 1
    # The account shows the last daily line, and the statistics its equity.
    (equity,) = re.findall(r"账户权益: ([-\d.]+),", out)
    assert finished["account"].balance == pytest.approx(float(equity), abs=5e-7)
    assert finished["sim"].lumak_stat["balance"] == pytest.approx(float(equity), abs=5e-7)
    assert finished["quote"].datetime.startswith("2025-06-11 14:59:59")
    assert finished["klines"]["close"].iloc[-1] == finished["quote"].last_price
    finished["api"].close()  # a close after the end changes nothing
