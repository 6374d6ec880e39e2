#include "bars_from_ticks.h"

#include <algorithm>

#include "vexa/market/day_schedule.h"

namespace vexa::market::recorded {
namespace {

// Adds `piece` (a tick's or a minute's) to the bars of `duration`.
void Add(const Bar& piece, int64_t duration, bool first, int64_t* key, std::vector<Bar>* bars) {
  const int64_t k = BarKey(piece.datetime, duration);
  if (first || k != *key) {
    *key = k;
    bars->push_back(piece);
    bars->back().datetime = k * duration - kLocalOffsetNano;
    return;
  }
  Bar& bar = bars->back();
  bar.high = std::max(bar.high, piece.high);
  bar.low = std::min(bar.low, piece.low);
  bar.close = piece.close;
  bar.volume += piece.volume;
  bar.close_oi = piece.close_oi;
}

// The one-minute bar of `minutes` that stands for the minute of `t`: the
// minute is whole at `upto`, lies inside one bar of `duration` and has its
// bar; null otherwise.
const Bar* WholeMinute(const std::vector<Bar>* minutes, int64_t t, int64_t duration, int64_t upto) {
  if (minutes == nullptr) return nullptr;
  const int64_t start = BarKey(t, kNanoPerMinute) * kNanoPerMinute - kLocalOffsetNano;
  const int64_t last_tick = start + kNanoPerMinute - kTickNano;
  if (last_tick > upto || BarKey(start, duration) != BarKey(last_tick, duration)) return nullptr;
  const auto it = std::lower_bound(minutes->begin(), minutes->end(), start,
                                   [](const Bar& b, int64_t at) { return b.datetime < at; });
  return it != minutes->end() && it->datetime == start ? &*it : nullptr;
}

}  // namespace

void AppendBarsFromTicks(const Tick& before, const Tick* begin, const Tick* end, int64_t duration,
                         std::vector<Bar>* bars, const std::vector<Bar>* minutes, int64_t upto) {
  const Tick* previous = &before;
  int64_t key = 0;
  for (const Tick* tick = begin; tick != end; previous = tick++) {
    if (const Bar* minute = WholeMinute(minutes, tick->datetime, duration, upto)) {
      Add(*minute, duration, tick == begin, &key, bars);
      const int64_t next_minute = minute->datetime + kNanoPerMinute;
      while (tick + 1 != end && tick[1].datetime < next_minute) ++tick;
      continue;
    }
    const int64_t traded = std::max<int64_t>(tick->volume - previous->volume, 0);
    Add({tick->datetime, tick->last_price, tick->last_price, tick->last_price, tick->last_price,
         traded, tick->open_interest, tick->open_interest},
        duration, tick == begin, &key, bars);
  }
}

}  // namespace vexa::market::recorded
