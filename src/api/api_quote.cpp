// Symbol checks, instrument information and quote subscriptions.
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "account/store_access.h"
#include "api/api_impl.h"
#include "common/logger.h"
#include "common/user_text.h"
#include "vexa/commands/subscribe_commands.h"
#include "vexa/engine/lkapi.h"

namespace Lumak2 {
namespace {

constexpr int kWaitSeconds = 60;

// Class code 9 is not a product class of the name table: such an instrument
// takes no part in quote commands.
constexpr auto kUnnamedClass = static_cast<vexa::md::ProductClass>(9);

// The selector of expired contracts: None or a true value select either,
// a false value only contracts that have not expired.
uint8_t ExpiredSelector(std::optional<bool> expired) {
  if (!expired || *expired) return vexa::md::kSelectAny;
  return vexa::md::kUnexpiredOnly;
}

// The selector of night sessions: None selects either, a true value only
// products with a night session, a false value only those without.
uint8_t HasNightSelector(std::optional<bool> has_night) {
  if (!has_night) return vexa::md::kSelectAny;
  return *has_night ? vexa::md::kNightOnly : vexa::md::kNoNightOnly;
}

// Follows the quotes of `symbols` in the change test for the duration of a
// wait for them: a failed wait leaves them unfollowed, so that it is retried.
class FollowedWhileWaiting {
 public:
  FollowedWhileWaiting(QuoteChangeView& changes, const std::vector<std::string>& symbols)
      : changes_(changes) {
    for (const std::string& symbol : symbols) {
      if (changes_.Follows(symbol)) continue;
      changes_.Follow(symbol);
      added_.push_back(symbol);
    }
  }
  FollowedWhileWaiting(const FollowedWhileWaiting&) = delete;
  FollowedWhileWaiting& operator=(const FollowedWhileWaiting&) = delete;
  ~FollowedWhileWaiting() {
    if (kept_) return;
    for (const std::string& symbol : added_) changes_.Unfollow(symbol);
  }
  void Keep() { kept_ = true; }

 private:
  QuoteChangeView& changes_;
  std::vector<std::string> added_;
  bool kept_ = false;
};

}  // namespace

QuoteChangeView& LkPythonApi::QuoteChanges() {
  if (!quote_changes) quote_changes = std::make_unique<QuoteChangeView>(*engine->GetDataStore());
  return *quote_changes;
}

bool LkPythonApi::HasQuote(const InstrumentNode& node) {
  return node && node->snap && !node->snap->ExchangeTimeStr().empty();
}

LkPythonApi::InstrumentNode LkPythonApi::EnsureInsValid(const std::string& symbol) {
  RequireNoNul(symbol);
  auto store = engine->GetDataStore();
  if (auto node = FindNode<vexa::md::Instrument>(*store, symbol)) return node;
  SubscribleInstrumens(symbol, "", "", {}, std::nullopt, std::nullopt);
  if (auto node = FindNode<vexa::md::Instrument>(*store, symbol)) return node;
  throw std::invalid_argument("合约代码 " + symbol + " 不存在, 请检查合约代码是否填写正确.");
}

bool LkPythonApi::SubscribleInstrumens(const std::string& symbol, const std::string& product_id,
                                       const std::string& exchange_id,
                                       std::vector<vexa::md::ProductClass> ins_classes,
                                       std::optional<bool> expired, std::optional<bool> has_night) {
  for (const std::string* text : {&symbol, &product_id, &exchange_id}) RequireNoNul(*text);
  auto command = std::make_shared<vexa::md::SubscribeObjectInfo>();
  command->request_id = NextRequestId();
  command->product_classes = std::move(ins_classes);
  if (!symbol.empty()) command->symbols = {symbol};
  if (!exchange_id.empty()) command->exchange_ids = {exchange_id};
  if (!product_id.empty()) command->product_ids = {product_id};
  command->expired = ExpiredSelector(expired);
  command->has_night = HasNightSelector(has_night);
  LkSyncRequest(command);
  if (command->error_code != 0) {
    logger.Error("合约信息订阅失败, " + command->error_text);
    throw std::invalid_argument("合约代码 " + symbol + " 信息订阅失败, " + command->error_text);
  }
  return true;
}

std::shared_ptr<vexa::md::SubscribeQuote> LkPythonApi::GetSubscribeQuoteRequest(
    const std::vector<std::string>& symbols) {
  auto command = std::make_shared<vexa::md::SubscribeQuote>();
  command->request_id = NextRequestId();
  auto store = engine->GetDataStore();
  for (const std::string& symbol : subscriptions->QuoteAppend(symbols)) {
    // A recorded symbol the store no longer knows is left out.
    auto node = FindNode<vexa::md::Instrument>(*store, symbol);
    if (!node || !node->latest) continue;
    const vexa::md::Instrument& record = *node->latest;
    const vexa::md::ProductClass product_class = record.ProductClass();
    if (product_class == vexa::md::ProductClass::kCombine) {
      command->combinations.insert(node);
    } else if (product_class != kUnnamedClass) {
      command->instruments.insert(node);
      // An option's quote needs its underlying's too.
      const auto& underlying = record.Info().underlying;
      if (product_class == vexa::md::ProductClass::kOption && underlying) {
        command->instruments.insert(underlying);
      }
    }
  }
  return command;
}

LkPythonApi::InstrumentNode LkPythonApi::GetQuote(const std::string& symbol) {
  RequireReady();
  InstrumentNode node = EnsureInsValid(symbol);
  if (QuoteChanges().Follows(symbol)) return node;
  auto command = GetSubscribeQuoteRequest({symbol});
  LkSyncRequest(command);
  if (command->error_code != 0) {
    throw std::runtime_error("订阅合约行情信息失败, " + command->error_text);
  }
  FollowedWhileWaiting followed(QuoteChanges(), {symbol});
  RunUntilReady([&node] { return HasQuote(node); }, kWaitSeconds);
  followed.Keep();
  return node;
}

std::vector<LkPythonApi::InstrumentNode> LkPythonApi::GetQuoteList(
    const std::vector<std::string>& symbols) {
  RequireReady();
  for (const std::string& symbol : symbols) EnsureInsValid(symbol);
  auto command = GetSubscribeQuoteRequest(symbols);
  LkSyncRequest(command);
  if (command->error_code != 0) {
    throw std::runtime_error("订阅合约行情信息失败, " + command->error_text);
  }
  auto store = engine->GetDataStore();
  std::vector<InstrumentNode> nodes;
  nodes.reserve(symbols.size());
  for (const std::string& symbol : symbols) {
    nodes.push_back(FindNode<vexa::md::Instrument>(*store, symbol));
  }
  FollowedWhileWaiting followed(QuoteChanges(), symbols);
  RunUntilReady(
      [&nodes] {
        for (const auto& node : nodes) {
          if (!HasQuote(node)) return false;
        }
        return true;
      },
      kWaitSeconds);
  followed.Keep();
  return nodes;
}

}  // namespace Lumak2
