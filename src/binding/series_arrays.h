// The numpy arrays shown over a series wrapper's window: arrays of shape
// (1, length) that point straight into the series store's column memory, one
// per output column, and re-pointed in place when the window moves, so the
// DataFrame that lumak2._df builds over them shows the newest rows after
// each engine step without any Python call on the update path.
//
// Memory: the store's column memory is reference-counted per cluster. A
// stored column's array has as base a 1-D array over its column of the
// cluster the window lies in, whose own base (a capsule) holds a reference
// to that memory. numpy gives every view of the array (a column Series,
// .values, a slice of the frame) that 1-D array as base, so a view kept
// across updates keeps the rows of its moment readable, also after the
// window moved to other memory, after the wrapper died and after the engine
// was destroyed. A window move within one cluster costs no Python call; the
// bases are replaced only when the window lands in other memory.
//
// Window moves: a one-element uint64 array counts the window moves and
// relocations, so that a DataFrame can cache its column Series and drop
// them when the window moved (lumak2._df).
//
// Threads: made and read on the Python thread with the interpreter lock
// held. Refresh runs inside engine steps, with the lock held outside the
// engine's blocking wait; when it replaces the bases it takes the lock for
// that. Rows the series has not written read as NaN (floats) or 0
// (integers).
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstdint>

#include "api/series_wrapper.h"

namespace Lumak2 {

// The name of the capsules that hold the column memory under the arrays: a
// view's base chain ending in one marks it as a view of that memory.
// lumak2._df holds it (ENGINE_MEMORY_CAPSULE), as it tells such views apart
// by it; read from there at the first call, which ShowSeries makes.
const char* ColumnMemoryName();

class ShownSeries : public SeriesWindowArrays {
 public:
  const pybind11::list& GetNames() const { return names; }
  const pybind11::list& GetArrays() const { return arrays; }
  // The one-element uint64 array counting the window's moves.
  const pybind11::array& GetMoves() const { return moves; }

 protected:
  pybind11::list names;
  pybind11::list arrays;
  pybind11::array moves;
};

// Whether `view` is what a column Series over a shown (1, length) array
// `window` holds as made: a plain numpy array of the window's type and
// length that neither owns nor may write its data, a view of `window`
// itself or of a column array over the series memory. Only such a view may
// be pointed elsewhere; a copy pandas made on a write, or any array the user
// set, is not (numpy would write into, or free, memory it does not own).
bool IsWindowView(PyObject* view, PyObject* window);

// Points `view` (IsWindowView) at the rows `window` shows now, with
// `window`'s base as its own: a cached column Series then follows the moved
// window without being rebuilt. Only for a view nothing else holds, since a
// view taken earlier keeps the rows of its moment. Throws ValueError for
// any other array.
void FollowWindow(const pybind11::array& view, const pybind11::array& window);

// The arrays shown over `wrapper`, made at the first call.
ShownSeries& ShowSeries(KlineWrapper& wrapper);
ShownSeries& ShowSeries(TickWrapper& wrapper);

}  // namespace Lumak2
