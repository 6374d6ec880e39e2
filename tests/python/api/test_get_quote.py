
import pytest

import lumak2
import lumak2_testing as t
from conftest import OTHER_SYMBOL, SYMBOL, commands


def quote_commands(api):
    return commands(api, 20003)


def quoted_symbols(command):
    return command["instruments"] + command["combinations"]


def test_quote_commands_are_cumulative(make_api):
    api = make_api()
    t.clear_logs(t.engine_of(api))
    api.get_quote(SYMBOL)
    api.get_quote(OTHER_SYMBOL)
    first, second = quote_commands(api)
    assert quoted_symbols(first) == [SYMBOL]
    assert quoted_symbols(second) == sorted([SYMBOL, OTHER_SYMBOL])
    assert t.instrument_node(api, SYMBOL)["exchange_time"]


def test_second_get_quote_sends_nothing(make_api):
    api = make_api()
    api.get_quote(SYMBOL)
    t.clear_logs(t.engine_of(api))
    api.get_quote(SYMBOL)
    assert t.command_log(t.engine_of(api)) == []


def test_get_quote_returns_the_same_node(make_api):
    api = make_api()
    first = api.get_quote(SYMBOL)
    second = api.get_quote(SYMBOL)
    (listed,) = api.get_quote_list([SYMBOL])
    assert isinstance(first, lumak2.Quote)
    assert t.quote_node_address(first) == t.quote_node_address(second)
    assert t.quote_node_address(listed) == t.instrument_node(api, SYMBOL)["address"]


def test_quote_list_repeats_and_follows_order(make_api):
    api = make_api()
    quotes = api.get_quote_list((OTHER_SYMBOL, SYMBOL, OTHER_SYMBOL))
    assert [q.symbol for q in quotes] == [OTHER_SYMBOL, SYMBOL, OTHER_SYMBOL]
    assert t.quote_node_address(quotes[0]) == t.quote_node_address(quotes[2])


def test_quote_list_sends_a_command_every_time(make_api):
    api = make_api()
    api.get_quote(SYMBOL)
    t.clear_logs(t.engine_of(api))
    assert api.get_quote_list([]) == []
    (command,) = quote_commands(api)
    assert quoted_symbols(command) == [SYMBOL]


def test_quote_list_takes_no_str(make_api):
    api = make_api()
    with pytest.raises(TypeError):
        api.get_quote_list(SYMBOL)


@pytest.mark.parametrize("getter", ["get_quote", "get_quote_list"])
def test_unknown_symbol(make_api, getter):
    api = make_api()
    t.clear_logs(t.engine_of(api))
    symbol = "SHFE.zz0101"
    arg = symbol if getter == "get_quote" else [SYMBOL, symbol]
    with pytest.raises(ValueError) as raised:
        getattr(api, getter)(arg)
    assert str(raised.value) == "合约代码 SHFE.zz0101 不存在, 请检查合约代码是否填写正确."
    info = commands(api, 20001)
    assert info[-1]["symbols"] == [symbol]
    # The unknown symbol ends the call before any quote command.
    assert quote_commands(api) == []


def test_failed_instrument_information(make_api):
    api = make_api()
    t.fail_command(t.engine_of(api), 20001, 3, "服务不可用")
    with pytest.raises(ValueError) as raised:
        api.get_quote("SHFE.zz0101")
    assert str(raised.value) == "合约代码 SHFE.zz0101 信息订阅失败, 服务不可用"


@pytest.mark.parametrize("getter", ["get_quote", "get_quote_list"])
def test_failed_quote_command_raises_and_is_retried(make_api, getter):
    api = make_api()
    arg = SYMBOL if getter == "get_quote" else [SYMBOL]
    t.fail_command(t.engine_of(api), 20003, 5, "行情服务拒绝")
    with pytest.raises(RuntimeError) as raised:
        getattr(api, getter)(arg)
    assert str(raised.value) == "订阅合约行情信息失败, 行情服务拒绝"
    t.clear_command_faults(t.engine_of(api))
    t.clear_logs(t.engine_of(api))
    api.get_quote(SYMBOL)
    assert len(quote_commands(api)) == 1
    assert t.instrument_node(api, SYMBOL)["exchange_time"]


def test_subscriptions_are_recorded(make_api):
    api = make_api()
    api.get_quote(SYMBOL)
    api.get_quote(SYMBOL)
    assert t.subscription_content(api) == [(0, SYMBOL, -1)]
