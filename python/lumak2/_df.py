"""K-line and tick DataFrames over the series arrays of lumak2: the one
module (with its native part, src/binding/live_column.h and
src/binding/series_frame.h) that reaches into pandas' internals.

``get_dataframe(names, arrays, length[, moves, follow])`` builds a pandas DataFrame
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

Writes never reach the engine's memory: the arrays are read-only, so numpy
refuses a write into them, and every block of a frame counts as shared
(``_manager_maker``), so that a pandas that copies on write (pandas 3) always copies
the column a write changes instead of trying the read-only array; a pandas
without copy-on-write refuses the write as numpy does. A frame re-checks its
column cache after every change in place (``_after_change``); a cached column
Series that is changed in any way (its values, name, index, attrs or any
attribute) leaves the cache at once (``_detach``), so that it stays the
user's and the next read gives the window again. Only the read-only view the
frame made is ever pointed at a new window (the native ``follow`` checks it).

One rule on every pandas line: a column the user set is a copy of what was
set; a change in place that keeps the rows leaves the other columns following
the window (also where pandas copied them); row labels set by the user, or
rows dropped or reordered in place, turn the whole frame into a copy of the
rows of that moment; and a frame derived from a series frame (a shallow copy
included, or one built of several series frames), a Series or frame computed
from one of its columns, or a pickle of either, holds copies of the rows of
its moment (the last row too, which the engine writes until the bar or tick
is complete), never the moving arrays nor views of the engine's memory. A
column keeps following whatever label the user gives it.
"""

import copy
import enum
import sys
import warnings
import weakref

import numpy as _np
import pandas as _pd
from pandas.core import indexing as _indexing
from pandas.core.dtypes.cast import can_hold_element as _can_hold_element

# The pandas lines (major, minor) whose internals the fast path was proved
# on; the requirements files name the versions the tests run.
FAST_LINES = ((2, 2), (2, 3), (3, 0), (3, 1))

# Shown once, at import, when the fast path is off.
PLAIN_PATH_WARNING = ("lumak2: 未适配的 pandas 版本 {version}, K 线与 tick 序列的 DataFrame "
                      "改用通用方式读取 (结果相同, 读取较慢)")
UNSUPPORTED_PANDAS = ("lumak2: 不支持 pandas {version}: 无法在引擎的序列内存上构造 DataFrame "
                      "(需要 pandas 2.2 至 3.x)")


def _block_manager_pieces():
    """pandas' block manager, its block maker and placement, and its record
    of the blocks sharing values, or None when this pandas has them
    elsewhere."""
    try:
        from pandas._libs.internals import BlockPlacement, BlockValuesRefs
        from pandas.core.internals import BlockManager, SingleBlockManager
        from pandas.core.internals.blocks import new_block
    except ImportError:
        return None
    return BlockManager, new_block, BlockPlacement, BlockValuesRefs, SingleBlockManager


def _manager_maker(pieces):
    """A function (names, arrays, length) -> block manager with one block per
    array, the arrays themselves as the blocks' values, each block counted as
    sharing its values with one more block that lives as long as the maker:
    under copy-on-write a write then copies the column it changes, whoever
    else holds the frame's memory, instead of writing into a read-only
    array or into memory another frame shows."""
    manager_type, new_block, placement, values_refs, series_manager_type = pieces
    # The block every frame block counts as a sharer of its values (over an
    # empty array of its own), as long as the maker lives.
    shared = new_block(_np.empty((1, 0)), placement(slice(0, 1)), ndim=2)

    def make(names, arrays, length):
        blocks = tuple(new_block(array, placement(slice(i, i + 1)), ndim=2,
                                 refs=values_refs(shared))
                       for i, array in enumerate(arrays))
        manager = manager_type(blocks, [_pd.Index(list(names)), _pd.RangeIndex(length)])
        _mark_consolidated(manager)
        return manager

    def give_back(block, array):
        # The block shows `array` again, counted as shared like a new one.
        refs = values_refs(shared)
        refs.add_reference(block)
        block.values = array
        block.refs = refs

    def of_the_moment(manager, shown):
        # The manager itself when none of its blocks is a shown array or a
        # view of one; otherwise a manager whose blocks hold copies of those
        # rows as they are now: the engine still writes the last row (the
        # bar or tick forming), which a view would show changing.
        moving = _over_the_window(shown)
        if not any(moving(block.values) for block in manager.blocks):
            return manager
        blocks = tuple(new_block(block.values.copy(), block.mgr_locs, ndim=2)
                       if moving(block.values) else block for block in manager.blocks)
        moment = manager_type(blocks, manager.axes, verify_integrity=False)
        _mark_consolidated(moment)
        return moment

    def split(manager):
        # The manager with one block per column (views of its blocks), or
        # itself when it has that already or holds other than numpy arrays.
        blocks = manager.blocks
        if (all(len(block.mgr_locs) == 1 for block in blocks)
                or any(type(block.values) is not _np.ndarray for block in blocks)):
            return manager
        ones = tuple(new_block(block.values[row:row + 1], placement(slice(loc, loc + 1)), ndim=2,
                               refs=block.refs)
                     for block in blocks for row, loc in enumerate(block.mgr_locs.as_array))
        apart = manager_type(ones, manager.axes, verify_integrity=False)
        _mark_consolidated(apart)
        return apart

    class ColumnManager(series_manager_type):
        # The manager of a Series of a series frame. pandas builds a Series
        # from a Series (`pd.Series(df.close)`) over a shallow copy of its
        # manager, past any method of the Series: that copy holds the rows
        # of its moment, and is a plain manager. Writes through the Series
        # end here.
        __slots__ = ()

        def setitem(self, *args, **kwargs):
            # A write of many values through the Series (`s[:] =`, `s.iloc`,
            # `s.loc`, a ufunc's `out=s`), which pandas 2 tries on the
            # read-only array.
            with _numpy_refusal():
                return series_manager_type.setitem(self, *args, **kwargs)

        def copy(self, deep=True):
            copied = series_manager_type.copy(self, deep=deep)
            copied.__class__ = series_manager_type
            return _series_of_its_moment(copied)

        def __reduce_ex__(self, protocol):
            # Pickled as the plain manager: the reduction of protocols 0 and
            # 1 names the class as its first argument, and loads in any.
            function, (_, *args), *rest = series_manager_type.__reduce_ex__(self, 1)
            return (function, (series_manager_type, *args), *rest)

    _COLUMN_MANAGERS[series_manager_type] = ColumnManager
    _PLAIN_MANAGERS[ColumnManager] = series_manager_type
    make.give_back = give_back
    make.split = split
    make.of_the_moment = of_the_moment
    return make


# The manager type of the Series of a series frame by the type pandas makes
# them with.
_COLUMN_MANAGERS = {}
# ... and the other way round.
_PLAIN_MANAGERS = {}


def _over_the_window(shown):
    """A test of block values: whether they are one of the `shown` arrays
    or a view of one, or a view of any memory the engine writes (the arrays
    of another series frame among them)."""
    ids = {id(array) for array in shown}
    ids.update(id(base) for array in shown if (base := array.base) is not None)

    def moving(values):
        if type(values) is not _np.ndarray:
            values = _numpy_under(values)
            if values is None:
                return False
        return id(values) in ids or id(values.base) in ids or _over_engine_memory(values)
    return moving


def _numpy_under(values):
    """The numpy array under one of pandas' masked or numpy-backed arrays
    (what `convert_dtypes` makes of a column without copying), else None."""
    for name in ("_data", "_ndarray"):
        under = getattr(values, name, None)
        if type(under) is _np.ndarray:
            return under
    return None


# The name of the capsules that keep the engine's series memory alive under
# the shown arrays and every view of them: the native module names its
# capsules with it (src/binding/series_arrays.h).
ENGINE_MEMORY_CAPSULE = "lumak2.series_column_memory"
# How such a capsule reads.
_ENGINE_MEMORY = f'<capsule object "{ENGINE_MEMORY_CAPSULE}"'


def _over_engine_memory(values):
    """Whether a numpy array is a view of the engine's series memory: its
    chain of bases ends in the capsule that keeps that memory alive."""
    base = values.base
    while type(base) is _np.ndarray:
        if base.flags.owndata:
            return False
        base = base.base
    return type(base).__name__ == "PyCapsule" and repr(base).startswith(_ENGINE_MEMORY)


def _series_of_its_moment(manager):
    """A Series' manager whose values are no view of the engine's memory:
    itself, or a copy of the rows of the moment."""
    values = manager.blocks[0].values
    if type(values) is _np.ndarray and _over_engine_memory(values):
        return manager.copy(deep=True)
    return manager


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


class _Changed(enum.Enum):
    """What a change in place did to a frame, beside one column by name."""

    VALUES = "values"  # cells or blocks of any column
    LABELS = "labels"  # the column or row labels


# The move count a column shows before its Series is first cached, and once
# its cached Series was changed by the user. Both lie above any count of the
# window's moves: a column read follows a cached Series only from a count
# below the window's.
_NEVER_SHOWN = 2**64 - 1
_DETACHED = 2**64 - 2


class _keeping_unchanged:
    """Around a change in place of a series frame (a no-op for anything
    else): the columns that follow the window before it and that it leaves
    with their name and values (a write of the same values, a write that
    failed after pandas copied the column) go on following it."""

    __slots__ = ("_frame",)

    def __init__(self, frame):
        self._frame = frame if frame.__dict__.get("_shown_arrays") else None

    def __enter__(self):
        if self._frame is not None:
            self._frame.__dict__["_following"] = _following(self._frame)

    def __exit__(self, *exc):
        if self._frame is not None:
            self._frame.__dict__.pop("_following", None)


def _chained_write_refs(indexer_type):
    """The references a Series written through an `indexer_type` has, the
    indexer's and the column cache's, when nobody else holds it (a chained
    assignment, `df["close"].iloc[0] = x`), where pandas warns of it then;
    None where it does not. pandas 3 warns for every indexer; pandas 2 for
    iloc and loc, with copy-on-write on."""
    if not hasattr(_indexing, "_chained_assignment_msg"):
        return None
    if hasattr(_indexing, "REF_COUNT_IDX"):
        disabled = getattr(_indexing, "CHAINED_WARNING_DISABLED", True)
        return None if disabled else _indexing.REF_COUNT_IDX + 1
    copy_on_write = getattr(_indexing, "using_copy_on_write", None)
    if (copy_on_write is not None and copy_on_write()
            and issubclass(indexer_type, _indexing._LocationIndexer)):
        return 3
    return None


def _writes_in_place():
    """Whether pandas writes into the frame's own arrays (pandas 2 without
    copy-on-write)."""
    copy_on_write = getattr(_indexing, "using_copy_on_write", None)
    return copy_on_write is not None and not copy_on_write()


# pandas 2's warning when it sets a column anew because the values written
# do not fit its type in place.
_OTHER_TYPE_WARNING = "Setting an item of incompatible dtype"


class _warning_as_a_plain_frame:
    """Around a write through an indexer of a series frame where pandas
    writes in place (a no-op elsewhere): pandas tries the read-only array
    first, fails and sets the column anew with the values written, with its
    warning of a value of another type, where a plain frame writes them into
    the column in place, keeping its type, without a word (float32 or ints
    into floats, whole floats or int32 into ints). A column so set anew gets
    its type back when a plain frame's column would have held the values;
    the warning is kept only when the write changed the type of a column
    still; every other warning passes."""

    __slots__ = ("_frame", "_types", "_catching", "_caught")

    def __init__(self, frame):
        self._frame = frame if (frame.ndim == 2 and frame.__dict__.get("_shown_arrays")
                                and _writes_in_place()) else None

    def __enter__(self):
        if self._frame is not None:
            self._types = self._frame.dtypes.tolist()
            self._catching = warnings.catch_warnings(record=True)
            self._caught = self._catching.__enter__()
            warnings.simplefilter("always")

    def __exit__(self, *exc):
        if self._frame is None:
            return
        self._catching.__exit__(*exc)
        if exc[0] is None:
            _types_back(self._frame, self._types)
        retyped = self._frame.dtypes.tolist() != self._types
        for caught in self._caught:
            if retyped or not str(caught.message).startswith(_OTHER_TYPE_WARNING):
                warnings.warn_explicit(caught.message, caught.category, caught.filename,
                                       caught.lineno, source=caught.source)


class _numpy_refusal:
    """Around a write that pandas 2 may try on a read-only array: pandas
    reports numpy's refusal of a list of values ("assignment destination is
    read-only") as "setting an array element with a sequence."; the user is
    told numpy's refusal, as for any other write into the arrays."""

    __slots__ = ()

    def __enter__(self):
        pass

    def __exit__(self, kind, error, trace):
        cause = getattr(error, "__cause__", None)
        if kind is ValueError and isinstance(cause, ValueError) and "read-only" in str(cause):
            raise cause from None


def _types_back(frame, types):
    """Gives each column of `frame` whose numpy type is no longer the one of
    `types` (by position) that type back where its values fit it as they
    are, as a plain frame's column written in place keeps its type."""
    now = frame.dtypes.tolist()
    if len(now) != len(types):
        return  # columns added: which is which is not for a type to tell
    manager = frame._mgr
    for loc, (old, new) in enumerate(zip(types, now, strict=True)):
        if old == new or not (isinstance(old, _np.dtype) and old.kind in "biuf"):
            continue
        values = manager.iget_values(loc)
        if type(values) is _np.ndarray and _can_hold_element(_np.empty(0, old), values):
            frame.isetitem(loc, values.astype(old))
            manager = frame._mgr


def _watched(indexer_type):
    """The pandas indexer type whose writes tell the object they write to
    (``_after_change``), also when they fail part-way; a column the write
    left as it was keeps following the window."""

    class Watched(indexer_type):
        def __setitem__(self, key, value):
            if ("_shown" in self.obj.__dict__
                    and (refs := _chained_write_refs(indexer_type)) is not None
                    and sys.getrefcount(self.obj) <= refs):
                # A cached column Series written through with nothing else
                # holding it: pandas' check would count the cache's
                # reference too and miss the chained assignment.
                warnings.warn(_indexing._chained_assignment_msg,
                              _indexing.ChainedAssignmentError, stacklevel=2)
            obj = self.obj
            with _keeping_unchanged(obj), _warning_as_a_plain_frame(obj), _numpy_refusal():
                try:
                    indexer_type.__setitem__(self, key, value)
                finally:
                    obj._after_change(_Changed.VALUES)

    Watched.__name__ = Watched.__qualname__ = "Watched" + indexer_type.__name__
    return Watched


# pandas' indexers by the name of the property that makes them.
_WATCHED_INDEXERS = {
    name: _watched(indexer_type) for name, indexer_type in (
        ("iloc", _indexing._iLocIndexer), ("loc", _indexing._LocIndexer),
        ("at", _indexing._AtIndexer), ("iat", _indexing._iAtIndexer))
}


def _watch_indexers(cls):
    """Gives `cls` (a DataFrame or Series type) the watched indexers."""
    for name, watched in _WATCHED_INDEXERS.items():
        setattr(cls, name, property(lambda self, name=name, watched=watched: watched(name, self),
                                    doc=getattr(_pd.DataFrame, name).__doc__))
    return cls


class Column(_pd.Series):
    """A column Series of a series frame (the plain path's own; the base of
    the fast path's LiveColumn). Series and frames computed from it are
    plain ones that hold the rows of their moment (copies where pandas would
    share the column's values: the engine still writes the last row)."""

    def _constructor_from_mgr(self, mgr, axes):
        mgr = _series_of_its_moment(mgr)
        if type(mgr) in _PLAIN_MANAGERS:
            # A manager pandas made after this Series' own type: the plain
            # Series gets the plain type.
            mgr.__class__ = _PLAIN_MANAGERS[type(mgr)]
        series = _pd.Series._from_mgr(mgr, axes=axes)
        object.__setattr__(series, "_name", None)  # the caller names it
        return series

    def _constructor_expanddim_from_mgr(self, mgr, axes):
        return _pd.DataFrame._from_mgr(_MAKE_MANAGER.of_the_moment(mgr, ()), axes=axes)

    @property
    def _references(self):
        # pandas reads it where it hands the Series' values to a new object
        # without copying them (`pd.DataFrame(s)`, `pd.concat` of Series,
        # `pd.Index(s)`, `set_index(s)`): values over the engine's memory are
        # first replaced by a copy of the rows of the moment, which the
        # Series and the new object then share. A cached column Series
        # leaves its frame's cache.
        block = self._mgr.blocks[0]
        values = block.values
        if type(values) is _np.ndarray and _over_engine_memory(values):
            _detach(self)
            block.values = values.copy()
        return _pd.Series._references.fget(self)

    def __array__(self, dtype=None, copy=None):
        # numpy's `np.array(s)` asks for a copy, which pandas 2 does not
        # honour (it gives a view of the window, whose last row moves).
        if copy:
            return _np.array(_pd.Series.__array__(self, dtype), copy=True)
        return _pd.Series.__array__(self, dtype, copy)

    def __reduce_ex__(self, protocol):
        # Pickled as the plain Series of the rows it shows; from protocol 5
        # on (which may hand out the values' buffer) over a copy of them.
        manager = self._mgr.copy(deep=True) if protocol >= 5 else self._mgr
        plain = _pd.Series._from_mgr(manager, axes=manager.axes)
        object.__setattr__(plain, "_name", self.name)
        return _pd.Series, (plain,)


@_watch_indexers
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
        # A frame derived from this one shows the rows of its moment: its
        # blocks never hold the arrays that move with the window.
        mgr = _MAKE_MANAGER.of_the_moment(mgr, self.__dict__.get("_shown_arrays", {}).values())
        return _pd.DataFrame._from_mgr(mgr, axes=axes)

    # The Series type of its columns and rows.
    _sliced_type = Column

    def _constructor_sliced_from_mgr(self, mgr, axes):
        # As pandas makes them for a DataFrame (a subclass otherwise gets a
        # Series built again from the one made here, ten times the cost).
        column_manager = _COLUMN_MANAGERS.get(type(mgr))
        if column_manager is not None:
            mgr.__class__ = column_manager
        series = self._sliced_type._from_mgr(mgr, axes)
        object.__setattr__(series, "_name", None)  # the caller names it
        return series

    def _get_item_cache(self, item):
        # pandas 2 caches column Series here; the window moves under a cached
        # Series, so every read builds its own.
        return self._ixs(self.columns.get_loc(item), axis=1)

    def __reduce_ex__(self, protocol):
        # Pickled as the plain DataFrame of the rows it shows, over copies of
        # the moving arrays: a pickle that hands out its buffers (protocol
        # 5) keeps the rows of its moment too.
        manager = self._mgr
        shown = self.__dict__.get("_shown_arrays")
        if shown:
            manager = _MAKE_MANAGER.of_the_moment(manager, shown.values())
        return _pd.DataFrame, (_pd.DataFrame._from_mgr(manager, axes=manager.axes),)

    def pop(self, item):
        # The column taken out is the user's: a copy of the rows of the
        # moment (a view would show the last row still changing).
        shown = self.__dict__.get("_shown_arrays")
        series = _pd.DataFrame.pop(self, item)
        if shown and _over_the_window(shown.values())(series._mgr.blocks[0].values):
            series = _pd.Series(series, copy=True)
        return series

    def __setattr__(self, name, value):
        _pd.DataFrame.__setattr__(self, name, value)
        if name == "_mgr":
            self._after_change(_Changed.VALUES)

    def _update_inplace(self, result, **kwargs):
        # The columns that follow the window before the change and that it
        # leaves with their name and values go on following it, also where
        # pandas copied them (pandas 2 copies every column it keeps).
        with _keeping_unchanged(self):
            try:
                _pd.DataFrame._update_inplace(self, result, **kwargs)
            finally:
                self._after_change(_Changed.VALUES)

    def _after_change(self, change):
        """After a change of the frame in place (a column name, or a
        _Changed): a column the user set is theirs; a frame whose row labels
        are no longer its positions holds the rows of that moment; otherwise
        the blocks that the change rebuilt as views of the shown arrays (or
        as copies of the columns it kept) hold the arrays again. The manager
        stays marked consolidated."""
        shown = self.__dict__.get("_shown_arrays")
        if shown:
            if isinstance(change, str):
                _own_column(self, change)
            rows = self._mgr.axes[1]
            if _labels_positions(rows) and len(rows) == _rows_shown(shown):
                _reseat(self, shown)
                _copies_of_the_moment(self._mgr, shown)
            else:
                _freeze(self)
        _mark_consolidated(self._mgr)


def _data_of(array):
    return array.__array_interface__["data"][0], array.dtype, array.shape, array.strides


def _block_at(frame, name):
    """The block of column `name` when it is one column alone, else None."""
    columns = frame.columns
    loc = columns.get_loc(name) if name in columns else None
    if not isinstance(loc, int):
        return None
    manager = frame._mgr
    block = manager.blocks[manager.blknos[loc]]
    return block if len(block.mgr_locs) == 1 else None


def _own_column(frame, name):
    # A column the user set reads what was set: when pandas made it a view
    # of memory the frame shows (`df["c"] = df["close"]`), it becomes a copy
    # of the rows of that moment, which no later change gives the window.
    block = _block_at(frame, name)
    if block is not None:
        values = block.values
        if type(values) is _np.ndarray and not values.flags.writeable:
            block.values = values.copy()


def _rows_shown(shown):
    """The rows of the window the shown arrays (each (1, length)) show."""
    return next(iter(shown.values())).shape[1]


def _labels_positions(index):
    """Whether the row labels are the positions 0 .. n - 1."""
    if type(index) is _pd.RangeIndex:
        return index.start == 0 and index.step == 1
    return index.equals(_pd.RangeIndex(len(index)))


def _freeze(frame):
    # Row labels the user set belong to the rows of their moment: the whole
    # frame becomes a copy of those rows, labels included, and no longer
    # follows the window (a label is never paired with another row). The
    # labels' data is copied too: labels taken from a column (`df.index =
    # df["volume"].values`, `set_index("high", inplace=True)`) may be a view
    # of the window, which pandas 3 keeps in a copy of the axes.
    manager = frame._mgr.copy(deep="all")
    manager.axes = [axis.copy(deep=True) for axis in manager.axes]
    object.__setattr__(frame, "_mgr", manager)
    object.__setattr__(frame, "_shown_arrays", {})


def _copies_of_the_moment(manager, shown):
    # pandas 2 builds `pd.DataFrame(df)` from a shallow copy of the frame's
    # manager, past any method of the frame: that copy, too, shows views of
    # the shown arrays over the rows of its moment.
    if "copy" in manager.__dict__:
        return
    plain_copy = manager.copy

    def copy(*args, **kwargs):
        return _MAKE_MANAGER.of_the_moment(plain_copy(*args, **kwargs), shown.values())
    manager.copy = copy


def _single_block(manager, loc):
    """The block of the column at position `loc` when it is one column
    alone, else None."""
    block = manager.blocks[manager.blknos[loc]]
    return block if len(block.mgr_locs) == 1 else None


def _following(frame):
    """{label: [shown array or None, ...]} of the columns by the labels they
    carry now (the user may have renamed them, two to the same label too):
    one entry per column of that label, in their order, the shown array its
    block holds or None."""
    shown = frame.__dict__.get("_shown_arrays")
    if not shown:
        return {}
    arrays = {id(array): array for array in shown.values()}
    manager = frame._mgr
    following = {}
    for loc, name in enumerate(frame.columns):
        block = _single_block(manager, loc)
        following.setdefault(name, []).append(
            None if block is None else arrays.get(id(block.values)))
    return {name: held for name, held in following.items()
            if any(array is not None for array in held)}


def _positions(columns, name):
    """The positions of the columns labelled `name`, in order."""
    loc = columns.get_loc(name)
    if isinstance(loc, int):
        return [loc]
    if isinstance(loc, slice):
        return list(range(len(columns)))[loc]
    return _np.flatnonzero(loc).tolist()


def _same_values(values, array):
    if (type(values) is not _np.ndarray or values.shape != array.shape
            or values.dtype != array.dtype):
        return False
    return _np.array_equal(values, array, equal_nan=values.dtype.kind in "fc")


def _reseat(frame, shown):
    # pandas rebuilds the other blocks as views of their arrays when it
    # deletes a column (and in other changes): a view keeps the data pointer
    # of its moment, so such a column would stop following the window. A
    # read-only view of exactly a shown array's rows is given that array
    # back; so is, during an update in place, a copy of a column that
    # followed the window, that keeps its name and holds the same values.
    arrays = tuple(shown.values())
    by_data = {_data_of(array): array for array in arrays}
    for block in frame._mgr.blocks:
        values = block.values
        if (type(values) is _np.ndarray and not values.flags.writeable
                and not any(values is array for array in arrays)):
            array = by_data.get(_data_of(values))
            if array is not None:
                _MAKE_MANAGER.give_back(block, array)
    following = frame.__dict__.get("_following", {})
    if following:
        # pandas 2 consolidates the copies it keeps.
        object.__setattr__(frame, "_mgr", _MAKE_MANAGER.split(frame._mgr))
    columns, manager = frame.columns, frame._mgr
    for name, held in following.items():
        locs = _positions(columns, name) if name in columns else ()
        if len(locs) != len(held):
            continue  # columns of that label added or dropped: which is which is unknown
        for loc, array in zip(locs, held, strict=True):
            block = _single_block(manager, loc) if array is not None else None
            if (block is not None and block.values is not array
                    and _same_values(block.values, array)):
                _MAKE_MANAGER.give_back(block, array)


def _detach(series):
    """Takes a column Series out of its frame's cache for good: the next
    read of the column gives a new Series."""
    shown = _uncache(series)
    if shown is not None:
        shown[0] = _DETACHED


def _uncache(series):
    """Takes a column Series out of its frame's cache: returns the shown
    count it was cached under (None when it was not cached)."""
    return series.__dict__.pop("_shown", None) if series is not None else None


def _cache_as(series, shown, frame):
    """Marks `series` as the cached Series of the column of `frame` whose
    shown count is `shown`: any change to it (attrs included) takes it out
    of the cache; until then its attrs are the frame's."""
    object.__setattr__(series, "_shown", shown)
    object.__setattr__(series, "_attrs", _ColumnAttrs(series, frame))


class _ColumnAttrs(dict):
    """The attrs of a cached column Series: a copy of its frame's attrs as
    they are when read (as pandas gives a column Series read from a frame);
    a change takes the Series out of the cache first, so that it stays on
    the user's Series alone. Copies are plain dicts."""

    __slots__ = ("_owner", "_frame")

    def __init__(self, owner, frame):
        super().__init__()
        self._owner = weakref.ref(owner)
        self._frame = weakref.ref(frame)

    def _as_the_frame(self):
        # While the Series is cached: the frame's attrs now.
        owner, frame = self._owner(), self._frame()
        if owner is None or frame is None or "_shown" not in owner.__dict__:
            return
        attrs = frame.attrs
        if (attrs or dict.__len__(self)) and not dict.__eq__(self, attrs):
            dict.clear(self)
            dict.update(self, copy.deepcopy(attrs))

    def _changing(self):
        owner = self._owner()
        if owner is not None:
            owner._after_change(_Changed.VALUES)

    def copy(self):
        return dict(self)

    def __reduce__(self):
        return dict, (dict(self),)

    def __deepcopy__(self, memo):
        return copy.deepcopy(dict(self), memo)


def _changing_first(method):
    def changing(self, *args, **kwargs):
        self._changing()
        return method(self, *args, **kwargs)
    changing.__name__ = method.__name__
    return changing


for _name in ("__setitem__", "__delitem__", "__ior__", "clear", "pop", "popitem", "setdefault",
              "update"):
    setattr(_ColumnAttrs, _name, _changing_first(getattr(dict, _name)))


@_watch_indexers
class LiveColumn(Column):
    """A column Series of a LiveFrame, read after every update. Its ``iat``
    and ``to_numpy`` are set by the native module before it builds its first
    frame (src/binding/live_column.h): ``iat`` at an int position and
    ``to_numpy()`` without arguments read the column's numpy values straight
    away, in C, with the results of pandas (a numpy scalar, the read-only
    values array); every other use goes the way of pandas. Series computed
    from it are plain Series.

    Any change to it (values, name, index, attrs or another attribute) takes
    it out of its frame's cache before it happens: it is the user's from
    then on, and the next read of the column gives the window again."""

    def __setattr__(self, name, value):
        self._after_change(_Changed.VALUES)
        _pd.Series.__setattr__(self, name, value)

    @property
    def attrs(self):
        attrs = self._attrs
        if type(attrs) is _ColumnAttrs:
            attrs._as_the_frame()
        return attrs

    @attrs.setter
    def attrs(self, value):
        _pd.Series.attrs.fset(self, value)

    def __setitem__(self, key, value):
        self._after_change(_Changed.VALUES)
        _pd.Series.__setitem__(self, key, value)

    def __delitem__(self, key):
        self._after_change(_Changed.VALUES)
        _pd.Series.__delitem__(self, key)

    def _update_inplace(self, result, **kwargs):
        self._after_change(_Changed.VALUES)
        _pd.Series._update_inplace(self, result, **kwargs)

    def _after_change(self, change):
        _detach(self)


class LiveFrame(SeriesFrame):
    """A SeriesFrame of the fast path: column Series are cached in ``_live``.
    ``_columns`` maps each column to what a read needs in one entry: its
    shown array, the move count its cached Series shows (a one-element
    uint64 memoryview, written in place), the count of the window's moves,
    and ``follow``. A column read after a move brings its Series up: held
    nowhere else and unchanged, it follows the window (``follow`` re-points
    a Series' values); held elsewhere or changed, it leaves the cache and is
    built anew. A column replaced, deleted or renamed in place, or whose
    block a write copied, is read the plain way from then on."""

    _sliced_type = LiveColumn

    def _column_read(self, key):
        # A column by name through the cache; anything else as pandas reads
        # it.
        if type(key) is str and key in self._columns:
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
        moves = window_moves[0]
        if series is not None and shown[0] != moves:
            # Only a count below the window's can follow (the markers lie
            # above). follow takes `series` as held by the cache, this
            # variable and the call: nobody else sees it move.
            if shown[0] > moves or follow is None or not follow(series, window):
                del cache[key]
                _uncache(series)
                series = None
        if series is None:
            series = self._ixs(self.columns.get_loc(key), axis=1)
            _cache_as(series, shown, self)
            cache[key] = series
        shown[0] = moves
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

    def _after_change(self, change):
        SeriesFrame._after_change(self, change)
        if "_columns" not in self.__dict__:
            return  # still being built
        if isinstance(change, str):
            # One column set or dropped: it is read the plain way from now on.
            self._forget(change)
        elif change is _Changed.LABELS:
            for name in list(self._columns):
                self._forget(name)
        else:
            self._check_cache()

    def _forget(self, name):
        self._columns.pop(name, None)
        _uncache(self._live.pop(name, None))

    def _check_cache(self):
        # Keeps the columns whose block still holds the array they show; the
        # others (a write copied the column, a change replaced or moved it)
        # are read the plain way from now on. A cached Series under row
        # labels the change replaced (the same positions: other labels
        # freeze the frame) leaves the cache; the next read builds it anew.
        manager, index = self._mgr, self.index
        blocks, numbers = manager.blocks, manager.blknos
        for name, (array, *_) in list(self._columns.items()):
            loc = self.columns.get_loc(name) if name in self.columns else None
            if not isinstance(loc, int) or blocks[numbers[loc]].values is not array:
                self._forget(name)
            elif (series := self._live.get(name)) is not None and series.index is not index:
                _uncache(self._live.pop(name))


def _changes_in_place(method, key_of):
    def changed(self, *args, **kwargs):
        # A change made inside another (pandas 2 sets a column anew when an
        # indexer's write meets the read-only array) keeps the columns the
        # outer change found following: one it leaves with their values
        # goes on following the window.
        outer = self.__dict__.get("_following")
        following = _following(self)
        try:
            return method(self, *args, **kwargs)
        except BaseException:
            # A change that failed leaves the columns as they were, also
            # those pandas copied before it failed (pandas 2).
            self.__dict__["_following"] = following
            raise
        finally:
            try:
                self._after_change(key_of(self, args, kwargs))
            finally:
                if outer is None:
                    self.__dict__.pop("_following", None)
                else:
                    self.__dict__["_following"] = outer
    changed.__name__ = method.__name__
    changed.__doc__ = method.__doc__
    return changed


def _column_at(frame, args):
    loc = args[0] if args else None
    return frame.columns[loc] if isinstance(loc, int) else _Changed.VALUES


def _first_argument(frame, args, kwargs):
    # A str names the column changed; anything else may change any.
    return args[0] if args and isinstance(args[0], str) else _Changed.VALUES


# The methods that change a frame in place, and what each changed, from
# (frame, args, kwargs): the name of the one column, or a _Changed.
_CHANGES = {
    "__setitem__": _first_argument,
    "__delitem__": _first_argument,
    "insert": lambda frame, args, kwargs: args[1] if len(args) > 1 else kwargs.get("column"),
    "isetitem": lambda frame, args, kwargs: _column_at(frame, args),
    # Every replacement of a column's values by position (replace's in
    # place path among them).
    "_iset_item_mgr": lambda frame, args, kwargs: _column_at(frame, args),
    "_set_axis": lambda frame, args, kwargs: _Changed.LABELS,
    # pandas 2: a column Series written through tells its frame.
    "_maybe_cache_changed": _first_argument,
}
for _name, _key_of in _CHANGES.items():
    if hasattr(_pd.DataFrame, _name):
        setattr(SeriesFrame, _name, _changes_in_place(getattr(_pd.DataFrame, _name), _key_of))


def _on_a_copy(method, always=False):
    """`method` (a pandas method that may change the frame in place: with
    `inplace=True`, or `always`) run in place on a writeable copy of the
    frame, which then replaces the frame's columns: a column it wrote is the
    user's copy, and one it left with its values goes on following the
    window. pandas without copy-on-write would write into the read-only
    arrays, and a write of the values a column holds would make the column a
    copy."""

    def in_place(self, *args, **kwargs):
        if not (always or kwargs.get("inplace")):
            return method(self, *args, **kwargs)
        work = _pd.DataFrame._from_mgr(self._mgr.copy(deep=True), axes=self._mgr.axes)
        result = method(work, *args, **kwargs)
        self._update_inplace(work)
        # What pandas returns: the frame itself (pandas 3) or None.
        return self if result is work else result
    in_place.__name__ = method.__name__
    in_place.__doc__ = method.__doc__
    return in_place


def _of_its_moment(method):
    """`method` (a pandas method that builds its frame past the frame's
    constructor) with its frame holding copies of the rows of the moment
    instead of views of the moving arrays."""

    def derived(self, *args, **kwargs):
        result = method(self, *args, **kwargs)
        if type(result) is _pd.DataFrame:
            shown = self.__dict__.get("_shown_arrays", {})
            object.__setattr__(result, "_mgr",
                               _MAKE_MANAGER.of_the_moment(result._mgr, shown.values()))
        return result
    derived.__name__ = method.__name__
    derived.__doc__ = method.__doc__
    return derived


# The methods that assemble their frame past the frame's constructor: from
# the column Series (astype, convert_dtypes), or from a shallow copy that
# takes columns of other frames (assign).
for _name in ("astype", "convert_dtypes", "assign"):
    setattr(SeriesFrame, _name, _of_its_moment(getattr(_pd.DataFrame, _name)))


# The in-place methods that write values into the frame's columns.
_WRITES_ON_A_COPY = ("fillna", "ffill", "bfill", "interpolate", "replace", "where", "mask")
for _name in _WRITES_ON_A_COPY:
    setattr(SeriesFrame, _name, _on_a_copy(getattr(_pd.DataFrame, _name)))
# Those that always write in place: `update`, and a write of the cells a
# boolean frame chooses (`df[df.isna()] = 0`).
for _name in ("update", "_setitem_frame"):
    setattr(SeriesFrame, _name, _on_a_copy(getattr(_pd.DataFrame, _name), always=True))


def _reordered_in_place(method):
    """`method` (a pandas method that may drop or reorder rows in place)
    with `ignore_index=True` run in two steps: the change itself with the
    labels it leaves (rows dropped or reordered freeze the whole frame at
    that moment, as their labels are no longer positions), then the labels
    renumbered. Renumbered at once, the labels would read as positions and
    a column whose values the reorder left alone (rows tied on it) would
    follow the window beside the reordered ones."""

    def reordering(self, *args, **kwargs):
        if not (kwargs.get("inplace") and kwargs.get("ignore_index")):
            return method(self, *args, **kwargs)
        method(self, *args, **{**kwargs, "ignore_index": False})
        if not _labels_positions(self.index):
            self.index = _pd.RangeIndex(len(self.index))
        return None
    reordering.__name__ = method.__name__
    reordering.__doc__ = method.__doc__
    return reordering


for _name in ("sort_values", "sort_index", "drop_duplicates", "dropna"):
    setattr(SeriesFrame, _name, _reordered_in_place(getattr(_pd.DataFrame, _name)))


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
    try:
        make_manager = _manager_maker(_block_manager_pieces())
        arrays = _trial_arrays()
        if not _holds_arrays(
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
    shown[0] = _NEVER_SHOWN
    return shown


def _frame(frame_type, make_manager, names, arrays, length, moves, follow):
    manager = make_manager(names, arrays, length)
    frame = frame_type._from_mgr(manager, axes=manager.axes)
    shown = dict(zip(names, arrays, strict=True))
    object.__setattr__(frame, "_shown_arrays", shown)
    _copies_of_the_moment(manager, shown)
    if frame_type is LiveFrame:
        counter = memoryview(moves if moves is not None else _np.zeros(1, _np.uint64))
        object.__setattr__(frame, "_live", {})
        object.__setattr__(
            frame, "_columns",
            {name: (array, _shown_count(), counter, follow)
             for name, array in zip(names, arrays, strict=True)})
    return frame


_FRAME_TYPE, _MAKE_MANAGER, fast_path = _probe()


def get_dataframe(names, arrays, length, moves=None, follow=None):
    """The DataFrame with columns ``names`` over ``arrays`` (each of shape
    (1, length)), indexed 0 .. length - 1, whose column cache (fast path)
    follows the move count ``moves`` (a one-element uint64 array; without it
    the cache never moves); ``follow(series, array)`` points the values of a
    cached column Series at the rows ``array`` shows now when nobody else
    holds the Series or its values, and tells whether it did (without it the
    cache is dropped at each move)."""
    return _frame(_FRAME_TYPE, _MAKE_MANAGER, names, arrays, length, moves, follow)
