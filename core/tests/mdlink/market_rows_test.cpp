// The server's rows come from a forming-bar cache that keeps within its
// bounds however many K-line series clients ask for.
#include "market_rows.h"

#include <gtest/gtest.h>

#include <memory>

#include "vexa/base/time.h"
#include "vexa/market/market_model.h"
#include "vexa/market/simulated_exchange.h"

namespace vexa::mdlink {
namespace {

constexpr int64_t kInSession = 1749607200LL * 1'000'000'000LL;  // 2025-06-11 10:00 +08

TEST(MarketRows, KeepTheFormingBarCacheOfTheirExchangeBounded) {
  auto exchange =
      market::SimulatedExchange::Load(LUMAK2_SOURCE_DIR "/python/lumak2/data", kInSession);
  MarketRows rows(*exchange, nullptr);
  for (int64_t minutes = 1; minutes <= 100; ++minutes) {
    ASSERT_EQ(rows.LastBars("SHFE.cu2508", minutes * 60 * kNanoPerSecond, kInSession, 10).size(),
              10u);
  }
  EXPECT_EQ(exchange->model().forming_series(), market::MarketModel::kFormingSeries);
}

}  // namespace
}  // namespace vexa::mdlink
