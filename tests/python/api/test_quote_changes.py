"""wait_update reports a change only when a watched quote shows new values:
an expired contract keeps its last quote for good, so following it alone
changes nothing, while a main contract trades on any date."""

import time

import pytest

from conftest import epoch_nano

# A Wednesday morning in session, after SHFE.cu2508 expired in August 2025.
AFTER_EXPIRY = epoch_nano(2025, 10, 15, 10, 0, 0)


@pytest.mark.parametrize(
    "symbol,moves",
    [("SHFE.cu2508", False), ("MAIN@SHFE.cu", True), ("SHFE.cu2512", True)],
)
def test_wait_update_is_true_only_when_the_quote_moves(make_api, symbol, moves):
    api = make_api(_mock_date_time=AFTER_EXPIRY)
    quote = api.get_quote(symbol)
    shown = (quote.datetime, quote.last_price, quote.volume)
    changes = 0
    deadline = time.time() + 1.6  # three ticks of 500 ms
    while api.wait_update(deadline=deadline):
        changes += 1
    assert (changes > 0) == moves
    assert ((quote.datetime, quote.last_price, quote.volume) != shown) == moves
