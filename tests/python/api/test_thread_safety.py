"""A second thread against the one that drives the engine: calls that send a
command or step the engine are refused at once and send nothing, reads are
answered, and close() stops the waiting call cleanly."""

import threading
import time

import pytest

import lumak2
import lumak2_testing as t
from conftest import NOT_READY, OTHER_SYMBOL, SYMBOL, WEEKEND, commands, drain

BUSY = ("LkApi 实例正在其他线程中运行 (如 wait_update), "
        "请在同一线程中调用 wait_update 与下单等接口.")
QUOTE_COMMAND = 20003


def run_while_waiting(api, action):
    """Runs `action` on a second thread while this thread is inside
    wait_update; returns ("value", result) or ("error", exception)."""
    outcome = []
    waiting = threading.Event()

    def run():
        # Set just before this thread's first wait: on a loaded machine the
        # worker may start long before that.
        waiting.wait(60)
        time.sleep(0.1)  # this thread is inside the wait by then
        try:
            outcome.append(("value", action()))
        except BaseException as error:  # handed back to the test
            outcome.append(("error", error))

    worker = threading.Thread(target=run, daemon=True)
    worker.start()
    give_up = time.monotonic() + 60
    # A weekend engine has nothing to apply: each call waits until its
    # deadline, so the worker acts while this thread is inside a wait.
    waiting.set()
    while worker.is_alive() and time.monotonic() < give_up:
        api.wait_update(deadline=time.time() + 0.5)
    worker.join(60)
    assert not worker.is_alive() and len(outcome) == 1
    return outcome[0]


@pytest.fixture
def weekend_api(make_api):
    sim = lumak2.LkSim(account_id="owner")
    api = make_api(account=sim, _mock_date_time=WEEKEND)
    api.get_quote(SYMBOL)
    drain(api)
    return api, sim


# Every call that sends a command or steps the engine.
REFUSED = [
    ("insert_order", lambda api, sim: api.insert_order(SYMBOL, "BUY", "OPEN", 1, 70000.0)),
    ("cancel_order", lambda api, sim: api.cancel_order("some-order")),
    ("_insert_stock_order",
     lambda api, sim: api._insert_stock_order("SSE.600000", "BUY", 100, 10.0)),
    ("_cancel_stock_order", lambda api, sim: api._cancel_stock_order("some-order")),
    ("wait_update", lambda api, sim: api.wait_update(deadline=time.time() + 0.1)),
    ("get_quote", lambda api, sim: api.get_quote(OTHER_SYMBOL)),
    ("get_quote_list", lambda api, sim: api.get_quote_list([OTHER_SYMBOL])),
    ("get_kline_serial", lambda api, sim: api.get_kline_serial(OTHER_SYMBOL, 60)),
    ("get_tick_serial", lambda api, sim: api.get_tick_serial(OTHER_SYMBOL)),
    ("get_margin_rates", lambda api, sim: api.get_margin_rates(OTHER_SYMBOL)),
    ("LkSim.set_margin", lambda api, sim: sim.set_margin(OTHER_SYMBOL, 1000.0)),
    # A position of an instrument the store does not know yet looks it up.
    ("get_position unknown", lambda api, sim: api.get_position("BAD.sym")),
    ("LkApi()", lambda api, sim: lumak2.LkApi(auth="api-tester,api-secret",
                                              _mock_date_time=WEEKEND, disable_print=True)),
]


@pytest.mark.parametrize("action", [case[1] for case in REFUSED],
                         ids=[case[0] for case in REFUSED])
def test_engine_calls_from_another_thread_are_refused_and_send_nothing(weekend_api, action):
    api, sim = weekend_api
    engine = t.engine_of(api)
    t.clear_logs(engine)
    kind, result = run_while_waiting(api, lambda: action(api, sim))
    assert kind == "error" and type(result) is RuntimeError, result
    assert str(result) == BUSY
    assert t.command_log(engine) == []
    assert len(api.get_order()) == 0
    # The driving thread goes on as before, and may make the same call.
    assert api.wait_update(deadline=time.time() + 0.05) is False


def test_an_order_refused_on_another_thread_can_be_sent_by_the_owner(weekend_api):
    api, _ = weekend_api
    kind, _ = run_while_waiting(
        api, lambda: api.insert_order(SYMBOL, "BUY", "OPEN", 1, 70000.0))
    assert kind == "error"
    api.insert_order(SYMBOL, "BUY", "OPEN", 1, 70000.0)
    assert len(commands(api, t.insert_order_command_id())) == 1


# Reads of objects the driving thread took (get_quote itself subscribes, so
# it drives the engine).
READS = [
    ("quote field", lambda api, quote: quote.last_price),
    ("orders map", lambda api, quote: len(api.get_order())),
    ("account", lambda api, quote: api.get_account().balance),
    ("is_changing", lambda api, quote: api.is_changing(quote)),
    ("known position", lambda api, quote: api.get_position(SYMBOL).pos),
]


@pytest.mark.parametrize("read", [case[1] for case in READS], ids=[case[0] for case in READS])
def test_reads_from_another_thread_are_answered(weekend_api, read):
    api, _ = weekend_api
    quote = api.get_quote(SYMBOL)
    expected = read(api, quote)
    assert run_while_waiting(api, lambda: read(api, quote)) == ("value", expected)


def test_series_read_from_another_thread(weekend_api):
    api, _ = weekend_api
    klines = api.get_kline_serial(SYMBOL, 60)
    expected = klines.close.iloc[-1]
    kind, value = run_while_waiting(api, lambda: klines.close.iloc[-1])
    assert kind == "value" and (value == expected or value != value)


# The waits a close from another thread must stop: the run loop, and a
# synchronous request whose answer never comes.
def never_answered_quote(api):
    t.never_answer_command(t.engine_of(api), QUOTE_COMMAND)
    return api.get_quote(OTHER_SYMBOL)


WAITS = [
    ("wait_update", lambda api: api.wait_update(deadline=time.time() + 5)),
    ("synchronous request", never_answered_quote),
]


@pytest.mark.parametrize("wait", [case[1] for case in WAITS], ids=[case[0] for case in WAITS])
def test_close_from_another_thread_stops_the_waiting_call(weekend_api, wait):
    api, _ = weekend_api
    closer = threading.Timer(0.2, api.close)
    closer.start()
    start = time.monotonic()
    try:
        with pytest.raises(RuntimeError) as raised:
            wait(api)
    finally:
        closer.join(5)
    assert not closer.is_alive()
    assert str(raised.value) == NOT_READY
    assert time.monotonic() - start < 1.5
    with pytest.raises(RuntimeError, match=NOT_READY):
        api.wait_update(deadline=1)
