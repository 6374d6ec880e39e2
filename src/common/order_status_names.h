// The names of an order's status as the snapshot readers and the notices show
// them, alike for futures and securities orders (whose codes differ).
#pragma once

namespace Lumak2 {

// "ALIVE", "FINISHED", or "Unknown ORDER_STATUS_TYPE" for any other code.
template <class Status>
constexpr const char* OrderStatusText(Status code) {
  if (code == Status::kAlive) return "ALIVE";
  if (code == Status::kFinished) return "FINISHED";
  return "Unknown ORDER_STATUS_TYPE";
}

}  // namespace Lumak2
