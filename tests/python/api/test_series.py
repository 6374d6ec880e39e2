"""K-line and tick series: DataFrames over live, read-only arrays."""

import gc
import math
import time

import numpy as np
import pandas as pd
import pytest

import lumak2
import lumak2._df
import lumak2_testing as t
from conftest import IN_SESSION, OTHER_SYMBOL, SYMBOL, WEEKEND, commands

MINUTE = 60 * 1_000_000_000

KLINE_COLUMNS = [
    ("datetime", np.int64), ("symbol", object), ("duration", np.int32), ("id", np.int32),
    ("open", np.float64), ("high", np.float64), ("low", np.float64), ("close", np.float64),
    ("volume", np.int64), ("open_oi", np.int32), ("close_oi", np.int32),
]
BOOK_LEVEL = (("price", np.float64), ("volume", np.int32))
TICK_COLUMNS = (
    [("datetime", np.int64), ("symbol", object), ("duration", np.int32), ("id", np.int32),
     ("last_price", np.float64), ("average", np.float64), ("highest", np.float64),
     ("lowest", np.float64)]
    + [(f"ask_{f}{k}", d) for k in range(1, 6) for f, d in BOOK_LEVEL]
    + [(f"bid_{f}{k}", d) for k in range(1, 6) for f, d in BOOK_LEVEL]
    + [("volume", np.int64), ("amount", np.float64), ("open_interest", np.int32)]
)
CONSTANT_COLUMNS = {"symbol", "duration"}


def arrays_of(df):
    """The arrays the frame's blocks hold, in column order."""
    blocks = sorted(df._mgr.blocks, key=lambda b: b.mgr_locs.as_array[0])
    return [b.values for b in blocks]


def chart_commands(api):
    return commands(api, 20004)


def wrapper(api, symbol, duration_ns, length):
    return t.series_state(api)["wrappers"][(symbol, duration_ns, length)]


def step(api):
    assert api.wait_update(deadline=time.time() + 10)


@pytest.fixture
def quiet_api(make_api):
    """An API object on a Sunday: no series moves unless a test moves it."""
    return make_api(_mock_date_time=WEEKEND)


# --- the array contract ----------------------------------------------------

@pytest.mark.parametrize("kind, columns, duration", [
    ("kline", KLINE_COLUMNS, 60),
    ("kline", KLINE_COLUMNS, 86400),
    ("tick", TICK_COLUMNS, 0),
])
def test_array_contract(quiet_api, kind, columns, duration, frame_path):
    if kind == "kline":
        df = quiet_api.get_kline_serial(SYMBOL, duration, 30)
    else:
        df = quiet_api.get_tick_serial(SYMBOL, 30)
    assert isinstance(df, pd.DataFrame)
    assert list(df.columns) == [name for name, _ in columns]
    assert [df[name].dtype for name, _ in columns] == [np.dtype(d) for _, d in columns]
    assert len(df) == 30 and list(df.index) == list(range(30))
    arrays = arrays_of(df)
    assert len(arrays) == len(columns)
    for (name, _), array in zip(columns, arrays, strict=True):
        assert array.shape == (1, 30) and not array.flags.writeable
        if name in CONSTANT_COLUMNS:
            continue
        assert not array.flags.owndata
        # The base is a read-only array over the column memory the window
        # lies in, which keeps that memory alive for every view of it.
        column = array.base
        assert isinstance(column, np.ndarray) and column.ndim == 1 and column.dtype == array.dtype
        assert not column.flags.writeable
        start = array.__array_interface__["data"][0] - column.__array_interface__["data"][0]
        assert 0 <= start and start + array.nbytes <= column.nbytes
        assert type(array[0].base) is np.ndarray and array[0].base is column
        with pytest.raises(ValueError):
            array[0, 0] = 1
    # Constant columns: one str object, the duration in seconds.
    symbols = df["symbol"].tolist()
    assert symbols[0] == SYMBOL and all(s is symbols[0] for s in symbols)
    assert set(df["duration"]) == {duration}
    # The newest row is the last one, ids rise by one.
    ids = df["id"].tolist()
    assert ids == list(range(ids[0], ids[0] + 30))
    state = wrapper(quiet_api, SYMBOL, duration * 1_000_000_000, 30)
    assert (state["first"], state["end"]) == (ids[0], ids[-1] + 1)


def test_frame_holds_the_arrays_without_copies(quiet_api, frame_path):
    df = quiet_api.get_kline_serial(SYMBOL, 60, 20)
    before = arrays_of(df)
    again = quiet_api.get_kline_serial(SYMBOL, 60, 20)
    # A second frame over the same wrapper holds the very same arrays.
    assert all(a is b for a, b in zip(before, arrays_of(again), strict=True))
    # Reading columns, rows and summaries never merges the blocks into copies.
    df["close"].iloc[-1], df.iloc[-1], df.tail(3), df.describe(), df.close.mean()
    assert all(a is b for a, b in zip(before, arrays_of(df), strict=True))


# --- window movement -------------------------------------------------------

def test_window_slides_with_the_series(quiet_api, frame_path):
    df = quiet_api.get_kline_serial(SYMBOL, 60, 5)
    arrays = arrays_of(df)
    close_column = arrays[7]
    state = wrapper(quiet_api, SYMBOL, MINUTE, 5)
    newest = state["end"] - 1
    assert df["id"].iloc[-1] == newest

    # The newest bar changes in place: the window stays.
    t.write_series_row(quiet_api, SYMBOL, MINUTE, newest, {"close": 1234.5})
    t.publish_series(quiet_api, SYMBOL, MINUTE, newest)
    step(quiet_api)
    assert wrapper(quiet_api, SYMBOL, MINUTE, 5)["first"] == state["first"]
    assert df["close"].iloc[-1] == 1234.5

    # One new bar slides the window by one row.
    t.write_series_row(quiet_api, SYMBOL, MINUTE, newest + 1,
                       {"close": 2345.5, "volume": 7, "datetime": 123})
    t.publish_series(quiet_api, SYMBOL, MINUTE, newest + 1)
    step(quiet_api)
    assert wrapper(quiet_api, SYMBOL, MINUTE, 5)["first"] == state["first"] + 1
    assert df["id"].tolist() == list(range(state["first"] + 1, newest + 2))
    assert df.iloc[-1][["close", "volume", "datetime"]].tolist() == [2345.5, 7, 123]
    assert df["close"].iloc[-2] == 1234.5
    # Same array objects, re-pointed in place.
    assert all(a is b for a, b in zip(arrays, arrays_of(df), strict=True))
    assert close_column[0, -1] == 2345.5


def test_rows_not_written_read_as_nan_and_zero(quiet_api):
    # Far fewer daily bars exist than asked for: the window reaches before
    # the first row and those rows read as NaN or 0; the last row is the
    # newest bar.
    df = quiet_api.get_kline_serial(SYMBOL, 86400, 5000)
    state = wrapper(quiet_api, SYMBOL, 86400 * 1_000_000_000, 5000)
    assert state["end"] - 1 == df["id"].iloc[-1] < 4999
    assert not math.isnan(df["close"].iloc[-1])
    head = df.iloc[:10]
    assert head[["open", "high", "low", "close"]].isna().all().all()
    assert (head[["datetime", "id", "volume", "open_oi", "close_oi"]] == 0).all().all()


def test_window_before_data_and_past_the_newest_row(quiet_api):
    # Two-minute bars of this symbol were never asked for: the store has
    # neither rows nor a chart record of them.
    two_minutes = 2 * MINUTE
    loose = t.make_kline_wrapper(quiet_api, SYMBOL, two_minutes, 4)
    df = lumak2._df.get_dataframe(loose.names, loose.arrays, loose.length, loose.moves)
    assert loose.first == -4
    assert df["id"].tolist() == [0] * 4 and df["close"].isna().all()
    assert df["duration"].tolist() == [120] * 4

    # The first row arrives: the window ends just after it.
    t.write_series_row(quiet_api, SYMBOL, two_minutes, 0, {"close": 10.5, "volume": 3})
    t.publish_series(quiet_api, SYMBOL, two_minutes, 0)
    step(quiet_api)
    assert loose.first == -3
    assert df["close"].isna().tolist() == [True, True, True, False]
    assert df.iloc[-1][["close", "volume"]].tolist() == [10.5, 3]

    # A chart record naming a row not written yet shows NaN and 0 there.
    t.publish_series(quiet_api, SYMBOL, two_minutes, 2)
    step(quiet_api)
    assert df["close"].iloc[1] == 10.5
    assert math.isnan(df["close"].iloc[-1]) and df["volume"].iloc[-1] == 0

    # A second wrapper of the series registers its own reader; dropping one
    # leaves the other following the series.
    other = t.make_kline_wrapper(quiet_api, SYMBOL, two_minutes, 2)
    assert loose.readers == other.readers == 2
    kept = lumak2._df.get_dataframe(other.names, other.arrays, other.length, other.moves)
    del loose
    gc.collect()
    assert other.readers == 1
    t.write_series_row(quiet_api, SYMBOL, two_minutes, 3, {"close": 11.5})
    t.publish_series(quiet_api, SYMBOL, two_minutes, 3)
    step(quiet_api)
    assert kept["close"].tolist()[-1] == 11.5
    # The frame of the dropped wrapper keeps its last window.
    assert df["close"].iloc[1] == 10.5 and math.isnan(df["close"].iloc[-1])
    del other
    gc.collect()


# How the window of a 5-row one-minute frame leaves the rows a kept Series
# shows: a new bar slides it, a wider request relocates its rows into new
# storage (the rows stay, later writes land in the new storage).
def slide(api, newest):
    t.write_series_row(api, SYMBOL, MINUTE, newest + 1, {"close": 2345.5, "datetime": 123})
    t.publish_series(api, SYMBOL, MINUTE, newest + 1)
    step(api)
    return newest + 1


def relocate(api, newest):
    api.get_kline_serial(SYMBOL, 60, 3000)
    return newest


@pytest.mark.parametrize("move", [slide, relocate])
def test_cached_columns_follow_the_window(quiet_api, move, frame_path):
    df = quiet_api.get_kline_serial(SYMBOL, 60, 5)
    reads = {
        "item": lambda: df["close"],
        "attribute": lambda: df.close,
    }
    # Between moves the fast path reads a column from the frame's cache.
    assert all((read() is read()) == (frame_path == "fast") for read in reads.values())
    with pytest.raises(AttributeError, match="'closes'"):
        _ = df.closes
    kept = df["close"]
    kept_values = kept.to_numpy().copy()
    # Values held without their Series: the cached Series may not follow.
    held_ids = df["id"].to_numpy()
    held_ids_then = held_ids.copy()

    newest = move(quiet_api, int(held_ids[-1]))
    # The newest row is written after the move: only reads of the moved
    # window see it.
    t.write_series_row(quiet_api, SYMBOL, MINUTE, newest, {"close": 4567.5, "datetime": 456})
    t.publish_series(quiet_api, SYMBOL, MINUTE, newest)
    step(quiet_api)
    for name, read in reads.items():
        assert read() is not kept, name
        assert read().iat[-1] == 4567.5, name
        assert read().to_numpy()[-1] == 4567.5, name
    assert df["datetime"].iat[-1] == 456
    assert df["id"].tolist() == list(range(newest - 4, newest + 1))
    # The Series kept from before shows the rows of its moment.
    np.testing.assert_array_equal(kept.to_numpy()[:-1], kept_values[:-1])
    np.testing.assert_array_equal(held_ids, held_ids_then)
    if move is slide:
        assert kept.tolist() != df["close"].tolist()


@pytest.mark.parametrize("moves", [1, 3])
def test_columns_unread_across_moves(quiet_api, moves, frame_path):
    # Each column is brought up at its own first read after a move: reads
    # of other columns in between leave it behind, not up to date.
    df = quiet_api.get_kline_serial(SYMBOL, 60, 5)
    close_id = id(df["close"])
    held = df["open"]
    held_then = held.tolist()
    newest = int(df["id"].iat[-1])
    for _ in range(moves):
        newest = slide(quiet_api, newest)
        assert df["id"].iat[-1] == newest
    t.write_series_row(quiet_api, SYMBOL, MINUTE, newest, {"close": 4567.5, "open": 1234.5})
    t.publish_series(quiet_api, SYMBOL, MINUTE, newest)
    step(quiet_api)
    assert df["close"].iat[-1] == 4567.5
    assert df.close.to_numpy()[-1] == 4567.5
    # Held by nobody, the cached Series followed the window in place.
    if frame_path == "fast":
        assert id(df["close"]) == close_id
    assert df["open"] is not held and df["open"].iat[-1] == 1234.5
    assert held.tolist() == held_then


def test_column_positions_and_values_after_every_move(quiet_api, frame_path):
    # iat and to_numpy() of the cached columns answer as on a plain Series
    # right after each move, the newest row written after the move included.
    df = quiet_api.get_kline_serial(SYMBOL, 60, 5)
    newest = int(df["id"].iat[-1])
    for close in (2345.5, 2346.5, 2347.5):
        newest = slide(quiet_api, newest)
        t.write_series_row(quiet_api, SYMBOL, MINUTE, newest, {"close": close, "datetime": 789})
        t.publish_series(quiet_api, SYMBOL, MINUTE, newest)
        step(quiet_api)
        for name in ("close", "datetime", "id"):
            column = df[name]
            plain = pd.Series(column.tolist(), dtype=column.dtype)
            for position in (-1, 0, 4, np.int64(-2)):
                assert column.iat[position] == plain.iat[position], (name, position)
                assert type(column.iat[position]) is type(plain.iat[position])
            np.testing.assert_array_equal(column.to_numpy(), plain.to_numpy())
            assert column.to_numpy().dtype == plain.dtype
        assert (df["close"].iat[-1], df["datetime"].iat[-1]) == (close, 789)
        assert df["id"].iat[-1] == newest
    column = df["close"]
    assert column.to_numpy(dtype="float32").dtype == np.float32
    assert column.to_numpy(copy=True) is not column.to_numpy()
    assert column.to_numpy(copy=True).flags.writeable
    # Without a copy: the read-only values of the column (pandas under
    # copy-on-write gives a read-only view of them); on the fast path a
    # read-only view, whose shape is the taker's and not the column's.
    values = column._mgr.blocks[0].values
    for name in ("close", "symbol", "duration"):
        array = df[name].to_numpy()
        assert not array.flags.writeable and np.shares_memory(array, df[name]._mgr.blocks[0].values)
    if frame_path == "fast":
        array = column.to_numpy()
        assert array is not values and np.shares_memory(array, values)
    with pytest.raises(IndexError):
        column.iat[5]
    with pytest.raises(ValueError):
        column.iat["close"]
    # Series computed from a column are plain pandas Series.
    assert type(column + 1) is pd.Series


def test_column_values_follow_a_changed_block_type(quiet_api, monkeypatch):
    # The values of a column are read through pandas' block type as it is
    # at the time: a type changed at run time is looked up anew.
    df = quiet_api.get_kline_serial(SYMBOL, 60, 5)
    column = df["close"]
    values = column.to_numpy()
    block_type = type(column._mgr.blocks[0])
    shown = block_type.values  # the extension type's getset, reached through the subclass
    reads = []

    def counted(block):
        reads.append(block)
        return shown.__get__(block)

    monkeypatch.setattr(block_type, "values", property(counted))
    assert np.shares_memory(column.to_numpy(), values)
    assert column.iat[-1] == values[-1]
    assert len(reads) == 2


def test_wider_window_relocates_narrower_one(quiet_api, frame_path):
    # The second request reaches back into history, which makes the store
    # move rows into new storage; the first frame's arrays follow.
    narrow = quiet_api.get_kline_serial(SYMBOL, 60, 10)
    wide = quiet_api.get_kline_serial(SYMBOL, 60, 3000)
    pd.testing.assert_frame_equal(
        pd.DataFrame(narrow), pd.DataFrame(wide.tail(10)).reset_index(drop=True))
    assert wide["id"].tolist() == list(range(wide["id"].iloc[0], wide["id"].iloc[0] + 3000))


# --- requests: validation and caching -------------------------------------

LENGTH_ERROR = "K 线数据序列长度错误, 请检查参数是否填写正确."
MANY_SYMBOLS = "不支持订阅多个合约的 K 线, 请检查参数是否填写正确."


def duration_error(seconds):
    return f"K 线数据周期 {seconds} 错误, 请检查参数是否填写正确."


@pytest.mark.parametrize("method, args, error, message", [
    ("get_kline_serial", (SYMBOL, 60, 0), ValueError, LENGTH_ERROR),
    ("get_kline_serial", (SYMBOL, 0, 0), ValueError, LENGTH_ERROR),
    ("get_kline_serial", (SYMBOL, 60, -5), ValueError, LENGTH_ERROR),
    ("get_kline_serial", (SYMBOL, 0, 10), ValueError, duration_error(0)),
    ("get_kline_serial", (SYMBOL, -60, 10), ValueError, duration_error(-60)),
    ("get_kline_serial", (SYMBOL, 86401, 10), ValueError, duration_error(86401)),
    ("get_kline_serial", (SYMBOL, 90000, 10), ValueError, duration_error(90000)),
    ("get_kline_serial", ([], 60, 10), ValueError, MANY_SYMBOLS),
    ("get_kline_serial", ([SYMBOL, OTHER_SYMBOL], 60, 10), ValueError, MANY_SYMBOLS),
    ("get_kline_serial", ((SYMBOL,), 60, 10), ValueError, MANY_SYMBOLS),
    ("get_kline_serial", (None, 60, 10), ValueError, MANY_SYMBOLS),
    ("get_kline_serial", ("SHFE.zz0101", 60, 10), ValueError,
     "合约代码 SHFE.zz0101 不存在, 请检查合约代码是否填写正确."),
    ("get_kline_serial", ([1], 60, 10), RuntimeError, None),
    ("get_kline_serial", (SYMBOL, 60.0, 10), TypeError, None),
    ("get_tick_serial", (SYMBOL, 0), ValueError,
     "Tick 数据序列长度 0 错误, 请检查序列长度是否填写正确."),
    ("get_tick_serial", ("SHFE.zz0101", 0), ValueError,
     "合约代码 SHFE.zz0101 不存在, 请检查合约代码是否填写正确."),
    ("get_tick_serial", ([SYMBOL], 10), TypeError, None),
])
def test_request_validation(quiet_api, method, args, error, message):
    with pytest.raises(error) as raised:
        getattr(quiet_api, method)(*args)
    if message is not None:
        assert str(raised.value) == message
    assert t.series_state(quiet_api)["wrappers"] == {}


@pytest.mark.parametrize("seconds", [1, 7, 86400, 172800])
def test_accepted_durations(quiet_api, seconds):
    df = quiet_api.get_kline_serial([SYMBOL], seconds, 3)
    assert set(df["duration"]) == {seconds}
    (command,) = chart_commands(quiet_api)[-1:]
    assert command["duration"] == seconds * 1_000_000_000


def test_one_command_per_series_and_length(quiet_api):
    engine = t.engine_of(quiet_api)
    t.clear_logs(engine)
    first = quiet_api.get_kline_serial(SYMBOL, 60, 200)
    same = quiet_api.get_kline_serial([SYMBOL], 60, 200)
    longer = quiet_api.get_kline_serial(SYMBOL, 60, 500)
    commands = chart_commands(quiet_api)
    assert [(c["symbols"], c["duration"], c["data_length"]) for c in commands] == [
        ([SYMBOL], MINUTE, 200), ([SYMBOL], MINUTE, 500)]
    assert all(c["request_id"].startswith("lumak2_sub_kline_") for c in commands)
    assert all(a is b for a, b in zip(arrays_of(first), arrays_of(same), strict=True))
    state = t.series_state(quiet_api)
    assert list(state["views"]) == [(SYMBOL, MINUTE)]
    w200, w500 = state["wrappers"][(SYMBOL, MINUTE, 200)], state["wrappers"][(SYMBOL, MINUTE, 500)]
    assert w200["view"] == w500["view"] == state["views"][(SYMBOL, MINUTE)]
    assert w200["end"] == w500["end"] and len(longer) == 500

    quiet_api.get_tick_serial(SYMBOL, 50)
    quiet_api.get_tick_serial(SYMBOL, 50)
    (tick,) = [c for c in chart_commands(quiet_api) if c["duration"] == 0]
    assert tick["request_id"].startswith("lumak2_sub_tick_") and tick["data_length"] == 50
    assert (SYMBOL, 0) in t.series_state(quiet_api)["views"]
    content = t.subscription_content(quiet_api)
    kinds = {(kind, symbol, duration) for kind, symbol, duration in content}
    assert {(1, SYMBOL, MINUTE), (2, SYMBOL, 0)} <= kinds


TIMEOUT_TEXT = "接收数据超时，请检查客户端及网络是否正常."


# A refusal names the symbol and says why; only a wait that ran out of time
# (error -2) speaks of the network.
@pytest.mark.parametrize("method, args, code, text, message", [
    ("get_kline_serial", (SYMBOL, 60, 20), 7, "行情服务异常",
     f"获取 {SYMBOL} (60) 的K线失败: 行情服务异常"),
    ("get_kline_serial", (SYMBOL, 60, 20), -2, TIMEOUT_TEXT,
     f"获取 {SYMBOL} (60) 的K线超时，请检查客户端及网络是否正常."),
    ("get_tick_serial", (SYMBOL, 20), 7, "行情服务异常",
     f"获取 {SYMBOL} 的 Tick 失败: 行情服务异常"),
    ("get_tick_serial", (SYMBOL, 20), -2, TIMEOUT_TEXT,
     f"获取 {SYMBOL} 的 Tick 超时, 请检查客户端及网络是否正常."),
])
def test_failed_chart_command_caches_nothing(quiet_api, method, args, code, text, message):
    engine = t.engine_of(quiet_api)
    t.fail_command(engine, 20004, code, text)
    with pytest.raises(RuntimeError) as raised:
        getattr(quiet_api, method)(*args)
    assert str(raised.value) == message
    assert t.series_state(quiet_api) == {"views": {}, "wrappers": {}}
    # A retry asks again.
    t.clear_command_faults(engine)
    failed_id = chart_commands(quiet_api)[-1]["request_id"]
    t.clear_logs(engine)
    df = getattr(quiet_api, method)(*args)
    (retry,) = chart_commands(quiet_api)
    # The retried wrapper may take the failed one's memory; its request id
    # is a new number all the same.
    assert retry["request_id"] != failed_id
    assert not math.isnan(df.iloc[-1, 4])


def test_failure_keeps_the_view_of_other_lengths(quiet_api):
    quiet_api.get_kline_serial(SYMBOL, 60, 20)
    view = t.series_state(quiet_api)["views"][(SYMBOL, MINUTE)]
    t.fail_command(t.engine_of(quiet_api), 20004, 7, "行情服务异常")
    with pytest.raises(RuntimeError):
        quiet_api.get_kline_serial(SYMBOL, 60, 40)
    state = t.series_state(quiet_api)
    assert state["views"] == {(SYMBOL, MINUTE): view}
    assert list(state["wrappers"]) == [(SYMBOL, MINUTE, 20)]


# --- live frames -----------------------------------------------------------

@pytest.mark.parametrize("kind", ["kline", "tick"])
def test_kept_frame_shows_new_rows(make_api, kind, frame_path):
    api = make_api(_mock_date_time=IN_SESSION)
    if kind == "kline":
        df = api.get_kline_serial(SYMBOL, 1, 5)
    else:
        df = api.get_tick_serial(SYMBOL, 5)
    newest, stamp = df["id"].iloc[-1], df["datetime"].iloc[-1]
    deadline = time.time() + 10
    while df["id"].iloc[-1] == newest and api.wait_update(deadline=deadline):
        pass
    assert df["id"].iloc[-1] > newest
    assert df["datetime"].iloc[-1] > stamp
    assert df["id"].tolist() == list(range(df["id"].iloc[0], df["id"].iloc[0] + 5))
    assert not math.isnan(df.iloc[-1, 4])


def test_frame_kept_after_close_still_reads(make_api):
    api = make_api(_mock_date_time=WEEKEND)
    kline = api.get_kline_serial(SYMBOL, 60, 50)
    tick = api.get_tick_serial(SYMBOL, 50)
    before = kline.copy(), tick.copy()
    api.close()
    pd.testing.assert_frame_equal(pd.DataFrame(kline), before[0])
    pd.testing.assert_frame_equal(pd.DataFrame(tick), before[1])
    # The stored columns now own a copy of their last window.
    for array in arrays_of(kline) + arrays_of(tick):
        assert array.base is not None or array.flags.owndata
    with pytest.raises(RuntimeError, match="LkApi 实例未正确初始化."):
        api.get_kline_serial(SYMBOL, 60, 50)
    # A fresh engine does not disturb them.
    other = make_api(_mock_date_time=WEEKEND)
    other.get_kline_serial(SYMBOL, 60, 50)
    pd.testing.assert_frame_equal(pd.DataFrame(kline), before[0])


def test_frame_kept_after_api_is_destroyed():
    api = lumak2.LkApi(auth="api-tester,api-secret", _mock_date_time=WEEKEND,
                       disable_print=True)
    df = api.get_kline_serial(SYMBOL, 60, 50)
    expected = df.copy()
    del api
    gc.collect()
    pd.testing.assert_frame_equal(pd.DataFrame(df), expected)


# --- bar change test -------------------------------------------------------

def test_field_changed_compares_with_previous_newest_bar(quiet_api):
    df = quiet_api.get_kline_serial(SYMBOL, 60, 5)
    newest = df["id"].iloc[-1]
    bar = df.iloc[-1]

    def update(row, values, last_id):
        t.write_series_row(quiet_api, SYMBOL, MINUTE, row, values)
        t.publish_series(quiet_api, SYMBOL, MINUTE, last_id)
        step(quiet_api)

    def changed(name, index=4):
        return t.field_changed(quiet_api, SYMBOL, MINUTE, name, index)

    update(newest, {}, newest)  # settles the previous bar
    assert [changed(n) for n in ("open", "close", "volume", "close_oi", "symbol")] == [False] * 5

    update(newest, {"close": bar["close"] + 1, "volume": int(bar["volume"]) + 2}, newest)
    assert [changed(n) for n in ("open", "high", "close", "volume", "open_oi")] == [
        False, False, True, True, False]

    update(newest, {"close": bar["close"] + 1 + 1e-9}, newest)
    assert not changed("close")  # closer than 1e-6

    update(newest, {"close": float("nan")}, newest)
    assert changed("close")
    update(newest, {}, newest)
    assert not changed("close")  # NaN before and after

    # A new bar: the previous newest bar is now at index 3.
    update(newest + 1, {"close": 1.0}, newest + 1)
    assert not changed("close", 3)
    assert changed("close", 4)
    assert not changed("close", 5) and not changed("close", -1)


# --- registration ----------------------------------------------------------

@pytest.mark.parametrize("name, signature, first_line", [
    ("get_tick_serial",
     "get_tick_serial(self: lumak2.lumak2.LkApi, symbol: str = '', "
     "data_length: int = 200) -> object",
     "获取tick序列数据"),
    ("get_kline_serial",
     "get_kline_serial(self: lumak2.lumak2.LkApi, symbol: object = '', duration_seconds: int = 60, "
     "data_length: int = 200) -> object",
     "获取指定时间段内的 K 线序列."),
])
def test_series_methods_are_registered(name, signature, first_line):
    doc = getattr(lumak2.LkApi, name).__doc__
    lines = [line.strip() for line in doc.splitlines() if line.strip()]
    assert lines[:2] == [signature, first_line]
    methods = list(vars(lumak2.LkApi))
    assert (methods.index("get_quote_list") < methods.index("get_tick_serial")
            < methods.index("get_kline_serial") < methods.index("insert_order"))


def test_keyword_arguments(quiet_api):
    df = quiet_api.get_kline_serial(symbol=SYMBOL, duration_seconds=300, data_length=3)
    assert df["duration"].tolist() == [300] * 3
    assert len(quiet_api.get_tick_serial(symbol=SYMBOL, data_length=2)) == 2
