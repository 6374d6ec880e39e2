"""The probe that picks how series DataFrames are read, and frames changed in
place by the strategy: the changed columns read what was set, the others go
on following the window."""

import warnings

import numpy as np
import pandas as pd
import pytest

import lumak2._df as frames
import lumak2_testing as t
from conftest import SYMBOL, WEEKEND

MINUTE = 60 * 1_000_000_000
PANDAS = pd.__version__


@pytest.mark.parametrize("version, fast", [
    (PANDAS, True),
    ("2.2.3", True),
    ("3.1.0rc1", True),
    ("2.1.4", False),
    ("3.2.0", False),
    ("4.0.0", False),
    ("nightly", False),
])
def test_probe_takes_the_fast_path_only_on_known_lines(monkeypatch, version, fast):
    monkeypatch.setattr(frames._pd, "__version__", version)
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        frame_type, _, fast_path = frames._probe()
    assert (frame_type, fast_path) == ((frames.LiveFrame, True) if fast
                                       else (frames.SeriesFrame, False))
    expected = [] if fast else [
        f"lumak2: 未适配的 pandas 版本 {version}, K 线与 tick 序列的 DataFrame 改用通用方式读取 "
        "(结果相同, 读取较慢)"]
    assert [str(w.message) for w in caught] == expected
    assert all(w.category is RuntimeWarning for w in caught)


def test_probe_falls_back_when_a_fast_path_piece_is_missing(monkeypatch):
    # A known line whose positional column read is gone: the trial frame
    # fails, the plain path is taken with one warning.
    monkeypatch.delattr(pd.DataFrame, "_ixs")
    with pytest.warns(RuntimeWarning, match="未适配的 pandas 版本") as caught:
        frame_type, _, fast_path = frames._probe()
    assert (frame_type, fast_path, len(caught)) == (frames.SeriesFrame, False, 1)


@pytest.mark.parametrize("pieces", [None, (None, None, None)])
def test_probe_refuses_a_pandas_without_frames_over_the_arrays(monkeypatch, pieces):
    monkeypatch.setattr(frames, "_block_manager_pieces", lambda: pieces)
    with pytest.raises(ImportError) as raised:
        frames._probe()
    assert str(raised.value) == (
        f"lumak2: 不支持 pandas {PANDAS}: 无法在引擎的序列内存上构造 DataFrame "
        "(需要 pandas 2.2 至 3.x)")


def new_bar(api, newest, values):
    t.write_series_row(api, SYMBOL, MINUTE, newest + 1, values)
    t.publish_series(api, SYMBOL, MINUTE, newest + 1)
    assert api.wait_update()
    return newest + 1


# How a strategy changes its frame in place -> (the columns it set: {name:
# the values read after the change and a new bar, None when the name is
# gone}; whether the fast path keeps caching the other columns).
CHANGES = {
    "replace": (lambda df: df.__setitem__("close", 1.5), {"close": [1.5] * 5}, True),
    "add": (lambda df: df.__setitem__("ma", np.arange(5.0)), {"ma": [0.0, 1.0, 2.0, 3.0, 4.0]},
            True),
    "insert": (lambda df: df.insert(0, "flag", 7), {"flag": [7] * 5}, True),
    "isetitem": (lambda df: df.isetitem(7, 2.5), {"close": [2.5] * 5}, True),
    "rename": (lambda df: setattr(df, "columns", ["c" if n == "close" else n for n in df.columns]),
               {"close": None}, False),
}


@pytest.mark.parametrize("change", sorted(CHANGES))
def test_changed_frame_reads_what_was_set(make_api, frame_path, change):
    api = make_api(_mock_date_time=WEEKEND)
    df = api.get_kline_serial(SYMBOL, 60, 5)
    df["close"], df["open"]  # cached on the fast path
    make, changed, cached = CHANGES[change]
    make(df)
    newest = new_bar(api, int(df["id"].iat[-1]), {"open": 4321.5, "close": 4567.5})
    for name, values in changed.items():
        if values is None:
            assert name not in df.columns
        else:
            assert df[name].tolist() == values, name
    # The columns left as they were follow the window.
    assert df["id"].tolist() == list(range(newest - 4, newest + 1))
    assert df["open"].iat[-1] == df.iloc[-1]["open"] == 4321.5
    if change == "rename":
        assert df["c"].iat[-1] == 4567.5
    assert (df["open"] is df["open"]) == (cached and frame_path == "fast")


def test_pickled_frame_and_column_are_plain_copies_of_the_rows_shown(make_api, frame_path):
    import pickle

    api = make_api(_mock_date_time=WEEKEND)
    df = api.get_kline_serial(SYMBOL, 60, 5)
    close = df["close"]
    frame, column = pickle.loads(pickle.dumps(df)), pickle.loads(pickle.dumps(close))
    assert (type(frame), type(column), column.name) == (pd.DataFrame, pd.Series, "close")
    assert frame.equals(pd.DataFrame(df)) and column.tolist() == df["close"].tolist()
    new_bar(api, int(df["id"].iat[-1]), {"close": 4567.5})
    assert df["close"].iat[-1] == 4567.5 and frame["close"].iat[-1] != 4567.5
