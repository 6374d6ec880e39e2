import math

import pytest

import lumak2_testing as t
from conftest import SYMBOL, commands

OTHER = "DCE.m2509"
EXPIRED_CU = "SHFE.cu2206"


def byte_sorted(symbols):
    return sorted(symbols, key=str.encode)


@pytest.mark.parametrize("symbol, rows", [
    (SYMBOL, [SYMBOL]),
    ([SYMBOL, OTHER], [SYMBOL, OTHER]),
    ([SYMBOL, SYMBOL], [SYMBOL, SYMBOL]),
    ([], []),
])
def test_symbol_info_rows_follow_the_symbols(make_api, symbol, rows):
    df = make_api().query_symbol_info(symbol)
    assert len(df) == len(rows)
    if rows:
        assert list(df["exchange_id"] + "." + df["instrument_id"].astype(str)) == rows


def test_symbol_info_keeps_numeric_columns_numeric(make_api):
    df = make_api().query_symbol_info([SYMBOL, "SHFE.cu2509C84000"])
    # A future has no strike: NaN in a float column, not a text placeholder.
    assert math.isnan(df["strike_price"][0])
    assert df["strike_price"][1] == 84000.0
    assert list(df["underlying_symbol"]) == ["", "SHFE.cu2509"]
    assert df["volume_multiple"][0] == 5


PRICE_COLUMNS = ["price_tick", "strike_price", "upper_limit", "lower_limit", "pre_settlement",
                 "pre_close"]


@pytest.mark.parametrize("symbols, ticks, strikes", [
    # Stocks alone: every strike empty; copper's tick of 10 is whole; its
    # options tick by 1.
    (["SZSE.000001", "SZSE.000333"], [0.01, 0.01], [None, None]),
    ([SYMBOL], [10.0], [None]),
    (["SZSE.000001", SYMBOL, "SHFE.cu2509C84000"], [0.01, 10.0, 1.0], [None, None, 84000.0]),
])
def test_symbol_info_price_columns_are_floats_whatever_is_asked(make_api, symbols, ticks,
                                                                  strikes):
    df = make_api().query_symbol_info(symbols)
    assert [str(df[c].dtype) for c in PRICE_COLUMNS] == ["float64"] * len(PRICE_COLUMNS)
    assert list(df["price_tick"]) == ticks
    assert [None if math.isnan(k) else k for k in df["strike_price"]] == strikes


@pytest.mark.parametrize("symbols, codes, products", [
    (["SZSE.000001", "SZSE.000333"], ["000001", "000333"], ["000001", "000333"]),
    (["SZSE.002594"], ["002594"], ["002594"]),
    (["SZSE.000001", SYMBOL], ["000001", "cu2508"], ["000001", "cu"]),
    (["SSE.000300", "SSE.510050"], ["000300", "510050"], ["000300", "510050"]),
])
def test_symbol_info_keeps_codes_as_text(make_api, symbols, codes, products):
    # All-digit codes keep their leading zeros, whatever is asked with them.
    df = make_api().query_symbol_info(symbols)
    assert list(df["instrument_id"]) == codes
    assert list(df["product_id"]) == products


def test_symbol_info_of_exchange_options_reads_as_their_quotes(make_api):
    # Numeric option codes stay text, and each strike is the quote's float.
    api = make_api()
    options = api.query_options("SSE.510050", "CALL", expired=False)
    df = api.query_symbol_info(options)
    assert list(df["exchange_id"] + "." + df["instrument_id"]) == options
    assert list(df["underlying_symbol"]) == ["SSE.510050"] * len(options)
    assert list(df["strike_price"]) == [api.get_quote(s).strike_price for s in options]


@pytest.mark.parametrize("symbol", [(SYMBOL,), None, 1])
def test_symbol_info_takes_only_str_or_list(make_api, symbol):
    with pytest.raises(RuntimeError) as raised:
        make_api().query_symbol_info(symbol)
    assert str(raised.value) == "参数错误, symbol 仅支持 str 和 list 类型"


def test_symbol_info_of_an_unknown_symbol(make_api):
    with pytest.raises(ValueError, match="合约代码 SHFE.zz0101 不存在"):
        make_api().query_symbol_info([SYMBOL, "SHFE.zz0101"])


# (keywords, command fields sent, rule every result keeps, symbols in / not in the result)
QUOTE_CASES = [
    ({}, dict(product_classes=[1, 0, 4], exchange_ids=[], product_ids=[], expired=2,
              has_night=2), None, [SYMBOL, "MAIN@SHFE.cu", "INDEX@SHFE.cu"], []),
    (dict(ins_class="FUTURE", exchange_id="SHFE", product_id="cu", expired=False),
     dict(product_classes=[1], exchange_ids=["SHFE"], product_ids=["cu"], expired=1,
          has_night=2), lambda s: s.startswith("SHFE.cu"), [SYMBOL], [EXPIRED_CU]),
    (dict(ins_class="FUTURE", product_id="cu", expired=True),
     dict(product_classes=[1], exchange_ids=[], product_ids=["cu"], expired=2, has_night=2),
     lambda s: s.startswith("SHFE.cu"), [EXPIRED_CU], [SYMBOL]),
    (dict(ins_class="OPTION", product_id="cu_o"),
     dict(product_classes=[2], exchange_ids=[], product_ids=["cu_o"], expired=2, has_night=2),
     lambda s: s.startswith("SHFE.cu") and ("C" in s[9:] or "P" in s[9:]),
     ["SHFE.cu2509C84000", "SHFE.cu2509P84000"], [SYMBOL]),
    # A name of no class asks for and keeps continuous contracts.
    (dict(ins_class="option", product_id="cu"),
     dict(product_classes=[0], exchange_ids=[], product_ids=["cu"], expired=2, has_night=2),
     None, ["MAIN@SHFE.cu"], ["SHFE.cu2509C84000"]),
    (dict(ins_class="INDEX", product_id="cu"),
     dict(product_classes=[4], exchange_ids=[], product_ids=["cu"], expired=2, has_night=2),
     None, ["INDEX@SHFE.cu"], ["MAIN@SHFE.cu"]),
    # Main and index contracts carry the exchange ids "MAIN" and "INDEX"; the
    # exchange of their product is no exchange id of theirs.
    (dict(ins_class="CONT", exchange_id="MAIN"),
     dict(product_classes=[0], exchange_ids=["MAIN"], product_ids=[], expired=2, has_night=2),
     lambda s: s.startswith("MAIN@"), ["MAIN@SHFE.cu", "MAIN@DCE.m"], []),
    (dict(ins_class="CONT", exchange_id="DCE"),
     dict(product_classes=[0], exchange_ids=["DCE"], product_ids=[], expired=2, has_night=2),
     None, [], ["MAIN@DCE.m"]),
    (dict(ins_class="FUTURE", exchange_id="CFFEX", has_night=True),
     dict(product_classes=[1], exchange_ids=["CFFEX"], product_ids=[], expired=2, has_night=0),
     None, [], ["CFFEX.IF2506"]),
    (dict(ins_class="FUTURE", exchange_id="CFFEX", has_night=False),
     dict(product_classes=[1], exchange_ids=["CFFEX"], product_ids=[], expired=2, has_night=1),
     lambda s: s.startswith("CFFEX."), ["CFFEX.IF2506"], []),
    (dict(ins_class="FUTURE", product_id="cu", has_night=True),
     dict(product_classes=[1], exchange_ids=[], product_ids=["cu"], expired=2, has_night=0),
     None, [SYMBOL], []),
]


@pytest.mark.parametrize("kwargs, sent, rule, present, absent", QUOTE_CASES)
def test_query_quotes(make_api, kwargs, sent, rule, present, absent):
    api = make_api()
    t.clear_logs(t.engine_of(api))
    symbols = api.query_quotes(**kwargs)
    command = commands(api, 20001)[-1]
    assert {k: command[k] for k in sent} == sent
    assert command["symbols"] == []
    assert symbols == byte_sorted(symbols)
    assert all(isinstance(s, str) for s in symbols)
    for s in present:
        assert s in symbols
    for s in absent:
        assert s not in symbols
    if rule:
        assert all(rule(s) for s in symbols), [s for s in symbols if not rule(s)]
    if "expired" in kwargs and symbols:
        info = api.query_symbol_info(symbols)
        assert set(info["expired"]) == {kwargs["expired"]}


def test_query_quotes_keeps_other_classes_already_known(make_api):
    api = make_api()
    api.query_options("SSE.510050")
    # Without a class the answer is not limited to the classes asked for.
    assert any(s.startswith("SSE.1") for s in api.query_quotes(exchange_id="SSE"))


def test_failed_instrument_command(make_api):
    api = make_api()
    t.fail_command(t.engine_of(api), 20001, 3, "服务不可用")
    for query in (api.query_quotes, api.query_cont_quotes):
        with pytest.raises(ValueError) as raised:
            query()
        assert str(raised.value) == "合约代码  信息订阅失败, 服务不可用"


@pytest.mark.parametrize("kwargs, exchanges", [
    (dict(exchange_id="SHFE"), {"SHFE"}),
    (dict(exchange_id="CFFEX", has_night=False), {"CFFEX"}),
    (dict(exchange_id="CFFEX", has_night=True), set()),
    (dict(product_id="cu"), {"SHFE"}),
    ({}, {"SHFE", "DCE", "CZCE", "CFFEX", "INE", "GFEX"}),
])
def test_query_cont_quotes(make_api, kwargs, exchanges):
    api = make_api()
    t.clear_logs(t.engine_of(api))
    symbols = api.query_cont_quotes(**kwargs)
    command = commands(api, 20001)[-1]
    # The exchange is tested on the underlying, never sent.
    assert command["exchange_ids"] == []
    assert command["product_classes"] == [0, 1]
    assert command["expired"] == 2
    assert {s.split(".")[0] for s in symbols} <= exchanges
    if not exchanges:
        assert symbols == []
        return
    # Each result is the current underlying of a continuous contract.
    mains = api.query_symbol_info([f"MAIN@{s.split('.')[0]}.{s.split('.')[1].rstrip('0123456789')}"
                                   for s in symbols])
    assert list(mains["underlying_symbol"]) == symbols


def test_query_cont_quotes_of_one_product(make_api):
    api = make_api()
    assert api.query_cont_quotes(product_id="cu") == [
        api.query_symbol_info("MAIN@SHFE.cu")["underlying_symbol"][0]]
