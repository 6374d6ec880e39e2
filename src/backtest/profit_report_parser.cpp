/*
 * Turns one JSON text of the backtest history into a trade or account record. Each Read function
 * parses the text into its own parser, walks down to the record's object by member name, and lets
 * the serializer fill the record from the field list that the matching DefineStruct registers. No
 * parse state is shared between calls. A missing member at any level leaves the record
 * default-constructed and does not fail.
 */
#include "backtest/profit_report_parser.h"

#include <map>

namespace Lumak2 {
namespace {

using vexa::future::Direction;
using vexa::future::Offset;

// Tables handed to AddItemEnum: the JSON holds direction and offset as one of these strings, not
// as numbers.
const std::map<Direction, const char*> kDirectionNames{
    {Direction::kBuy, "kBuy"},
    {Direction::kSell, "kSell"},
};

const std::map<Offset, const char*> kOffsetNames{
    {Offset::kOpen, "kOpen"},
    {Offset::kClose, "kClose"},
    {Offset::kCloseToday, "kCloseToday"},
};

// The first member named `name` (exact bytes), or null when `value` is not
// an object or has no such member.
rapidjson::Value* Member(rapidjson::Value* value, std::string_view name) {
  if (value == nullptr || !value->IsObject()) return nullptr;
  // StringRef with an explicit size makes the lookup use the view's exact length, since
  // string_view data need not end in a null byte.
  const rapidjson::Value key(rapidjson::StringRef(name.data(), name.size()));
  auto it = value->FindMember(key);
  return it == value->MemberEnd() ? nullptr : &it->value;
}

// Reads `record` from `value`, a value of `parser`'s document: nothing when
// it is null or not an object.
template <typename Record>
void ReadRecord(ProfitReportParser& parser, rapidjson::Value* value, Record& record) {
  if (value == nullptr || !value->IsObject()) return;
  parser.ReadStruct(record, *value);
}

}  // namespace

void ProfitReportParser::DefineStruct(vexa::future::Trade& trade) {
  // The history's own sequence number has no place in the trade record.
  int seqno = 0;
  // Registering the member into a local lets the serializer read it without writing anything into
  // the trade.
  AddItem(seqno, "seqno");
  AddItem(trade.user_id, "user_id");
  AddItem(trade.exchange_id, "exchange_id");
  AddItem(trade.instrument_id, "instrument_id");
  AddItem(trade.order_id, "order_id");
  AddItem(trade.exchange_trade_id, "exchange_trade_id");
  AddItemEnum(trade.direction, "direction", kDirectionNames);
  AddItemEnum(trade.offset, "offset", kOffsetNames);
  AddItem(trade.volume, "volume");
  AddItem(trade.price, "price");
  AddItem(trade.trade_date_time, "trade_date_time");
  AddItem(trade.commission, "commission");
}

void ProfitReportParser::DefineStruct(vexa::future::Account& account) {
  AddItem(account.user_id, "user_id");
  AddItem(account.currency, "currency");
  AddItem(account.pre_balance, "pre_balance");
  AddItem(account.deposit, "deposit");
  AddItem(account.withdraw, "withdraw");
  AddItem(account.close_profit, "close_profit");
  AddItem(account.commission, "commission");
  AddItem(account.premium, "premium");
  AddItem(account.position_profit, "position_profit");
  AddItem(account.float_profit, "float_profit");
  AddItem(account.balance, "balance");
  AddItem(account.margin, "margin");
  AddItem(account.frozen_margin, "frozen_margin");
  AddItem(account.frozen_commission, "frozen_commission");
  AddItem(account.frozen_premium, "frozen_premium");
  AddItem(account.available, "available");
  AddItem(account.risk_ratio, "risk_ratio");
  // The JSON key and the field name differ here: option_market_value fills market_value.
  AddItem(account.market_value, "option_market_value");
}

vexa::future::Trade ProfitReportParser::ReadTrade(std::string_view text) {
  vexa::future::Trade trade;
  ProfitReportParser parser;
  parser.Parse(text);
  // Member accepts a root that is null or not an object, so a text that does not parse falls
  // through to the default trade.
  ReadRecord(parser, Member(&parser.GetDocument(), "trade"), trade);
  return trade;
}

vexa::future::Account ProfitReportParser::ReadAccount(std::string_view text,
                                                      std::string_view account_key,
                                                      int64_t* datetime) {
  vexa::future::Account account;
  ProfitReportParser parser;
  parser.Parse(text);
  rapidjson::Value& root = parser.GetDocument();
  // Each Member call passes null on when its level is missing, so a missing snaps, an unknown
  // account key and a missing account all end as null, and ReadRecord leaves the account
  // untouched. For example, with account_key "a" and text {"snaps":{"b":{}}}, the second lookup
  // returns null.
  ReadRecord(parser, Member(Member(Member(&root, "snaps"), account_key), "account"), account);
  if (datetime != nullptr) {
    // When a pointer is given it is always written: a datetime that is missing or not a 64-bit
    // integer gives 0.
    const rapidjson::Value* stamp = Member(&root, "datetime");
    *datetime = stamp != nullptr && stamp->IsInt64() ? stamp->GetInt64() : 0;
  }
  return account;
}

}  // namespace Lumak2
