// lumak2._df.SeriesFrame's `__getitem__` in plain CPython for the read a
// strategy makes after every update: a column by name. The column's cached
// Series comes back as it is when the window has not moved since it was
// brought up, or after following the move when nobody else holds it (what
// `follow` does); every other key and case goes to the Python
// `SeriesFrame._column_read`, which does the same and more in pandas' way.
#pragma once

#include <pybind11/pybind11.h>

namespace Lumak2 {

// Sets `__getitem__` on `series_frame` (lumak2._df.SeriesFrame). Called once,
// before the first frame is built.
void InstallSeriesFrameGetItem(const pybind11::object& series_frame);

}  // namespace Lumak2
