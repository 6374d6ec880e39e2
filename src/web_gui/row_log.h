// The rows of one long table of a pushed document (orders, trades), each
// kept as its JSON text with the version of its last change. A connection
// remembers the version it was last sent and gets only the rows changed
// since: a push costs what changed, whatever the table's length; a new
// connection gets every row once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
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

// One table of a connection: its log and the version the connection saw.
struct RowTable {
  std::string_view name;
  const RowLog& log;
  uint64_t& seen;
};

// Adds to the object member "<name>" of `target` (made when missing) the
// rows of each table changed after what the connection saw, and moves the
// seen versions on; false when no table had a change.
bool AddRowTables(std::initializer_list<RowTable> tables, rapidjson::Value& target,
                  rapidjson::Document::AllocatorType& allocator);

// The compact text of a row as a diff carries it: null members left out,
// NaN and the infinities as "-".
std::string RowText(const rapidjson::Value& row);

// Appends `text` as a JSON string.
void AppendJsonString(std::string_view text, std::string& out);

}  // namespace Lumak2::web
