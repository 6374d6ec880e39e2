"""Writes through a series DataFrame, a Series read from it or an array taken
from them: none reaches the engine's memory. Where pandas copies on write the
copy is the user's and shows their value; where it cannot, the write fails
because the arrays are read-only. After every write, every trade of the
forming bar and every window move, every way of reading a cell of the frame
agrees, the columns nobody wrote (or wrote with the values they hold) go on
following the window (unless the user set the row labels, or dropped or
reordered rows: the frame then holds the rows of that moment), a column the
user set reads what was set, a frame derived from the series frame or loaded
from a pickle of it shows the rows of its moment (its last row too), and
another frame of the same series shows the engine's rows.
A write that reached the engine's memory aborts the process when the frame
is freed (run under the sanitizers in `make test`)."""

import gc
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
LENGTH = 8
WRITTEN = -999.0

# What a write does.
RAISES = "raises"  # ValueError: the arrays are read-only
REFUSED = "refused"  # TypeError: a value of another type
COPY = "copy"  # lands in a copy that is the user's (or changes nothing)
CHAINED = "copy, with pandas' warning of a chained assignment"
# What the frame's own close column shows afterwards.
FOLLOWS = "follows the window"
USERS = "the user's values"
SET = "what the write left"  # the values right after the write, from then on
GONE = "gone"
# The whole frame holds the rows of the moment of the write, labels included.
FROZEN = "the rows of its moment"
TEXT = "the user's text in the first row"
OTHER_TYPE = "text"


def set_first(target):
    target[0] = WRITTEN


def kept(change, column="close"):
    """A write through a Series of `column` the user keeps: returns that
    Series."""
    def write(df):
        series = df[column]
        change(series)
        return series
    return write


def divide_in_place(series):
    # A column of ints becomes one of floats.
    series /= 1
    series.iloc[0] = WRITTEN


def copy_on_write(write):
    """`write` with pandas 2's copy-on-write on (pandas 3 always copies on
    write)."""
    def with_copy_on_write(df):
        if PANDAS_3:
            return write(df)
        with pd.option_context("mode.copy_on_write", True):
            return write(df)
    return with_copy_on_write


def chained_iloc(df):
    df["close"].iloc[0] = WRITTEN


def chained_iat(df):
    df["close"].iat[0] = WRITTEN


def swap_first_rows(ids):
    # A sort key that puts the second row first: the two rows tie on
    # volume, which the reorder leaves as it was.
    first = ids.min()
    return ids.where(ids > first + 1, 2 * first + 1 - ids)


def reshape_array(df):
    # The shape of an array taken from a column is the taker's.
    array = df["close"].to_numpy()
    array.shape = (1, len(array))


def add_in_place(series):
    series += 0.0
    series.iloc[0] = WRITTEN


def chained(change):
    """A write through a Series nobody keeps."""
    return lambda df: change(df["close"])


def on_frame(change):
    """A write through the frame (pandas 3 returns the frame from an in-place
    method: the user keeps no Series)."""
    def write(df):
        change(df)
    return write


def close_position(df):
    return list(df.columns).index("close")


# The columns the writes add from another column.
ADDED = ("c2", "z")


def derived(make_frame):
    """A frame derived from the series frame: the user keeps it."""
    return make_frame


def pickled(make_object):
    """What `make_object` gives, pickled with protocol 5 handing out its
    buffers: the user keeps the pickle and the buffers, and loads them
    later (a loader returning the frame of what was pickled)."""
    def dump(df):
        buffers = []
        data = pickle.dumps(make_object(df), protocol=5, buffer_callback=buffers.append)
        raw = [bytes(buffer.raw()) for buffer in buffers]

        def load():
            loaded = pickle.loads(data, buffers=buffers)
            # The buffers handed out hold the bytes of the dump's moment.
            assert [bytes(buffer.raw()) for buffer in buffers] == raw
            return loaded.to_frame() if isinstance(loaded, pd.Series) else loaded
        return load
    return dump


def make_writeable(name):
    """Makes the memory under column `name` writeable."""
    return lambda df: df[name].values.base.setflags(write=True)


# How a strategy writes -> (the write, given the frame, returning the Series
# the user keeps or None; on pandas 3; on pandas 2; the frame's close column
# afterwards on pandas 3 and on pandas 2).
WRITES = {
    # Through a Series read from the frame.
    "series[0] chained": (chained(set_first), COPY, RAISES, FOLLOWS, FOLLOWS),
    "series.iloc[0] chained": (chained(lambda s: set_first(s.iloc)), COPY, RAISES, FOLLOWS,
                               FOLLOWS),
    "series.iloc[0]": (kept(lambda s: set_first(s.iloc)), COPY, RAISES, FOLLOWS, FOLLOWS),
    "series.loc[0]": (kept(lambda s: set_first(s.loc)), COPY, RAISES, FOLLOWS, FOLLOWS),
    "series.at[0]": (kept(lambda s: set_first(s.at)), COPY, RAISES, FOLLOWS, FOLLOWS),
    "series.iat[0]": (kept(lambda s: set_first(s.iat)), COPY, RAISES, FOLLOWS, FOLLOWS),
    "series +=": (kept(add_in_place), COPY, RAISES, FOLLOWS, FOLLOWS),
    "series.fillna(inplace)": (kept(lambda s: s.fillna(WRITTEN, inplace=True)), COPY, RAISES,
                               FOLLOWS, FOLLOWS),
    "series.update": (kept(lambda s: s.update(pd.Series([WRITTEN]))), COPY, RAISES, FOLLOWS,
                      FOLLOWS),
    "series.where(inplace)": (kept(lambda s: s.where(s.index != 0, WRITTEN, inplace=True)), COPY,
                              RAISES, FOLLOWS, FOLLOWS),
    "series /= changing ints to floats": (kept(divide_in_place, "volume"), COPY, COPY, FOLLOWS,
                                          FOLLOWS),
    "series += with copy-on-write": (copy_on_write(kept(add_in_place)), COPY, COPY, FOLLOWS,
                                     FOLLOWS),
    "series /= with copy-on-write": (copy_on_write(kept(divide_in_place, "volume")), COPY, COPY,
                                     FOLLOWS, FOLLOWS),
    "df[close].iloc[0] chained": (chained_iloc, CHAINED, RAISES, FOLLOWS, FOLLOWS),
    "df[close].iat[0] chained": (chained_iat, CHAINED, RAISES, FOLLOWS, FOLLOWS),
    "df[close].iloc[0] chained with copy-on-write": (copy_on_write(chained_iloc), CHAINED, CHAINED,
                                                     FOLLOWS, FOLLOWS),
    "df[close].iat[0] chained with copy-on-write": (copy_on_write(chained_iat), CHAINED, COPY,
                                                    FOLLOWS, FOLLOWS),
    # Through an array taken from a Series.
    "series.to_numpy()[0]": (chained(lambda s: set_first(s.to_numpy())), RAISES, RAISES, FOLLOWS,
                             FOLLOWS),
    "series.values[0]": (chained(lambda s: set_first(s.values)), RAISES, RAISES, FOLLOWS,
                         FOLLOWS),
    "np.asarray(series)[0]": (chained(lambda s: set_first(np.asarray(s))), RAISES, RAISES,
                              FOLLOWS, FOLLOWS),
    "series.to_numpy() reshaped": (reshape_array, COPY, COPY, FOLLOWS, FOLLOWS),
    # Through the frame.
    "df.iloc[0, close]": (on_frame(lambda df: df.iloc.__setitem__((0, close_position(df)),
                                                                  WRITTEN)),
                          COPY, RAISES, USERS, FOLLOWS),
    "df.loc[0, close]": (on_frame(lambda df: df.loc.__setitem__((0, "close"), WRITTEN)),
                         COPY, RAISES, USERS, FOLLOWS),
    "df.at[0, close]": (on_frame(lambda df: df.at.__setitem__((0, "close"), WRITTEN)),
                        COPY, RAISES, USERS, FOLLOWS),
    "df.iat[0, close]": (on_frame(lambda df: df.iat.__setitem__((0, close_position(df)),
                                                                WRITTEN)),
                         COPY, RAISES, USERS, FOLLOWS),
    "df[close] = column": (on_frame(lambda df: df.__setitem__(
        "close", [WRITTEN] + df["close"].tolist()[1:])), COPY, COPY, USERS, USERS),
    "df.update": (on_frame(lambda df: df.update(pd.DataFrame({"close": [WRITTEN]}))),
                  COPY, COPY, USERS, USERS),
    "df.fillna(inplace)": (on_frame(lambda df: df.fillna({"close": WRITTEN}, inplace=True)),
                           COPY, COPY, USERS, USERS),
    "df.fillna(value, inplace)": (on_frame(lambda df: df.fillna(WRITTEN, inplace=True)),
                                  COPY, COPY, USERS, USERS),
    "df.where(inplace)": (on_frame(lambda df: df.where(df.notna(), WRITTEN, inplace=True)),
                          COPY, COPY, USERS, USERS),
    "df.mask(inplace)": (on_frame(lambda df: df.mask(df.isna(), WRITTEN, inplace=True)),
                         COPY, COPY, USERS, USERS),
    # Writes that change nothing leave the column following the window.
    "df.fillna(inplace) with nothing to fill": (on_frame(lambda df: df.fillna(
        {"open": WRITTEN}, inplace=True)), COPY, COPY, FOLLOWS, FOLLOWS),
    "df.update with the column's own values": (on_frame(lambda df: df.update(
        df[["close"]].copy())), COPY, COPY, FOLLOWS, FOLLOWS),
    "df.loc[1, close] = its value": (on_frame(lambda df: df.loc.__setitem__(
        (1, "close"), df["close"].iat[1])), COPY, RAISES, FOLLOWS, FOLLOWS),
    # A write that fails leaves the column as it was.
    "df.loc[0, close] = text": (on_frame(lambda df: df.loc.__setitem__((0, "close"), OTHER_TYPE)),
                                REFUSED, COPY, FOLLOWS, TEXT),
    "del df[close]": (on_frame(lambda df: df.__delitem__("close")), COPY, COPY, GONE, GONE),
    "df.pop(close) kept": (derived(lambda df: df.pop("close").to_frame()), COPY, COPY, GONE,
                           GONE),
    "df.rename(inplace)": (on_frame(lambda df: df.rename(columns={"close": "c"}, inplace=True)),
                           COPY, COPY, GONE, GONE),
    "df.to_numpy()[0, close]": (on_frame(lambda df: df.to_numpy().__setitem__(
        (0, close_position(df)), WRITTEN)), COPY, COPY, FOLLOWS, FOLLOWS),
    "df.replace(inplace)": (on_frame(lambda df: df.replace({"close": {math.nan: WRITTEN}},
                                                           inplace=True)),
                            COPY, COPY, USERS, USERS),
    "df.replace(value, inplace)": (on_frame(lambda df: df.replace(math.nan, WRITTEN,
                                                                  inplace=True)),
                                   COPY, COPY, USERS, USERS),
    "df.bfill(inplace)": (on_frame(lambda df: df.bfill(inplace=True)), COPY, COPY, SET, SET),
    # Nothing before the first row's unknown close: nothing to fill.
    "df.ffill(inplace)": (on_frame(lambda df: df.ffill(inplace=True)), COPY, COPY, FOLLOWS,
                          FOLLOWS),
    # A column set from another one reads what was set.
    "df[close] = df[open]": (on_frame(lambda df: df.__setitem__("close", df["open"])),
                             COPY, COPY, SET, SET),
    "df[c2] = df[close]": (on_frame(lambda df: df.__setitem__("c2", df["close"])),
                           COPY, COPY, FOLLOWS, FOLLOWS),
    "df.insert(0, z, df[close])": (on_frame(lambda df: df.insert(0, "z", df["close"])),
                                   COPY, COPY, FOLLOWS, FOLLOWS),
    # In-place methods that keep every row: the columns they leave follow.
    "df.drop(columns, inplace)": (on_frame(lambda df: df.drop(columns=["close"], inplace=True)),
                                  COPY, COPY, GONE, GONE),
    "df.dropna(inplace) keeping rows": (on_frame(lambda df: df.dropna(subset=["id"],
                                                                      inplace=True)),
                                        COPY, COPY, FOLLOWS, FOLLOWS),
    "df.query(inplace)": (on_frame(lambda df: df.query("id >= 0", inplace=True)),
                          COPY, COPY, FOLLOWS, FOLLOWS),
    "df.drop_duplicates(inplace)": (on_frame(lambda df: df.drop_duplicates(inplace=True)),
                                    COPY, COPY, FOLLOWS, FOLLOWS),
    # Row labels the user set, or rows dropped: the frame keeps that moment.
    "df.set_index(inplace)": (on_frame(lambda df: df.set_index("datetime", inplace=True)),
                              COPY, COPY, FROZEN, FROZEN),
    "df.index =": (on_frame(lambda df: setattr(df, "index", df["datetime"].to_numpy())),
                   COPY, COPY, FROZEN, FROZEN),
    "df.dropna(inplace) dropping a row": (on_frame(lambda df: df.dropna(inplace=True)),
                                          COPY, COPY, FROZEN, FROZEN),
    "df.dropna(inplace, ignore_index)": (on_frame(lambda df: df.dropna(
        inplace=True, ignore_index=True)), COPY, COPY, FROZEN, FROZEN),
    "df.sort_values(inplace, ignore_index) with ties": (on_frame(lambda df: df.sort_values(
        "id", key=swap_first_rows, inplace=True, ignore_index=True)), COPY, COPY, FROZEN,
        FROZEN),
    "df.sort_index(inplace, ignore_index) descending": (on_frame(lambda df: df.sort_index(
        ascending=False, inplace=True, ignore_index=True)), COPY, COPY, FROZEN, FROZEN),
    # Frames derived from the series frame show the rows of their moment.
    "pd.DataFrame(df)": (derived(pd.DataFrame), COPY, COPY, FOLLOWS, FOLLOWS),
    "df.copy(deep=False)": (derived(lambda df: df.copy(deep=False)), COPY, COPY, FOLLOWS,
                            FOLLOWS),
    "df.iloc[:]": (derived(lambda df: df.iloc[:]), COPY, COPY, FOLLOWS, FOLLOWS),
    "df.loc[:, :]": (derived(lambda df: df.loc[:, :]), COPY, COPY, FOLLOWS, FOLLOWS),
    "df[:]": (derived(lambda df: df[:]), COPY, COPY, FOLLOWS, FOLLOWS),
    "df.iloc[-3:]": (derived(lambda df: df.iloc[-3:]), COPY, COPY, FOLLOWS, FOLLOWS),
    "df.astype(copy=False)": (derived(lambda df: df.astype({"close": "float64"}, copy=False)),
                              COPY, COPY, FOLLOWS, FOLLOWS),
    "df.rename": (derived(lambda df: df.rename(columns=str.upper)), COPY, COPY, FOLLOWS,
                  FOLLOWS),
    "df.reset_index()": (derived(lambda df: df.reset_index()), COPY, COPY, FOLLOWS, FOLLOWS),
    "df.set_axis": (derived(lambda df: df.set_axis(range(LENGTH))), COPY, COPY, FOLLOWS,
                    FOLLOWS),
    "pd.concat([df])": (derived(lambda df: pd.concat([df])), COPY, COPY, FOLLOWS, FOLLOWS),
    "df.merge": (derived(lambda df: df.merge(df[["id"]], on="id")), COPY, COPY, FOLLOWS,
                 FOLLOWS),
    # A pickle holds the rows of its moment, its buffers handed out or not.
    "pickle(df, protocol 5)": (pickled(lambda df: df), COPY, COPY, FOLLOWS, FOLLOWS),
    "pickle(df[close], protocol 5)": (pickled(lambda df: df["close"]), COPY, COPY, FOLLOWS,
                                      FOLLOWS),
    # The memory under the columns stays read-only, the constant ones too.
    "df[symbol] memory writeable": (on_frame(make_writeable("symbol")), RAISES, RAISES,
                                    FOLLOWS, FOLLOWS),
    "df[duration] memory writeable": (on_frame(make_writeable("duration")), RAISES, RAISES,
                                      FOLLOWS, FOLLOWS),
    "df[close] memory writeable": (on_frame(make_writeable("close")), RAISES, RAISES,
                                   FOLLOWS, FOLLOWS),
}


def canonical(values):
    return ["nan" if isinstance(v, float) and math.isnan(v) else v
            for v in (v.item() if isinstance(v, np.generic) else v for v in values)]


def reads(df, name):
    """Every way of reading column `name` of the frame."""
    column = list(df.columns).index(name)
    rows = range(len(df))
    ways = {
        "df[name]": df[name].tolist(),
        "df.iloc": df.iloc[:, column].tolist(),
        "df.loc": df.loc[:, name].tolist(),
        "df.at": [df.at[label, name] for label in df.index],
        "df.iat": [df.iat[row, column] for row in rows],
        "df.to_numpy()": df.to_numpy()[:, column].tolist(),
        "df[name].iat": [df[name].iat[row] for row in rows],
        "df[name].to_numpy()": df[name].to_numpy().tolist(),
    }
    if name.isidentifier() and not hasattr(pd.DataFrame, name):
        # A column by attribute, unless a method has the name (pandas 2's
        # `last`).
        ways["df.name"] = getattr(df, name).tolist()
    return {way: canonical(values) for way, values in ways.items()}


def disagreements(df):
    """The columns of a frame whose ways of reading disagree."""
    found = []
    for name in df.columns:
        seen = reads(df, name)
        if any(values != seen["df[name]"] for values in seen.values()):
            found.append(f"{name} read differently: {seen}")
    return found


def shown(df):
    """What a frame shows: its row labels and columns."""
    return {"index": canonical(df.index.tolist()),
            **{name: canonical(df[name].tolist()) for name in df.columns}}


def mismatches(df, other, frame_close, before, after_write):
    """What a frame shows wrong after a write, given another frame of the
    same series: [] when every read agrees, the untouched columns follow the
    window, a column the user added keeps its values and the close column is
    what the write made it (or the whole frame what it showed right after
    the write)."""
    found = disagreements(df)
    if frame_close == FROZEN:
        if shown(df) != after_write:
            found.append(f"the frame moved: {shown(df)} != {after_write}")
        return found
    engine = {name: canonical(other[name].tolist()[-LENGTH:]) for name in other.columns}
    for name in ("datetime", "id", "open", "high", "low", "volume", "open_oi", "close_oi"):
        if canonical(df[name].tolist()) != engine[name]:
            found.append(f"{name} stopped following the window")
    for name in set(df.columns) & set(ADDED):
        if canonical(df[name].tolist()) != after_write[name]:
            found.append(f"the added column {name} moved")
    close = canonical(df["close"].tolist()) if "close" in df.columns else None
    expected = {FOLLOWS: engine["close"], USERS: [WRITTEN] + canonical(before[1:]),
                TEXT: [OTHER_TYPE] + canonical(before[1:]), SET: after_write.get("close"),
                GONE: None}[frame_close]
    if close != expected:
        found.append(f"close {close} != {expected}")
    return found


def new_bar(api, newest, close):
    t.write_series_row(api, SYMBOL, MINUTE, newest + 1, {"open": close - 10, "close": close})
    t.publish_series(api, SYMBOL, MINUTE, newest + 1)
    assert api.wait_update()
    return newest + 1


def forming_bar(api, newest, close):
    """The newest bar, still forming, trades at `close`: the window stays."""
    t.write_series_row(api, SYMBOL, MINUTE, newest, {"close": close, "volume": 194})
    t.publish_series(api, SYMBOL, MINUTE, newest)
    api.wait_update()
    return newest


@pytest.mark.filterwarnings("ignore::Warning")
@pytest.mark.parametrize("write", sorted(WRITES))
def test_a_write_never_reaches_the_engine(make_api, frame_path, write):
    api = make_api(_mock_date_time=WEEKEND)
    df = api.get_kline_serial(SYMBOL, 60, LENGTH)
    other = api.get_kline_serial(SYMBOL, 60, LENGTH + 2)
    newest = int(df["id"].iat[-1])
    # A close not known yet in the first row gives a fill its work; the
    # first two rows tie on volume.
    t.write_series_row(api, SYMBOL, MINUTE, newest + 1 - LENGTH, {"close": math.nan, "volume": 7})
    t.write_series_row(api, SYMBOL, MINUTE, newest + 2 - LENGTH, {"volume": 7})
    t.publish_series(api, SYMBOL, MINUTE, newest)
    api.wait_update()
    assert math.isnan(df["close"].iat[0])
    for name in df.columns:
        df[name]  # cached on the fast path
    make, on_3, on_2, frame_3, frame_2 = WRITES[write]
    outcome, frame_close = (on_3, frame_3) if PANDAS_3 else (on_2, frame_2)
    before = {name: df[name].tolist() for name in df.columns}

    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        if outcome in (RAISES, REFUSED):
            error, match = ((ValueError, "read-only|WRITEABLE") if outcome == RAISES
                            else (TypeError, None))
            with pytest.raises(error, match=match):
                make(df)
            users = None
        else:
            users = make(df)
    warned = {type(warning.message).__name__ for warning in caught}
    assert ("ChainedAssignmentError" in warned) == (outcome == CHAINED), warned
    if frame_close != TEXT:
        # pandas' warning of a value of another type, for floats into floats.
        assert not [w for w in caught if "incompatible dtype" in str(w.message)]
    after_write = shown(df)
    # A frame derived from the series frame, or loaded from a pickle, keeps
    # what it showed at first.
    derived_frame = users if isinstance(users, pd.DataFrame) or callable(users) else None
    if derived_frame is not None:
        users = None
        derived_shows = shown(derived_frame() if callable(derived_frame) else derived_frame)
    kept_values = ([WRITTEN] + canonical(before[users.name][1:])
                   if users is not None else None)

    # Checked after the frame is freed: a write that reached the engine's
    # memory aborts the process there (under the sanitizers).
    found = []
    for step, close in ((None, None), (forming_bar, 4123.5), (new_bar, 4321.5),
                        (new_bar, 4567.5)):
        if step is not None:
            newest = step(api, newest, close)
            assert other["close"].iat[-1] == close
        found += mismatches(df, other, frame_close, before["close"], after_write)
        if users is not None and canonical(users.tolist()) != kept_values:
            found.append(f"the user's Series moved: {users.tolist()}")
        if derived_frame is not None:
            frame = derived_frame() if callable(derived_frame) else derived_frame
            found += disagreements(frame)
            if shown(frame) != derived_shows:
                found.append(f"the derived frame moved: {shown(frame)}")
    del df, users, derived_frame
    gc.collect()
    assert found == [], found
    # The other frame still shows the engine's rows.
    assert other["close"].iat[-1] == 4567.5 and other["close"].iat[-2] == 4321.5


@pytest.mark.filterwarnings("ignore::Warning")
def test_a_write_of_another_type_through_a_column(make_api):
    # pandas 3 refuses it; pandas 2 changes the column's type in a copy and
    # carries it into the frame (its chained assignment): the frame's column
    # is the user's from then on, every read of it agrees, and the other
    # frame keeps the engine's rows.
    api = make_api(_mock_date_time=WEEKEND)
    df = api.get_kline_serial(SYMBOL, 60, LENGTH)
    other = api.get_kline_serial(SYMBOL, 60, LENGTH)
    before = canonical(df["close"].tolist())
    if PANDAS_3:
        with pytest.raises(TypeError):
            df["close"].iloc[0] = "text"
    else:
        df["close"].iloc[0] = "text"
    newest = new_bar(api, int(df["id"].iat[-1]), 4321.5)
    seen = reads(df, "close")
    shown = seen["df[name]"]
    assert all(values == shown for values in seen.values()), seen
    engine = canonical(other["close"].tolist())
    assert shown == (engine if PANDAS_3 else ["text"] + before[1:])
    assert (engine[-1], other["id"].iat[-1], df["id"].iat[-1]) == (4321.5, newest, newest)


# A change to a Series read from the frame that is not a write of values ->
# (the change, what the user's Series shows of it).
SERIES_CHANGES = {
    "name": (lambda s: setattr(s, "name", "mine"), lambda s: s.name == "mine"),
    "index": (lambda s: setattr(s, "index", pd.RangeIndex(10, 10 + LENGTH)),
              lambda s: s.index[0] == 10),
    "attrs item": (lambda s: s.attrs.__setitem__("note", 1), lambda s: s.attrs == {"note": 1}),
    "attrs": (lambda s: setattr(s, "attrs", {"note": 1}), lambda s: s.attrs == {"note": 1}),
    "attribute": (lambda s: setattr(s, "note", 1), lambda s: s.note == 1),
}


@pytest.mark.parametrize("change", sorted(SERIES_CHANGES))
def test_a_change_to_a_column_series_stays_on_it(make_api, frame_path, change):
    api = make_api(_mock_date_time=WEEKEND)
    df = api.get_kline_serial(SYMBOL, 60, LENGTH)
    make, shows = SERIES_CHANGES[change]
    mine = df["close"]
    make(mine)
    newest = int(df["id"].iat[-1])
    for close in (4321.5, 4567.5):
        assert shows(mine)
        fresh = df["close"]
        assert fresh is not mine
        assert (fresh.name, fresh.attrs, fresh.index.equals(df.index)) == ("close", {}, True)
        assert not hasattr(fresh, "note")
        newest = new_bar(api, newest, close)
        assert (df["close"].iat[-1], df["id"].iat[-1]) == (close, newest)


def test_reads_keep_the_column_cached(make_api):
    # Reads and computations over a column leave its cached Series alone (on
    # the fast path a read after them costs no new Series).
    api = make_api(_mock_date_time=WEEKEND)
    df = api.get_kline_serial(SYMBOL, 60, LENGTH)
    close = df["close"]
    for read in (lambda s: s.rolling(3).mean(), lambda s: s.iloc[-1], lambda s: s.loc[3],
                 lambda s: s.values, lambda s: s.tolist(), lambda s: s.shift(1),
                 lambda s: s > 3, lambda s: np.mean(s), lambda s: s.attrs, lambda s: s.copy(),
                 lambda s: s.at[3], lambda s: s.iat[-1], lambda s: s.iloc[-3:]):
        read(df["close"])
        df.tail(3)
        df["ma"] = df.close.rolling(3).mean()
        assert (df["close"] is close) == lumak2_fast_path()


def test_in_place_changes_keep_the_other_columns_cached(make_api):
    # A column an in-place change left with its values follows the window
    # and is read through the cache again (on the fast path).
    api = make_api(_mock_date_time=WEEKEND)
    df = api.get_kline_serial(SYMBOL, 60, LENGTH)
    for change in (lambda df: df.fillna({"close": 1.0}, inplace=True),
                   lambda df: df.update(df[["open"]].copy()),
                   lambda df: df.where(df.notna(), 0.0, inplace=True),
                   lambda df: df.dropna(subset=["id"], inplace=True)):
        df["open"]
        change(df)
        assert (df["open"] is df["open"]) == lumak2_fast_path()
    newest = new_bar(api, int(df["id"].iat[-1]), 4321.5)
    assert (df["open"].iat[-1], df["id"].iat[-1]) == (4311.5, newest)


# The in-place calls that fill a copy of the frame, by name.
FILLS_IN_PLACE = {
    "fillna": lambda df: df.fillna(0.0, inplace=True),
    "ffill": lambda df: df.ffill(inplace=True),
    "bfill": lambda df: df.bfill(inplace=True),
    "replace": lambda df: df.replace(math.nan, 0.0, inplace=True),
    "where": lambda df: df.where(df.notna(), 0.0, inplace=True),
    "mask": lambda df: df.mask(df.isna(), 0.0, inplace=True),
    "update": lambda df: df.update(df[["close"]].fillna(0.0)),
    # The text column aside (pandas 3 interpolates no text).
    "interpolate": lambda df: (df.drop(columns=["symbol"], inplace=True),
                               df.interpolate(inplace=True))[1],
    "df[df.isna()] =": lambda df: df.__setitem__(df.isna(), 0.0),
}


@pytest.mark.filterwarnings("ignore::Warning")
@pytest.mark.parametrize("call", sorted(FILLS_IN_PLACE))
def test_a_fill_in_place_returns_what_pandas_returns(make_api, frame_path, call):
    # pandas 3 returns the frame itself from most of them (for chaining),
    # pandas 2 None; the fill itself is a plain frame's.
    api = make_api(_mock_date_time=WEEKEND)
    df = api.get_kline_serial(SYMBOL, 60, LENGTH)
    newest = int(df["id"].iat[-1])
    # The second row's close is not known: every call fills it.
    t.write_series_row(api, SYMBOL, MINUTE, newest + 2 - LENGTH, {"close": math.nan})
    t.publish_series(api, SYMBOL, MINUTE, newest)
    api.wait_update()
    plain = pd.DataFrame({name: df[name].to_numpy().copy() for name in df.columns})
    fill = FILLS_IN_PLACE[call]
    plain_result, result = fill(plain), fill(df)
    assert (result is df, result is None) == (plain_result is plain, plain_result is None)
    assert canonical(df["close"].tolist()) == canonical(plain["close"].tolist())
    assert not math.isnan(df["close"].iat[1])


def lumak2_fast_path():
    import lumak2._df as frames

    return frames._FRAME_TYPE is frames.LiveFrame


def test_get_dataframe_takes_names_arrays_and_length():
    import lumak2._df as frames

    arrays = [np.arange(3.0).reshape(1, 3), np.arange(3, dtype=np.int64).reshape(1, 3)]
    for array in arrays:
        array.flags.writeable = False
    df = frames.get_dataframe(["a", "b"], arrays, 3)
    assert (df["a"].tolist(), df["b"].tolist()) == ([0.0, 1.0, 2.0], [0, 1, 2])
    assert df["a"] is df["a"] or not frames.fast_path


# What a user does to the frame before the calls below -> (the action, the
# label it gives a column by its name, whether the frame then holds the rows
# of that moment instead of following the window).
PRIOR_ACTIONS = {
    "rename all": (lambda df: df.rename(columns=str.capitalize, inplace=True), str.capitalize,
                   False),
    "rename one": (lambda df: df.rename(columns={"close": "last"}, inplace=True),
                   lambda name: "last" if name == "close" else name, False),
    "df.columns =": (lambda df: setattr(df, "columns", [f"my_{name}" for name in df.columns]),
                     lambda name: f"my_{name}", False),
    "df.set_index(inplace)": (lambda df: df.set_index("datetime", inplace=True),
                              lambda name: name, True),
    "added column": (lambda df: df.__setitem__("mark", np.arange(LENGTH) * 0.5),
                     lambda name: name, False),
}

# The calls in place that keep every row, given the frame and the label of a
# column by its name (no cell of the frame is unknown: nothing to fill).
CALLS_AFTER = {
    "ffill": lambda df, label: df.ffill(inplace=True),
    "bfill": lambda df, label: df.bfill(inplace=True),
    "fillna(0)": lambda df, label: df.fillna(0, inplace=True),
    "fillna({close: 0})": lambda df, label: df.fillna({label("close"): 0}, inplace=True),
    "where(notna, 0)": lambda df, label: df.where(df.notna(), 0, inplace=True),
    "mask(isna, 0)": lambda df, label: df.mask(df.isna(), 0, inplace=True),
    "replace": lambda df, label: df.replace(-1.0, 0.0, inplace=True),
    "update with own values": lambda df, label: df.update(df[[label("open")]].copy()),
    "sort_values in order": lambda df, label: df.sort_values(label("id"), inplace=True),
    "sort_values(ignore_index) in order": lambda df, label: df.sort_values(
        label("id"), inplace=True, ignore_index=True),
    "drop(columns)": lambda df, label: df.drop(columns=[label("volume")], inplace=True),
    "dropna(subset) keeping rows": lambda df, label: df.dropna(subset=[label("open")],
                                                               inplace=True),
    "drop_duplicates": lambda df, label: df.drop_duplicates(inplace=True),
    "rename again": lambda df, label: df.rename(columns={label("open"): "first"},
                                                inplace=True),
}


def whole_bar(api, newest, close):
    """A new bar with every value known (a fill finds nothing to fill)."""
    t.write_series_row(api, SYMBOL, MINUTE, newest + 1, {
        "open": close - 10, "high": close + 5, "low": close - 15, "close": close, "volume": 3,
        "open_oi": 100, "close_oi": 101})
    t.publish_series(api, SYMBOL, MINUTE, newest + 1)
    assert api.wait_update()
    return newest + 1


def plain_frame(other):
    """A plain pandas frame of the engine's newest rows, as another series
    frame of the same series shows them (the same types)."""
    return pd.DataFrame({name: pd.Series(other[name].to_numpy()[-LENGTH:].copy(),
                                         dtype=other[name].dtype)
                         for name in other.columns})


@pytest.mark.filterwarnings("ignore::Warning")
@pytest.mark.parametrize("call", sorted(CALLS_AFTER))
@pytest.mark.parametrize("prior", sorted(PRIOR_ACTIONS))
def test_calls_in_place_after_the_user_changed_the_frame(make_api, frame_path, prior, call):
    # After every step the frame reads as a plain frame given the same
    # action and call over the engine's rows of that step (or, once the user
    # set the row labels, of that moment): renamed columns follow the window
    # whatever their labels, and no row mixes moments.
    api = make_api(_mock_date_time=WEEKEND)
    df = api.get_kline_serial(SYMBOL, 60, LENGTH)
    other = api.get_kline_serial(SYMBOL, 60, LENGTH + 2)
    for name in df.columns:
        df[name]  # cached on the fast path
    act, label, frozen = PRIOR_ACTIONS[prior]
    given = CALLS_AFTER[call]

    def expected():
        plain = plain_frame(other)
        act(plain)
        given(plain, label)
        return plain

    act(df)
    given(df, label)
    at_the_call = expected()
    newest = int(other["id"].iat[-1])
    found = []
    for step, close in ((None, None), (forming_bar, 4123.5), (whole_bar, 4321.5),
                        (forming_bar, 4333.5), (whole_bar, 4567.5)):
        if step is not None:
            newest = step(api, newest, close)
            assert other["close"].iat[-1] == close
        plain = at_the_call if frozen else expected()
        found += disagreements(df)
        if shown(df) != shown(plain):
            found.append(f"after {close}: {shown(df)} != {shown(plain)}")
        if df.dtypes.tolist() != plain.dtypes.tolist():
            found.append(f"after {close}: types {df.dtypes.tolist()} != {plain.dtypes.tolist()}")
    assert found == [], found
    assert other["close"].iat[-1] == 4567.5 and other["id"].iat[-1] == newest


def by_position(df):
    """What a frame shows, column by column in order (labels may repeat)."""
    return {"index": canonical(df.index.tolist()), "columns": list(df.columns),
            **{f"{loc} {name}": canonical(df.iloc[:, loc].tolist())
               for loc, name in enumerate(df.columns)},
            "to_numpy()": canonical(df.to_numpy().tolist())}


@pytest.mark.filterwarnings("ignore::Warning")
@pytest.mark.parametrize("call", sorted(CALLS_AFTER))
def test_columns_renamed_to_one_label_follow_through_calls_in_place(make_api, frame_path, call):
    # Two columns renamed to the same label, then a call in place: after
    # every step the frame reads as a plain frame given the same rename and
    # call over the engine's rows of that step, the two columns of that
    # label too (rows never mix moments).
    api = make_api(_mock_date_time=WEEKEND)
    df = api.get_kline_serial(SYMBOL, 60, LENGTH)
    other = api.get_kline_serial(SYMBOL, 60, LENGTH + 2)
    for name in df.columns:
        df[name]  # cached on the fast path

    def rename(frame):
        frame.rename(columns={"high": "px", "low": "px"}, inplace=True)

    def label(name):
        return "px" if name in ("high", "low") else name

    given = CALLS_AFTER[call]
    rename(df)
    given(df, label)
    newest = int(other["id"].iat[-1])
    found = []
    for step, close in ((None, None), (forming_bar, 4123.5), (whole_bar, 4321.5),
                        (forming_bar, 4333.5), (whole_bar, 4567.5)):
        if step is not None:
            newest = step(api, newest, close)
        plain = plain_frame(other)
        rename(plain)
        given(plain, label)
        if by_position(df) != by_position(plain):
            found.append(f"after {close}: {by_position(df)} != {by_position(plain)}")
        if canonical(df["px"].to_numpy().tolist()) != canonical(plain["px"].to_numpy().tolist()):
            found.append(f"after {close}: df['px'] reads {df['px'].to_numpy().tolist()}")
    assert found == [], found
    assert df.iloc[-1, list(df.columns).index("close")] == 4567.5


def pickled_out_of_band(make_object):
    """A loader of what `make_object` gives, pickled with protocol 5 handing
    out its buffers."""
    def dump(a, b):
        buffers = []
        data = pickle.dumps(make_object(a), protocol=5, buffer_callback=buffers.append)
        return lambda: pickle.loads(data, buffers=buffers)
    return dump


# Objects computed from series frames (`a`, and `b` of another symbol):
# each holds the rows of its moment, the bars still forming included. A
# callable made is a loader, called at each look.
COMPUTED = {
    "df.convert_dtypes()": lambda a, b: a.convert_dtypes(),
    "df.astype(float64)": lambda a, b: a.astype({"close": "float64"}),
    "pd.concat([a, b], axis=1)": lambda a, b: pd.concat([a, b], axis=1),
    "a.assign(c=b[close])": lambda a, b: a.assign(c=b["close"]),
    "s.fillna(0) with nothing to fill": lambda a, b: a["close"].fillna(0),
    "s.astype(float64)": lambda a, b: a["close"].astype("float64"),
    "s.where(s.notna())": lambda a, b: a["close"].where(a["close"].notna()),
    "s.rename(x)": lambda a, b: a["close"].rename("x"),
    "s.reset_index(drop=True)": lambda a, b: a["volume"].reset_index(drop=True),
    "s.infer_objects()": lambda a, b: a["close"].infer_objects(),
    "s.sort_index()": lambda a, b: a["close"].sort_index(),
    "s.to_frame()": lambda a, b: a["close"].to_frame(),
    "s.copy(deep=False)": lambda a, b: a["volume"].copy(deep=False),
    "s.iloc[-3:]": lambda a, b: a["close"].iloc[-3:],
    "pickle(s.iloc[-3:], protocol 5)": pickled_out_of_band(lambda df: df["close"].iloc[-3:]),
    "pickle(s.copy(deep=False), protocol 5)": pickled_out_of_band(
        lambda df: df["close"].copy(deep=False)),
}


def looks(computed):
    """What a computed frame or Series shows: labels and values."""
    if isinstance(computed, pd.DataFrame):
        return {"index": canonical(computed.index.tolist()), "columns": list(computed.columns),
                "rows": [canonical(row) for row in computed.to_numpy().tolist()]}
    return {"index": canonical(computed.index.tolist()), "name": computed.name,
            "values": canonical(computed.tolist())}


@pytest.mark.filterwarnings("ignore::Warning")
@pytest.mark.parametrize("copy_on_write", [True] if PANDAS_3 else [False, True])
@pytest.mark.parametrize("make", sorted(COMPUTED))
def test_an_object_computed_from_a_frame_holds_its_moment(make_api, frame_path, make,
                                                          copy_on_write):
    api = make_api(_mock_date_time=WEEKEND)
    a = api.get_kline_serial(SYMBOL, 60, LENGTH)
    b = api.get_kline_serial(OTHER_SYMBOL, 60, LENGTH)
    newest, forming = int(a["id"].iat[-1]), int(b["id"].iat[-1])
    if PANDAS_3:
        computed = COMPUTED[make](a, b)
    else:
        with pd.option_context("mode.copy_on_write", copy_on_write):
            computed = COMPUTED[make](a, b)
    look = computed if callable(computed) else lambda: computed
    at_first = looks(look())
    for step, close in ((forming_bar, 4123.5), (forming_bar, 4133.5), (new_bar, 4321.5)):
        t.write_series_row(api, OTHER_SYMBOL, MINUTE, forming, {"close": close - 1})
        t.publish_series(api, OTHER_SYMBOL, MINUTE, forming)
        newest = step(api, newest, close)
        assert (a["close"].iat[-1], b["close"].iat[-1]) == (close, close - 1)
        assert looks(look()) == at_first
    # Loaded from a pickle, the values are the loader's, as pandas gives them.
    if callable(computed):
        loaded = computed()
        loaded.iloc[0] = WRITTEN
        assert loaded.iat[0] == WRITTEN


# Writes of a whole float column with floats -> (the write, whether the
# column goes on following the window: it wrote the values it held).
WHOLE_COLUMN_WRITES = {
    "df.loc[:, close] = df[close] * 1": (lambda df: df.loc.__setitem__(
        (slice(None), "close"), df["close"] * 1), True),
    "df.loc[:, close] = df[close].ffill()": (lambda df: df.loc.__setitem__(
        (slice(None), "close"), df["close"].ffill()), True),
    "df.eval(close = close * 1, inplace)": (
        lambda df: df.eval("close = close * 1", inplace=True), True),
    "df.eval(close = close * 2, inplace)": (
        lambda df: df.eval("close = close * 2", inplace=True), False),
    "df.iloc[:, close] = array": (lambda df: df.iloc.__setitem__(
        (slice(None), close_position(df)), np.arange(LENGTH) * 1.5), False),
}


def other_type_warnings(caught):
    return [str(w.message) for w in caught if "incompatible dtype" in str(w.message)]


@pytest.mark.parametrize("write", sorted(WHOLE_COLUMN_WRITES))
def test_a_whole_column_write_warns_and_follows_as_on_a_plain_frame(make_api, frame_path, write):
    # pandas 2 without copy-on-write meets the read-only array, sets the
    # column anew and warns of a value of another type; a plain frame writes
    # floats into floats in place, without a warning. A write of the values
    # the column holds leaves it following the window, on every pandas line.
    api = make_api(_mock_date_time=WEEKEND)
    df = api.get_kline_serial(SYMBOL, 60, LENGTH)
    plain = plain_frame(df)
    change, follows = WHOLE_COLUMN_WRITES[write]
    seen = {}
    for frame in (df, plain):
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            change(frame)
        seen[frame is df] = other_type_warnings(caught)
    assert seen == {True: [], False: []}
    assert canonical(df["close"].tolist()) == canonical(plain["close"].tolist())
    written = plain["close"].tolist()
    engine = list(written)
    for close in (4321.5, 4333.5):
        newest = new_bar(api, int(df["id"].iat[-1]), close)
        engine = engine[1:] + [close]
        assert (df["open"].iat[-1], df["id"].iat[-1]) == (close - 10, newest)
        expected = engine if follows else written
        assert canonical(df["close"].tolist()) == canonical(expected)
        assert canonical(df.to_numpy()[:, close_position(df)].tolist()) == canonical(expected)
        assert df.close.iat[-1] == df.iloc[-1, close_position(df)] == expected[-1]


def test_the_frame_attrs_reach_its_column_series(make_api, frame_path):
    # As pandas gives them: a copy of the frame's attrs as they are at the
    # read; a change to a Series' attrs stays on that Series.
    api = make_api(_mock_date_time=WEEKEND)
    df = api.get_kline_serial(SYMBOL, 60, LENGTH)
    df["close"]  # cached on the fast path
    df.attrs["note"] = 1
    column = close_position(df)
    assert [df["close"].attrs, df.close.attrs, df.iloc[:, column].attrs] == [{"note": 1}] * 3
    new_bar(api, int(df["id"].iat[-1]), 4321.5)
    df.attrs = {"note": 2}
    mine = df["close"]
    assert mine.attrs == {"note": 2}
    mine.attrs["own"] = 3
    assert (mine.attrs, df["close"].attrs, df.attrs) == ({"note": 2, "own": 3}, {"note": 2},
                                                         {"note": 2})
    assert df["close"].iat[-1] == 4321.5
