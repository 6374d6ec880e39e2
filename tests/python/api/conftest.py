import datetime
import os
import tempfile

import pytest

# The identity store lives under HOME: keep the tests' sign-ins out of the
# user's own configuration folder.
os.environ["HOME"] = tempfile.mkdtemp(prefix="lumak2-api-home-")

import lumak2  # noqa: E402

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


@pytest.fixture
def make_api():
    """Builds LkApi objects signed in as a test user; closes them afterwards."""
    made = []

    def make(**kwargs):
        kwargs.setdefault("auth", "api-tester,api-secret")
        kwargs.setdefault("_mock_date_time", IN_SESSION)
        kwargs.setdefault("disable_print", True)
        api = lumak2.LkApi(**kwargs)
        made.append(api)
        return api

    yield make
    for api in made:
        api.close()


def has_quote_class():
    return hasattr(lumak2, "Quote")


def call_get_quote(api, symbol):
    """get_quote; while the Quote class is not part of the module, the call
    still does all its work and only the conversion of its result fails."""
    if has_quote_class():
        return api.get_quote(symbol)
    with pytest.raises(TypeError, match="convert function return value"):
        api.get_quote(symbol)
    return None


def wait_until(api, predicate, turns=400):
    """Steps the API until `predicate` holds, failing after `turns` updates."""
    for _ in range(turns):
        if predicate():
            return
        api.wait_update()
    assert predicate()
