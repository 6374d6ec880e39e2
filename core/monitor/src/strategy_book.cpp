// The strategy's lots of one instrument in one account.
#include "vexa/monitor/strategy_book.h"

#include <algorithm>
#include <string>
#include <utility>

namespace vexa::extension {

// The account key and symbol are kept inside volumes_, so Settle must carry them over when it
// resets the totals.
StrategyBook::StrategyBook(std::string account_key, std::string symbol, int32_t unit_id)
    : unit_id_(unit_id) {
  volumes_.user_key = std::move(account_key);
  volumes_.symbol = std::move(symbol);
}

// A fill strictly after every stored place is applied at once, unless a replay is already pending.
// Any other fill, including one reusing an existing place (equal is not less), only marks the book
// for a rebuild in Settle. Example: with places A<B stored, adding C>B applies C directly, while
// adding a place between A and B sets replay_.
void StrategyBook::Add(Place place, const Fill& fill) {
  const bool last = fills_.empty() || fills_.rbegin()->first < place;
  fills_.insert_or_assign(place, fill);
  if (last && !replay_) {
    Apply(fill);
  } else {
    replay_ = true;
  }
}

void StrategyBook::Remove(Place place) {
  // Only an erase that found the place forces a rebuild; removing an unknown place changes
  // nothing.
  if (fills_.erase(place) != 0) replay_ = true;
}

// Rebuilds every total from scratch by reapplying all fills in place order, so a late, replaced or
// removed fill ends up exactly where its place puts it.
void StrategyBook::Settle() {
  if (!replay_) return;
  replay_ = false;
  PositionData volumes;
  volumes.user_key = std::move(volumes_.user_key);
  volumes.symbol = std::move(volumes_.symbol);
  volumes_ = std::move(volumes);
  long_side_ = {};
  short_side_ = {};
  close_points_ = 0;
  for (const auto& [place, fill] : fills_) Apply(fill);
}

// Worked example: long lots (100,2) and (105,1), then a sell close of 3 at 110. This adds
// (110-100)*2 + (110-105)*1 = 25 points. A buy at 90 closing a short lot opened at 100 gives gain
// -10, negated to +10.
void StrategyBook::Apply(const Fill& fill) {
  const bool buy = fill.direction == future::Direction::kBuy;
  if (fill.offset == future::Offset::kOpen) {
    Side& side = buy ? long_side_ : short_side_;
    (buy ? volumes_.open_long_volume : volumes_.open_short_volume) += fill.volume;
    side.volume += fill.volume;
    side.cost += fill.price * fill.volume;
    side.lots.emplace_back(fill.price, fill.volume);
    return;
  }
  // A buy closes the short side, a sell the long side, oldest lots first.
  Side& side = buy ? short_side_ : long_side_;
  (buy ? volumes_.close_short_volume : volumes_.close_long_volume) += fill.volume;
  // Close volume beyond the open lots still counts in volumes_ but earns no points.
  int32_t left = fill.volume;
  while (left > 0 && !side.lots.empty()) {
    auto& [price, volume] = side.lots.front();
    const int32_t closed = std::min(volume, left);
    const double gain = (fill.price - price) * closed;
    close_points_ += buy ? -gain : gain;
    side.cost -= price * closed;
    side.volume -= closed;
    left -= closed;
    volume -= closed;
    if (volume == 0) side.lots.pop_front();
  }
  // Nothing open: no cost left to round away.
  if (side.lots.empty()) side.cost = 0;
}

}  // namespace vexa::extension
