#include "vexa/remote/trade_protocol.h"

#include "vexa/base/json_parse.h"
#include "wire_serializer.h"

namespace vexa::remote {
namespace {

// Calls f(list of a, same list of b) for each kind of record.
template <typename A, typename B, typename F>
void ForEachList(A& a, B& b, F&& f) {
  f(a.futures_accounts, b.futures_accounts);
  f(a.futures_positions, b.futures_positions);
  f(a.futures_orders, b.futures_orders);
  f(a.futures_trades, b.futures_trades);
  f(a.futures_notices, b.futures_notices);
  f(a.securities_accounts, b.securities_accounts);
  f(a.securities_positions, b.securities_positions);
  f(a.securities_orders, b.securities_orders);
  f(a.securities_trades, b.securities_trades);
}

}  // namespace

bool RecordBatch::Empty() const {
  bool empty = true;
  ForEachList(*this, *this, [&](const auto& list, const auto&) { empty = empty && list.empty(); });
  return empty;
}

void RecordBatch::Append(const RecordBatch& other) {
  ForEachList(*this, other, [](auto& list, const auto& more) {
    list.insert(list.end(), more.begin(), more.end());
  });
}

std::string EncodeMessage(const TradeMessage& message) {
  WireSerializer serializer;
  serializer.WriteStruct(message);
  std::string text;
  serializer.ToString(&text);
  return text;
}

std::optional<TradeMessage> DecodeMessage(const std::string& text, std::string* error,
                                          int64_t* req) {
  WireSerializer serializer;
  const JsonParseResult parsed = serializer.Parse(text);
  if (!parsed.Ok()) {
    if (error) *error = JsonErrorText(parsed);
    return std::nullopt;
  }
  const auto& document = serializer.GetDocument();
  if (!document.IsObject()) {
    if (error) *error = "not a JSON object";
    return std::nullopt;
  }
  if (req) {
    const auto id = document.FindMember("req");
    if (id != document.MemberEnd() && id->value.IsInt64()) *req = id->value.GetInt64();
  }
  TradeMessage message;
  try {
    serializer.ReadStruct(message);
  } catch (const std::exception& e) {
    if (error) *error = e.what();
    return std::nullopt;
  }
  if (serializer.HasError() || message.type.empty()) {
    if (error) *error = "malformed trade message";
    return std::nullopt;
  }
  return message;
}

template <typename R>
std::string EncodeRecord(const R& record) {
  WireSerializer serializer;
  serializer.WriteStruct(record);
  std::string text;
  serializer.ToString(&text);
  return text;
}

template <typename R>
bool DecodeRecord(const std::string& text, R* record) {
  WireSerializer serializer;
  if (!serializer.Parse(text).Ok() || !serializer.GetDocument().IsObject()) return false;
  try {
    serializer.ReadStruct(*record);
  } catch (const std::exception&) {
    return false;  // a field of the wrong type
  }
  return !serializer.HasError();
}

#define VEXA_REMOTE_RECORD(R)                     \
  template std::string EncodeRecord<R>(const R&); \
  template bool DecodeRecord<R>(const std::string&, R*);
VEXA_REMOTE_RECORD(future::Account)
VEXA_REMOTE_RECORD(future::Position)
VEXA_REMOTE_RECORD(future::Order)
VEXA_REMOTE_RECORD(future::Trade)
VEXA_REMOTE_RECORD(future::Notice)
VEXA_REMOTE_RECORD(security::Account)
VEXA_REMOTE_RECORD(security::Position)
VEXA_REMOTE_RECORD(security::Order)
VEXA_REMOTE_RECORD(security::Trade)
#undef VEXA_REMOTE_RECORD

}  // namespace vexa::remote
