// Versioned rows of a pushed document.
#include "web_gui/row_log.h"

#include <tuple>
#include <utility>

#include "common/json_diff.h"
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

std::string RowText(const rapidjson::Value& row) {
  rapidjson::Document empty;
  rapidjson::Document current;
  current.CopyFrom(row, current.GetAllocator());
  rapidjson::Document diff;
  MergeDiff(empty, current, diff);
  return diff.IsNull() ? "{}" : CompactText(diff);
}

void AppendJsonString(std::string_view text, std::string& out) {
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
  writer.String(text.data() == nullptr ? "" : text.data(),
                static_cast<rapidjson::SizeType>(text.size()));
  out.append(buffer.GetString(), buffer.GetSize());
}

}  // namespace Lumak2::web
