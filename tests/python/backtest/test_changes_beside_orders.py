"""After wait_update returns, is_changing shows every change since the
previous return, also those of steps that an order took in between: a
target-position task's orders or the strategy's own insert_order."""

import datetime as dt

import pytest

import lumak2

QUOTES = ("DCE.m2509", "SHFE.cu2508")  # orders go out on m2509 only


@pytest.mark.parametrize("orders", ["task", "insert_order"])
def test_every_value_that_moved_shows_as_changing(tz, orders):
    tz("CST-8")
    api = lumak2.LkApi(account=lumak2.LkSim(), auth="backtest-tester,backtest-secret",
                       disable_print=True,
                       backtest=lumak2.LkBacktest(dt.date(2025, 6, 11), dt.date(2025, 6, 12)))
    quotes = [api.get_quote(s) for s in QUOTES]
    klines = api.get_kline_serial("DCE.m2509", 300, data_length=10)
    task = lumak2.TargetPosTask(api, "DCE.m2509") if orders == "task" else None
    missed, sent, steps, before = [], 0, 0, None
    with pytest.raises(lumak2.BacktestFinished):
        while True:
            api.wait_update()
            steps += 1
            now = [q.last_price for q in quotes] + [klines.iloc[-1]["datetime"]]
            shown = [api.is_changing(q, "last_price") for q in quotes] + \
                [api.is_changing(klines.iloc[-1], "datetime")]
            if before is not None:
                missed += [(steps, i) for i, (a, b) in enumerate(zip(before, now, strict=True))
                           if a != b and not shown[i]]
            before = now
            if steps % 97 == 0:
                sent += 1
                if task:
                    task.set_target_volume(steps // 97 % 3 - 1)
                else:
                    quote = quotes[0]
                    buy = steps // 97 % 2 == 1
                    api.insert_order("DCE.m2509", "BUY" if buy else "SELL", "OPEN", 1,
                                     quote.ask_price1 if buy else quote.bid_price1)
    assert (steps, sent, missed) == (943, 9, [])
