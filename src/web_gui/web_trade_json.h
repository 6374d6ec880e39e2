// The web JSON of the futures account, position, order and trade records, of
// their store nodes and of maps of nodes, as the browser's state document
// carries them.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "vexa/base/rapidjson.h"
#include "vexa/records/future.h"
#include "vexa/store/content_node.h"

namespace Lumak2::web {

using Allocator = rapidjson::Document::AllocatorType;

void WriteAccount(const vexa::future::Account& account, rapidjson::Value& out, Allocator& a);
// Numbers that are NaN are left out; the costs need the instrument's
// multiplier and are left out without one.
void WritePosition(const vexa::future::Position& position, rapidjson::Value& out, Allocator& a);
void WriteOrder(const vexa::future::Order& order, rapidjson::Value& out, Allocator& a);
void WriteTrade(const vexa::future::Trade& trade, rapidjson::Value& out, Allocator& a);

// A node as its latest record; null when the node or its record is missing.
template <typename R>
void WriteNode(const vexa::NodePtr<R>& node, rapidjson::Value& out, Allocator& a) {
  out.SetNull();
  if (!node) return;
  const std::shared_ptr<const R> record = node->latest;  // held for the write
  if (!record) return;
  if constexpr (std::is_same_v<R, vexa::future::Account>) WriteAccount(*record, out, a);
  if constexpr (std::is_same_v<R, vexa::future::Position>) WritePosition(*record, out, a);
  if constexpr (std::is_same_v<R, vexa::future::Order>) WriteOrder(*record, out, a);
  if constexpr (std::is_same_v<R, vexa::future::Trade>) WriteTrade(*record, out, a);
}

// One member per entry, in the map's key order.
template <typename Key, typename R>
void WriteNodeMap(const std::map<Key, vexa::NodePtr<R>>& nodes, rapidjson::Value& out,
                  Allocator& a) {
  out.SetObject();
  for (const auto& [key, node] : nodes) {
    const std::string name(key);
    rapidjson::Value value;
    WriteNode(node, value, a);
    out.AddMember(rapidjson::Value(name.data(), static_cast<rapidjson::SizeType>(name.size()), a),
                  value, a);
  }
}

}  // namespace Lumak2::web
