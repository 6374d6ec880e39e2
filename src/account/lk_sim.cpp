/*
 * Implements the local simulator account. The key is the given id, or an automatic key built from
 * the account's number. Login creates the account through LoginFuture, then transfers money so
 * that its balance moves from kOpeningBalance to the initial balance. Margin and commission
 * setters send rate commands and raise on failure. Getters read the account's rate record first,
 * then fall back to the instrument record, subscribing the instrument's info when the store lacks
 * it.
 */
#include "account/lk_sim.h"

#include <cmath>
#include <ctime>
#include <stdexcept>
#include <string_view>

#include "common/profit_report.h"
#include "common/user_text.h"
#include "vexa/commands/subscribe_commands.h"
#include "vexa/engine/engine_wait.h"
#include "vexa/market/exchange_rules.h"

namespace Lumak2 {
namespace {

// Keys of accounts made without an id: this prefix, then the account's
// process-wide number. No user's id may start with it, so an automatic key
// never names a user's account.
constexpr std::string_view kAutomaticKeyPrefix = "LkSim#";

// The key of an account made with `account_id` (empty: none given).
std::string AccountKeyOf(const std::string& account_id, const std::string& account_number) {
  RequireNoNul(account_id);
  // Without an id, the key is the prefix followed by GetAccountNumber()'s text.
  if (account_id.empty()) return std::string(kAutomaticKeyPrefix) + account_number;
  if (account_id.starts_with(kAutomaticKeyPrefix)) {
    throw std::invalid_argument("账户 ID 不能以 " + std::string(kAutomaticKeyPrefix) +
                                " 开头, 该前缀留给未指定账户 ID 的账户.");
  }
  return account_id;
}

// The entry of the commission list (open, close, close-today) that a type
// names; -1 for "ALL".
int CommissionSlot(const std::string& type) {
  // The returned slot indexes the command's commission list in SetCommission.
  if (type == "ALL") return -1;
  if (type == "OPEN") return 0;
  if (type == "CLOSE") return 1;
  if (type == "CLOSETODAY") return 2;
  throw std::invalid_argument("手续费类型错误, 仅支持 ALL, OPEN, CLOSE, CLOSETODAY.");
}

}  // namespace

LkSim::LkSim(double init_balance, const std::string& account_id)
    : m_request_ids(static_cast<uint32_t>(std::time(nullptr))) {
  m_account_key = AccountKeyOf(account_id, GetAccountNumber());
  m_init_balance = init_balance;
  m_req_login = std::make_shared<vexa::future::ReqLogin>(m_account_key);
  m_req_login->user_name = m_account_key;
  m_req_login->backend = vexa::future::kBackendLocalSim;
  m_account_type = AccountType::kLocalSimulator;
  m_lumak_stat = std::make_shared<ProfitReport>();
}

LkSim::~LkSim() = default;

void LkSim::Login() {
  LoginFuture();
  auto transfer = std::make_shared<vexa::future::TransferMoney>(m_account_key);
  // For example, an initial balance of 12,000,000 moves 2,000,000 in, and 8,000,000 moves
  // 2,000,000 out. An equal balance still sends a transfer of 0, marked as outgoing.
  transfer->amount = std::fabs(m_init_balance - kOpeningBalance);
  transfer->money_in = m_init_balance > kOpeningBalance;
  RunChecked(transfer);
}

void LkSim::RunChecked(std::shared_ptr<vexa::UserCommand> command) {
  // Blocks until the engine finishes the command, then turns a nonzero error code into
  // std::runtime_error carrying the engine's text.
  vexa::RunUntilFinished(m_api, command);
  if (command->error_code != 0) throw std::runtime_error(command->error_text);
}

std::string LkSim::NextRequestId() {
  return m_request_ids.Next();
}

void LkSim::SubInstrumentInfo(const std::string& symbol) {
  RequireApi();
  RequireNoNul(symbol);
  auto command = std::make_shared<vexa::md::SubscribeObjectInfo>();
  // Each subscription gets a fresh id from the generator.
  command->request_id = NextRequestId();
  command->symbols.push_back(symbol);
  vexa::RunUntilFinished(m_api, command);
  if (command->error_code != 0) {
    throw std::runtime_error("合约订阅信息订阅失败:" + command->error_text);
  }
}

std::shared_ptr<vexa::ContentNode<vexa::future::Rate>> LkSim::FindRate(
    const std::string& symbol) const {
  const auto& rates = FirstReaderNodes<vexa::future::Rate>(*m_node_db);
  // Rate records are keyed by the account key, "|", and the second part of SplitSymbol's result.
  auto it = rates.find(m_account_key + "|" + std::string(vexa::SplitSymbol(symbol).second));
  return it == rates.end() ? nullptr : it->second;
}

std::shared_ptr<const vexa::md::Instrument> LkSim::RequireInstrument(const std::string& symbol) {
  RequireNoNul(symbol);
  const auto& instruments = FirstReaderNodes<vexa::md::Instrument>(*m_node_db);
  // Subscribes only when the record is absent. The second lookup then sees an entry the
  // subscription added, and a still-absent entry or one without data raises.
  if (instruments.find(symbol) == instruments.end()) SubInstrumentInfo(symbol);
  auto it = instruments.find(symbol);
  if (it == instruments.end() || !it->second->latest) {
    throw std::runtime_error("未找到合约 " + symbol + " 的合约信息.");
  }
  return it->second->latest;
}

double LkSim::SetMargin(const std::string& symbol, double margin) {
  RequireApi();
  RequireNoNul(symbol);
  auto command = std::make_shared<vexa::future::SetMarginRate>(m_account_key);
  command->symbol = symbol;
  command->margin = margin;
  RunChecked(command);
  return margin;
}

double LkSim::GetMargin(const std::string& symbol) {
  RequireApi();
  // A NaN margin means the rate record holds none, so the instrument's per-lot margin is used.
  if (auto rate = FindRate(symbol); rate && rate->latest && !std::isnan(rate->latest->margin)) {
    return rate->latest->margin;
  }
  auto instrument = RequireInstrument(symbol);
  // A record without prices (its quote not subscribed) carries the margin at
  // the previous settlement once the contract is asked for by name.
  if (std::isnan(instrument->pre_settlement)) {
    // The contract is subscribed by name again and its record re-read, so the margin comes from
    // the refreshed record.
    SubInstrumentInfo(symbol);
    instrument = RequireInstrument(symbol);
  }
  return instrument->MarginPerLot();
}

double LkSim::SetCommission(const std::string& symbol, double commission, const std::string& type) {
  const int slot = CommissionSlot(type);
  // CLOSETODAY is accepted only for exchanges whose rules carry a close-today commission.
  if (slot == 2 &&
      !vexa::market::RulesOf(vexa::SplitSymbol(symbol).first).has_close_today_commission) {
    throw std::invalid_argument("非上期所合约不支持平今 CLOSETODAY.");
  }
  // Besides subscribing, this call performs the API and NUL checks that SetCommission does not
  // make itself.
  SubInstrumentInfo(symbol);
  auto command = std::make_shared<vexa::future::SetCommissionRate>(m_account_key);
  command->symbol = symbol;
  // "ALL" sets all three entries; any other type writes only its own slot.
  if (slot < 0) {
    command->commissions.assign(3, commission);
  } else {
    command->commissions[slot] = commission;
  }
  RunChecked(command);
  return commission;
}

double LkSim::GetCommission(const std::string& symbol, const std::string& type) {
  RequireApi();
  // The fallback is read first, so an unknown instrument raises even for a type the rate record
  // cannot answer. "ALL" or any other unmatched type returns the instrument's commission.
  const double fallback = RequireInstrument(symbol)->Info().commission;
  if (type != "OPEN" && type != "CLOSE" && type != "CLOSETODAY") return fallback;
  return GetCommissionByOffset(FindRate(symbol), type, fallback);
}

double LkSim::GetCommissionByOffset(
    const std::shared_ptr<vexa::ContentNode<vexa::future::Rate>>& rate, const std::string& type,
    double default_value) {
  // With no rate record, or a NaN in the chosen field, the commission is unset and the default is
  // returned.
  if (!rate || !rate->latest) return default_value;
  const auto& record = *rate->latest;
  const double value = type == "OPEN"    ? record.open_commission
                       : type == "CLOSE" ? record.close_commission
                                         : record.close_today_commission;
  return std::isnan(value) ? default_value : value;
}

std::shared_ptr<vexa::ContentNode<vexa::future::Order>> LkSim::GetOrder(const std::string& order_id,
                                                                        int /*unit*/) {
  // The unit is ignored; the lookup is by order id alone.
  return LkBaseAccount::GetOrder(order_id);
}

}  // namespace Lumak2
