"""The strategy tools against refusals, on every kind of account: a contract
or account they could never trade on is refused at the call; an order
refused for another reason (funds, a price beyond the limits) pauses the
market maker, naming the refusal, and ends the target task with an error
naming it, each after one refused order, with no more sent after it."""

import datetime as dt
import os
import time

import pytest

import lumak2
from trade_server_support import IN_SESSION, TradeServer, identity_folder, sign_in

FUTURE = "DCE.m2509"
MAIN = "MAIN@DCE.m"
STOCK = "SSE.600519"
# A backtest of 2025-06-11: at its start, the main contract stands for m2509.
BACKTEST_START = dt.datetime(2025, 6, 11, 9, 0)
BACKTEST_END = dt.datetime(2025, 6, 11, 11, 0)

NO_FUNDS = "下单失败, 可用资金不足"
BEYOND_LIMIT = "下单失败, 委托价格超出涨跌停板"
MAIN_REFUSAL = f"主连合约 {MAIN} 不能交易, 它当前对应的合约为 {FUTURE}, 请使用该合约下单."
STOCK_REFUSAL = f"下单失败, 期货账户只能交易期货和期权, 该合约不是: {STOCK}"


def securities_refusal(account_key):
    return (f"账户 {account_key} 是证券账户, 不支持期货的下单、撤单、查询和调仓任务, "
            "请使用证券接口 _insert_stock_order, _cancel_stock_order, _get_stock_account, "
            "_get_stock_position, _get_stock_order, _get_stock_trade.")


AWAITING = "暂停: 等待设置做市参数 quote_spread, quote_volume, time_range"


def market_maker_pause(reason):
    return "暂停: 报单被拒绝, 30 秒后重试: " + reason


def task_failure(order_id, reason):
    return f"调仓任务下单失败, 合约:{FUTURE}, 委托单号:{order_id}, {reason}"


@pytest.fixture(scope="module")
def server(tmp_path_factory):
    """One trade server (plain ws on loopback) for every row of the module."""
    sign_in()  # makes the identity store whose key signs the tokens
    srv = TradeServer(tmp_path_factory.mktemp("trade-server"), None, identity_folder())
    srv.start()
    yield srv
    srv.stop()


class Run:
    """An API object of one kind of account, and how to step it for a while
    that is short of the market maker's 30 s before it quotes again."""

    def __init__(self, api, account, backtest):
        self.api = api
        self.account = account
        self.backtest = backtest
        # The rows share the trade server's account: its orders of the rows
        # before are not this row's.
        self.earlier = set() if account.__class__ is lumak2.LkRizoStock else set(api.get_order())

    def orders(self):
        """The futures orders of this row, in the order placed."""
        return sorted((o for i, o in self.api.get_order().items() if i not in self.earlier),
                      key=lambda o: (o.insert_date_time, o.order_id))

    def step_until(self, predicate, seconds=120.0):
        end = time.monotonic() + seconds
        while not predicate():
            assert time.monotonic() < end, "condition not reached"
            self.api.wait_update(deadline=time.time() + 0.1)

    def step_a_while(self):
        """20 s of the backtest's clock, or 2 s of a live one."""
        quote = self.api.get_quote(FUTURE)
        if self.backtest:
            start = dt.datetime.strptime(quote.datetime[:19], "%Y-%m-%d %H:%M:%S")
            until = (start + dt.timedelta(seconds=20)).strftime("%Y-%m-%d %H:%M:%S")
            while quote.datetime < until:
                self.api.wait_update()
            return
        end = time.monotonic() + 2
        while time.monotonic() < end:
            self.api.wait_update(deadline=time.time() + 0.2)


@pytest.fixture
def make_run(server, closing_lkapi):
    """Makes the Run of a kind of account; puts back LkApi's methods that an
    API object of a securities account rebinds for the process, and the
    local time zone that a backtest's times are read in."""
    saved = dict(lumak2.LkApi.__dict__)
    saved_tz = os.environ.get("TZ")
    os.environ["TZ"] = "CST-8"
    time.tzset()

    def make(kind):
        if kind.startswith("LkSim"):
            account = lumak2.LkSim()
            clock = (dict(backtest=lumak2.LkBacktest(BACKTEST_START, BACKTEST_END))
                     if kind == "LkSim backtest" else dict(_mock_date_time=IN_SESSION))
            api = closing_lkapi(account=account, auth="api-tester,api-secret",
                                disable_print=True, **clock)
            # A tick series makes the backtest's steps those of the ticks.
            api.get_tick_serial(FUTURE)
            return Run(api, account, kind == "LkSim backtest")
        account = {"LkRizo": lumak2.LkRizo, "LkRizoStock": lumak2.LkRizoStock}[kind]
        account = account(_td_url=server.url)
        api = closing_lkapi(account=account, auth=sign_in(), _mock_date_time=IN_SESSION,
                            disable_print=True)
        return Run(api, account, False)

    yield make
    for name in ("get_account", "get_order", "get_trade", "get_position", "insert_order",
                 "cancel_order"):
        setattr(lumak2.LkApi, name, saved[name])
    if saved_tz is None:
        os.environ.pop("TZ", None)
    else:
        os.environ["TZ"] = saved_tz
    time.tzset()


# ---- the tools, each given a contract and what makes its orders refused -----

def upper_beyond_limit(api):
    quote = api.get_quote(FUTURE)
    return lambda direction: quote.upper_limit + 10 * quote.price_tick


# reason: (symbol, market maker settings, target task's price, target)
REASONS = {
    "funds": (FUTURE, dict(quote_spread=2, quote_volume=100000), None, 100000),
    "main contract": (MAIN, dict(quote_spread=2, quote_volume=1), None, 1),
    "stock on futures account": (STOCK, dict(quote_spread=2, quote_volume=100), None, 100),
    "futures on securities account": (FUTURE, dict(quote_spread=2, quote_volume=1), None, 1),
    # Ask quotes half of 100,000 ticks above the middle, a buy at 10 ticks
    # over the upper limit: the account's own rule refuses them.
    "by the server": (FUTURE, dict(quote_spread=100000, quote_volume=1), upper_beyond_limit, 1),
}
FUTURES_ACCOUNTS = ["LkSim backtest", "LkSim live", "LkRizo"]

# (tool, reason, account, outcome): ("refused", text) at the call, or
# ("refused order", reason) after one refused order.
ROWS = []
for tool in ("LkMarketMaker", "TargetPosTask"):
    for account in FUTURES_ACCOUNTS:
        ROWS += [
            (tool, "funds", account, ("refused order", NO_FUNDS)),
            (tool, "main contract", account, ("refused", MAIN_REFUSAL)),
            (tool, "stock on futures account", account, ("refused", STOCK_REFUSAL)),
            (tool, "by the server", account, ("refused order", BEYOND_LIMIT)),
        ]
    # On a securities account every futures call is refused first.
    ROWS += [(tool, reason, "LkRizoStock", ("refused", None)) for reason in REASONS]


@pytest.mark.parametrize("tool,reason,account,outcome", ROWS,
                         ids=["-".join(r[:3]) for r in ROWS])
def test_a_refused_tool_stops_at_its_first_refused_order(make_run, tool, reason, account,
                                                         outcome):
    run = make_run(account)
    api = run.api
    symbol, settings, price, target = REASONS[reason]
    kind, text = outcome

    if kind == "refused":
        if text is None:
            text = securities_refusal(run.account._account_key)
        with pytest.raises(ValueError) as raised:
            if tool == "LkMarketMaker":
                lumak2.LkMarketMaker(api, symbol)
            else:
                lumak2.TargetPosTask(api, symbol)
        assert str(raised.value) == text
        run.step_a_while()
        if account == "LkRizoStock":
            assert len(api._get_stock_order()) == 0
        else:
            assert run.orders() == []
        return

    if tool == "LkMarketMaker":
        maker = lumak2.LkMarketMaker(api, symbol)
        maker.set_market_maker(time_range=[], **settings)
        run.step_until(lambda: maker.status_msg != AWAITING and run.orders())
        assert (maker.status, maker.status_msg) == ("PAUSE", market_maker_pause(text))
        run.step_a_while()
        assert (maker.status, maker.status_msg) == ("PAUSE", market_maker_pause(text))
    else:
        task = lumak2.TargetPosTask(api, symbol,
                                    **({} if price is None else {"price": price(api)}))
        task.set_target_volume(target)
        with pytest.raises(RuntimeError) as raised:
            run.step_until(lambda: False)
        (order,) = run.orders()
        assert str(raised.value) == task_failure(order.order_id, text)
        # The strategy that goes on after the error is sent nothing more.
        run.step_a_while()
    (order,) = run.orders()
    assert (order.status, order.volume_left, order.last_msg) == ("FINISHED", order.volume_orign,
                                                                text)
