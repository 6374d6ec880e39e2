// A trading-status service on loopback: a websocket server at "/status" that
// answers subscriptions with the phase of each contract, computed from its
// trading periods and the engine clock, and sends changes as they happen.
//
// Protocol: the client sends {"aid":"subscribe_trading_status",
// "ins_list":"A,B"} (the whole list each time) and {"aid":"peek_message"}
// after each message it received; the service sends
// {"aid":"rtn_data","data":[{"trading_status":{"A":{"symbol":"A",
// "trade_status":"CONTINOUS"}}}]} with the statuses that changed, one
// message per peek, and none while much of the last ones is still unread
// (the client's peek notwithstanding). A symbol whose trading periods were not set is refused:
// it is left out of the subscription and never answered.
#pragma once

#include <boost/asio/io_context.hpp>
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

#include "vexa/records/md.h"
#include "vexa/status_feed/trade_phase.h"

namespace vexa::status_feed {

class TradingStatusService {
 public:
  // Runs on `io`; `tick` is how often the phases are computed again, against
  // `calendar` (null: weekends and the fixed holidays only).
  explicit TradingStatusService(boost::asio::io_context& io,
                                std::chrono::milliseconds tick = std::chrono::seconds(1),
                                std::shared_ptr<const market::TradingCalendar> calendar = nullptr);
  ~TradingStatusService();
  TradingStatusService(const TradingStatusService&) = delete;
  TradingStatusService& operator=(const TradingStatusService&) = delete;

  // Listens on 127.0.0.1 at a free port; throws std::runtime_error.
  void Start();
  // "ws://127.0.0.1:<port>/status" after Start.
  std::string Url() const;
  // The trading periods and expiry of `symbol`, which the service then
  // answers for; a symbol never set is refused. Thread safe.
  void SetTradingTime(const std::string& symbol, ContractHours hours);
  // The symbols the open connections hold, subscribed and sent, summed over
  // the connections. Thread safe.
  std::size_t HeldSymbols() const;
  // The bytes waiting to be written to the open connections, summed. Thread
  // safe.
  std::size_t QueuedBytes() const;
  // Idempotent; the destructor stops too.
  void Stop();

 private:
  class Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace vexa::status_feed
