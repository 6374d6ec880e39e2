// The native part of lumak2._df's fast path (with series_frame.h): the two
// members of lumak2._df.LiveColumn (the column Series a series DataFrame
// caches) that a strategy reads after every update, in plain
// CPython: `iat` and `to_numpy`. Made in Python, each costs a Python call
// more than the read itself (an accessor object built by a Python
// constructor, a Python method frame), which is most of a column read.
//
// - `series.iat[i]` with an int `i` gives element i of the column's numpy
//   values (`series._mgr.blocks[0].values[i]`: a numpy scalar); any other
//   key, values that are not a numpy array, and assignment go through the
//   class's own Python `iat` (pandas' indexer, whose writes take the Series
//   out of its frame's cache).
// - `series.to_numpy()` without arguments gives a read-only view of the
//   column's numpy values when they are read-only (as every column of a
//   series frame is), as pandas gives under copy-on-write; otherwise
//   pandas' own `Series.to_numpy`.
//
// The members hold nothing of a Series between two calls: each call reads
// the Series' current block.
#pragma once

#include <pybind11/pybind11.h>

namespace Lumak2 {

// Sets `iat` and `to_numpy` on `live_column` (lumak2._df.LiveColumn, a
// pandas.Series subclass). Called once, before the first frame is built.
void InstallLiveColumnMembers(const pybind11::object& live_column);

// The values of a Series (`series._mgr.blocks[0].values`) when they are a
// numpy array, as a new reference; None (a new reference) when they are
// not; null with a Python error set when they cannot be read.
PyObject* NumpyValuesOf(PyObject* series);

}  // namespace Lumak2
