"""Ctrl+C while the API waits: KeyboardInterrupt arrives at once, and the
API (or a new one, when the interrupted wait was its construction) works
afterwards."""

import os
import signal
import threading
import time

import pytest

import lumak2
import lumak2_testing as t
from conftest import OTHER_SYMBOL, SYMBOL, WEEKEND, drain

LOGIN_COMMAND = 10001
QUOTE_COMMAND = 20003
# The wait checks for signals after every engine step, and a step waits
# 50 ms at most; the rest is margin for a loaded machine.
LATENCY_BOUND = 0.3


def construct_with_login_unanswered(api):
    t.never_answer_command(t.engine_of(api), LOGIN_COMMAND)
    lumak2.LkApi(account=lumak2.LkSim(account_id="late"), auth="api-tester,api-secret",
                 _mock_date_time=WEEKEND, disable_print=True)


def quote_unanswered(api):
    t.never_answer_command(t.engine_of(api), QUOTE_COMMAND)
    api.get_quote(OTHER_SYMBOL)


# (case id, the waiting call, True when the interrupted call closed the
# shared engine: a failed construction closes the engine it set up.)
WAITS = [
    ("wait_update", lambda api: api.wait_update(deadline=time.time() + 5), False),
    ("synchronous request", quote_unanswered, False),
    ("sign-in", construct_with_login_unanswered, True),
]


@pytest.mark.parametrize("wait,closes", [case[1:] for case in WAITS],
                         ids=[case[0] for case in WAITS])
def test_ctrl_c_interrupts_the_wait_and_the_api_stays_usable(make_api, wait, closes):
    api = make_api(_mock_date_time=WEEKEND)
    api.get_quote(SYMBOL)
    drain(api)
    sent = []

    def interrupt():
        sent.append(time.monotonic())
        os.kill(os.getpid(), signal.SIGINT)

    timer = threading.Timer(0.2, interrupt)
    timer.start()
    try:
        with pytest.raises(KeyboardInterrupt):
            wait(api)
        arrived = time.monotonic()
    finally:
        timer.join(5)
    assert not timer.is_alive()
    assert arrived - sent[0] < LATENCY_BOUND
    if closes:
        api = make_api(_mock_date_time=WEEKEND)
    else:
        t.clear_command_faults(t.engine_of(api))
    assert api.wait_update(deadline=time.time() + 0.05) in (True, False)
    assert api.get_quote(OTHER_SYMBOL).instrument_id
