"""K-line and tick DataFrames over the series arrays of lumak2.

``get_dataframe(names, arrays, length, moves)`` builds a pandas DataFrame
whose columns are the given numpy arrays of shape (1, length) themselves:
each array becomes one block of the frame, nothing is copied. The engine
moves these arrays over the newest rows in place after every
``wait_update``, so the frame shows the new window without being fetched
again.

The frame caches its column Series as a plain DataFrame does, so a column
read costs what it costs there; ``moves`` (a one-element uint64 array the
engine counts up whenever the window moves) tells the frame that the window
moved, and each cached Series carries the count it was last brought up to.
The first read of a column after a move brings that one column up: a
cached Series that nobody else holds (nor its values) is pointed at the new
window by ``follow`` (rebuilding it would cost ten times a read); one held
elsewhere is dropped from the cache, so a Series or numpy view taken
earlier keeps the rows of its moment and the next read gives a new Series.
Columns not read since the move cost nothing until they are. The cached
Series are ``LiveColumn`` objects, whose ``iat[i]`` and ``to_numpy()`` read
the numpy values straight away. This relies on the block handling of the
pandas version pinned in requirements.txt.
"""

import pandas as _pd
from pandas._libs.internals import BlockPlacement as _BlockPlacement
from pandas.core.internals import BlockManager as _BlockManager
from pandas.core.internals.blocks import new_block as _new_block


class LiveColumn(_pd.Series):
    """A column Series of a SeriesFrame, read after every update. Its
    ``iat`` and ``to_numpy`` are set by the native module before it builds
    its first frame (src/binding/live_column.h): ``iat`` at an int
    position and ``to_numpy()`` without arguments read the column's numpy
    values straight away, in C, with the results of pandas (a numpy scalar,
    the values array itself); every other use goes the way of pandas.
    Series computed from it are plain Series."""


class SeriesFrame(_pd.DataFrame):
    """A DataFrame over live series arrays.

    Column Series are cached; ``_columns`` maps each column to what a read
    needs in one entry: its shown array, the move count its cached Series
    shows (a one-element uint64 memoryview, written in place), the count of
    the window's moves, and ``follow``. A column read after a move brings its
    Series up: held nowhere else, it follows the window (``follow``
    re-points a Series' values); held elsewhere, it is dropped and built
    anew. Frames derived from it
    (slices, copies, computations) are plain DataFrames.
    """

    _metadata = []

    @property
    def _constructor(self):
        return _pd.DataFrame

    def _constructor_from_mgr(self, mgr, axes):
        return _pd.DataFrame._from_mgr(mgr, axes=axes)

    def _constructor_sliced_from_mgr(self, mgr, axes):
        series = LiveColumn._from_mgr(mgr, axes)
        series._name = None  # the caller names it
        return series

    def _column_read(self, key):
        # A column read by name straight from the cache: what the general
        # indexing of pandas ends in for a name of these unique columns. The
        # first read after a move follows the window here when it can (the
        # rule of _get_item_cache, taken without its call).
        if type(key) is str:
            series = self._item_cache.get(key)
            column = self._columns.get(key)
            if series is not None and column is not None:
                window, shown, window_moves, follow = column
                moves = window_moves[0]
                if shown[0] == moves:
                    return series
                if follow is not None and follow(series, window):
                    shown[0] = moves
                    return series
                del series
                return self._get_item_cache(key)
        return _pd.DataFrame.__getitem__(self, key)

    # The native module sets a C __getitem__ with the same fast path before
    # it builds its first frame (src/binding/series_frame.h); it leaves every
    # other case to _column_read.
    __getitem__ = _column_read

    def _get_item_cache(self, item):
        cache = self._item_cache
        series = cache.get(item)
        column = self._columns.get(item)
        window, shown, window_moves, follow = column or (None, None, None, None)
        if series is not None and (column is None or shown[0] != window_moves[0]):
            # follow takes `series` as held by the cache, this variable and
            # the call: nobody else sees it move.
            if follow is None or column is None or not follow(series, window):
                del cache[item]
                series = None
        if series is None:
            series = self._ixs(self.columns.get_loc(item), axis=1)
            cache[item] = series
        if column is not None:
            shown[0] = window_moves[0]
        return series


def _shown_count():
    """The move count a cached column Series shows: one uint64 the native
    read writes in place; all ones until the column is first cached."""
    shown = memoryview(bytearray(8)).cast("Q")
    shown[0] = 2**64 - 1
    return shown


def get_dataframe(names, arrays, length, moves, follow=None):
    """The DataFrame with columns ``names`` over ``arrays`` (each of shape
    (1, length)), indexed 0 .. length - 1, whose column cache follows the
    move count ``moves``; ``follow(series, array)`` points the values of a
    cached column Series at the rows ``array`` shows now when nobody else
    holds the Series or its values, and tells whether it did (without it
    the cache is dropped at each move)."""
    blocks = tuple(
        _new_block(array, _BlockPlacement(slice(i, i + 1)), ndim=2)
        for i, array in enumerate(arrays)
    )
    manager = _BlockManager(blocks, [_pd.Index(list(names)), _pd.RangeIndex(length)])
    # Consolidating would merge the blocks of one dtype into a copy that no
    # longer follows the arrays.
    manager._is_consolidated = True
    manager._known_consolidated = True
    frame = SeriesFrame._from_mgr(manager, axes=manager.axes)
    counter = memoryview(moves)
    object.__setattr__(
        frame, "_columns",
        {name: (array, _shown_count(), counter, follow)
         for name, array in zip(names, arrays, strict=True)})
    return frame
