// K-line and tick series requests: one store view per series, one wrapper
// per series and window length, each subscribed once with the chart command.
#include <algorithm>
#include <stdexcept>

#include "api/api_impl.h"
#include "api/series_messages.h"
#include "common/logger.h"
#include "vexa/base/time.h"
#include "vexa/commands/subscribe_commands.h"
#include "vexa/engine/lkapi.h"

namespace Lumak2 {
namespace {

// The chart command's time limit in milliseconds; a command that runs out of it carries
// kCommandTimedOut, which TimedOut tells apart from a refusal so that each gets its own message.
constexpr int32_t kChartTimeoutMs = 60000;
// The longest window served: a longer request gets this many rows, so that
// a window's memory stays bounded whatever length is asked for.
constexpr int32_t kMaxWindowRows = 1 << 18;

// Shown when a K-line request names anything but exactly one symbol, none included.
constexpr const char* kManySymbolsText = "不支持订阅多个合约的 K 线, 请检查参数是否填写正确.";

// Any whole number of seconds up to one day, and whole days above it.
bool IsValidDuration(int32_t seconds) {
  // Zero and negative periods are refused. An hour passes as at most one day, two days pass as a
  // whole multiple, and a day and an hour fails, being above a day and not a multiple of it.
  if (seconds < 1) return false;
  return seconds <= vexa::kSecondsPerDay || seconds % vexa::kSecondsPerDay == 0;
}

// The symbol list of a K-line request; a list that does not hold exactly
// one symbol is refused.
std::vector<std::string> KlineSymbols(const SymbolsArg& symbol) {
  std::vector<std::string> symbols = symbol();
  if (symbols.size() != 1) throw std::invalid_argument(kManySymbolsText);
  return symbols;
}

std::shared_ptr<vexa::md::SubscribeChartLatest> ChartCommand(std::string request_id,
                                                             const std::string& symbol,
                                                             int64_t duration_ns,
                                                             int32_t data_length) {
  auto command = std::make_shared<vexa::md::SubscribeChartLatest>();
  command->timeout_ms = kChartTimeoutMs;
  command->request_id = std::move(request_id);
  command->symbols = {symbol};
  command->duration = duration_ns;
  command->data_length = data_length;
  return command;
}

// Whether a failed chart command ran out of time rather than being refused.
bool TimedOut(const vexa::UserCommand& command) {
  return command.error_code == vexa::kCommandTimedOut;
}

// The wrapper of the largest length in one series' map, or null.
template <typename Wrappers>
const typename Wrappers::mapped_type* Largest(const Wrappers& wrappers) {
  // Calling rbegin needs an ordered map keyed by window length, so its last entry is the longest
  // window of the series.
  return wrappers.empty() ? nullptr : &wrappers.rbegin()->second;
}

}  // namespace

KlineWrapper& LkPythonApi::GetKlineSerial(const SymbolsArg& symbol, int32_t duration_seconds,
                                          int32_t requested_length) {
  RequireReady();
  // The length is capped before the check, so a request for a million rows gets 1 << 18 rows,
  // while zero or a negative length stays below 1 and is refused.
  const int32_t data_length = std::min(requested_length, kMaxWindowRows);
  if (data_length < 1) {
    throw std::invalid_argument("K 线数据序列长度错误, 请检查参数是否填写正确.");
  }
  if (!IsValidDuration(duration_seconds)) {
    throw std::invalid_argument("K 线数据周期 " + std::to_string(duration_seconds) +
                                " 错误, 请检查参数是否填写正确.");
  }
  // The symbol count is checked only after the length and the period. EnsureInsValid may subscribe
  // the instrument's information before the chart is asked for.
  const std::vector<std::string> symbols = KlineSymbols(symbol);
  for (const std::string& each : symbols) EnsureInsValid(each);
  const std::string& name = symbols.front();
  // The period is widened to 64 bits before it is scaled, since one day in nanoseconds does not
  // fit 32 bits.
  const int64_t duration = int64_t{duration_seconds} * vexa::kNanoPerSecond;
  subscriptions->klineAppend(symbols, duration);

  // One view serves each symbol and period and is shared by every window length of that series.
  // Its filter keeps only records of that period and symbol.
  auto& views = kline_views[name];
  auto view_it = views.find(duration);
  if (view_it == views.end()) {
    auto view = engine->GetDataStore()->readers.front()->CreateView<vexa::md::KlineInfo>(
        [name, duration](const std::shared_ptr<const vexa::md::KlineInfo>& record) {
          return record->duration == duration && record->symbol == name;
        });
    view_it = views.emplace(duration, std::move(view)).first;
  }
  auto& series = kline_wrappers[name][duration];
  // A wrapper already cached for this exact length is returned as it is, with no second chart
  // command.
  if (auto found = series.find(data_length); found != series.end()) return found->second;

  vexa::sdb::KlineRange& range = engine->GetKlineSeriesTable()->Get(name, duration);
  // The wrapper is built in place on the series table's range and the shared view. Its id then
  // names the chart request.
  auto [wrapper_it, inserted] =
      series.try_emplace(data_length, range, view_it->second, name, duration, data_length);
  auto command =
      ChartCommand("lumak2_sub_kline_" + wrapper_it->second.GetId(), name, duration, data_length);
  LkSyncRequest(command);
  if (command->error_code != 0) {
    logger.Info("req_subscribe_kline failed");
    // Nothing of a failed request stays cached, so a retry asks again.
    series.erase(wrapper_it);
    if (series.empty()) {
      kline_wrappers[name].erase(duration);
      views.erase(duration);
      if (kline_wrappers[name].empty()) kline_wrappers.erase(name);
      if (views.empty()) kline_views.erase(name);
    }
    throw std::runtime_error(
        TimedOut(*command) ? series_msg::KlineTimedOut(name, duration_seconds)
                           : series_msg::KlineRefused(name, duration_seconds, command->error_text));
  }
  return wrapper_it->second;
}

TickWrapper& LkPythonApi::GetTickSerial(const std::string& symbol, int32_t requested_length) {
  RequireReady();
  // Unlike a K-line request, the instrument is checked before the length here.
  EnsureInsValid(symbol);
  const int32_t data_length = std::min(requested_length, kMaxWindowRows);
  if (data_length < 1) {
    throw std::invalid_argument("Tick 数据序列长度 " + std::to_string(data_length) +
                                " 错误, 请检查序列长度是否填写正确.");
  }
  subscriptions->TickAppend(symbol, 0);

  auto view_it = tick_views.find(symbol);
  if (view_it == tick_views.end()) {
    auto view = engine->GetDataStore()->readers.front()->CreateView<vexa::md::TickInfo>(
        [symbol](const std::shared_ptr<const vexa::md::TickInfo>& record) {
          return record->symbol == symbol;
        });
    view_it = tick_views.emplace(symbol, std::move(view)).first;
  }
  auto& series = tick_wrappers[symbol];
  if (auto found = series.find(data_length); found != series.end()) return found->second;

  vexa::sdb::TickRange& range = engine->GetTickSeriesTable()->Get(symbol);
  auto [wrapper_it, inserted] =
      series.try_emplace(data_length, range, view_it->second, symbol, data_length);
  // A tick series sends the same chart command with a period of 0.
  auto command =
      ChartCommand("lumak2_sub_tick_" + wrapper_it->second.GetId(), symbol, 0, data_length);
  LkSyncRequest(command);
  if (command->error_code != 0) {
    logger.Info("req_subscribe_tick failed");
    series.erase(wrapper_it);
    // The symbol's view goes only when no other window length still uses it.
    if (series.empty()) {
      tick_wrappers.erase(symbol);
      tick_views.erase(symbol);
    }
    throw std::runtime_error(TimedOut(*command)
                                 ? series_msg::TicksTimedOut(symbol)
                                 : series_msg::TicksRefused(symbol, command->error_text));
  }
  return wrapper_it->second;
}

const KlineWrapper* LkPythonApi::FindKlineWrapper(const std::string& symbol,
                                                  int64_t duration_ns) const {
  auto by_symbol = kline_wrappers.find(symbol);
  if (by_symbol == kline_wrappers.end()) return nullptr;
  auto by_duration = by_symbol->second.find(duration_ns);
  if (by_duration == by_symbol->second.end()) return nullptr;
  // The longest window of the series is returned, so a caller reads the most rows it keeps.
  return Largest(by_duration->second);
}

const TickWrapper* LkPythonApi::FindTickWrapper(const std::string& symbol) const {
  auto found = tick_wrappers.find(symbol);
  return found == tick_wrappers.end() ? nullptr : Largest(found->second);
}

// The wrappers, which were built on the views, are cleared before those views.
void LkPythonApi::ReleaseSeries() {
  kline_wrappers.clear();
  tick_wrappers.clear();
  kline_views.clear();
  tick_views.clear();
}

}  // namespace Lumak2
