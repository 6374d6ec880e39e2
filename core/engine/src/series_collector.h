// The series store's collector, whose tasks the engine runs at the end of
// each step, and the engine's K-line and tick tables built on it.
#pragma once

#include <memory>

#if __has_include("vexa/store/series_columns.h")
#include "vexa/store/series_columns.h"

namespace vexa::engine {

struct SeriesTables {
  sdb::SeriesGC collector;
  std::shared_ptr<sdb::KlineSeriesTable> kline =
      std::make_shared<sdb::KlineSeriesTable>(&collector);
  std::shared_ptr<sdb::TickSeriesTable> tick = std::make_shared<sdb::TickSeriesTable>(&collector);
};

}  // namespace vexa::engine

#else
#include <functional>
#include <vector>

// Until the series store is built the engine has no series tables.
namespace vexa::sdb {
struct KlineSeriesTable;
struct TickSeriesTable;
struct SeriesGC {
  std::vector<std::function<void()> > tasks;
};
}  // namespace vexa::sdb

namespace vexa::engine {

struct SeriesTables {
  sdb::SeriesGC collector;
  std::shared_ptr<sdb::KlineSeriesTable> kline;
  std::shared_ptr<sdb::TickSeriesTable> tick;
};

}  // namespace vexa::engine
#endif
