"""Live on a symbol recorded as K-lines only, whose quote moves once a bar:
a TargetPosTask acts on its target and on its own fills at once, not when
the next bar moves the quote, also after an earlier order was filled and
its changes were seen; a call waiting when the task acts returns with its
order."""

import time

import pytest

import lumak2
from conftest import BARS, DAYS, epoch_nano

# 09:20:30 of 2025-06-11: the quote shows the bar of 09:19 (complete at
# 09:20) until 09:21.
NOW = epoch_nano(DAYS[1], 9, 20, 30)
SHOWN = "2025-06-11 09:20:00.000000"


@pytest.mark.parametrize("filled_before", [False, True])
def test_a_target_is_reached_before_the_next_bar(data_folder, start_server, make_api,
                                                 filled_before):
    server = start_server(data_folder, start_time=NOW)
    api = make_api(_md_url=server.url, _mock_date_time=NOW)
    quote = api.get_quote(BARS)
    position = api.get_position(BARS)
    if filled_before:
        bought = api.insert_order(BARS, "BUY", "OPEN", 1, quote.ask_price1)
        while bought.status != "FINISHED":
            api.wait_update()
    # The strategy goes on until nothing changes any more.
    while api.wait_update(deadline=time.time() + 1):
        pass
    task = lumak2.TargetPosTask(api, BARS)
    task.set_target_volume(-1)
    deadline = time.time() + 60
    while position.pos_short != 1 and quote.datetime == SHOWN and time.time() < deadline:
        api.wait_update(deadline=time.time() + 0.2)
    assert (position.pos_long, position.pos_short, quote.datetime) == (0, 1, SHOWN)
    # Closing the long first, then opening the short, each at once.
    orders = sorted((o.direction, o.offset, o.volume_orign - o.volume_left)
                    for o in api.get_order().values() if o.direction == "SELL")
    assert orders == ([("SELL", "CLOSE", 1), ("SELL", "OPEN", 1)] if filled_before
                      else [("SELL", "OPEN", 1)])


def test_the_call_waiting_when_the_task_acts_returns_with_its_order(data_folder, start_server,
                                                                    make_api):
    server = start_server(data_folder, start_time=NOW)
    api = make_api(_md_url=server.url, _mock_date_time=NOW)
    quote = api.get_quote(BARS)
    position = api.get_position(BARS)
    while api.wait_update(deadline=time.time() + 1):
        pass
    task = lumak2.TargetPosTask(api, BARS)
    task.set_target_volume(-1)
    # Nothing else changes until the next bar: the call returns because the
    # task placed its order (filled at once), with that change to read.
    assert api.wait_update(deadline=time.time() + 20)
    (order,) = api.get_order().values()
    assert (order.direction, order.offset, order.volume_orign, order.volume_left,
            order.status) == ("SELL", "OPEN", 1, 0, "FINISHED")
    assert (api.is_changing(order), api.is_changing(position), position.pos_short,
            quote.datetime) == (True, True, 1, SHOWN)
