// The series store's collector, whose tasks the engine runs at the end of
// each step, and the engine's K-line and tick tables built on it.
#pragma once

#include <memory>

#include "vexa/store/series_columns.h"

namespace vexa::engine {

struct SeriesTables {
  sdb::SeriesGC collector;
  std::shared_ptr<sdb::KlineSeriesTable> kline =
      std::make_shared<sdb::KlineSeriesTable>(&collector);
  std::shared_ptr<sdb::TickSeriesTable> tick = std::make_shared<sdb::TickSeriesTable>(&collector);
};

}  // namespace vexa::engine
