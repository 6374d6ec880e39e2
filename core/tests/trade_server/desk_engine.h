#pragma once

#include <memory>
#include <string>
#include <utility>

#include "vexa/engine/engine_service.h"
#include "vexa/engine/lkapi.h"
#include "vexa/services/builtin_services.h"
#include "vexa/trade_server/trade_desk.h"
#include "vexa/trade_server/trade_journal.h"

namespace vexa::trade_server {

// A desk over the journal at `journal_path` whose logins take the token
// "good-" followed by the user's name, sending through `send`.
inline std::shared_ptr<TradeDesk> TestDesk(const std::string& journal_path, TradeDesk::Send send) {
  return std::make_shared<TradeDesk>(
      std::make_shared<TradeJournal>(journal_path),
      [](const std::string& token, const std::string& user) { return token == "good-" + user; },
      std::move(send));
}

// An engine with the built-in market-data and trade services, `extra`
// after them and `desk`.
inline std::shared_ptr<LkApi> EngineWithDesk(std::shared_ptr<TradeDesk> desk,
                                             const ServiceList& extra = {}) {
  LkApiOptions options;
  options.enable_market_data = 1;
  options.enable_trade = 1;
  ServiceList services = services::BuiltinServices(options);
  services.insert(services.end(), extra.begin(), extra.end());
  services.push_back(std::move(desk));
  return CreateEngine(options, nullptr, services);
}

}  // namespace vexa::trade_server
