import math
import sys
import threading
import time

import pytest

import lumak2_testing as t
from conftest import SYMBOL, WEEKEND, drain


# Ids name the cases: parallel workers must collect the same test names.
@pytest.mark.parametrize("deadline", [1.0, time.time() - 5, math.nan],
                         ids=["epoch", "seconds-ago", "nan"])
def test_passed_deadline_returns_false_before_any_step(make_api, deadline):
    api = make_api()
    t.clear_logs(t.engine_of(api))
    assert api.wait_update(deadline=deadline) is False
    assert t.step_log(t.engine_of(api)) == []


def test_future_deadline_without_changes_returns_false(make_api):
    api = make_api(_mock_date_time=WEEKEND)
    drain(api)  # what set-up left
    t.clear_logs(t.engine_of(api))
    start = time.monotonic()
    assert api.wait_update(deadline=time.time() + 0.3) is False
    assert time.monotonic() - start >= 0.29
    steps = t.step_log(t.engine_of(api))
    # Only the first step of a call never waits.
    assert steps[0] == 0 and set(steps[1:]) == {1}


# Short deadlines, or one a fraction of a millisecond past, return at the
# deadline: a waiting step lasts no longer than the time left. Without the
# bound each call waited one whole step (50 ms), so a loop polling with short
# deadlines ran at 20 Hz at most: 40 calls took 2 s or more.
@pytest.mark.parametrize("ahead", [0.0, 0.005], ids=["just-passed", "5ms"])
def test_short_deadlines_return_at_the_deadline(make_api, ahead):
    api = make_api(_mock_date_time=WEEKEND)
    drain(api)
    calls = 40
    start = time.monotonic()
    for _ in range(calls):
        assert api.wait_update(deadline=time.time() + ahead) is False
    elapsed = time.monotonic() - start
    assert elapsed >= calls * ahead
    # Generous for a loaded machine, and still well below one step per call.
    assert elapsed < calls * (ahead + 0.025)


def test_no_deadline_returns_true_at_the_first_change(make_api):
    api = make_api()
    api.get_quote(SYMBOL)
    for _ in range(3):
        assert api.wait_update() is True


def test_deadline_accepts_an_int(make_api):
    api = make_api()
    assert api.wait_update(deadline=1) is False
    with pytest.raises(TypeError):
        api.wait_update(deadline="soon")


@pytest.mark.parametrize("args, kwargs", [
    ((1.0,), {}),
    ((), {"deadline": 1.0}),
    ((True,), {}),
])
def test_deadline_by_position_or_name(make_api, args, kwargs):
    api = make_api()
    assert api.wait_update(*args, **kwargs) is False


@pytest.mark.parametrize("args, kwargs", [
    ((1.0, 2.0), {}),
    ((1.0,), {"deadline": 2.0}),
    ((), {"timeout": 1.0}),
    ((), {"deadline": 1.0, "timeout": 1.0}),
    ((2**2000,), {}),
])
def test_arguments_that_fit_no_signature(make_api, args, kwargs):
    api = make_api()
    with pytest.raises(TypeError, match="incompatible function arguments"):
        api.wait_update(*args, **kwargs)


def test_other_threads_run_while_waiting(make_api):
    api = make_api(_mock_date_time=WEEKEND)
    drain(api)
    counter = {"turns": 0}
    stop = threading.Event()

    def spin():
        while not stop.is_set():
            counter["turns"] += 1

    # A long switch interval: the thread gets the lock only when the waiting
    # call releases it, not by the interpreter's forced switches.
    interval = sys.getswitchinterval()
    sys.setswitchinterval(0.2)
    worker = threading.Thread(target=spin)
    worker.start()
    try:
        time.sleep(0.05)
        before = counter["turns"]
        assert api.wait_update(deadline=time.time() + 0.5) is False
        during = counter["turns"] - before
    finally:
        stop.set()
        worker.join()
        sys.setswitchinterval(interval)
    assert during > 10000
