"""What a strategy builds from a K-line DataFrame (a frame, a Series, an
Index, an array, row labels), by a method or by a pandas constructor, holds
the rows of its moment, as over a plain pandas frame that nothing else
writes: the bar still forming when it was built keeps the values it had
then, while the engine goes on trading it. Whole-column writes of another
compatible type keep the column's type, and writes that numpy refuses are
told as numpy's refusal, as on a plain frame."""

import math
import pickle
import warnings

import numpy as np
import pandas as pd
import pytest

import lumak2_testing as t
from conftest import OTHER_SYMBOL, SYMBOL, WEEKEND

MINUTE = 60 * 1_000_000_000
PANDAS_3 = int(pd.__version__.split(".")[0]) >= 3
LENGTH = 4
STEPS = 40
# pandas 2 runs with and without copy-on-write; pandas 3 always copies on
# write.
COPY_ON_WRITE = [True] if PANDAS_3 else [False, True]


def with_copy_on_write(copy_on_write):
    if PANDAS_3:
        return warnings.catch_warnings()  # nothing to set
    return pd.option_context("mode.copy_on_write", copy_on_write)


def in_place(change):
    """A change of the frame `a` in place: the frame itself is what the user
    keeps."""
    def build(a, b):
        change(a)
        return a
    return build


def pickled(make):
    """A loader of what `make` gives, pickled with protocol 5 handing out its
    buffers, called at each look."""
    def build(a, b):
        buffers = []
        data = pickle.dumps(make(a, b), protocol=5, buffer_callback=buffers.append)
        return lambda: pickle.loads(data, buffers=buffers)
    return build


def set_index_then_tail(a, b):
    a.set_index("high", inplace=True)
    return a.iloc[-2:]


# What a strategy builds from the frame `a` (and `b`, of another symbol),
# by name.
BUILT = {
    "pd.Series(a.close)": lambda a, b: pd.Series(a.close),
    "pd.Series(a['close'])": lambda a, b: pd.Series(a["close"]),
    "pd.DataFrame(a.close)": lambda a, b: pd.DataFrame(a.close),
    "pd.DataFrame({'c': a.close})": lambda a, b: pd.DataFrame({"c": a.close}),
    "pd.concat([a.close, a.open], axis=1)": lambda a, b: pd.concat([a.close, a.open], axis=1),
    "pd.concat([a.close, b.close], axis=1)": lambda a, b: pd.concat([a.close, b.close], axis=1),
    "a.close.to_frame()": lambda a, b: a.close.to_frame(),
    "pd.DataFrame(a)": lambda a, b: pd.DataFrame(a),
    "np.array(a['close'])": lambda a, b: np.array(a["close"]),
    "np.array(a['close'], copy=True)": lambda a, b: np.array(a["close"], copy=True),
    "pd.Index(a.close)": lambda a, b: pd.Index(a.close),
    "a.index = a['volume'].values": in_place(
        lambda a: setattr(a, "index", a["volume"].values)),
    "a.index = a['high'].to_numpy()": in_place(
        lambda a: setattr(a, "index", a["high"].to_numpy())),
    "a.set_index('high', inplace=True)": in_place(
        lambda a: a.set_index("high", inplace=True)),
    "a.set_index('close', inplace=True, drop=False)": in_place(
        lambda a: a.set_index("close", inplace=True, drop=False)),
    "a.set_index(a['volume'])": lambda a, b: a.set_index(a["volume"]),
    "a.set_index(a['volume'], inplace=True)": in_place(
        lambda a: a.set_index(a["volume"], inplace=True)),
    "a.set_axis(a['volume'])": lambda a, b: a.set_axis(a["volume"]),
    "a.set_index('high', inplace=True).iloc[-2:]": set_index_then_tail,
    "pickle(a after set_index('high', inplace=True), protocol 5)": pickled(
        in_place(lambda a: a.set_index("high", inplace=True))),
}


def canonical(values):
    return ["nan" if isinstance(v, float) and math.isnan(v) else v
            for v in (v.item() if isinstance(v, np.generic) else v for v in values)]


def looks(built):
    """What a built object shows: its labels and values."""
    if isinstance(built, pd.DataFrame):
        return {"index": canonical(built.index.tolist()), "columns": list(built.columns),
                "rows": [canonical(row) for row in built.to_numpy().tolist()]}
    if isinstance(built, pd.Series):
        return {"index": canonical(built.index.tolist()), "values": canonical(built.tolist())}
    return {"values": canonical(np.asarray(built).tolist())}


def trade_forming_bars(api, newest, forming, step):
    """The newest bar of each symbol, still forming, trades again: the
    windows stay, their last rows change."""
    close = 4000.0 + step / 2
    t.write_series_row(api, SYMBOL, MINUTE, newest, {
        "open": 3990.0, "high": close + 5, "low": 3980.0, "close": close, "volume": 100 + step})
    t.write_series_row(api, OTHER_SYMBOL, MINUTE, forming, {"close": close - 1000})
    t.publish_series(api, SYMBOL, MINUTE, newest)
    t.publish_series(api, OTHER_SYMBOL, MINUTE, forming)
    api.wait_update()
    return close


@pytest.mark.filterwarnings("ignore::Warning")
@pytest.mark.parametrize("copy_on_write", COPY_ON_WRITE)
@pytest.mark.parametrize("build", sorted(BUILT))
def test_what_is_built_from_a_frame_holds_its_moment(make_api, frame_path, build, copy_on_write):
    api = make_api(_mock_date_time=WEEKEND)
    a = api.get_kline_serial(SYMBOL, 60, LENGTH)
    b = api.get_kline_serial(OTHER_SYMBOL, 60, LENGTH)
    engine = api.get_kline_serial(SYMBOL, 60, LENGTH)
    newest, forming = int(a["id"].iat[-1]), int(b["id"].iat[-1])
    trade_forming_bars(api, newest, forming, 0)
    for name in a.columns:
        a[name]  # cached on the fast path
    with with_copy_on_write(copy_on_write):
        built = BUILT[build](a, b)
        look = built if callable(built) else lambda: built
        at_first = looks(look())
        # The moment's last row: the forming bar traded at 4000.0 so far.
        last = at_first["rows"][-1] if "rows" in at_first else at_first["values"][-1:]
        assert 4000.0 in last, at_first
        moved = []
        for step in range(1, STEPS + 1):
            close = trade_forming_bars(api, newest, forming, step)
            assert (engine["close"].iat[-1], engine["volume"].iat[-1]) == (close, 100 + step)
            if looks(look()) != at_first:
                moved.append(step)
    assert moved == [], f"{looks(look())} != {at_first} after steps {moved}"
    assert engine["close"].iat[-1] == 4020.0


@pytest.mark.parametrize("copy_on_write", COPY_ON_WRITE)
def test_numpy_array_is_a_copy_and_asarray_a_view(make_api, frame_path, copy_on_write):
    # numpy's `np.array` copies (a writeable array of its own);
    # `np.asarray` gives the column's read-only values.
    api = make_api(_mock_date_time=WEEKEND)
    df = api.get_kline_serial(SYMBOL, 60, LENGTH)
    with with_copy_on_write(copy_on_write):
        close = df["close"]
        for array in (np.array(close), np.array(close, copy=True),
                      np.array(close, dtype="float32")):
            assert array.flags.writeable and not np.shares_memory(array, close.to_numpy())
        view = np.asarray(close)
        assert not view.flags.writeable and np.shares_memory(view, close.to_numpy())


def plain_frame(df):
    """A plain pandas frame of the rows a series frame shows (the same
    types)."""
    return pd.DataFrame({name: pd.Series(df[name].to_numpy().copy(), dtype=df[name].dtype)
                         for name in df.columns})


# Writes of whole columns with values of another type that the column holds
# as they are, by name.
WHOLE_COLUMN_WRITES = {
    "df.loc[:, close] = float32": lambda df: df.loc.__setitem__(
        (slice(None), "close"), df["close"].astype("float32")),
    "df.loc[:, volume] = int32": lambda df: df.loc.__setitem__(
        (slice(None), "volume"), df["volume"].astype("int32")),
    "df.iloc[:, 7] = np.arange(n)": lambda df: df.iloc.__setitem__(
        (slice(None), 7), np.arange(LENGTH)),
    "df.loc[:, volume] = whole floats": lambda df: df.loc.__setitem__(
        (slice(None), "volume"), np.arange(LENGTH) * 2.0),
    "df.loc[:, [close, open]] = float32": lambda df: df.loc.__setitem__(
        (slice(None), ["close", "open"]), df[["close", "open"]].astype("float32")),
    # Values the column cannot hold: its type changes (pandas 2) or the write
    # is refused (pandas 3), as on a plain frame.
    "df.loc[:, volume] = halves": lambda df: df.loc.__setitem__(
        (slice(None), "volume"), np.arange(LENGTH) * 0.5),
}


@pytest.mark.parametrize("copy_on_write", COPY_ON_WRITE)
@pytest.mark.parametrize("write", sorted(WHOLE_COLUMN_WRITES))
def test_a_whole_column_write_of_another_type_keeps_types_as_a_plain_frame(
        make_api, frame_path, write, copy_on_write):
    api = make_api(_mock_date_time=WEEKEND)
    df = api.get_kline_serial(SYMBOL, 60, LENGTH)
    plain = plain_frame(df)
    seen = {}
    with with_copy_on_write(copy_on_write):
        for frame in (df, plain):
            with warnings.catch_warnings(record=True) as caught:
                warnings.simplefilter("always")
                try:
                    WHOLE_COLUMN_WRITES[write](frame)
                    refused = None
                except TypeError as error:  # pandas 3: ints cannot hold halves
                    refused = str(error)
            seen[frame is df] = (refused, [str(w.message) for w in caught],
                                 [str(dtype) for dtype in frame.dtypes],
                                 {name: canonical(frame[name].tolist()) for name in frame.columns})
    assert seen[True] == seen[False]


# Writes through a Series read from the frame -> whether the Series is the
# user's afterwards (as the frame's) or numpy refuses the write.
SERIES_WRITES = {
    "np.multiply(s, 2, out=s)": lambda s: np.multiply(s, 2, out=s),
    "s[:] = s * 2": lambda s: s.__setitem__(slice(None), s * 2),
    "s.iloc[:] = s * 2": lambda s: s.iloc.__setitem__(slice(None), s * 2),
}


@pytest.mark.parametrize("copy_on_write", COPY_ON_WRITE)
@pytest.mark.parametrize("write", sorted(SERIES_WRITES))
def test_a_write_of_many_values_into_a_column(make_api, frame_path, write, copy_on_write):
    # pandas without copy-on-write writes into the read-only array, which
    # numpy refuses; with copy-on-write the Series becomes the user's copy.
    # The frame never changes.
    api = make_api(_mock_date_time=WEEKEND)
    df = api.get_kline_serial(SYMBOL, 60, LENGTH)
    before = canonical(df["close"].tolist())
    doubled = canonical((df["close"].to_numpy() * 2).tolist())
    with with_copy_on_write(copy_on_write):
        mine = df["close"]
        if copy_on_write:
            SERIES_WRITES[write](mine)
            assert canonical(mine.tolist()) == doubled
        else:
            with pytest.raises(ValueError, match="^assignment destination is read-only$"):
                SERIES_WRITES[write](mine)
        assert canonical(df["close"].tolist()) == before


def test_close_times_two_in_place_raises_without_copy_on_write(make_api, frame_path):
    # `df["close"] *= 2` reads the column, multiplies it in place and sets it
    # back: pandas 2 without copy-on-write tries the read-only array.
    api = make_api(_mock_date_time=WEEKEND)
    df = api.get_kline_serial(SYMBOL, 60, LENGTH)
    before = canonical(df["close"].tolist())
    if PANDAS_3:
        doubled = canonical((df["close"].to_numpy() * 2).tolist())
        df["close"] *= 2
        assert canonical(df["close"].tolist()) == doubled
        return
    with pd.option_context("mode.copy_on_write", False):
        with pytest.raises(ValueError, match="^assignment destination is read-only$"):
            df["close"] *= 2
    assert canonical(df["close"].tolist()) == before
