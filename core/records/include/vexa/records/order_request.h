// An order as its insert request places it, and an order refused at
// insertion. One rule for every futures order type that names the fields as
// the order record does (the record itself, the simulator's order) and for
// every request that names them as the insert command does (the command, the
// simulator's request).
#pragma once

#include <string_view>

#include "vexa/records/enums.h"

namespace vexa::records {

// Takes the request's instrument, direction, offset, price, volume and
// conditions: an alive order with all of its volume still to trade. The order
// id, the time and the account are the caller's.
template <class Order, class Request>
void PlaceRequest(Order& order, const Request& request) {
  order.exchange_id = request.exchange_id;
  order.instrument_id = request.instrument_id;
  order.direction = request.direction;
  order.offset = request.offset;
  order.price_type = request.price_type;
  order.limit_price = request.limit_price;
  order.volume_orign = request.volume;
  order.volume_left = request.volume;
  order.volume_condition = request.volume_condition;
  order.time_condition = request.time_condition;
  order.unit_id = request.unit_id;
  order.status = future::OrderStatus::kAlive;
}

// Finishes an order that was never accepted: nothing of it trades, and the
// reason of the refusal is its message.
template <class Order>
void FinishRefused(Order& order, std::string_view reason) {
  order.status = future::OrderStatus::kFinished;
  order.last_msg = reason;
}

// The order of a refused request.
template <class Order, class Request>
Order RefusedOrder(const Request& request, std::string_view reason) {
  Order order;
  PlaceRequest(order, request);
  FinishRefused(order, reason);
  return order;
}

}  // namespace vexa::records
