// Instrument information of the market and the account logins of the
// set-up chain.
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>

#include "account/lk_base_account.h"
#include "account/store_access.h"
#include "api/api_impl.h"
#include "common/logger.h"
#include "common/user_text.h"
#include "vexa/commands/subscribe_commands.h"
#include "vexa/engine/lkapi.h"
#include "vexa/mdlink/md_messages.h"

namespace Lumak2 {
namespace {

constexpr int kWaitSeconds = 60;
constexpr int32_t kInstrumentsInfoTimeoutMs = 30000;

}  // namespace

void LkPythonApi::SubscribeInstrumentsInfo() {
  if (backtest) return;
  auto command = std::make_shared<vexa::md::SubscribeObjectInfo>();
  command->timeout_ms = kInstrumentsInfoTimeoutMs;
  command->request_id = NextRequestId();
  command->product_classes = {vexa::md::ProductClass::kFuture, vexa::md::ProductClass::kStock};
  LkSyncRequest(command);
  if (command->error_code != 0) throw std::runtime_error("订阅合约信息失败.");
  logger.Info("合约信息订阅完成.");
}

void LkPythonApi::Login() {
  for (auto& [key, account] : accounts) {
    account->SetApi(engine, GetWebConsoleDataMonitor());
    account->SubscribeNotice(TimedNotifier());
    account->Login();
    // Without printed notices no order status line is made at all.
    account->TrackOrderStatus(disable_print ? nullptr : Notifier());
  }
  auto store = engine->GetDataStore();
  try {
    RunUntilReady(
        [&store] {
          auto session = FindNode<vexa::md::Session>(*store, vexa::md::kSessionKey);
          return session && session->snap && session->snap->status == 1;
        },
        kWaitSeconds);
  } catch (const std::runtime_error& e) {
    // A server that refused the connection said why (its connection cap,
    // say): the time-out names it.
    const std::string failure = engine->MdSessionFailure();
    if (failure.empty() || e.what() != std::string_view(kReceiveTimeoutText)) throw;
    throw std::runtime_error(std::string(kReceiveTimeoutText) + " " +
                             vexa::mdlink::msg::kConnectFailed + failure);
  }
  Notify("通知: 与合约服务器的网络连接已建立.");
  WatchMdSession();
  SubscribePositionQuotes();
}

void LkPythonApi::SubscribePositionQuotes() {
  auto store = engine->GetDataStore();
  vexa::md::InstrumentNodeSet held;
  for (const auto& [key, position] : FirstReaderNodes<vexa::future::Position>(*store)) {
    // A position without a record or without an instrument link names no quote.
    if (position->latest && position->latest->instrument) {
      held.insert(position->latest->instrument);
    }
  }
  if (held.empty()) return;
  auto command = std::make_shared<vexa::md::SubscribeQuote>();
  command->request_id = NextRequestId();
  command->instruments = std::move(held);
  LkSyncRequest(command);
  if (command->error_code != 0) throw std::runtime_error("订阅合约行情信息失败");
}

}  // namespace Lumak2
