// The strategy tools the API object keeps and its run loop steps: the market
// makers and the target-position agents (by account, symbol and trading unit).
#include <algorithm>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

#include "account/lk_base_account.h"
#include "api/api_impl.h"
#include "api/order_messages.h"
#include "vexa/agents/market_maker_strategy.h"
#include "vexa/agents/target_pos_agent.h"
#include "vexa/base/time.h"
#include "vexa/engine/data_monitor.h"
#include "vexa/records/future.h"
#include "vexa/records/md.h"
#include "vexa/remote/remote_messages.h"
#include "vexa/store/node_db.h"
#include "vexa/trading/trading_time.h"

namespace Lumak2 {
namespace {

// Whether the trade session of an account is reconnecting, as its notices
// tell: the session says when its link dropped and when it is back.
class LinkWatch {
 public:
  LinkWatch(vexa::NodeDb& store, const std::string& account_key)
      : view_(store.CreateView<vexa::future::Notice>(
            [account_key](std::shared_ptr<const vexa::future::Notice> notice) {
              return notice->user_key == account_key;
            })) {
    // A watch made while the session is already reconnecting starts from the
    // notices said so far: the view tells only of those to come.
    for (const auto& [key, node] : view_->GetContents()) {
      if (node->latest) Read(*node->latest);
    }
    view_->AddUpdateCallback("link", [this](auto node, bool) {
      if (node->latest) Read(*node->latest);
    });
  }
  LinkWatch(const LinkWatch&) = delete;
  LinkWatch& operator=(const LinkWatch&) = delete;

  bool Down() const { return down_; }

 private:
  void Read(const vexa::future::Notice& notice) {
    const bool dropped = notice.content.starts_with(vexa::remote::msg::kReconnecting);
    if (!dropped && notice.content != vexa::remote::msg::kReconnected) return;
    // Notices of one step may come in any order: the latest one tells.
    if (notice.datetime < last_) return;
    last_ = notice.datetime;
    down_ = dropped;
  }

  std::shared_ptr<vexa::NodeDbView<vexa::future::Notice>> view_;
  int64_t last_ = 0;
  bool down_ = false;
};

// Orders of the strategy tools go the way of insert_order and cancel_order:
// the account's blocking path, with its notices.
vexa::extension::OrderGateway AccountOrderGateway(const std::shared_ptr<LkBaseAccount>& account,
                                                  std::weak_ptr<LkPythonApi> api,
                                                  vexa::NodeDb& store) {
  std::weak_ptr<LkBaseAccount> weak_account = account;
  auto link = std::make_shared<LinkWatch>(store, account->GetAccountKey());
  return {[weak_account, api](std::shared_ptr<vexa::future::InsertOrder> command) -> std::string {
            auto owner = weak_account.lock();
            auto self = api.lock();
            if (!owner || !self) return {};
            auto node = owner->InsertOrder(std::move(command), self->Notifier());
            return node && node->latest ? node->latest->order_id : std::string();
          },
          [weak_account](const std::string& order_id) {
            if (auto owner = weak_account.lock()) owner->CancelOrder(order_id, {});
          },
          [link] { return link->Down(); }};
}

// Whether a contract trades at the engine clock (simulated in a backtest),
// at a quote of the session now open; one whose sessions are unknown always
// does. The session clock is read once per instrument description.
vexa::extension::TargetPosAgent::SessionTest OpenSessionTest() {
  struct Sessions {
    std::shared_ptr<const vexa::md::InstrumentInfo> info;
    vexa::trading::SessionClock clock;
  };
  return [sessions = std::make_shared<Sessions>()](const vexa::md::Instrument& quote) {
    if (sessions->info != quote.info) {
      sessions->info = quote.info;
      sessions->clock = vexa::trading::SessionClock(quote.TradingTime());
    }
    if (sessions->clock.empty()) return true;
    return vexa::trading::QuoteOfSession(quote,
                                         sessions->clock.SessionStart(vexa::NowAsEpochNano()));
  };
}

}  // namespace

std::shared_ptr<vexa::extension::TargetPosAgent> LkPythonApi::AddTargetPosAgent(
    const std::string& symbol, const std::string& price, const std::string& offset_priority,
    int trading_unit, const AccountArg& account,
    std::function<double(const vexa::future::Direction&)> price_function) {
  RequireReady();
  std::shared_ptr<LkBaseAccount> target = GetAccountPtrFromPythonObject(account);
  if (trading_unit != 0 && !target->IsEnableTradeUnit()) {
    throw std::runtime_error("交易单元功能未启用, 请在初始化账户实例时指定默认交易单元.");
  }
  const std::string key =
      target->GetAccountKey() + "-" + symbol + "-" + std::to_string(trading_unit);
  if (auto found = target_pos_agents.find(key); found != target_pos_agents.end()) {
    return found->second;
  }
  // The agent prices its orders from the quote, so the quote is subscribed
  // now rather than at its first order.
  const InstrumentNode node = EnsureInsValid(symbol);
  EnsureQuote(symbol, node);
  RequireTaskContract(symbol, node);
  // The agent would take an unknown mode for "ACTIVE" without a word.
  if (price != vexa::extension::kActivePriceMode && price != vexa::extension::kPassivePriceMode) {
    throw std::invalid_argument(order_msg::UnknownPriceMode(price));
  }
  auto agent = vexa::extension::TargetPosAgent::Create(
      engine, target->GetAccountKey(), symbol, target->GetCurrentUnitID(trading_unit), price,
      offset_priority, std::move(price_function));
  std::weak_ptr<LkPythonApi> self = weak_from_this();
  agent->SetOrderGateway(AccountOrderGateway(target, self, *engine->GetDataStore()));
  agent->SetSessionTest(OpenSessionTest());
  agent->SetOrderCallback([self, account_key = target->GetAccountKey()](const std::string& id) {
    auto api = self.lock();
    if (!api) return;
    ++api->target_pos_orders;
    if (auto monitor = api->GetWebConsoleDataMonitor()) monitor->RegisterOrder(id, account_key);
  });
  target_pos_agents.emplace(key, agent);
  return agent;
}

void LkPythonApi::AddMarketMakerStrategy(
    std::shared_ptr<vexa::extension::MarketMakerStrategy> strategy) {
  if (std::find(market_makers.begin(), market_makers.end(), strategy) != market_makers.end()) {
    return;
  }
  strategy->SetOrderGateway(
      AccountOrderGateway(FirstAccount(), weak_from_this(), *engine->GetDataStore()));
  market_makers.push_back(std::move(strategy));
}

void LkPythonApi::RunStrategyTasks() {
  for (const auto& strategy : market_makers) strategy->RunOnce();
  RunTargetPosAgents();
}

bool LkPythonApi::RunTargetPosAgents() {
  const uint64_t placed = target_pos_orders;
  for (const auto& [key, agent] : target_pos_agents) {
    if (agent->RunOnce() < 0) throw std::runtime_error(agent->GetMessage());
  }
  return target_pos_orders != placed;
}

}  // namespace Lumak2
