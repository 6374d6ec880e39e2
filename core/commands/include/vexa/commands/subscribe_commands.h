// The four market-data subscription commands: instrument information
// (20001), the options of underlyings (20002), quotes (20003) and the latest
// window of a K-line or tick chart (20004).
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "vexa/commands/command_t.h"
#include "vexa/records/enums.h"
#include "vexa/records/md.h"
#include "vexa/store/content_node.h"

namespace vexa::md {

// Values of the one-byte selectors of SubscribeObjectInfo, as the
// instrument service reads them.
inline constexpr uint8_t kExpiredOnly = 0;
inline constexpr uint8_t kUnexpiredOnly = 1;
inline constexpr uint8_t kNightOnly = 0;
inline constexpr uint8_t kNoNightOnly = 1;
inline constexpr uint8_t kSelectAny = 2;

using InstrumentNodeSet = std::set<std::shared_ptr<ContentNode<Instrument>>>;

// Instrument information of the listed product classes, exchanges, products
// and symbols; an empty list does not restrict.
struct SubscribeObjectInfo : CommandT<SubscribeObjectInfo, 20001> {
  std::string request_id;
  std::vector<ProductClass> product_classes;
  std::vector<std::string> symbols;
  std::vector<std::string> exchange_ids;
  std::vector<std::string> product_ids;
  uint8_t expired = kSelectAny;    // expired contracts: only, none, or either
  uint8_t has_night = kSelectAny;  // products with night sessions: only, none, or either
  // Left empty by the builders; the engine does not read it.
  std::shared_ptr<void> reply;
};

// The options whose underlying is one of `symbols`.
struct SubscribeOptionsByUnderlyingSymbol : CommandT<SubscribeOptionsByUnderlyingSymbol, 20002> {
  std::string request_id;
  std::vector<std::string> symbols;
};

// Quotes of every instrument in the two sets (combinations apart). Each
// command carries the whole subscription, not only what is new.
struct SubscribeQuote : CommandT<SubscribeQuote, 20003> {
  std::string request_id;
  InstrumentNodeSet instruments;
  InstrumentNodeSet combinations;
};

// The latest `data_length` rows of the chart of `symbols`: K-lines of
// `duration` ns, or ticks when `duration` is 0.
struct SubscribeChartLatest : CommandT<SubscribeChartLatest, 20004> {
  std::string request_id;
  std::vector<std::string> symbols;
  int64_t duration = 0;
  int32_t data_length = 0;
};

}  // namespace vexa::md

namespace tolvo {

namespace subscribe_detail {

// Node sets travel as the sorted list of their keys (symbols), so the text
// does not depend on node addresses.
inline void AddNodeKeys(vexa::CommandSerializer& s, vexa::md::InstrumentNodeSet& nodes,
                        const char* name) {
  if (!s.IsWriting()) return;
  std::set<std::string> keys;
  for (const auto& node : nodes) {
    if (node) keys.insert(node->key);
  }
  std::vector<std::string> list(keys.begin(), keys.end());
  s.AddItem(list, name);
}

inline void AddByte(vexa::CommandSerializer& s, uint8_t& field, const char* name) {
  int value = field;
  s.AddItem(value, name);
  if (!s.IsWriting()) field = static_cast<uint8_t>(value);
}

}  // namespace subscribe_detail

inline void DefineStruct(vexa::CommandSerializer& s, vexa::md::SubscribeObjectInfo& c) {
  s.AddItem(c.request_id, "request_id");
  std::vector<int> classes;
  for (auto product_class : c.product_classes) classes.push_back(static_cast<int>(product_class));
  s.AddItem(classes, "product_classes");
  if (!s.IsWriting()) {
    c.product_classes.clear();
    for (int v : classes) c.product_classes.push_back(static_cast<vexa::md::ProductClass>(v));
  }
  s.AddItem(c.symbols, "symbols");
  s.AddItem(c.exchange_ids, "exchange_ids");
  s.AddItem(c.product_ids, "product_ids");
  subscribe_detail::AddByte(s, c.expired, "expired");
  subscribe_detail::AddByte(s, c.has_night, "has_night");
}

inline void DefineStruct(vexa::CommandSerializer& s,
                         vexa::md::SubscribeOptionsByUnderlyingSymbol& c) {
  s.AddItem(c.request_id, "request_id");
  s.AddItem(c.symbols, "symbols");
}

inline void DefineStruct(vexa::CommandSerializer& s, vexa::md::SubscribeQuote& c) {
  s.AddItem(c.request_id, "request_id");
  subscribe_detail::AddNodeKeys(s, c.instruments, "instruments");
  subscribe_detail::AddNodeKeys(s, c.combinations, "combinations");
}

inline void DefineStruct(vexa::CommandSerializer& s, vexa::md::SubscribeChartLatest& c) {
  s.AddItem(c.request_id, "request_id");
  s.AddItem(c.symbols, "symbols");
  s.AddItem(c.duration, "duration");
  s.AddItem(c.data_length, "data_length");
}

}  // namespace tolvo
