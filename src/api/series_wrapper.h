// Series wrappers: a fixed-length window of one K-line or tick series over
// the series store's column memory (store/vector_range.h). No row is copied:
// when the series advances, the wrapper's view callback moves the window
// and tells the arrays shown over it (SeriesWindowArrays, made by the
// binding layer: numpy arrays that point straight into the column memory,
// under the DataFrame that lumak2._df builds over them) to re-point, so they
// show the newest rows after each engine step without any Python call on
// the update path.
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
//   - `first()` is the id of the row at index 0 of the window; the row of id
//     r sits at index r - first().
//   - KlineWrapper::field_changed(name, index) tells whether the bar at
//     `index` differs from the newest bar as it stood after the update before
//     the latest one (NaN-aware; the bar columns open ... close_oi).
//
// Threads: construction, destruction and field_changed run on the Python
// thread with the interpreter lock held. The view callbacks and relocations
// run inside engine steps.
//
// Lifetime: a wrapper lives at a fixed address (never copied or moved) until
// its API object is closed or destroyed. Its shown arrays die with it (they
// keep showing its last window).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <tuple>
#include <type_traits>

#include "vexa/records/md.h"
#include "vexa/store/node_db_view.h"
#include "vexa/store/series_columns.h"

namespace Lumak2 {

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

// What is shown over a wrapper's window: told after every window move and
// every relocation of the window's rows, to follow the reader's window.
class SeriesWindowArrays {
 public:
  virtual ~SeriesWindowArrays() = default;
  virtual void Refresh() = 0;
};

template <typename Range>
class SeriesWrapper {
 public:
  using Reader = typename Range::Reader;

  SeriesWrapper(const SeriesWrapper&) = delete;
  SeriesWrapper& operator=(const SeriesWrapper&) = delete;

  int32_t GetLength() const { return length; }
  // Id of the row at index 0 of the window; the window is [first(), end()).
  int32_t first() const { return reader.first; }
  int32_t end() const { return reader.last; }
  const Range& GetRange() const { return *reader.range; }
  // The window and the storage it lies in.
  const Reader& GetReader() const { return reader; }

  // What is shown over the window (null before the first request shows it).
  SeriesWindowArrays* GetArrays() const { return arrays.get(); }
  void SetArrays(std::unique_ptr<SeriesWindowArrays> shown) { arrays = std::move(shown); }

 protected:
  SeriesWrapper(Range& range, int32_t data_length);
  // Drops the shown arrays, the window and the reader registration.
  ~SeriesWrapper();

  // The window step: rows [end - length, end). The new window is taken
  // before the old one is released, so blocks both cover keep a reader.
  void move_window(int32_t end);

  // Element `index` of stored column `Column` in the current window.
  template <typename Column>
  const typename Column::value_type& At(int32_t index) const {
    constexpr std::size_t kIndex = series_detail::RangeColumns<Range>::template Index<Column>();
    return std::get<kIndex>(reader.window)[index];
  }

  int32_t length;
  Reader reader;

 private:
  void refresh() {
    if (arrays) arrays->Refresh();
  }

  std::unique_ptr<SeriesWindowArrays> arrays;
};

// The bar columns that K-line change tests compare, in the order tried.
using BarColumns = vexa::sdb::KlineValueColumns::Into<ColumnList>;

class KlineWrapper : public SeriesWrapper<vexa::sdb::KlineRange> {
 public:
  using View = vexa::NodeDbView<vexa::md::KlineInfo>;

  // Takes the window of the newest `length` rows the view's record shows
  // (rows [-length, 0) when it shows none) and registers the view callback
  // that keeps it current.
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
  int64_t GetDurationNs() const { return duration_ns; }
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

  // `window`: the store's change window of the update (0: none).
  void on_view_update(int32_t end, uint64_t window);
  Bar read_newest() const;

  std::shared_ptr<View> view;
  std::string symbol_text;
  int64_t duration_ns;
  std::string callback_id;
  // The newest bar after the previous update (zeros at first), and after
  // the latest one.
  Bar last_bar{};
  Bar newest_bar{};
  uint64_t bar_window = 0;  // the change window last_bar was taken in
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
