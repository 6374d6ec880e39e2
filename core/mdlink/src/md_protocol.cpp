/*
 * Encodes and decodes the JSON frames of the market-data link. Encode writes a Message as one
 * object whose op decides which fields follow, with each row as a fixed-length array (8 values a
 * bar, 28 a tick). Decode reads a frame back and drops it whole when the op is unknown, a listed
 * field has the wrong type, or a row, roll or the day array has the wrong shape. Prices go through
 * Real and RealOf, so a whole price comes back as the same double and a non-finite one comes back
 * as NaN. TicksOnGrid thins a tick series to the ticks that mark each grid stretch.
 */
#include "vexa/mdlink/md_protocol.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <string_view>

#include "vexa/base/json_parse.h"
#include "vexa/base/rapidjson.h"
#include "vexa/market/price_span.h"
#include "vexa/mdlink/md_messages.h"

namespace vexa::mdlink {
namespace {

using Writer = rapidjson::Writer<rapidjson::StringBuffer>;

// Read both ways: Encode writes the name of m.op, and Decode sets the op whose name matches; the
// names are distinct, so at most one matches.
constexpr std::pair<Op, std::string_view> kOps[] = {{Op::kSubscribe, "subscribe"},
                                                    {Op::kFetch, "fetch"},
                                                    {Op::kRows, "rows"},
                                                    {Op::kQuote, "quote"},
                                                    {Op::kAck, "ack"}};

// Beyond it a double no longer holds every whole number.
constexpr double kExactWhole = 0x1p53;

// Non-finite prices become null. Whole values below 2^53 go out as integers, and -0.0 stays a
// double so its sign survives: 3.0 writes "3", 2.5 writes "2.5".
void Real(Writer& w, double v) {
  if (!std::isfinite(v)) {
    w.Null();
  } else if (v == std::trunc(v) && std::fabs(v) < kExactWhole && !(v == 0 && std::signbit(v))) {
    // A whole price (most prices are) is written as an integer, read back
    // as the same double: both ways cost a fraction of a real's.
    w.Int64(static_cast<int64_t>(v));
  } else {
    w.Double(v);
  }
}

// Null, as Real writes for a non-finite price, or any other non-number reads as NaN.
double RealOf(const rapidjson::Value& v) {
  return v.IsNumber() ? v.GetDouble() : NAN;
}
// A number written as a double is truncated toward zero: 3.7 reads as 3, and 1e9 reads as
// 1000000000.
int64_t IntOf(const rapidjson::Value& v) {
  if (v.IsInt64()) return v.GetInt64();
  if (!v.IsNumber()) return 0;
  // A number beyond 64 bits (or not finite) is no time or count: 0.
  const double d = v.GetDouble();
  // Converting a double outside the int64 range is undefined in C++, hence the bounds, with the
  // upper one excluded: 1e19 reads as 0.
  return d >= -0x1p63 && d < 0x1p63 ? static_cast<int64_t>(d) : 0;
}

// The order here must match ReadBar's indices and kBarFields.
void WriteBar(Writer& w, const market::Bar& b) {
  w.StartArray();
  w.Int64(b.datetime);
  Real(w, b.open);
  Real(w, b.high);
  Real(w, b.low);
  Real(w, b.close);
  w.Int64(b.volume);
  w.Int64(b.open_oi);
  w.Int64(b.close_oi);
  w.EndArray();
}

// Eight scalars, then bid prices, bid volumes, ask prices and ask volumes. ReadTick reads five of
// each at offsets 8, 13, 18 and 23, so the 28 of kTickFields holds only while each array has five
// entries.
void WriteTick(Writer& w, const market::Tick& t) {
  w.StartArray();
  w.Int64(t.datetime);
  Real(w, t.last_price);
  Real(w, t.average);
  Real(w, t.highest);
  Real(w, t.lowest);
  w.Int64(t.volume);
  Real(w, t.amount);
  w.Int64(t.open_interest);
  for (double p : t.bid_price) Real(w, p);
  for (int32_t v : t.bid_volume) w.Int(v);
  for (double p : t.ask_price) Real(w, p);
  for (int32_t v : t.ask_volume) w.Int(v);
  w.EndArray();
}

enum class FieldType { kText, kInteger };

// The type of every field of a message but its rows and day fields.
constexpr std::pair<const char*, FieldType> kFieldTypes[] = {
    {"op", FieldType::kText},          {"id", FieldType::kText},
    {"symbol", FieldType::kText},      {"text", FieldType::kText},
    {"duration", FieldType::kInteger}, {"length", FieldType::kInteger},
    {"after", FieldType::kInteger},    {"at", FieldType::kInteger},
    {"from", FieldType::kInteger},     {"to", FieldType::kInteger},
    {"error", FieldType::kInteger},    {"forming", FieldType::kInteger},
    {"grid", FieldType::kInteger},     {"underlying", FieldType::kText}};

// A 64-bit integer, written as one or as a whole number within its range:
// what IntOf reads back unchanged. Beyond that range IntOf gives 0, which
// would turn a K-line request into a tick request.
bool IsInteger(const rapidjson::Value& v) {
  // Integer literals in int64 range pass here. A literal beyond that range is neither Int64 nor
  // Double in rapidjson, so it is refused.
  if (v.IsInt64()) return true;
  if (!v.IsDouble()) return false;
  const double d = v.GetDouble();
  // A double passes only when it is whole and in range: 5.0 passes, while 5.5 and 1e19 are
  // refused.
  return d >= -0x1p63 && d < 0x1p63 && std::trunc(d) == d;
}

// The refusal of the first field of `doc` of the wrong type; empty when
// there is none.
std::string MistypedField(const rapidjson::Document& doc) {
  // Fields are checked in table order, so of several mistyped fields the one named is the first
  // here, not the first in the frame. Absent fields pass.
  for (const auto& [name, type] : kFieldTypes) {
    auto it = doc.FindMember(name);
    if (it == doc.MemberEnd()) continue;
    if (type == FieldType::kText && !it->value.IsString())
      return msg::kFieldNotText + std::string(name);
    if (type == FieldType::kInteger && !IsInteger(it->value))
      return msg::kFieldNotInteger + std::string(name);
  }
  return {};
}

constexpr rapidjson::SizeType kBarFields = 8;
constexpr rapidjson::SizeType kTickFields = 28;
constexpr rapidjson::SizeType kDayFields = 10;

// Only the length is checked: an element of the wrong type becomes NaN or 0 rather than failing
// the row.
bool ReadBar(const rapidjson::Value& a, market::Bar* b) {
  if (!a.IsArray() || a.Size() != kBarFields) return false;
  b->datetime = IntOf(a[0]);
  b->open = RealOf(a[1]);
  b->high = RealOf(a[2]);
  b->low = RealOf(a[3]);
  b->close = RealOf(a[4]);
  b->volume = IntOf(a[5]);
  b->open_oi = IntOf(a[6]);
  b->close_oi = IntOf(a[7]);
  return true;
}

bool ReadTick(const rapidjson::Value& a, market::Tick* t) {
  if (!a.IsArray() || a.Size() != kTickFields) return false;
  t->datetime = IntOf(a[0]);
  t->last_price = RealOf(a[1]);
  t->average = RealOf(a[2]);
  t->highest = RealOf(a[3]);
  t->lowest = RealOf(a[4]);
  t->volume = IntOf(a[5]);
  t->amount = RealOf(a[6]);
  t->open_interest = IntOf(a[7]);
  for (int k = 0; k < 5; ++k) {
    t->bid_price[k] = RealOf(a[8 + k]);
    t->bid_volume[k] = static_cast<int32_t>(IntOf(a[13 + k]));
    t->ask_price[k] = RealOf(a[18 + k]);
    t->ask_volume[k] = static_cast<int32_t>(IntOf(a[23 + k]));
  }
  return true;
}

}  // namespace

std::string Encode(const Message& m) {
  rapidjson::StringBuffer buffer;
  Writer w(buffer);
  w.StartObject();
  w.Key("op");
  for (const auto& [op, name] : kOps) {
    if (op == m.op) w.String(name.data(), static_cast<rapidjson::SizeType>(name.size()));
  }
  // Rows and quote frames carry no id, and an ack carries no symbol; duration is written for every
  // op.
  if (m.op != Op::kRows && m.op != Op::kQuote) {
    w.Key("id");
    w.String(m.id);
  }
  if (m.op != Op::kAck) {
    w.Key("symbol");
    w.String(m.symbol);
  }
  w.Key("duration");
  w.Int64(m.duration);
  // A subscription's clock, the instant a quote frame's fields hold from,
  // an ack's server clock.
  const auto put_at = [&] {
    // Absent stays absent, and Decode keeps "at" optional, so no time is turned into 0.
    if (!m.at) return;
    w.Key("at");
    w.Int64(*m.at);
  };
  switch (m.op) {
    case Op::kSubscribe:
      w.Key("length");
      w.Int(m.length);
      if (m.after) {
        w.Key("after");
        w.Int64(*m.after);
      }
      put_at();
      break;
    case Op::kFetch:
      w.Key("from");
      w.Int64(m.from);
      w.Key("to");
      w.Int64(m.to);
      // A grid of 0 is left out; Decode reads an absent grid as 0, so both forms decode the same.
      if (m.grid != 0) {
        w.Key("grid");
        w.Int64(m.grid);
      }
      break;
    case Op::kRows:
      w.Key("rows");
      w.StartArray();
      // Bars and ticks share one array. Decode reads every row as a tick when duration is 0 and as
      // a bar otherwise, so only rows of the kind the duration names come back.
      for (const auto& b : m.bars) WriteBar(w, b);
      for (const auto& t : m.ticks) WriteTick(w, t);
      w.EndArray();
      break;
    case Op::kQuote:
      w.Key("day");
      w.StartArray();
      // Trading day, seven prices, pre_open_interest and open_oi make the 10 of kDayFields, in the
      // order Decode indexes them.
      w.Int(m.day.trading_day);
      for (double v : {m.day.open, m.day.close, m.day.settlement, m.day.upper_limit,
                       m.day.lower_limit, m.day.pre_settlement, m.day.pre_close}) {
        Real(w, v);
      }
      w.Int64(m.day.pre_open_interest);
      w.Int64(m.day.open_oi);
      w.EndArray();
      put_at();
      break;
    case Op::kAck:
      w.Key("error");
      w.Int(m.error);
      w.Key("text");
      w.String(m.text);
      put_at();
      if (m.forming) {
        w.Key("forming");
        w.Int(1);
      }
      // The first underlying goes out as "underlying" without its trading day, which Decode sets
      // to 0. The others follow under "rolls" as [trading_day, symbol] pairs.
      if (!m.underlyings.empty()) {
        w.Key("underlying");
        w.String(m.underlyings.front().symbol);
      }
      if (m.underlyings.size() > 1) {
        w.Key("rolls");
        w.StartArray();
        for (auto it = m.underlyings.begin() + 1; it != m.underlyings.end(); ++it) {
          w.StartArray();
          w.Int(it->trading_day);
          w.String(it->symbol);
          w.EndArray();
        }
        w.EndArray();
      }
      break;
  }
  w.EndObject();
  return {buffer.GetString(), buffer.GetSize()};
}

std::vector<market::Tick> TicksOnGrid(std::vector<market::Tick> ticks, int64_t grid) {
  // A grid of 0 or less leaves every tick in place.
  if (grid <= 0 || ticks.empty()) return ticks;
  std::vector<market::Tick> kept;
  // One stretch [begin, end) at a time: its first tick, then of the rest
  // the first (the open of the prices after a step at the stretch's start),
  // the first highest, the first lowest, the first at the lowest crossed
  // ask and at the highest crossed bid (market::SpanOfTicks) and the last,
  // in time order.
  std::vector<size_t> picked;
  for (size_t begin = 0; begin < ticks.size();) {
    // A stretch is a run of consecutive ticks with one BarKey. Ticks out of time order split a key
    // into several stretches, each thinned on its own.
    const int64_t key = market::BarKey(ticks[begin].datetime, grid);
    size_t end = begin + 1;
    while (end < ticks.size() && market::BarKey(ticks[end].datetime, grid) == key) ++end;
    kept.push_back(ticks[begin]);
    if (end - begin > 1) {
      // Comparisons start at begin + 1 and are strict, so the first tick reaching a high or low is
      // kept, and the stretch's first tick does not take part.
      size_t high = begin + 1, low = begin + 1;
      std::optional<size_t> ask, bid;
      for (size_t i = begin + 1; i < end; ++i) {
        if (ticks[i].last_price > ticks[high].last_price) high = i;
        if (ticks[i].last_price < ticks[low].last_price) low = i;
        // A comparison with NaN (a side that did not cross) is false.
        if (market::CrossedAsk(ticks[i]) < (ask ? ticks[*ask].ask_price[0] : INFINITY)) ask = i;
        if (market::CrossedBid(ticks[i]) > (bid ? ticks[*bid].bid_price[0] : -INFINITY)) bid = i;
      }
      // Example: six ticks 0..5 with the high at 3, the low at 1 and no crossing. Picked is {1, 3,
      // 1, 5}, which becomes {1, 3, 5} after the sort and unique, so ticks 0, 1, 3 and 5 are kept.
      picked = {begin + 1, high, low, end - 1};
      if (ask) picked.push_back(*ask);
      if (bid) picked.push_back(*bid);
      // Sorting keeps time order; unique keeps a tick picked for several roles only once.
      std::sort(picked.begin(), picked.end());
      picked.erase(std::unique(picked.begin(), picked.end()), picked.end());
      for (const size_t i : picked) kept.push_back(ticks[i]);
    }
    begin = end;
  }
  return kept;
}

// On failure, *fault holds the request's id and refusal text. Only a mistyped field sets the id;
// every other failure leaves the malformed-request text with an empty id.
std::optional<Message> Decode(const std::string& text, DecodeFault* fault) {
  DecodeFault ignored;
  if (!fault) fault = &ignored;
  *fault = {{}, msg::kMalformedRequest};
  rapidjson::Document doc;
  if (!ParseJson(doc, text).Ok() || !doc.IsObject()) return std::nullopt;
  auto str = [&](const char* key) -> std::string {
    auto it = doc.FindMember(key);
    return it != doc.MemberEnd() && it->value.IsString() ? it->value.GetString() : std::string();
  };
  // str gives an empty id when "id" is itself the mistyped field.
  if (std::string mistyped = MistypedField(doc); !mistyped.empty()) {
    *fault = {str("id"), std::move(mistyped)};
    return std::nullopt;
  }
  // Absent and non-number fields give nullopt; the types of listed fields were already checked
  // above.
  auto num = [&](const char* key) -> std::optional<int64_t> {
    auto it = doc.FindMember(key);
    if (it == doc.MemberEnd() || !it->value.IsNumber()) return std::nullopt;
    return IntOf(it->value);
  };
  Message m;
  const std::string op = str("op");
  bool known = false;
  for (const auto& [value, name] : kOps) {
    if (name == op) {
      m.op = value;
      known = true;
    }
  }
  if (!known) return std::nullopt;
  m.id = str("id");
  m.symbol = str("symbol");
  // An absent duration is 0, which asks for ticks.
  m.duration = num("duration").value_or(0);
  // Saturated: a length beyond the 32 bits is out of range all the same.
  m.length = static_cast<int32_t>(std::clamp<int64_t>(num("length").value_or(0),
                                                      std::numeric_limits<int32_t>::min(),
                                                      std::numeric_limits<int32_t>::max()));
  m.after = num("after");
  m.at = num("at");
  m.from = num("from").value_or(0);
  m.to = num("to").value_or(0);
  m.grid = num("grid").value_or(0);
  m.error = static_cast<int32_t>(num("error").value_or(0));
  m.text = str("text");
  // An empty underlying counts as none.
  if (std::string underlying = str("underlying"); !underlying.empty())
    m.underlyings.push_back({0, std::move(underlying)});
  if (auto it = doc.FindMember("rolls"); it != doc.MemberEnd()) {
    // Rolls without an underlying are refused: Encode writes rolls only after the underlying.
    if (!it->value.IsArray() || m.underlyings.empty()) return std::nullopt;
    for (const auto& roll : it->value.GetArray()) {
      // A trading day must fit an int here; IsInt is stricter than IsInteger.
      if (!roll.IsArray() || roll.Size() != 2 || !roll[0].IsInt() || !roll[1].IsString())
        return std::nullopt;
      m.underlyings.push_back({roll[0].GetInt(), roll[1].GetString()});
    }
  }
  m.forming = num("forming").value_or(0) != 0;
  // A quote frame without a day array of exactly kDayFields values is dropped.
  if (m.op == Op::kQuote) {
    auto it = doc.FindMember("day");
    if (it == doc.MemberEnd() || !it->value.IsArray() || it->value.Size() != kDayFields)
      return std::nullopt;
    const auto& a = it->value;
    m.day.trading_day = static_cast<int32_t>(IntOf(a[0]));
    m.day.open = RealOf(a[1]);
    m.day.close = RealOf(a[2]);
    m.day.settlement = RealOf(a[3]);
    m.day.upper_limit = RealOf(a[4]);
    m.day.lower_limit = RealOf(a[5]);
    m.day.pre_settlement = RealOf(a[6]);
    m.day.pre_close = RealOf(a[7]);
    m.day.pre_open_interest = IntOf(a[8]);
    m.day.open_oi = IntOf(a[9]);
  }
  if (m.op == Op::kRows) {
    auto it = doc.FindMember("rows");
    if (it == doc.MemberEnd() || !it->value.IsArray()) return std::nullopt;
    for (const auto& row : it->value.GetArray()) {
      if (m.duration == 0) {
        // A failed row drops the whole message, so the half-read row left in the vector never
        // escapes.
        if (!ReadTick(row, &m.ticks.emplace_back())) return std::nullopt;
      } else {
        if (!ReadBar(row, &m.bars.emplace_back())) return std::nullopt;
      }
    }
  }
  return m;
}

}  // namespace vexa::mdlink
