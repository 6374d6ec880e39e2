"""A notice that cannot be printed never fails the call that made it: the
order is sent once and returned, and the notice goes to the log."""

import io
import sys

import pytest

import lumak2_testing as t
from conftest import OTHER_SYMBOL, commands


class BrokenPipe(io.TextIOBase):
    def write(self, text):
        raise BrokenPipeError(32, "Broken pipe")


def closed_stream():
    stream = io.StringIO()
    stream.close()
    return stream


@pytest.mark.parametrize("stdout", [closed_stream, BrokenPipe], ids=["closed", "broken pipe"])
def test_order_notices_that_cannot_be_printed_do_not_fail_the_order(make_api, monkeypatch,
                                                                     tmp_path, stdout):
    log = tmp_path / "strategy.log"
    api = make_api(disable_print=False, debug=str(log))
    quote = api.get_quote(OTHER_SYMBOL)
    monkeypatch.setattr(sys, "stdout", stdout())
    # A price at the upper limit fills at once: two status notices.
    order = api.insert_order(OTHER_SYMBOL, "BUY", "OPEN", 1, quote.upper_limit)
    api.wait_update(deadline=1)
    monkeypatch.undo()
    assert order.order_id
    assert len(commands(api, t.insert_order_command_id())) == 1
    assert api.get_order(order.order_id).status == "FINISHED"
    api.close()
    # The notices went to the log instead.
    assert "通知打印失败" in log.read_text()
