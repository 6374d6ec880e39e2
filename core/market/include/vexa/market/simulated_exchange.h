// The simulated exchange as one object: the product table read from the
// run path, the exchange calendar, the expanded catalogue and the price
// process over it.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "vexa/market/contract_catalogue.h"
#include "vexa/market/market_model.h"
#include "vexa/market/product_table.h"
#include "vexa/market/trading_calendar.h"

namespace vexa::market {

class SimulatedExchange {
 public:
  // Reads the table from `run_path` (ProductTableError when malformed) and
  // expands the contracts the catalogue's rule shows at any instant from
  // `now` to `listed_until` (at least `now`).
  static std::unique_ptr<SimulatedExchange> Load(const std::string& run_path, int64_t now,
                                                 int64_t listed_until = 0);
  // The same over a table already read.
  SimulatedExchange(ProductTable table, int64_t now, int64_t listed_until = 0);

  const ProductTable& table() const { return table_; }
  const TradingCalendar& calendar() const { return calendar_; }
  const Catalogue& catalogue() const { return catalogue_; }
  MarketModel& model() { return model_; }
  // Makes the catalogue hold the contracts its rule shows at any instant
  // from `from_now` to `to_now` besides those it holds (their indexes stay);
  // nothing to do when it holds them already.
  void Cover(int64_t from_now, int64_t to_now);

 private:
  using Days = std::pair<int32_t, int32_t>;
  ProductTable table_;
  TradingCalendar calendar_;
  Catalogue catalogue_;
  MarketModel model_;
  // The windows of days expanded so far.
  std::vector<Days> futures_days_;
  std::vector<Days> option_days_;
};

}  // namespace vexa::market
