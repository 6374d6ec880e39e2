// The strategy's lots of one instrument in one account, from its trades in
// time order (trades of one time in the order they came); a close takes the
// oldest lots first, at their own open prices, as the account books them. A trade later than every
// trade held is applied on its own; a trade placed before one held, or one taken out, has the book
// replayed once at the next Settle, so the usual step costs what its trades are, whatever the
// number the book holds.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <utility>

#include "vexa/records/extension.h"
#include "vexa/records/future.h"

namespace vexa::extension {

class StrategyBook {
 public:
  struct Side {
    int32_t volume = 0;
    double cost = 0;                              // price x volume of the open lots
    std::deque<std::pair<double, int32_t>> lots;  // open price, volume; oldest first
  };
  struct Fill {
    future::Direction direction = future::Direction::kInvalid;
    future::Offset offset = future::Offset::kInvalid;
    double price = 0;
    int32_t volume = 0;
  };
  // Where a fill stands: its trade time, then the serial of its arrival.
  using Place = std::pair<int64_t, uint64_t>;

  StrategyBook(std::string account_key, std::string symbol, int32_t unit_id);

  void Add(Place place, const Fill& fill);
  void Remove(Place place);
  // Replays the fills when one was placed out of order or taken out.
  void Settle();

  // The opened and closed volumes of each side.
  const PositionData& Volumes() const { return volumes_; }
  int32_t UnitId() const { return unit_id_; }
  const Side& LongSide() const { return long_side_; }
  const Side& ShortSide() const { return short_side_; }
  // The profit realised by the closes, in price points x lots: the
  // instrument's volume multiple turns it into money.
  double ClosePoints() const { return close_points_; }

 private:
  void Apply(const Fill& fill);

  PositionData volumes_;
  int32_t unit_id_ = 0;
  Side long_side_;
  Side short_side_;
  double close_points_ = 0;
  std::map<Place, Fill> fills_;
  bool replay_ = false;
};

}  // namespace vexa::extension
