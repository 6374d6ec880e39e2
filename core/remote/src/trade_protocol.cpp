/*
 * Encodes and decodes the trade protocol's JSON messages and stored records through
 * WireSerializer, which holds every field list. DecodeMessage parses the text, requires an object,
 * reports the "req" id as early as it can, refuses an unknown market, then reads the struct and
 * requires a type. Each failure returns nullopt and, when `error` is given, a text. When the parse
 * fails on a NUL, ReqFinder rereads the text with a SAX reader so the refusal can still name its
 * request. Record coding is templated for nine record types, and RecordBatch's Empty and Append
 * walk the same nine lists through ForEachList.
 */
#include "vexa/remote/trade_protocol.h"

#include <cstdint>
#include <limits>
#include <string_view>

#include "vexa/base/json_parse.h"
#include "wire_serializer.h"

namespace vexa::remote {
namespace {

// Finds the integer "req" of a JSON object's top level in a text that the
// parse refuses for a NUL character in a string, so that the refusal names
// the request: it reads the text up to its first fault and keeps the first
// "req" met.
class ReqFinder : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, ReqFinder> {
 public:
  // The first top-level "req" integer that fits int64; stays empty when none is met before the
  // reader stops.
  std::optional<int64_t> req;

  // BaseReaderHandler routes every other value here, and so does each integer after it is handled.
  // Clearing at_req_ means a value after "req" that is not an integer (a string, a double) cannot
  // pass the flag on to a later integer.
  bool Default() {
    at_req_ = false;
    return true;
  }
  bool Int(int i) { return Integer(i); }
  bool Uint(unsigned u) { return Integer(u); }
  bool Int64(int64_t i) { return Integer(i); }
  // A value above INT64_MAX, such as 18446744073709551615, cannot be a request id, so it is
  // treated like any other value and leaves req unset.
  bool Uint64(uint64_t u) {
    return u <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())
               ? Integer(static_cast<int64_t>(u))
               : Default();
  }
  bool Key(const char* text, rapidjson::SizeType length, bool /*copy*/) {
    // depth_ is 1 inside the root object, so a "req" key inside a nested object or array (depth 2
    // or more) is not taken.
    at_req_ = depth_ == 1 && std::string_view(text, length) == "req";
    return true;
  }
  bool StartObject() { return Enter(); }
  bool EndObject(rapidjson::SizeType /*members*/) { return Leave(); }
  bool StartArray() { return Enter(); }
  bool EndArray(rapidjson::SizeType /*elements*/) { return Leave(); }

 private:
  bool Integer(int64_t value) {
    // The `!req` test keeps the first match: with a duplicate "req" key, the earlier value wins.
    if (at_req_ && !req) req = value;
    return Default();
  }
  bool Enter() {
    at_req_ = false;
    // Returning false once nesting passes kMaxJsonDepth stops the reader there, so deep input
    // cannot recurse further.
    return ++depth_ <= kMaxJsonDepth;
  }
  bool Leave() {
    --depth_;
    return Default();
  }

  size_t depth_ = 0;
  bool at_req_ = false;
};

constexpr const char* kBadMarket = "market must be \"futures\" or \"securities\"";

// The parse result is ignored on purpose: whatever the handler recorded before the fault is the
// answer.
std::optional<int64_t> FindReq(const std::string& text) {
  ReqFinder finder;
  // StringStream stops at the first zero byte, so a raw NUL ends the read there; a "req" before it
  // is already recorded.
  rapidjson::StringStream stream(text.c_str());
  rapidjson::Reader reader;
  reader.Parse<rapidjson::kParseNanAndInfFlag>(stream, finder);
  return finder.req;
}

// Calls f(list of a, same list of b) for each kind of record.
template <typename A, typename B, typename F>
void ForEachList(A& a, B& b, F&& f) {
  // Must list the same nine lists as DefineStruct(RecordBatch); a list left out here is skipped by
  // both Empty and Append.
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
  // Only the first argument is used, so *this is passed twice; the result is true only when all
  // nine lists are empty.
  ForEachList(*this, *this, [&](const auto& list, const auto&) { empty = empty && list.empty(); });
  return empty;
}

void RecordBatch::Append(const RecordBatch& other) {
  ForEachList(*this, other, [](auto& list, const auto& more) {
    // Appends other's elements after this batch's own, list by list; duplicates are kept.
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
    // Only a NUL failure triggers the reread; after any other parse error *req keeps the caller's
    // value.
    if (req && parsed.nul) {
      if (const auto found = FindReq(text)) *req = *found;
    }
    return std::nullopt;
  }
  const auto& document = serializer.GetDocument();
  // A top-level array or scalar is refused before "req" is looked up, so *req is not set for it.
  if (!document.IsObject()) {
    if (error) *error = "not a JSON object";
    return std::nullopt;
  }
  if (req) {
    const auto id = document.FindMember("req");
    // Set before the market and field checks so that the refusals below can still be tied to the
    // request; a non-integer req such as "7" or 1.5 leaves *req untouched.
    if (id != document.MemberEnd() && id->value.IsInt64()) *req = id->value.GetInt64();
  }
  // A message names its market (futures when it names none): any other
  // value would be taken as futures.
  if (const auto market = document.FindMember("market");
      market != document.MemberEnd() &&
      !(market->value.IsString() &&
        (std::string_view(market->value.GetString()) == kFuturesMarket ||
         std::string_view(market->value.GetString()) == kSecuritiesMarket))) {
    // For example "market":"stocks" or "market":1 stops here; a message with no market member
    // passes and is read as futures.
    if (error) *error = kBadMarket;
    return std::nullopt;
  }
  TradeMessage message;
  try {
    // ReadStruct can throw for a field of the wrong type; the exception text becomes the error.
    serializer.ReadStruct(message);
  } catch (const std::exception& e) {
    if (error) *error = e.what();
    return std::nullopt;
  }
  // A message with a missing or empty type is refused even when every field was read.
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

namespace {

template <typename R>
bool Decode(const std::string& text, R* record, bool whole) {
  WireSerializer serializer;
  // Must run before Parse and ReadStruct, since AddField consults this mode while reading.
  if (whole) serializer.RequireWholeRecords();
  if (!serializer.Parse(text).Ok() || !serializer.GetDocument().IsObject()) return false;
  try {
    serializer.ReadStruct(*record);
  } catch (const std::exception&) {
    return false;  // a field of the wrong type
  }
  // HasFault can only turn true in whole-record mode, so for DecodeRecord this reduces to
  // HasError.
  return !serializer.HasError() && !serializer.HasFault();
}

}  // namespace

template <typename R>
bool DecodeRecord(const std::string& text, R* record) {
  return Decode(text, record, false);
}

template <typename R>
bool DecodeStoredRecord(const std::string& text, const std::string& key, R* record) {
  // The stored text must also carry the key it was stored under. On false, *record may already be
  // partly filled.
  return Decode(text, record, true) && record->GetKey() == key;
}

// Explicit instantiations let these templates stay defined in this file; a new record type needs
// its own line below.
#define VEXA_REMOTE_RECORD(R)                            \
  template std::string EncodeRecord<R>(const R&);        \
  template bool DecodeRecord<R>(const std::string&, R*); \
  template bool DecodeStoredRecord<R>(const std::string&, const std::string&, R*);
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
