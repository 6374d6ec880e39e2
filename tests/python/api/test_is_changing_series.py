"""is_changing on K-line and tick DataFrames and their rows, checked against
what each update did to the series: a new newest row, or new values in the
newest bar."""

import math

import pytest

from conftest import SYMBOL

KLINE_FIELDS = ["open", "high", "low", "close", "volume", "open_oi", "close_oi"]
LENGTH = 8
# One-second bars on a market that ticks twice a second: updates bring new
# bars and updates of the newest bar alike.
BAR_SECONDS = 1
UPDATES = 16


def differ(a, b):
    if isinstance(a, float) and isinstance(b, float) and math.isnan(a) and math.isnan(b):
        return False
    return a != b


def newest(df):
    """The id and the values of the newest row, copied out of the arrays."""
    row = df.iloc[-1]
    values = {name: row[name] for name in KLINE_FIELDS}
    return int(row["id"]), {k: v.item() if hasattr(v, "item") else v for k, v in values.items()}


@pytest.fixture
def series(make_api, frame_path):
    api = make_api()
    klines = api.get_kline_serial(SYMBOL, BAR_SECONDS, LENGTH)
    ticks = api.get_tick_serial(SYMBOL, LENGTH)
    # Past the first snapshots, so that every later update has two to compare.
    for _ in range(3):
        api.wait_update()
    return api, klines, ticks


def test_kline_dataframe_and_rows_follow_the_newest_bar(series):
    api, klines, _ = series
    seen = set()
    for _ in range(UPDATES):
        before_id, before = newest(klines)
        assert api.wait_update() is True
        now_id, now = newest(klines)
        # the newest row, and the row before the previous newest one
        last, older = klines.iloc[-1], klines.iloc[-2 - (now_id - before_id)]
        if now_id != before_id:
            seen.add("new bar")
            assert now_id > before_id
            # a new bar is a change whatever the fields asked for
            for args in [(klines,), (klines, "close"), (klines, []), (klines, [3]), (last,),
                         (last, "close")]:
                assert api.is_changing(*args) is True, args
            # rows before the previous newest bar did not change
            assert api.is_changing(older) is False
            assert api.is_changing(older, "close") is False
        else:
            changed = {name for name in KLINE_FIELDS if differ(before[name], now[name])}
            seen.add("same bar, changed" if changed else "same bar, unchanged")
            cases = [
                ((klines,), bool(changed)),
                ((klines, "close"), "close" in changed),
                ((klines, "volume"), "volume" in changed),
                ((klines, ["open", "close"]), bool(changed & {"open", "close"})),
                ((klines, []), False),
                ((klines, "datetime"), False),  # only the bar's values are compared
                ((last,), bool(changed)),
                ((last, "close"), "close" in changed),
                ((older,), False),
            ]
            for args, want in cases:
                assert api.is_changing(*args) is want, (args[1:], before, now)
            if changed:
                # the field names reach the bar test, where they must be text
                with pytest.raises(RuntimeError):
                    api.is_changing(klines, [3])
    assert "new bar" in seen and "same bar, changed" in seen


def test_tick_dataframe_and_rows_follow_the_newest_tick(series):
    api, _, ticks = series
    seen = set()
    for _ in range(UPDATES):
        before_id = int(ticks.iloc[-1]["id"])
        assert api.wait_update() is True
        now_id = int(ticks.iloc[-1]["id"])
        new = now_id != before_id
        seen.add(new)
        # A field or list is not looked at for ticks.
        for args in [(ticks,), (ticks, "last_price"), (ticks, ["volume"]), (ticks.iloc[-1],)]:
            assert api.is_changing(*args) is new, args
        # Rows up to the previous newest tick are old.
        assert api.is_changing(ticks.iloc[-1 - (now_id - before_id)]) is False
    assert True in seen


def test_series_without_rows_or_wrapper_are_unchanged(series):
    api, klines, ticks = series
    api.wait_update()
    assert api.is_changing(klines.iloc[0:0]) is False
    assert api.is_changing(ticks.iloc[0:0], "last_price") is False
    other = klines.copy()
    other["duration"] = 300
    assert api.is_changing(other) is False
    assert api.is_changing(other.iloc[-1], "close") is False
    unknown = ticks.copy()
    unknown["symbol"] = "DCE.m2509"
    assert api.is_changing(unknown) is False
    assert api.is_changing(unknown.iloc[-1]) is False


@pytest.mark.parametrize("seconds", [2**62, -(2**62), 2**63 - 1, -(2**63)])
def test_durations_past_the_nanosecond_range_are_unchanged(series, seconds):
    # No series has such a duration; converting it to nanoseconds must not
    # overflow (the sanitizer build reports the overflow).
    api, klines, _ = series
    api.wait_update()
    other = klines.copy()
    other["duration"] = seconds
    assert api.is_changing(other) is False
    assert api.is_changing(other.iloc[-1], "close") is False
