"""Objects taken from a series DataFrame stay valid memory and keep the rows
of their moment: after the window moved into other storage (more than one
1,024-row block of new rows), and after the API object was closed and
dropped."""

import datetime as dt
import gc

import numpy as np
import pytest

import lumak2

SYMBOL = "DCE.m2509"
DAY = dt.date(2025, 6, 11)
LENGTH = 200
# New rows to replay: past two storage blocks, so that the window surely
# lands in other storage.
NEW_ROWS = 2_100
# name -> (how the object is taken, whether it ends with the newest row)
KEPT = {
    "series": (lambda df, col: df[col], True),
    "values": (lambda df, col: df[col].values, True),
    "to_numpy": (lambda df, col: df[col].to_numpy(), True),
    "attribute": (lambda df, col: getattr(df, col).values, True),
    "tail": (lambda df, col: df.tail(5)[col], True),
    "iloc": (lambda df, col: df.iloc[10:20][col], False),
    "loc": (lambda df, col: df.loc[:, col], True),
}
# (request, a price column, rows counted from the end that may still change
# after the moment: the forming bar is written again)
SERIES = {
    "tick": (lambda api: api.get_tick_serial(SYMBOL, LENGTH), "last_price", 0),
    "kline": (lambda api: api.get_kline_serial(SYMBOL, 1, LENGTH), "close", 1),
}


def snapshot(obj):
    return np.array(obj, dtype=object, copy=True)


def settled(kind, name, values):
    """The part of a kept object that must keep the values of its moment."""
    forming = SERIES[kind][2]
    return values[:-forming] if forming and KEPT[name][1] else values


def scribble():
    """Fills freed memory with other values, so that a read of it shows."""
    return [np.full(1 << 16, -7.0) for _ in range(64)]


@pytest.fixture
def closing():
    """Closes what the test made, also when it failed before closing."""
    made = []
    yield made.append
    for api in made:
        api.close()


@pytest.mark.parametrize("kind", sorted(SERIES))
def test_kept_columns_keep_their_rows(kind, closing, frame_path):
    request, column, _ = SERIES[kind]
    api = lumak2.LkApi(auth="backtest-tester,backtest-secret",
                       backtest=lumak2.LkBacktest(DAY, DAY + dt.timedelta(days=1)),
                       disable_print=True)
    closing(api)
    df = request(api)
    for _ in range(3):
        api.wait_update()
    first_id = int(df["id"].iloc[-1])
    kept = {name: take(df, column) for name, (take, _) in KEPT.items()}
    ids = {name: take(df, "id") for name, (take, _) in KEPT.items()}
    moment = {name: snapshot(obj) for name, obj in kept.items()}
    moment_ids = {name: snapshot(obj) for name, obj in ids.items()}

    def check(when):
        for name, obj in kept.items():
            np.testing.assert_array_equal(settled(kind, name, snapshot(obj)),
                                          settled(kind, name, moment[name]),
                                          err_msg=f"{name} {when}")
        for name, obj in ids.items():
            np.testing.assert_array_equal(snapshot(obj), moment_ids[name],
                                          err_msg=f"{name} ids {when}")

    for _ in range(NEW_ROWS * 4):
        if df["id"].iloc[-1] - first_id >= NEW_ROWS // (2 if kind == "kline" else 1):
            break
        api.wait_update()
    # The live frame follows the series; the kept objects do not.
    assert df["id"].iloc[-1] - first_id >= 1024
    assert df["id"].tolist() == list(range(df["id"].iloc[0], df["id"].iloc[0] + LENGTH))
    junk = scribble()
    check("after the window moved")

    api.close()
    del api, df, junk
    gc.collect()
    junk = scribble()
    check("after close and del api")
    del junk
