// The rows of one long table of a pushed document (orders, trades), each
// kept as its JSON text with the version of its last change. A connection
// remembers the version it was last sent and gets only the rows changed
// since: a push costs what changed, whatever the table's length; a new
// connection gets every row once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "vexa/base/rapidjson.h"

namespace Lumak2::web {

class RowLog {
 public:
  // Stores the row's text under `key` unless the stored text is the same;
  // a stored row takes the next version.
  void Set(const std::string& key, std::string text);

  // The version of the latest change; 0 while the log is empty.
  uint64_t Version() const { return version_; }
  std::size_t Size() const { return rows_.size(); }

  // Appends the members "<key>":<row> of the rows changed after version
  // `since`, comma separated, in the order of their changes; returns how
  // many it appended.
  std::size_t AppendSince(uint64_t since, std::string& out) const;

 private:
  struct Row {
    uint64_t version = 0;
    std::string text;
  };
  std::map<std::string, Row, std::less<>> rows_;
  std::map<uint64_t, const std::string*> changes_;  // version -> key of rows_
  uint64_t version_ = 0;
};

// The order and trade rows of a pushed document ("orders", "trades"), and
// what one connection saw of them.
struct OrderTradeRows {
  // The versions of each log a connection was last sent.
  struct Seen {
    uint64_t orders = 0;
    uint64_t trades = 0;
  };

  RowLog orders;
  RowLog trades;

  // Whether a log changed after what the connection saw.
  bool ChangedSince(const Seen& seen) const {
    return orders.Version() > seen.orders || trades.Version() > seen.trades;
  }
  // Adds to the object members "orders" and "trades" of `target` (made when
  // missing) the rows changed after what the connection saw, and moves its
  // seen versions on; false when neither log had a change.
  bool AddTo(rapidjson::Value& target, Seen& seen,
             rapidjson::Document::AllocatorType& allocator) const;
};

// The compact text of a row as a diff carries it: null members left out,
// NaN and the infinities as "-".
std::string RowText(const rapidjson::Value& row);

// The RowText of what `write` writes of `record` into an object.
template <typename R>
std::string RowTextOf(const R& record, void (*write)(const R&, rapidjson::Value&,
                                                     rapidjson::Document::AllocatorType&)) {
  rapidjson::Document document;
  rapidjson::Value row(rapidjson::kObjectType);
  write(record, row, document.GetAllocator());
  return RowText(row);
}

// Appends `text` as a JSON string.
void AppendJsonString(std::string_view text, std::string& out);

}  // namespace Lumak2::web
