"""K-line and tick DataFrames over the series arrays of lumak2.

``get_dataframe(names, arrays, length, moves)`` builds a pandas DataFrame
whose columns are the given numpy arrays of shape (1, length) themselves:
each array becomes one block of the frame, nothing is copied. The engine
moves these arrays over the newest rows in place after every
``wait_update``, so the frame shows the new window without being fetched
again.

The frame caches its column Series as a plain DataFrame does, so a column
read costs what it costs there; ``moves`` (a one-element uint64 array the
engine counts up whenever the window moves) tells the frame to drop the
cache, so the next read gives a Series over the new window. A Series or
numpy view taken earlier keeps the rows of its moment. This relies on the
block handling of the pandas version pinned in requirements.txt.
"""

import pandas as _pd
from pandas._libs.internals import BlockPlacement as _BlockPlacement
from pandas.core.internals import BlockManager as _BlockManager
from pandas.core.internals.blocks import new_block as _new_block


class SeriesFrame(_pd.DataFrame):
    """A DataFrame over live series arrays.

    Column Series are cached until the window moves (``_window_moves``
    counts the moves, ``_window_seen`` holds the count the cache belongs
    to). Frames derived from it (slices, copies, computations) are plain
    DataFrames.
    """

    _metadata = []

    @property
    def _constructor(self):
        return _pd.DataFrame

    def _constructor_from_mgr(self, mgr, axes):
        return _pd.DataFrame._from_mgr(mgr, axes=axes)

    def _constructor_sliced_from_mgr(self, mgr, axes):
        series = _pd.Series._from_mgr(mgr, axes)
        series._name = None  # the caller names it
        return series

    def _get_item_cache(self, item):
        cache = self._item_cache
        moves = self._window_moves[0]
        if moves != self._window_seen[0]:
            cache.clear()
            self._window_seen[0] = moves
        series = cache.get(item)
        if series is None:
            series = self._ixs(self.columns.get_loc(item), axis=1)
            cache[item] = series
        return series


def get_dataframe(names, arrays, length, moves):
    """The DataFrame with columns ``names`` over ``arrays`` (each of shape
    (1, length)), indexed 0 .. length - 1, whose column cache follows the
    move count ``moves``."""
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
    object.__setattr__(frame, "_window_moves", counter)
    object.__setattr__(frame, "_window_seen", [counter[0]])
    return frame
