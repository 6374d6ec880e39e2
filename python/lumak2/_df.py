"""K-line and tick DataFrames over the series arrays of lumak2: the one
module (with its native part, src/binding/live_column.h and
src/binding/series_frame.h) that reaches into pandas' internals.

``get_dataframe(names, arrays, length, moves)`` builds a pandas DataFrame
whose columns are the given numpy arrays of shape (1, length) themselves:
each array becomes one block of the frame, nothing is copied. The engine
moves these arrays over the newest rows in place after every
``wait_update``, so the frame shows the new window without being fetched
again.

A probe at import checks what both paths need of the pandas installed:

- every path builds the frame from blocks over the arrays (pandas' block
  manager), and never lets pandas consolidate them into a copy;
- the fast path, on the pandas lines it was measured on (``FAST_LINES``),
  caches the column Series. ``moves`` (a one-element uint64 array the engine
  counts up whenever the window moves) tells the frame that the window
  moved, and each cached Series carries the count it was last brought up
  to. The first read of a column after a move brings that one column up: a
  cached Series that nobody else holds (nor its values) is pointed at the
  new window by ``follow`` (rebuilding it would cost ten times a read); one
  held elsewhere is dropped from the cache, so a Series or numpy view taken
  earlier keeps the rows of its moment and the next read gives a new
  Series. The cached Series are ``LiveColumn`` objects, whose ``iat[i]`` and
  ``to_numpy()`` the native part reads straight away;
- any other pandas takes the plain path, with one warning at import: every
  column read builds its Series over the window as it is then, in pandas'
  own way (same frames, slower reads).
"""

import warnings

import numpy as _np
import pandas as _pd

# The pandas lines (major, minor) whose internals the fast path was proved
# on; the requirements files name the versions the tests run.
FAST_LINES = ((2, 2), (2, 3), (3, 0), (3, 1))

# Shown once, at import, when the fast path is off.
PLAIN_PATH_WARNING = ("lumak2: 未适配的 pandas 版本 {version}, K 线与 tick 序列的 DataFrame "
                      "改用通用方式读取 (结果相同, 读取较慢)")
UNSUPPORTED_PANDAS = ("lumak2: 不支持 pandas {version}: 无法在引擎的序列内存上构造 DataFrame "
                      "(需要 pandas 2.2 至 3.x)")


def _block_manager_pieces():
    """pandas' block manager, its block maker and placement, or None when
    this pandas has them elsewhere."""
    try:
        from pandas._libs.internals import BlockPlacement
        from pandas.core.internals import BlockManager
        from pandas.core.internals.blocks import new_block
    except ImportError:
        return None
    return BlockManager, new_block, BlockPlacement


def _manager_maker(pieces):
    """A function (names, arrays, length) -> block manager with one block per
    array, the arrays themselves as the blocks' values."""
    manager_type, new_block, placement = pieces

    def make(names, arrays, length):
        blocks = tuple(new_block(array, placement(slice(i, i + 1)), ndim=2)
                       for i, array in enumerate(arrays))
        manager = manager_type(blocks, [_pd.Index(list(names)), _pd.RangeIndex(length)])
        _mark_consolidated(manager)
        return manager
    return make


def _mark_consolidated(manager):
    # Consolidating would merge the blocks of one dtype into a copy that no
    # longer follows the arrays.
    manager._is_consolidated = True
    manager._known_consolidated = True


def _trial_arrays():
    return [_np.arange(3.0).reshape(1, 3), _np.arange(3, dtype=_np.int64).reshape(1, 3),
            _np.arange(3.0, 6.0).reshape(1, 3)]


def _holds_arrays(frame, arrays):
    """Whether the frame's blocks are the arrays themselves, in order."""
    blocks = sorted(frame._mgr.blocks, key=lambda block: block.mgr_locs.as_array[0])
    return len(blocks) == len(arrays) and all(
        block.values is array for block, array in zip(blocks, arrays, strict=True))


def _line(version):
    parts = version.split(".")
    try:
        return int(parts[0]), int(parts[1])
    except (IndexError, ValueError):
        return None


class SeriesFrame(_pd.DataFrame):
    """A DataFrame over live series arrays, read in pandas' own way (the
    plain path): each column read builds its Series over the window as it is
    then. Frames derived from it (slices, copies, computations) are plain
    DataFrames."""

    _metadata = []

    @property
    def _constructor(self):
        return _pd.DataFrame

    def _constructor_from_mgr(self, mgr, axes):
        return _pd.DataFrame._from_mgr(mgr, axes=axes)

    # The Series type of its columns and rows.
    _sliced_type = _pd.Series

    def _constructor_sliced_from_mgr(self, mgr, axes):
        # As pandas makes them for a DataFrame (a subclass otherwise gets a
        # Series built again from the one made here, ten times the cost).
        series = self._sliced_type._from_mgr(mgr, axes)
        object.__setattr__(series, "_name", None)  # the caller names it
        return series

    def _get_item_cache(self, item):
        # pandas 2 caches column Series here; the window moves under a cached
        # Series, so every read builds its own.
        return self._ixs(self.columns.get_loc(item), axis=1)

    def _after_change(self, key):
        """After a change of the frame in place: its manager stays marked
        consolidated."""
        _mark_consolidated(self._mgr)


class LiveColumn(_pd.Series):
    """A column Series of a LiveFrame, read after every update. Its ``iat``
    and ``to_numpy`` are set by the native module before it builds its first
    frame (src/binding/live_column.h): ``iat`` at an int position and
    ``to_numpy()`` without arguments read the column's numpy values straight
    away, in C, with the results of pandas (a numpy scalar, the read-only
    values array); every other use goes the way of pandas. Series computed
    from it are plain Series."""


class LiveFrame(SeriesFrame):
    """A SeriesFrame of the fast path: column Series are cached in ``_live``.
    ``_columns`` maps each column to what a read needs in one entry: its
    shown array, the move count its cached Series shows (a one-element
    uint64 memoryview, written in place), the count of the window's moves,
    and ``follow``. A column read after a move brings its Series up: held
    nowhere else, it follows the window (``follow`` re-points a Series'
    values); held elsewhere, it is dropped and built anew. A column replaced,
    deleted or renamed in place is read the plain way from then on."""

    _sliced_type = LiveColumn

    def _column_read(self, key):
        # A column by name straight from the cache when it is current; the
        # first read after a move follows the window here when it can.
        if type(key) is str:
            series = self._live.get(key)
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
            if column is not None:
                return self._live_column(key)
        return _pd.DataFrame.__getitem__(self, key)

    # The native module sets a C __getitem__ with the same fast path before
    # it builds its first frame (src/binding/series_frame.h); it leaves every
    # other case to _column_read.
    __getitem__ = _column_read

    def _live_column(self, key):
        cache = self._live
        series = cache.get(key)
        window, shown, window_moves, follow = self._columns[key]
        if series is not None and shown[0] != window_moves[0]:
            # follow takes `series` as held by the cache, this variable and
            # the call: nobody else sees it move.
            if follow is None or not follow(series, window):
                del cache[key]
                series = None
        if series is None:
            series = self._ixs(self.columns.get_loc(key), axis=1)
            cache[key] = series
        shown[0] = window_moves[0]
        return series

    def __getattr__(self, name):
        # A column by attribute (`df.close`), what pandas' own lookup ends in
        # for these names, without its checks of the column index (a
        # microsecond, twice that on pandas 3). Only names that no attribute
        # of the frame has get here, as in pandas.
        if name in self.__dict__.get("_columns", ()):
            return self[name]
        return _pd.DataFrame.__getattr__(self, name)

    def _get_item_cache(self, item):
        # pandas 2's column read by name.
        if item in self._columns:
            return self._live_column(item)
        return SeriesFrame._get_item_cache(self, item)

    def _get_item(self, item):
        # pandas 3's column read by name.
        if item in self._columns:
            return self._live_column(item)
        return _pd.DataFrame._get_item(self, item)

    def _after_change(self, key):
        SeriesFrame._after_change(self, key)
        if isinstance(key, str):
            # One column set or dropped: it is read the plain way from now on.
            self._columns.pop(key, None)
            self._live.pop(key, None)
        else:
            # Rows, many columns or the labels changed: nothing is cached
            # from now on.
            self._columns.clear()
            self._live.clear()


def _changes_in_place(method, key_of):
    def changed(self, *args, **kwargs):
        result = method(self, *args, **kwargs)
        self._after_change(key_of(self, args, kwargs))
        return result
    changed.__name__ = method.__name__
    changed.__doc__ = method.__doc__
    return changed


def _column_at(frame, args):
    loc = args[0] if args else None
    return frame.columns[loc] if isinstance(loc, int) else None


# The methods that change a frame in place, and the name of the column each
# changes, from (frame, args, kwargs) after the change (not a str: any).
_CHANGES = {
    "__setitem__": lambda frame, args, kwargs: args[0] if args else None,
    "__delitem__": lambda frame, args, kwargs: args[0] if args else None,
    "insert": lambda frame, args, kwargs: args[1] if len(args) > 1 else kwargs.get("column"),
    "isetitem": lambda frame, args, kwargs: _column_at(frame, args),
    "_update_inplace": lambda frame, args, kwargs: None,
    "_set_axis": lambda frame, args, kwargs: None,
}
for _name, _key_of in _CHANGES.items():
    if hasattr(_pd.DataFrame, _name):
        setattr(SeriesFrame, _name, _changes_in_place(getattr(_pd.DataFrame, _name), _key_of))


def _fast_path_works(make_manager):
    """Whether a LiveFrame over trial arrays reads what the native part
    expects: a column Series from pandas' positional read whose block values
    are a 1-D view of the column's array."""
    if not (isinstance(getattr(_pd.Series, "iat", None), property)
            and callable(getattr(_pd.Series, "to_numpy", None))):
        return False
    arrays = _trial_arrays()
    for array in arrays:
        array.flags.writeable = False
    frame = _frame(LiveFrame, make_manager, ["a", "b", "c"], arrays, 3, None, None)
    series = frame["b"]
    values = series._mgr.blocks[0].values
    return (type(series) is LiveColumn and type(values) is _np.ndarray and values.ndim == 1
            and _np.shares_memory(values, arrays[1]) and series.iat[-1] == 2
            and series.to_numpy().tolist() == [0, 1, 2])


def _probe():
    """(the frame class, the manager maker, whether the fast path is on)."""
    version = _pd.__version__
    pieces = _block_manager_pieces()
    make_manager = _manager_maker(pieces) if pieces is not None else None
    try:
        arrays = _trial_arrays()
        if make_manager is None or not _holds_arrays(
                _frame(SeriesFrame, make_manager, "abc", arrays, 3, None, None), arrays):
            raise ImportError
    except Exception as error:
        # Any failure: this pandas makes no frame over the arrays.
        raise ImportError(UNSUPPORTED_PANDAS.format(version=version)) from error
    try:
        fast = _line(version) in FAST_LINES and _fast_path_works(make_manager)
    except Exception:
        # A failed trial means the plain path.
        fast = False
    if not fast:
        warnings.warn(PLAIN_PATH_WARNING.format(version=version), RuntimeWarning, stacklevel=2)
    return (LiveFrame if fast else SeriesFrame), make_manager, fast


def _shown_count():
    """The move count a cached column Series shows: one uint64 the native
    read writes in place; all ones until the column is first cached."""
    shown = memoryview(bytearray(8)).cast("Q")
    shown[0] = 2**64 - 1
    return shown


def _frame(frame_type, make_manager, names, arrays, length, moves, follow):
    manager = make_manager(names, arrays, length)
    frame = frame_type._from_mgr(manager, axes=manager.axes)
    if frame_type is LiveFrame:
        counter = memoryview(moves if moves is not None else _np.zeros(1, _np.uint64))
        object.__setattr__(frame, "_live", {})
        object.__setattr__(
            frame, "_columns",
            {name: (array, _shown_count(), counter, follow)
             for name, array in zip(names, arrays, strict=True)})
    return frame


_FRAME_TYPE, _MAKE_MANAGER, fast_path = _probe()


def get_dataframe(names, arrays, length, moves, follow=None):
    """The DataFrame with columns ``names`` over ``arrays`` (each of shape
    (1, length)), indexed 0 .. length - 1, whose column cache (fast path)
    follows the move count ``moves``; ``follow(series, array)`` points the
    values of a cached column Series at the rows ``array`` shows now when
    nobody else holds the Series or its values, and tells whether it did
    (without it the cache is dropped at each move)."""
    return _frame(_FRAME_TYPE, _MAKE_MANAGER, names, arrays, length, moves, follow)
