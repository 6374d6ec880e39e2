// The column sets of the K-line and tick series and the engine's series
// tables over them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <tuple>
#include <type_traits>

#include "vexa/store/vector_range.h"

namespace vexa::md {

// One-value column types: the element type and the column's name.
#define VEXA_SERIES_COLUMN(column, type)          \
  struct column {                                 \
    using value_type = type;                      \
    static constexpr const char* kName = #column; \
  }

VEXA_SERIES_COLUMN(id, int32_t);
VEXA_SERIES_COLUMN(datetime, int64_t);
VEXA_SERIES_COLUMN(open, double);
VEXA_SERIES_COLUMN(high, double);
VEXA_SERIES_COLUMN(low, double);
VEXA_SERIES_COLUMN(close, double);
VEXA_SERIES_COLUMN(volume, int64_t);
VEXA_SERIES_COLUMN(open_oi, int32_t);
VEXA_SERIES_COLUMN(close_oi, int32_t);
VEXA_SERIES_COLUMN(last_price, double);
VEXA_SERIES_COLUMN(average, double);
VEXA_SERIES_COLUMN(highest, double);
VEXA_SERIES_COLUMN(lowest, double);
VEXA_SERIES_COLUMN(open_interest, int32_t);
VEXA_SERIES_COLUMN(amount, double);
VEXA_SERIES_COLUMN(bid_price1, double);
VEXA_SERIES_COLUMN(ask_price1, double);
VEXA_SERIES_COLUMN(bid_price2, double);
VEXA_SERIES_COLUMN(ask_price2, double);
VEXA_SERIES_COLUMN(bid_price3, double);
VEXA_SERIES_COLUMN(ask_price3, double);
VEXA_SERIES_COLUMN(bid_price4, double);
VEXA_SERIES_COLUMN(ask_price4, double);
VEXA_SERIES_COLUMN(bid_price5, double);
VEXA_SERIES_COLUMN(ask_price5, double);
VEXA_SERIES_COLUMN(bid_volume1, int32_t);
VEXA_SERIES_COLUMN(ask_volume1, int32_t);
VEXA_SERIES_COLUMN(bid_volume2, int32_t);
VEXA_SERIES_COLUMN(ask_volume2, int32_t);
VEXA_SERIES_COLUMN(bid_volume3, int32_t);
VEXA_SERIES_COLUMN(ask_volume3, int32_t);
VEXA_SERIES_COLUMN(bid_volume4, int32_t);
VEXA_SERIES_COLUMN(ask_volume4, int32_t);
VEXA_SERIES_COLUMN(bid_volume5, int32_t);
VEXA_SERIES_COLUMN(ask_volume5, int32_t);

#undef VEXA_SERIES_COLUMN

}  // namespace vexa::md

namespace vexa::sdb {

// An ordered list of series columns.
template <typename... Columns>
struct ColumnList {
  // T<Leading..., Columns...>: a range, or another list, over these columns.
  template <template <typename...> class T, typename... Leading>
  using Into = T<Leading..., Columns...>;

  static constexpr const char* kNames[] = {Columns::kName...};
};

// The values of a K-line row after its id and time, in the one order that
// the store keeps them in, a K-line DataFrame shows them in and a bar's
// change test compares them in.
using KlineValueColumns =
    ColumnList<md::open, md::high, md::low, md::close, md::volume, md::open_oi, md::close_oi>;

// The values of a tick row after its id and time, in the one order that the
// store keeps them in and a tick DataFrame shows them in.
using TickValueColumns =
    ColumnList<md::last_price, md::average, md::highest, md::lowest, md::ask_price1,
               md::ask_volume1, md::ask_price2, md::ask_volume2, md::ask_price3, md::ask_volume3,
               md::ask_price4, md::ask_volume4, md::ask_price5, md::ask_volume5, md::bid_price1,
               md::bid_volume1, md::bid_price2, md::bid_volume2, md::bid_price3, md::bid_volume3,
               md::bid_price4, md::bid_volume4, md::bid_price5, md::bid_volume5, md::volume,
               md::amount, md::open_interest>;

// A stored row: its id, its time, its values.
using KlineRange = KlineValueColumns::Into<VectorRange, SeriesGC, md::id, md::datetime>;
using TickRange = TickValueColumns::Into<VectorRange, SeriesGC, md::id, md::datetime>;

// The position of column `Column` in the windows of `Range`.
template <typename Range, typename Column>
struct ColumnIndex;
template <typename GC, typename... Columns, typename Column>
struct ColumnIndex<VectorRange<GC, Columns...>, Column> {
  static_assert((std::is_same_v<Column, Columns> || ...), "not a column of this range");
  static constexpr std::size_t value = [] {
    std::size_t index = 0;
    bool found = false;
    ((found = found || std::is_same_v<Column, Columns>, index += found ? 0 : 1), ...);
    return index;
  }();
};

// Row `i` of column `Column` in a window of `Range`.
template <typename Column, typename Range>
typename Column::value_type& CellOf(typename Range::Window& window, int32_t i) {
  return std::get<ColumnIndex<Range, Column>::value>(window)[i];
}

// K-line ranges of one symbol by duration in nanoseconds.
using KlinePartition = VectorPartition<KlineRange, int64_t>;

// Symbol -> K-line partition. Entries are made from the table's collector
// when first asked for and used unchanged afterwards.
struct KlineSeriesTable {
  explicit KlineSeriesTable(SeriesGC* gc) : collector(gc) {}

  KlineRange& Get(const std::string& symbol, int64_t duration_ns) {
    return partitions.try_emplace(symbol, collector).first->second.Get(duration_ns);
  }

  std::map<std::string, KlinePartition, std::less<>> partitions;
  SeriesGC* collector;
};

// Symbol -> tick range.
struct TickSeriesTable {
  explicit TickSeriesTable(SeriesGC* gc) : collector(gc) {}

  TickRange& Get(const std::string& symbol) {
    return ranges.try_emplace(symbol, collector).first->second;
  }

  std::map<std::string, TickRange, std::less<>> ranges;
  SeriesGC* collector;
};

}  // namespace vexa::sdb
