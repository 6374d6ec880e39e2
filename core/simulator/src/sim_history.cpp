/*
 * Turns the end-of-day states of the simulated accounts into the JSON text of one history snapshot
 * entry. SnapshotEntryJson writes one object per account under its key, and the Str and Num
 * helpers fill in the account fields on a shared writer.
 */
#include "sim_history.h"

#include "vexa/base/serializer.h"

namespace vexa::simulator {
namespace {

using tolvo::TextWriter;

void Str(TextWriter& w, const char* key, const std::string& value) {
  w.Key(key);
  // The length is passed so the whole string is written, not only up to a first NUL.
  w.String(value.c_str(), value.size());
}

// NaN is written as "-" like every record text.
void Num(TextWriter& w, const char* key, double value) {
  w.Key(key);
  w.Double(value);
}

}  // namespace

std::string SnapshotEntryJson(
    int64_t datetime, const std::vector<std::pair<std::string, SimAccountState>>& accounts) {
  rapidjson::StringBuffer buf;
  TextWriter w(buf);
  w.StartObject();
  w.Key("datetime");
  w.Int64(datetime);
  w.Key("snaps");
  w.StartObject();
  for (const auto& [key, a] : accounts) {
    w.Key(key.c_str(), key.size());
    w.StartObject();
    w.Key("account");
    w.StartObject();
    Str(w, "user_id", key);
    // The currency is fixed, and the account key doubles as the user_id.
    Str(w, "currency", "CNY");
    Num(w, "pre_balance", a.pre_balance);
    Num(w, "deposit", a.deposit);
    Num(w, "withdraw", a.withdraw);
    Num(w, "close_profit", a.close_profit);
    Num(w, "commission", a.commission);
    Num(w, "premium", a.premium);
    Num(w, "position_profit", a.position_profit);
    Num(w, "float_profit", a.float_profit);
    Num(w, "balance", a.balance);
    Num(w, "margin", a.margin);
    Num(w, "frozen_margin", a.frozen_margin);
    Num(w, "frozen_commission", a.frozen_commission);
    Num(w, "frozen_premium", a.frozen_premium);
    Num(w, "available", a.available);
    Num(w, "risk_ratio", a.risk_ratio);
    // The state's market_value is written under the option_market_value key.
    Num(w, "option_market_value", a.market_value);
    w.EndObject();
    w.EndObject();
  }
  w.EndObject();
  w.EndObject();
  return std::string(buf.GetString(), buf.GetSize());
}

}  // namespace vexa::simulator
