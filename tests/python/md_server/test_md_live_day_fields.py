"""A live quote of a symbol recorded as K-lines only shows the day so far
from the day's bars (the first one's open, the highest and lowest, the
volume summed), not the fields of its last bar alone, whether the
strategy's clock runs ahead of the server's or lags it."""

import pytest

from conftest import BARS, DAYS, SECOND, ask_of, epoch_nano

SERVER_CLOCK = epoch_nano(DAYS[1], 9, 10, 30)

# (case, the strategy's clock against the server's in seconds, the last
# complete minute its quote shows, open, highest, lowest, volume): the bar
# of 09:mm opens at 70,095 + 10 mm, reaches 70,105 + 10 mm and 70,090 + 10 mm
# and trades 10 + mm lots; ahead, the server has the bars up to 09:09
# (10 + ... + 19 = 145 lots), lagging, the strategy's clock those up to 09:07
# (10 + ... + 17 = 108).
CASES = [
    ("ahead", 30, 9, 70095.0, 70195.0, 70090.0, 145),
    ("lagging", -120, 7, 70095.0, 70175.0, 70090.0, 108),
]


@pytest.mark.parametrize("case, offset, minute, day_open, highest, lowest, volume", CASES,
                         ids=[c[0] for c in CASES])
def test_a_live_k_line_quote_shows_the_day_so_far(data_folder, start_server, make_api, case,
                                                  offset, minute, day_open, highest, lowest,
                                                  volume):
    server = start_server(data_folder, start_time=SERVER_CLOCK)
    api = make_api(_md_url=server.url, _mock_date_time=SERVER_CLOCK + offset * SECOND)
    quote = api.get_quote(BARS)
    assert (quote.datetime, quote.last_price) == (
        f"2025-06-11 09:{minute + 1:02d}:00.000000", ask_of(1, minute))
    assert (quote.open, quote.highest, quote.lowest, quote.volume) == (
        day_open, highest, lowest, volume)
