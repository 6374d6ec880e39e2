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


# A measure a busy machine spoils (the suite runs in parallel) is taken again
# with fresh accounts: linear work passes at one of the tries, quadratic work
# at none.
TRIES = 3


def test_get_position_for_many_symbols_is_linear(make_api):
    pairs = [(lumak2.LkSim(account_id=f"few{i}"), lumak2.LkSim(account_id=f"many{i}"))
             for i in range(TRIES)]
    api = make_api(account=[account for pair in pairs for account in pair])
    symbols = t.instrument_symbols(api)
    n = len(symbols) // 4
    assert n >= 500
    views = t.position_view_count(api)

    timings = []
    for few, many in pairs:
        few_time = asking_time(api, few, symbols[:n])
        many_time = asking_time(api, many, symbols[:4 * n])
        timings.append((few_time, many_time))
        # Four times the symbols cost about four times the time; quadratic
        # work would cost sixteen times. The absolute slack keeps timer noise
        # out.
        if many_time < 8 * few_time + 0.05:
            break
    else:
        raise AssertionError(f"(few, many) seconds: {timings}")

    # One view per account watches all of its positions, however many
    # symbols it was asked for.
    assert t.position_view_count(api) <= views + 2 * len(timings)
    assert len(api.get_position(account=many)) == 4 * n
