// An engine for account tests, a plain account over it, and the notice
// printer that the API object hands to the accounts, as a recorder.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "account/lk_base_account.h"
#include "vexa/engine/data_monitor.h"
#include "vexa/engine/engine_diagnostics.h"
#include "vexa/engine/engine_service.h"

namespace account_test {

// The notify callback of the API object: collects the texts it is given.
struct NoticeRecorder {
  std::vector<std::string> lines;
  Lumak2::NotifyFunction Notify() {
    return [this](const std::string& text) { lines.push_back(text); };
  }
  // Notices carry the time of their event; the recorder keeps their text.
  Lumak2::TimedNotifyFunction TimedNotify() {
    return [this](const std::string& text, int64_t) { lines.push_back(text); };
  }
};

struct RecordingMonitor : vexa::extension::DataMonitor {
  void RegisterOrder(const std::string& order_id, const std::string& account_key) override {
    orders.emplace_back(order_id, account_key);
  }
  std::vector<std::pair<std::string, std::string>> orders;
};

// An account of no particular counter: the base with a key and a type.
class PlainAccount : public Lumak2::LkBaseAccount {
 public:
  PlainAccount(std::string key, Lumak2::AccountType type) {
    m_account_key = std::move(key);
    m_account_type = type;
  }
  void Login() override {}
};

class EngineTest : public ::testing::Test {
 protected:
  void TearDown() override {
    if (api) api->Close();
  }

  // An engine with exactly `services`.
  void StartEngine(vexa::ServiceList services = {}) {
    api = vexa::CreateEngine(vexa::LkApiOptions{}, nullptr, std::move(services));
    diagnostics = dynamic_cast<vexa::EngineDiagnostics*>(api.get());
    ASSERT_NE(diagnostics, nullptr);
    store = api->GetDataStore();
  }

  std::shared_ptr<PlainAccount> MakeAccount(const std::string& key,
                                            Lumak2::AccountType type = Lumak2::AccountType::kCtp) {
    auto account = std::make_shared<PlainAccount>(key, type);
    account->SetApi(api, monitor);
    return account;
  }

  // Puts a record into the store as the engine's own step would bring it,
  // and runs the step's snapshot and callback pass.
  template <typename R>
  vexa::NodePtr<R> Apply(std::shared_ptr<R> record) {
    auto node = store->ReplaceRecord(std::move(record));
    api->RunOnce(0);
    return node;
  }

  std::shared_ptr<vexa::LkApi> api;
  vexa::EngineDiagnostics* diagnostics = nullptr;
  std::shared_ptr<vexa::NodeDb> store;
  std::shared_ptr<RecordingMonitor> monitor = std::make_shared<RecordingMonitor>();
};

inline std::shared_ptr<vexa::future::Order> MakeOrder(const std::string& account_key,
                                                      const std::string& order_id, int unit = 0) {
  auto order = std::make_shared<vexa::future::Order>();
  order->user_key = account_key;
  order->user_id = account_key;
  order->exchange_id = "SHFE";
  order->instrument_id = "cu2601";
  order->order_id = order_id;
  order->unit_id = unit;
  order->direction = vexa::future::Direction::kBuy;
  order->offset = vexa::future::Offset::kOpen;
  order->price_type = vexa::future::PriceType::kLimit;
  order->limit_price = 5.5;
  order->volume_orign = 3;
  order->volume_left = 3;
  order->status = vexa::future::OrderStatus::kAlive;
  return order;
}

}  // namespace account_test
