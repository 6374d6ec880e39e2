import datetime
import functools
import json
import time

import pytest

import lumak2_testing as t

BEIJING = datetime.timezone(datetime.timedelta(hours=8))


def epoch_nano(*args):
    return int(datetime.datetime(*args, tzinfo=BEIJING).timestamp()) * 1_000_000_000


# A Wednesday morning inside the day session of every futures exchange, and
# a Sunday, when no market trades.
IN_SESSION = epoch_nano(2025, 6, 11, 10, 0, 0)
WEEKEND = epoch_nano(2025, 6, 15, 10, 0, 0)
SYMBOL = "SHFE.cu2508"
OTHER_SYMBOL = "DCE.m2509"
DISCLAIMER = "在使用Lumak量化之前，默认您已经知晓并同意以下免责条款，如果不同意请立即停止使用："
NOT_READY = "LkApi 实例未正确初始化."


@pytest.fixture(params=["fast", "plain"])
def frame_path(request, monkeypatch):
    """How series DataFrames are read: the fast path, which the pandas of the
    tests must have, or the plain path forced, as a pandas the probe does not
    know gets it."""
    import lumak2._df as frames

    assert frames.fast_path
    if request.param == "plain":
        monkeypatch.setattr(frames, "_FRAME_TYPE", frames.SeriesFrame)
    return request.param


@pytest.fixture
def make_api(closing_lkapi):
    """Builds LkApi objects signed in as a test user; closes them afterwards."""
    return functools.partial(closing_lkapi, auth="api-tester,api-secret",
                             _mock_date_time=IN_SESSION, disable_print=True)


def wait_until(api, predicate, turns=400):
    """Steps the API until `predicate` holds, failing after `turns` updates."""
    for _ in range(turns):
        if predicate():
            return
        api.wait_update()
    assert predicate()


def drain(api, seconds=0.2):
    """Runs the engine until it has nothing left to apply."""
    while api.wait_update(deadline=time.time() + seconds):
        pass


def commands(api, command_id):
    """The JSON bodies of the commands with this id in the engine's log."""
    return [json.loads(e["json"]) for e in t.command_log(t.engine_of(api))
            if e["command_id"] == command_id]
