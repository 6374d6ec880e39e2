// Order requests: insert_order, cancel_order and their securities forms, and
// the rule by which every account request picks its account.
//
// Arguments are checked in a fixed order before anything is sent; a refused
// request sends no order command and changes nothing (apart from a quote
// subscription that the symbol check may already have made).
#include <cmath>
#include <stdexcept>
#include <string>
#include <string_view>

#include "account/lk_base_account.h"
#include "api/api_impl.h"
#include "api/order_messages.h"
#include "common/user_text.h"
#include "vexa/commands/security_trade_commands.h"
#include "vexa/commands/trade_commands.h"
#include "vexa/market/exchange_rules.h"
#include "vexa/records/field_mapping.h"
#include "vexa/records/key.h"
#include "vexa/simulator/sim_messages.h"

namespace Lumak2 {
namespace {

using vexa::future::OrderTimeCondition;
using vexa::future::OrderVolumeCondition;
using vexa::future::PriceType;

// The code whose name is exactly `name`; a name without a code, and the
// name of the "not set" code, are refused before anything is sent.
template <typename E>
E RequireCode(const std::map<E, const char*>& table, const std::string& name,
              const std::string& refusal) {
  const std::optional<E> code = EnumValue(table, name);
  if (!code || *code == E{}) throw std::invalid_argument(refusal);
  return *code;
}

// The order id a cancel request names; None is refused.
std::string OrderIdOf(const OrderIdArg& order_id) {
  if (!order_id) throw std::invalid_argument("撤单失败, 委托或委托单号不能为空.");
  return order_id();
}

// The price a request names: NaN is refused with `refusal`.
double PriceOf(const PriceArg& limit_price, const char* refusal) {
  const double price = limit_price();
  if (std::isnan(price)) throw std::invalid_argument(refusal);
  return price;
}

}  // namespace

std::shared_ptr<LkBaseAccount> LkPythonApi::GetAccountPtrFromPythonObject(
    const AccountArg& account) {
  std::shared_ptr<LkBaseAccount> found = ResolveAccount(account);
  // The futures requests all come this way: a securities account has no
  // futures books, and would answer them with zeros and empty maps.
  if (found->GetAccountType() == AccountType::kRizoStock) {
    throw std::invalid_argument(order_msg::FuturesCallOnSecurities(found->GetAccountKey()));
  }
  return found;
}

std::shared_ptr<LkBaseAccount> LkPythonApi::ResolveAccount(const AccountArg& account) const {
  if (accounts.size() == 1) return accounts.begin()->second;
  if (accounts.empty()) throw std::invalid_argument(kNoAccountText);
  if (!account) throw std::invalid_argument("多账户模式下, 需要指定账户实例 account");
  const std::string key = account();
  auto found = accounts.find(key);
  if (found == accounts.end()) {
    throw std::invalid_argument("无该账户实例, 请确认账户实例参数 account 是否正确");
  }
  return found->second;
}

std::shared_ptr<LkBaseAccount> LkPythonApi::FirstAccount() const {
  if (accounts.empty()) throw std::invalid_argument(kNoAccountText);
  return accounts.begin()->second;
}

std::shared_ptr<LkBaseAccount> LkPythonApi::StockAccount() const {
  for (const auto& [key, account] : accounts) {
    if (account->GetAccountType() == AccountType::kRizoStock) return account;
  }
  return FirstAccount();
}

void LkPythonApi::EnsureQuote(const std::string& symbol, const InstrumentNode& node) {
  // A node whose snapshot holds no exchange time has no quote yet; the
  // order needs one to be priced and matched.
  if (!HasQuote(node)) GetQuote(symbol);
}

void LkPythonApi::RequireTradable(const std::string& symbol, const InstrumentNode& node) {
  const auto& record = node->snap ? node->snap : node->latest;
  if (!record || record->ProductClass() != vexa::md::ProductClass::kCont) return;
  // A continuous contract only follows a dated one; name the one to trade.
  throw std::invalid_argument(
      order_msg::MainContractRefused(symbol, record->Info().underlying_symbol));
}

void LkPythonApi::RequireTaskContract(const std::string& symbol, const InstrumentNode& node) {
  RequireTradable(symbol, node);
  const auto& record = node->snap ? node->snap : node->latest;
  if (!record) return;
  const vexa::md::ProductClass product_class = record->ProductClass();
  if (product_class == vexa::md::ProductClass::kFuture ||
      product_class == vexa::md::ProductClass::kOption) {
    return;
  }
  throw std::invalid_argument(vexa::simulator::msg::kNotFuturesInstrument + symbol);
}

LkPythonApi::OrderNode LkPythonApi::InsertOrder(
    const std::string& symbol, const std::string& direction, const std::string& offset, int volume,
    const PriceArg& limit_price, const AccountArg& account, const ArgReader<std::string>& advanced,
    int trading_unit) {
  RequireReady();
  std::shared_ptr<LkBaseAccount> target = GetAccountPtrFromPythonObject(account);
  const InstrumentNode node = EnsureInsValid(symbol);
  EnsureQuote(symbol, node);
  RequireTradable(symbol, node);
  if (volume <= 0) {
    throw std::invalid_argument("下单数量 " + std::to_string(volume) +
                                " 错误, 请检查 volume 是否填写正确.");
  }
  const auto [exchange_id, instrument_id] = vexa::SplitSymbol(symbol);
  std::string advanced_text;
  if (advanced) {
    advanced_text = advanced();
    if (advanced_text != "FAK" && advanced_text != "FOK") {
      throw std::invalid_argument("advanced 参数错误，只支持以下选项之一 'FAK', 'FOK', None.");
    }
    if (advanced_text == "FOK" && exchange_id == "CZCE") {
      throw std::invalid_argument(symbol + " 不支持 advanced 为 FOK, 郑商所期货品种不支持 FOK.");
    }
  }
  const auto direction_code = RequireCode(
      g_direction_mapping, direction,
      "下单方向 " + direction + " 错误, 请检查 direction 是否填写正确, 只支持 'BUY', 'SELL'.");
  const auto offset_code = RequireCode(
      g_offset_mapping, offset,
      "开平标志 " + offset +
          " 错误, 请检查 offset 是否填写正确, 只支持 'OPEN', 'CLOSE', 'CLOSETODAY' 等.");

  auto command = std::make_shared<vexa::future::InsertOrder>(target->GetAccountKey());
  command->unit_id = target->GetCurrentUnitID(trading_unit);
  command->direction = direction_code;
  command->offset = offset_code;
  command->exchange_id = std::string(exchange_id);
  command->instrument_id = std::string(instrument_id);
  if (!limit_price) {
    if (vexa::market::RulesOf(exchange_id).refuses_market_orders) {
      throw std::invalid_argument(symbol + " 不支持市价单, 请使用 limit_price 参数指定价格.");
    }
    command->price_type = PriceType::kAny;
    command->time_condition = OrderTimeCondition::kIoc;
  } else {
    command->price_type = PriceType::kLimit;
    command->limit_price = PriceOf(limit_price, "合约价格非法, 请检查价格是否填写正确.");
    command->time_condition = !advanced ? OrderTimeCondition::kGfd : OrderTimeCondition::kIoc;
  }
  command->volume = volume;
  command->volume_condition =
      advanced_text == "FOK" ? OrderVolumeCondition::kAll : OrderVolumeCondition::kAny;
  command->force_close = 1;
  return target->InsertOrder(command, Notifier());
}

LkPythonApi::StockOrderNode LkPythonApi::InsertStockOrder(const std::string& symbol,
                                                          const std::string& direction, int volume,
                                                          const PriceArg& limit_price) {
  RequireReady();
  if (volume <= 0) {
    throw std::invalid_argument("下单股数 " + std::to_string(volume) +
                                " 错误, 请检查 volume 是否填写正确.");
  }
  if (direction != "BUY" && direction != "SELL") {
    throw std::invalid_argument("下单方向 " + direction +
                                " 错误, 请检查 direction 是否填写正确, 只支持 'BUY', 'SELL'.");
  }
  std::shared_ptr<LkBaseAccount> target = StockAccount();
  EnsureQuote(symbol, EnsureInsValid(symbol));
  const auto [exchange_id, instrument_id] = vexa::SplitSymbol(symbol);
  auto command = std::make_shared<vexa::security::InsertOrder>(target->GetAccountKey());
  command->exchange_id = std::string(exchange_id);
  command->instrument_id = std::string(instrument_id);
  command->direction =
      direction == "BUY" ? vexa::security::Direction::kBuy : vexa::security::Direction::kSell;
  if (!limit_price) {
    command->price_type = vexa::security::PriceType::kAny;
  } else {
    command->price_type = vexa::security::PriceType::kLimit;
    command->limit_price = PriceOf(limit_price, "委托价格非法, 请检查价格是否填写正确.");
  }
  command->volume = volume;
  return target->InsertStockOrder(command, Notifier());
}

void LkPythonApi::CancelOrder(const OrderIdArg& order_or_order_id, const AccountArg& account) {
  RequireReady();
  const std::string order_id = OrderIdOf(order_or_order_id);
  GetAccountPtrFromPythonObject(account)->CancelOrder(order_id, {});
}

void LkPythonApi::CancelStockOrder(const OrderIdArg& order_or_order_id) {
  RequireReady();
  const std::string order_id = OrderIdOf(order_or_order_id);
  StockAccount()->CancelStockOrder(order_id, Notifier());
}

}  // namespace Lumak2
