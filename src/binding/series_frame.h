// The native part of lumak2._df's fast path (with live_column.h): the frame
// side, in plain CPython.
//
// - LiveFrame's `__getitem__` for the read a strategy makes after every
//   update: a column by name. The column's cached Series comes back as it is
//   when the window has not moved since it was brought up, or after following
//   the move when nobody else holds it; every other key and case goes to the
//   Python `LiveFrame._column_read`, which does the same and more in pandas'
//   way.
// - `follow(series, window)`, which points a cached column Series nobody
//   else holds at the rows the window shows now.
//
// Nothing here is set up unless lumak2._df's probe at import turned its fast
// path on; the plain path reads the frame in pandas' own way.
#pragma once

#include <pybind11/pybind11.h>

namespace Lumak2 {

// Sets the native members of lumak2._df's LiveFrame and LiveColumn when the
// module's fast path is on (`frames.fast_path`). Called before the first
// frame is built; does its work once.
void InstallFrameFastPath(const pybind11::module_& frames);

// A Python function `follow(series, window)` -> bool for lumak2._df, called
// at the first read of a cached column after each window move: FollowWindow
// (series_arrays.h) for the values of the cached column Series `series` when
// nobody else holds the Series or its values (True), nothing otherwise
// (False). A plain METH_FASTCALL function, without the general dispatcher's
// per-call work.
pybind11::object FollowWindowFunction();

}  // namespace Lumak2
