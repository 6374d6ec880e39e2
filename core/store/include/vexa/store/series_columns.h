// The column sets of the K-line and tick series and the engine's series
// tables over them.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>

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

using KlineRange = VectorRange<SeriesGC, md::id, md::datetime, md::open, md::high, md::low,
                               md::close, md::volume, md::open_oi, md::close_oi>;

using TickRange =
    VectorRange<SeriesGC, md::id, md::datetime, md::last_price, md::average, md::highest,
                md::lowest, md::volume, md::open_interest, md::amount, md::bid_price1,
                md::ask_price1, md::bid_price2, md::ask_price2, md::bid_price3, md::ask_price3,
                md::bid_price4, md::ask_price4, md::bid_price5, md::ask_price5, md::bid_volume1,
                md::ask_volume1, md::bid_volume2, md::ask_volume2, md::bid_volume3, md::ask_volume3,
                md::bid_volume4, md::ask_volume4, md::bid_volume5, md::ask_volume5>;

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
