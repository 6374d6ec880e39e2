"""get_position over many symbols: the work per call does not grow with the
number of symbols asked for before."""

import time

import lumak2
import lumak2_testing as t


def asking_time(api, account, symbols):
    start = time.perf_counter()
    for symbol in symbols:
        api.get_position(symbol, account=account)
    return time.perf_counter() - start


def test_get_position_for_many_symbols_is_linear(make_api):
    few, many = lumak2.LkSim(account_id="few"), lumak2.LkSim(account_id="many")
    api = make_api(account=[few, many])
    symbols = t.instrument_symbols(api)
    n = len(symbols) // 4
    assert n >= 500
    views = t.position_view_count(api)

    few_time = asking_time(api, few, symbols[:n])
    many_time = asking_time(api, many, symbols[:4 * n])

    # One view per account watches all of its positions, however many
    # symbols it was asked for.
    assert t.position_view_count(api) <= views + 2
    assert len(api.get_position(account=many)) == 4 * n
    # Four times the symbols cost about four times the time; quadratic work
    # would cost sixteen times. The absolute slack keeps timer noise out.
    assert many_time < 8 * few_time + 0.05, (few_time, many_time)
