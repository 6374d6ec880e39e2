#include "bars_from_ticks.h"

#include <algorithm>

namespace vexa::market::recorded {

void AppendBarsFromTicks(const Tick& before, const Tick* begin, const Tick* end, int64_t duration,
                         std::vector<Bar>* bars) {
  const Tick* previous = &before;
  int64_t key = 0;
  for (const Tick* tick = begin; tick != end; previous = tick++) {
    const int64_t traded = std::max<int64_t>(tick->volume - previous->volume, 0);
    const int64_t k = BarKey(tick->datetime, duration);
    if (tick == begin || k != key) {
      key = k;
      bars->push_back({k * duration - kLocalOffsetNano, tick->last_price, tick->last_price,
                       tick->last_price, tick->last_price, traded, tick->open_interest,
                       tick->open_interest});
      continue;
    }
    Bar& bar = bars->back();
    bar.high = std::max(bar.high, tick->last_price);
    bar.low = std::min(bar.low, tick->last_price);
    bar.close = tick->last_price;
    bar.volume += traded;
    bar.close_oi = tick->open_interest;
  }
}

}  // namespace vexa::market::recorded
