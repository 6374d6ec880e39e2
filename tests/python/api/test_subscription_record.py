import lumak2_testing as t

AU = "SHFE.au2112"


def test_new_record_is_empty():
    assert t.SubscribeSymbol().get_content() == []


def test_quote_twice_is_one_content():
    record = t.SubscribeSymbol()
    assert record.quote_append(AU) == {AU}
    assert record.quote_append_list([AU, "DCE.m2109"]) == {AU, "DCE.m2109"}
    assert record.get_quote_symbol_set() == {AU, "DCE.m2109"}
    assert record.get_content() == [(0, "DCE.m2109", -1), (0, AU, -1)]


def test_klines_are_keyed_by_symbol_and_duration_text():
    record = t.SubscribeSymbol()
    record.kline_append([AU], 60_000_000_000)
    symbols = record.kline_append([AU], 300_000_000_000)
    # "SHFE.au2112300000000000" sorts before "SHFE.au211260000000000".
    assert record.get_content() == [(1, AU, 300_000_000_000), (1, AU, 60_000_000_000)]
    assert symbols == [AU, AU]
    record.kline_append([AU], 60_000_000_000)
    assert record.get_kline_symbols() == [AU, AU]


def test_content_order_is_quotes_klines_ticks():
    record = t.SubscribeSymbol()
    record.tick_append(AU, 0)
    record.kline_append([AU], 60_000_000_000)
    record.quote_append(AU)
    record.tick_append(AU, 0)
    assert record.get_content() == [(0, AU, -1), (1, AU, 60_000_000_000), (2, AU, 0)]
