"""Options in the simulator as a strategy sees them in a backtest: the buyer
pays the premium, the writer receives it and posts margin, an order beyond
the available funds is refused, and the options end at their last exercise
date, exercised into the underlying futures or in cash, or lapsed."""

import datetime as dt
import math
import re

import numpy as np
import pytest

import lumak2

NO_FUNDS = "下单失败, 可用资金不足"
FUTURE = "SHFE.cu2509"
CALL = "SHFE.cu2509C75000"   # in the money at its last exercise date, 25 August
PUT = "SHFE.cu2509P74000"    # out of the money then
MULTIPLE = 5                 # of the copper options and futures
RATE = 0.09                  # the copper futures margin rate in the catalogue
FEE = 5                      # per copper option lot


def backtest_api(start, end, sim=None):
    return lumak2.LkApi(account=sim or lumak2.LkSim(account_id="options"),
                        auth="backtest-tester,backtest-secret",
                        backtest=lumak2.LkBacktest(start, end), disable_print=True)


def step_until(api, done, limit=200_000):
    for _ in range(limit):
        if done():
            return
        api.wait_update()
    raise AssertionError("the condition never held")


def test_copper_options_premium_margin_refusal_and_expiry():
    api = backtest_api(dt.date(2025, 8, 22), dt.date(2025, 8, 26))
    future, call, put = (api.get_quote(s) for s in (FUTURE, CALL, PUT))
    account = api.get_account()
    api.wait_update()
    bought = api.insert_order(CALL, "BUY", "OPEN", 2, call.ask_price1)
    sold = api.insert_order(PUT, "SELL", "OPEN", 1, put.bid_price1)
    step_until(api, lambda: bought.status == sold.status == "FINISHED")
    assert bought.volume_left == sold.volume_left == 0

    premium = MULTIPLE * (sold.trade_price - 2 * bought.trade_price)
    assert account.premium == pytest.approx(premium)
    assert account.commission == pytest.approx(3 * FEE)
    assert account.market_value == pytest.approx(MULTIPLE * (2 * call.last_price - put.last_price))
    # The writer: the larger of the two standard formulas, at the underlying's
    # previous settlement while the day has no settlement.
    underlying_margin = future.pre_settlement * MULTIPLE * RATE
    out_of_money = max(future.pre_settlement - 74000, 0) * MULTIPLE
    margin = MULTIPLE * sold.trade_price + max(underlying_margin - out_of_money / 2,
                                               underlying_margin / 2)
    assert account.margin == pytest.approx(margin)
    assert account.balance == pytest.approx(10_000_000 - 3 * FEE + premium + account.market_value)
    assert account.available == pytest.approx(account.balance - margin - account.market_value)
    assert account.position_profit == 0
    position = api.get_position(CALL)
    assert position.market_value_long == pytest.approx(2 * MULTIPLE * call.last_price)
    assert position.position_profit == 0

    # More calls than the available funds pay for.
    lots = int(account.available // (MULTIPLE * call.ask_price1)) + 1
    refused = api.insert_order(CALL, "BUY", "OPEN", lots, call.ask_price1)
    api.wait_update()
    assert (refused.status, refused.last_msg) == ("FINISHED", NO_FUNDS)
    assert account.premium == pytest.approx(premium)

    # The night after the last exercise date: the calls became 2 long lots of
    # the future at the strike, marked at that day's settlement; the put lapsed.
    step_until(api, lambda: future.datetime >= "2025-08-25 21:00")
    assert api.get_position(CALL).pos == api.get_position(PUT).pos == 0
    lots = api.get_position(FUTURE)
    assert (lots.pos_long, lots.pos_short, lots.open_price_long) == (2, 0, 75000)
    settlement = lots.position_price_long
    assert settlement > 75000
    assert account.market_value == 0
    assert account.pre_balance == pytest.approx(
        10_000_000 - 3 * FEE + premium + (settlement - 75000) * 2 * MULTIPLE)


def test_exercise_books_its_trades_and_the_report_matches_them():
    # Two calls bought on 22 August become 2 long lots of the future at the
    # strike at the settlement of the 25th; one of them is sold on the 26th.
    sim = lumak2.LkSim(account_id="options")
    api = backtest_api(dt.date(2025, 8, 22), dt.date(2025, 8, 27), sim)
    future, call = api.get_quote(FUTURE), api.get_quote(CALL)
    trades = api.get_trade()
    api.wait_update()
    bought = api.insert_order(CALL, "BUY", "OPEN", 2, call.ask_price1)
    step_until(api, lambda: bought.status == "FINISHED")
    step_until(api, lambda: future.datetime >= "2025-08-26 10:00")
    sold = api.insert_order(FUTURE, "SELL", "CLOSE", 1, future.bid_price1)
    step_until(api, lambda: sold.status == "FINISHED")
    assert sold.volume_left == 0, sold.last_msg
    with pytest.raises(lumak2.BacktestFinished):
        step_until(api, lambda: False)
    # The option's lots leave without a price, the futures come in at the
    # strike.
    exercise = sorted((t.instrument_id, t.direction, t.offset, t.volume, t.price)
                      for t in trades.values() if not t.order_id)
    assert exercise == [("cu2509", "BUY", "OPEN", 2, 75000.0),
                        ("cu2509C75000", "SELL", "CLOSE", 2, 0.0)]
    # Matched: 2 option lots lost their premium; the future lot sold won
    # (its price - 75,000) x 5.
    stat = sim.lumak_stat
    assert stat["winning_rate"] == pytest.approx(1 / 3, rel=1e-6)
    assert stat["profit_loss_ratio"] == pytest.approx(
        (sold.trade_price - 75000) / bought.trade_price, rel=1e-6)


def test_lapse_books_closing_trades_at_zero_and_the_report_counts_them():
    # Both out of the money at their last exercise date, 25 July: the 2 calls
    # bought lose their premium, the put written keeps its.
    sim = lumak2.LkSim(account_id="options")
    api = backtest_api(dt.date(2025, 7, 24), dt.date(2025, 7, 28), sim)
    call, put = api.get_quote("SHFE.cu2508C76000"), api.get_quote("SHFE.cu2508P70000")
    trades = api.get_trade()
    api.wait_update()
    bought = api.insert_order("SHFE.cu2508C76000", "BUY", "OPEN", 2, call.ask_price1)
    sold = api.insert_order("SHFE.cu2508P70000", "SELL", "OPEN", 1, put.bid_price1)
    step_until(api, lambda: bought.status == sold.status == "FINISHED")
    assert bought.volume_left == sold.volume_left == 0
    with pytest.raises(lumak2.BacktestFinished):
        step_until(api, lambda: False)
    lapses = sorted((t.instrument_id, t.direction, t.offset, t.volume, t.price,
                     dt.datetime.fromtimestamp(t.trade_date_time / 1e9,
                                               dt.timezone(dt.timedelta(hours=8))).date())
                    for t in trades.values() if not t.order_id)
    assert lapses == [("cu2508C76000", "SELL", "CLOSE", 2, 0.0, dt.date(2025, 7, 25)),
                      ("cu2508P70000", "BUY", "CLOSE", 1, 0.0, dt.date(2025, 7, 25))]
    # One lot of three won (the put's premium), two lost theirs.
    stat = sim.lumak_stat
    assert stat["winning_rate"] == pytest.approx(1 / 3, rel=1e-6)
    assert stat["profit_loss_ratio"] == pytest.approx(
        sold.trade_price / bought.trade_price, rel=1e-6)


def test_option_at_its_lowest_price_bids_that_price():
    # Far out of the money on 20 August, the call trades at one tick: its best
    # bid is that tick, with no level under it, and a sale there fills.
    api = backtest_api(dt.date(2025, 8, 20), dt.date(2025, 8, 21))
    symbol = "SHFE.cu2509C100000"
    quote = api.get_quote(symbol)
    api.wait_update()
    assert (quote.last_price, quote.bid_price1, quote.ask_price1) == (1.0, 1.0, 2.0)
    assert quote.bid_volume1 > 0
    assert all(math.isnan(p) for p in (quote.bid_price2, quote.bid_price5))
    assert (quote.bid_volume2, quote.bid_volume5) == (0, 0)
    sold = api.insert_order(symbol, "SELL", "OPEN", 1, quote.bid_price1)
    assert (sold.status, sold.volume_left, sold.trade_price) == ("FINISHED", 0, 1.0), sold.last_msg
    api.close()


# A backtest starts before the first session of a day-only market: its
# previous day has settled, and the margin per lot of an option is what a
# written lot posts at those settlements, asked for before the quote or after
# it alike, the same figure its first session shows. On 8 July:
#   SSE.10024074 (call, strike 3.2, 10,000 units, rate 0.12) at 0.2198 over
#   3.381: 0.2198 x 10,000 + 0.12 x 3.381 x 10,000 = 6,255.2
#   CFFEX.IO2509-C-3900 (100 a point, rate 0.1) at 138.6 over 3,902.15:
#   138.6 x 100 + 0.1 x 3,902.15 x 100 = 52,881.5
@pytest.mark.parametrize("symbol, option_pre, underlying_pre, margin", [
    ("SSE.10024074", 0.2198, 3.381, 6255.2),
    ("CFFEX.IO2509-C-3900", 138.6, 3902.15, 52881.5),
])
def test_option_margin_before_the_first_session_is_the_settled_one(symbol, option_pre,
                                                                   underlying_pre, margin):
    sim = lumak2.LkSim(account_id="options")
    api = backtest_api(dt.date(2025, 7, 8), dt.date(2025, 7, 9), sim)
    try:
        assert sim.get_margin(symbol) == pytest.approx(margin, abs=1e-6)
        option = api.get_quote(symbol)
        assert option.margin == pytest.approx(margin, abs=1e-6)
        underlying = api.get_quote(option.underlying_symbol)
        step_until(api, lambda: option.datetime >= "2025-07-08 09:30")
        assert option.datetime < "2025-07-08 09:32"
        assert (option.pre_settlement, underlying.pre_settlement) == (option_pre, underlying_pre)
        assert option.margin == pytest.approx(margin, abs=1e-6)
        assert sim.get_margin(symbol) == pytest.approx(margin, abs=1e-6)
    finally:
        api.close()


def test_index_option_settles_in_cash():
    api = backtest_api(dt.date(2025, 9, 18), dt.date(2025, 9, 20))
    symbol = "CFFEX.IO2509-C-3900"   # last exercise date 19 September
    option, index = api.get_quote(symbol), api.get_quote("SSE.000300")
    account, trades = api.get_account(), api.get_trade()
    api.wait_update()
    order = api.insert_order(symbol, "BUY", "OPEN", 1, option.ask_price1)
    step_until(api, lambda: order.status == "FINISHED")
    paid = order.trade_price * 100
    assert account.premium == pytest.approx(-paid)
    assert account.market_value == pytest.approx(option.last_price * 100)
    assert account.margin == 0
    position = api.get_position(symbol)
    closes = []
    with pytest.raises(lumak2.BacktestFinished):
        for _ in range(200_000):
            api.wait_update()
            closes.append(index.last_price)
    # Cash at the index's close, the intrinsic value times 100; no position.
    cash = max(closes[-1] - 3900, 0) * 100
    assert cash > 0
    assert account.market_value == 0
    assert position.pos == 0
    assert account.balance == pytest.approx(10_000_000 - 15 - paid + cash)
    # The exercise closes the lot at its intrinsic value, 3,995.26 - 3,900,
    # exactly the price a trader reads.
    assert closes[-1] == 3995.26
    exercise = [(t.direction, t.offset, t.volume, t.price) for t in trades.values()
                if not t.order_id]
    assert exercise == [("SELL", "CLOSE", 1, 95.26)]


def readme_statistics(equities, initial):
    """The summary figures as the README defines them, from the daily equity."""
    returns = [e / p - 1 for e, p in zip(equities, [initial] + equities[:-1], strict=True)]
    mean = sum(returns) / len(returns)
    sd = math.sqrt(sum((r - mean) ** 2 for r in returns) / (len(returns) - 1))
    peak, drawdown = 0.0, 0.0
    for e in equities:
        peak = max(peak, e)
        drawdown = max(drawdown, (peak - e) / peak)
    ratio = equities[-1] / initial
    return {"ror": ratio - 1, "annual_yield": ratio ** (250 / len(equities)) - 1,
            "max_drawdown": drawdown, "sharpe_ratio": math.sqrt(250) * (mean - 0.0001) / sd}


@pytest.mark.parametrize("opening,closing", [("BUY", "SELL"), ("SELL", "BUY")],
                         ids=["buyer", "writer"])
def test_statistics_follow_the_printed_daily_equity(tz, capsys, opening, closing):
    # Two copper calls held from 5 to 20 June: the daily equity holds them at
    # their market value, and every figure of the summary comes from it.
    tz("CST-8")
    initial = 500_000
    sim = lumak2.LkSim(init_balance=initial, account_id="options-" + opening.lower())
    api = lumak2.LkApi(account=sim, auth="backtest-tester,backtest-secret",
                       backtest=lumak2.LkBacktest(dt.date(2025, 6, 3), dt.date(2025, 6, 27)))
    call = api.get_quote("SHFE.cu2508C78000")
    plan = [("2025-06-05 10:00", opening, "OPEN"), ("2025-06-20 10:00", closing, "CLOSE")]
    with pytest.raises(lumak2.BacktestFinished):
        for _ in range(200_000):
            api.wait_update()
            if plan and call.datetime >= plan[0][0]:
                _, direction, offset = plan.pop(0)
                price = call.ask_price1 if direction == "BUY" else call.bid_price1
                api.insert_order("SHFE.cu2508C78000", direction, offset, 2, price)
    assert not plan
    out = capsys.readouterr().out
    equities = [float(x) for x in re.findall(r" INFO - 日期: [-\d]+, 账户权益: ([-\d.]+),", out)]
    assert len(equities) == 19
    # Options in the book at some daily line: a market value is shown (the
    # writer's is negative).
    assert re.search(r"市值:-?[1-9]", out)
    expected = readme_statistics(equities, initial)
    stat = sim.lumak_stat
    assert stat["ror"] == pytest.approx(expected["ror"], rel=1e-6)
    assert stat["annual_yield"] == pytest.approx(expected["annual_yield"], rel=1e-9)
    assert stat["max_drawdown"] == pytest.approx(expected["max_drawdown"], rel=1e-12)
    assert stat["sharpe_ratio"] == pytest.approx(expected["sharpe_ratio"], rel=1e-6)
    summary = [line for line in out.splitlines() if line.startswith("胜率:")]
    assert summary[-1].endswith(f"年化夏普率:{float(np.float32(expected['sharpe_ratio'])):g}")
