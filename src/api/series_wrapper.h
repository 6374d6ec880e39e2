// Series wrappers: a fixed-length window of one K-line or tick series shown
// to Python as numpy arrays of shape (1, length) that point straight into
// the series store's column memory (store/vector_range.h). No row is copied:
// when the series advances, the wrapper's view callback moves the window and
// re-points every array object in place, so the arrays, and the DataFrame
// that lumak2._df builds over them, show the newest rows after each engine
// step without any Python call on the update path.
//
// How the change tests find a wrapper again:
//   - A DataFrame (or one of its rows) carries the columns "symbol" and
//     "duration" (seconds; 0 for ticks). The API object keeps its wrappers in
//     `kline_wrappers` (symbol -> duration in ns -> length -> KlineWrapper)
//     and `tick_wrappers` (symbol -> length -> TickWrapper); see
//     LkPythonApi::FindKlineWrapper / FindTickWrapper, which give the wrapper
//     of the largest length.
//   - `GetView()` is the store view of the series' chart record (KlineInfo or
//     TickInfo, whose NewestId() is the id of the newest row).
//   - `first()` is the id of the row at index 0 of the arrays; the row of id
//     r sits at index r - first().
//   - KlineWrapper::field_changed(name, index) tells whether the bar at
//     `index` differs from the newest bar as it stood after the update before
//     the latest one (NaN-aware; the bar columns open ... close_oi).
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
// Threads: construction, destruction and field_changed run on the Python
// thread with the interpreter lock held. The view callbacks and relocations
// run inside engine steps, with the lock held outside the engine's blocking
// wait; when they replace the bases they take the lock for that.
//
// Lifetime: a wrapper lives at a fixed address (never copied or moved) until
// its API object is closed or destroyed. When it dies, its arrays keep
// showing its last window. Rows the series has not written read as NaN
// (floats) or 0 (integers).
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

#include "vexa/records/md.h"
#include "vexa/store/node_db_view.h"
#include "vexa/store/series_columns.h"

namespace Lumak2 {

// Constant output columns: the requested symbol (the same str object in
// every element) and the duration in seconds.
struct SymbolColumn {
  static constexpr const char* kName = "symbol";
};
struct DurationColumn {
  static constexpr const char* kName = "duration";
};

template <typename... Columns>
struct ColumnList {};

namespace series_detail {

// Position of T in Ts.
template <typename T, typename... Ts>
constexpr std::size_t IndexOf() {
  std::size_t index = 0;
  bool found = false;
  ((found = found || std::is_same_v<T, Ts>, index += found ? 0 : 1), ...);
  return index;
}

// The range type's column list.
template <typename Range>
struct RangeColumns;
template <typename GC, typename... Columns>
struct RangeColumns<vexa::sdb::VectorRange<GC, Columns...>> {
  template <typename Column>
  static constexpr std::size_t Index() {
    static_assert((std::is_same_v<Column, Columns> || ...), "not a column of this range");
    return IndexOf<Column, Columns...>();
  }
};

}  // namespace series_detail

template <typename Range>
class SeriesWrapper {
 public:
  using Reader = typename Range::Reader;

  SeriesWrapper(const SeriesWrapper&) = delete;
  SeriesWrapper& operator=(const SeriesWrapper&) = delete;

  const pybind11::list& GetNames() const { return names; }
  const pybind11::list& GetArrays() const { return arrays; }
  int32_t GetLength() const { return length; }
  // Id of the row at index 0 of the arrays; the window is [first(), end()).
  int32_t first() const { return reader.first; }
  int32_t end() const { return reader.last; }
  const Range& GetRange() const { return *reader.range; }

 protected:
  SeriesWrapper(Range& range, int32_t data_length);
  // Drops the window and the reader registration; the arrays keep their
  // last window's memory through their bases.
  ~SeriesWrapper();

  // The window step: rows [end - length, end). The new window is taken
  // before the old one is released, so blocks both cover keep a reader.
  void move_window(int32_t end);

  // A stored column: an array over the reader's pointer of `Column`.
  template <typename Column>
  void append_series();
  // A constant column owned by its array: `value` in every element.
  void append_const_series(const char* name, const pybind11::str& value);
  void append_const_series(const char* name, int32_t value);
  // The (1, length) array of `dtype` over `data`, not writeable and not
  // owning it; with `data` null numpy allocates and owns the memory.
  pybind11::array gen_array(pybind11::dtype dtype, void* data);

  // Element `index` of stored column `Column` in the current window.
  template <typename Column>
  const typename Column::value_type& At(int32_t index) const {
    constexpr std::size_t kIndex = series_detail::RangeColumns<Range>::template Index<Column>();
    return std::get<kIndex>(reader.window)[index];
  }

  // Adds the output columns of `List`, in order.
  template <typename... Columns>
  void append_columns(ColumnList<Columns...>, const pybind11::str& symbol, int32_t duration) {
    (append_output<Columns>(symbol, duration), ...);
  }

  int32_t length;
  pybind11::list names;
  pybind11::list arrays;
  // One per stored column: re-points its array at the reader's window.
  std::vector<std::function<void()>> refreshers;
  // One per stored column: gives its array as base a column array over the
  // reader's storage, kept alive by the given capsule.
  std::vector<std::function<void(const pybind11::capsule&)>> rebasers;
  Reader reader;

 private:
  template <typename Column>
  void append_output(const pybind11::str& symbol, int32_t duration) {
    if constexpr (std::is_same_v<Column, SymbolColumn>) {
      append_const_series(Column::kName, symbol);
    } else if constexpr (std::is_same_v<Column, DurationColumn>) {
      append_const_series(Column::kName, duration);
    } else {
      append_series<Column>();
    }
  }

  void refresh() {
    if (reader.storage.get() != based_on) rebase();
    for (auto& refresher : refreshers) refresher();
  }
  // Makes the stored arrays' bases hold the reader's storage.
  void rebase();

  // The storage the arrays' bases hold.
  const void* based_on = nullptr;
  // Storages whose bases could not be made (out of memory): kept until the
  // wrapper dies, so that the arrays never point into freed memory.
  std::vector<typename Range::Storage> unbased;
};

// Output columns of a K-line DataFrame.
using KlineOutput = ColumnList<vexa::md::datetime, SymbolColumn, DurationColumn, vexa::md::id,
                               vexa::md::open, vexa::md::high, vexa::md::low, vexa::md::close,
                               vexa::md::volume, vexa::md::open_oi, vexa::md::close_oi>;

// Output columns of a tick DataFrame.
using TickOutput =
    ColumnList<vexa::md::datetime, SymbolColumn, DurationColumn, vexa::md::id, vexa::md::last_price,
               vexa::md::average, vexa::md::highest, vexa::md::lowest, vexa::md::ask_price1,
               vexa::md::ask_volume1, vexa::md::ask_price2, vexa::md::ask_volume2,
               vexa::md::ask_price3, vexa::md::ask_volume3, vexa::md::ask_price4,
               vexa::md::ask_volume4, vexa::md::ask_price5, vexa::md::ask_volume5,
               vexa::md::bid_price1, vexa::md::bid_volume1, vexa::md::bid_price2,
               vexa::md::bid_volume2, vexa::md::bid_price3, vexa::md::bid_volume3,
               vexa::md::bid_price4, vexa::md::bid_volume4, vexa::md::bid_price5,
               vexa::md::bid_volume5, vexa::md::volume, vexa::md::amount, vexa::md::open_interest>;

// The bar columns that K-line change tests compare, in the order tried.
using BarColumns = ColumnList<vexa::md::open, vexa::md::high, vexa::md::low, vexa::md::close,
                              vexa::md::volume, vexa::md::open_oi, vexa::md::close_oi>;

class KlineWrapper : public SeriesWrapper<vexa::sdb::KlineRange> {
 public:
  using View = vexa::NodeDbView<vexa::md::KlineInfo>;

  // Builds the arrays over the newest `length` rows the view's record shows
  // (rows [-length, 0) when it shows none) and registers the view callback
  // that keeps them current.
  KlineWrapper(vexa::sdb::KlineRange& range, std::shared_ptr<View> view, const std::string& symbol,
               int64_t duration_ns, int32_t length);
  ~KlineWrapper();

  // True when the value of bar column `name` at window index `index`
  // differs from the newest bar as it stood after the previous update
  // (floats: both NaN or closer than 1e-6 count as equal). False for other
  // names and for an index outside the window.
  bool field_changed(const std::string& name, int32_t index) const;

  const std::shared_ptr<View>& GetView() const { return view; }
  const std::string& GetSymbol() const { return symbol_text; }
  // A process-wide number: the view callback's id and the chart request's suffix.
  const std::string& GetId() const { return callback_id; }

 private:
  template <typename... Columns>
  struct BarValues {
    std::tuple<typename Columns::value_type...> values{};
  };
  template <typename... Columns>
  static BarValues<Columns...> MakeBar(ColumnList<Columns...>);
  using Bar = decltype(MakeBar(BarColumns{}));

  void on_view_update(int32_t end);
  Bar read_newest() const;

  std::shared_ptr<View> view;
  std::string symbol_text;
  std::string callback_id;
  // The newest bar after the previous update (zeros at first), and after
  // the latest one.
  Bar last_bar{};
  Bar newest_bar{};
};

class TickWrapper : public SeriesWrapper<vexa::sdb::TickRange> {
 public:
  using View = vexa::NodeDbView<vexa::md::TickInfo>;

  TickWrapper(vexa::sdb::TickRange& range, std::shared_ptr<View> view, const std::string& symbol,
              int32_t length);
  ~TickWrapper();

  const std::shared_ptr<View>& GetView() const { return view; }
  const std::string& GetSymbol() const { return symbol_text; }
  const std::string& GetId() const { return callback_id; }

  // The window step for ticks: rows [end - length, end).
  void on_view_update(int32_t end) { move_window(end); }

 private:
  std::shared_ptr<View> view;
  std::string symbol_text;
  std::string callback_id;
};

}  // namespace Lumak2
