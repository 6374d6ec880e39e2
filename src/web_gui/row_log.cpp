// Versioned rows of a pushed document.
#include "web_gui/row_log.h"

#include <algorithm>
#include <cmath>
#include <tuple>
#include <utility>

#include "web_gui/diff_tracker.h"

namespace Lumak2::web {

void RowLog::Set(const std::string& key, std::string text) {
  auto [it, inserted] = rows_.try_emplace(key);
  Row& row = it->second;
  if (!inserted) {
    if (row.text == text) return;
    changes_.erase(row.version);
  }
  row.text = std::move(text);
  row.version = ++version_;
  changes_.emplace(row.version, &it->first);
}

std::size_t RowLog::AppendSince(uint64_t since, std::string& out) const {
  std::size_t count = 0;
  for (auto it = changes_.upper_bound(since); it != changes_.end(); ++it) {
    if (count != 0) out += ',';
    AppendJsonString(*it->second, out);
    out += ':';
    out += rows_.find(*it->second)->second.text;
    ++count;
  }
  return count;
}

bool OrderTradeRows::AddTo(rapidjson::Value& target, Seen& seen,
                           rapidjson::Document::AllocatorType& allocator) const {
  const std::tuple<std::string_view, const RowLog&, uint64_t&> tables[] = {
      {"orders", orders, seen.orders}, {"trades", trades, seen.trades}};
  bool any = false;
  for (const auto& [name, log, log_seen] : tables) {
    if (log.Version() <= log_seen) continue;
    std::string text = "{";
    log.AppendSince(log_seen, text);
    text += '}';
    log_seen = log.Version();
    // Parsed into the target's pool, so the rows move in without a copy.
    rapidjson::Document rows(&allocator);
    rows.Parse(text.data(), text.size());
    if (rows.HasParseError() || !rows.IsObject()) continue;
    rapidjson::Value& member = ObjectMember(target, name, allocator);
    for (auto& row : rows.GetObject()) member.AddMember(row.name, row.value, allocator);
    any = true;
  }
  return any;
}

namespace {

using CompactWriter = rapidjson::Writer<rapidjson::StringBuffer>;

// Whether a diff from nothing carries something of `value`: a leaf that is
// a string, a number or a bool somewhere in it (a null, or an unsigned
// integer beyond the signed 64-bit range, is never sent).
bool HasLeaf(const rapidjson::Value& value) {
  if (value.IsObject()) {
    return std::any_of(value.MemberBegin(), value.MemberEnd(),
                       [](const auto& member) { return HasLeaf(member.value); });
  }
  if (value.IsArray()) return std::any_of(value.Begin(), value.End(), HasLeaf);
  return value.IsString() || value.IsDouble() || value.IsInt64() || value.IsBool();
}

// Writes what a diff from nothing carries of `value` (which HasLeaf): the
// members with a leaf in their order, an array up to its last element with
// a leaf (earlier ones without as null), a NaN or an infinity as "-".
void WriteLeaves(const rapidjson::Value& value, CompactWriter& writer) {
  if (value.IsObject()) {
    writer.StartObject();
    for (const auto& member : value.GetObject()) {
      if (!HasLeaf(member.value)) continue;
      writer.Key(member.name.GetString(), member.name.GetStringLength());
      WriteLeaves(member.value, writer);
    }
    writer.EndObject();
  } else if (value.IsArray()) {
    auto end = value.End();
    while (end != value.Begin() && !HasLeaf(*(end - 1))) --end;
    writer.StartArray();
    for (auto it = value.Begin(); it != end; ++it) {
      if (HasLeaf(*it)) {
        WriteLeaves(*it, writer);
      } else {
        writer.Null();
      }
    }
    writer.EndArray();
  } else if (value.IsString()) {
    writer.String(value.GetString(), value.GetStringLength());
  } else if (value.IsDouble()) {
    if (std::isfinite(value.GetDouble())) {
      writer.Double(value.GetDouble());
    } else {
      writer.String("-", 1);
    }
  } else if (value.IsInt()) {
    writer.Int(value.GetInt());
  } else if (value.IsInt64()) {
    writer.Int64(value.GetInt64());
  } else if (value.IsBool()) {
    writer.Bool(value.GetBool());
  }
}

}  // namespace

// Written directly, as the diff of the row against nothing (MergeDiff) would
// read: a row is written several times per order, and a diff seeks every
// leaf by its path.
std::string RowText(const rapidjson::Value& row) {
  if (!HasLeaf(row)) return "{}";
  rapidjson::StringBuffer buffer;
  CompactWriter writer(buffer);
  WriteLeaves(row, writer);
  return std::string(buffer.GetString(), buffer.GetSize());
}

void AppendJsonString(std::string_view text, std::string& out) {
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
  writer.String(text.data() == nullptr ? "" : text.data(),
                static_cast<rapidjson::SizeType>(text.size()));
  out.append(buffer.GetString(), buffer.GetSize());
}

}  // namespace Lumak2::web
