// Option queries: options of an underlying by terms, and the options of one
// class split into in-, at- and out-of-the-money lists around a price. Each
// answers from the options listed at the engine clock.
#include <algorithm>
#include <array>
#include <set>
#include <stdexcept>

#include "api/api_impl.h"
#include "api/query_messages.h"
#include "common/logger.h"
#include "vexa/base/time.h"
#include "vexa/commands/subscribe_commands.h"
#include "vexa/engine/lkapi.h"
#include "vexa/store/data_store.h"

namespace Lumak2 {
namespace {

using vexa::md::Instrument;
using InstrumentNode = std::shared_ptr<vexa::ContentNode<Instrument>>;

// The underlyings of the exchange-traded-fund and index options.
constexpr std::array<std::string_view, 4> kFinanceUnderlyings = {"SSE.000300", "SSE.510050",
                                                                 "SSE.510300", "SZSE.159919"};

// The nodes of the options that pass `filter`, by symbol in byte order.
std::vector<InstrumentNode> SelectOptions(vexa::LkApi& engine, const OptionFilter& filter) {
  // Each symbol's latest record is tested by the option filter. The lambda holds `filter` by
  // reference, and the view lives only inside this function. The view is read once here, so later
  // changes to the store are not followed.
  auto view = engine.GetDataStore()->CreateView<Instrument>(
      [&filter](const std::shared_ptr<const Instrument>& record) {
        return filter.Passes(*record);
      });
  std::vector<InstrumentNode> nodes;
  for (const auto& [symbol, node] : view->GetContents()) nodes.push_back(node);
  return nodes;
}

// The level lists of `nodes`; with `expiries` given, only of the options
// whose last exercise time is one of them.
LevelLists CalculateOptions(const std::vector<InstrumentNode>& nodes, double price,
                            const std::string& option_class, const std::set<int64_t>& expiries) {
  // Each option keeps only its symbol and strike, and SplitByMoneyness sorts those pairs into the
  // level lists around `price` according to `option_class`.
  std::vector<OptionStrike> options;
  for (const auto& node : nodes) {
    const Instrument& record = *node->latest;
    // An empty `expiries` set puts no limit on expiry. A non-empty one keeps only exact matches of
    // last_exercise_datetime: with {t1, t3}, an option expiring at t2 is skipped.
    if (!expiries.empty() && !expiries.contains(record.Info().last_exercise_datetime)) continue;
    options.push_back({record.symbol, record.StrikePrice()});
  }
  return SplitByMoneyness(std::move(options), price, option_class);
}

}  // namespace

// Asks the engine, and waits, for the options whose underlying is `underlying_symbol`, so the
// store holds them before any view is made. A non-zero error code is logged, then raised with the
// underlying and the server's error text.
void LkPythonApi::SubscribleOptions(const std::string& underlying_symbol) {
  auto command = std::make_shared<vexa::md::SubscribeOptionsByUnderlyingSymbol>();
  command->request_id = NextRequestId();
  command->symbols = {underlying_symbol};
  LkSyncRequest(command);
  if (command->error_code != 0) {
    logger.Error(query_msg::kOptionsFailedLog + command->error_text);
    throw std::runtime_error(query_msg::kOptionsFailedPrefix + underlying_symbol +
                             query_msg::kOptionsFailedInfix + command->error_text);
  }
}

std::vector<std::string> LkPythonApi::QueryOptions(const std::string& underlying_symbol,
                                                   const std::string& option_class,
                                                   int exercise_year, int exercise_month,
                                                   double strike_price, std::optional<bool> expired,
                                                   std::optional<bool> has_a) {
  RequireReady();
  SubscribleOptions(underlying_symbol);
  // When `expired` is unset, the expiry rule is kAny and options pass whether expired or not. When
  // it is set, an option's expired state at `now` must equal it. The clock is read once, so every
  // option is judged at the same instant.
  OptionFilter filter{.underlying_symbol = underlying_symbol,
                      .option_class = option_class,
                      .reads_exercise_date = true,
                      .exercise_year = exercise_year,
                      .exercise_month = exercise_month,
                      .strike_price = strike_price,
                      .expiry = expired ? ExpiryRule::kEquals : ExpiryRule::kAny,
                      .expired = expired.value_or(false),
                      .has_a = has_a,
                      .now = vexa::NowAsEpochNano()};
  std::vector<std::string> symbols;
  for (const auto& node : SelectOptions(*engine, filter)) symbols.push_back(node->key);
  return symbols;
}

LevelLists LkPythonApi::QueryAllLevelOptions(const std::string& underlying_symbol,
                                             double underlying_price,
                                             const std::string& option_class, int exercise_year,
                                             int exercise_month, std::optional<bool> has_a) {
  RequireReady();
  SubscribleOptions(underlying_symbol);
  // No strike price or expiry rule is given here. The options of the given year and month are all
  // split around `underlying_price`.
  OptionFilter filter{.underlying_symbol = underlying_symbol,
                      .option_class = option_class,
                      .reads_exercise_date = true,
                      .exercise_year = exercise_year,
                      .exercise_month = exercise_month,
                      .has_a = has_a,
                      .now = vexa::NowAsEpochNano()};
  // The empty expiry set leaves the filtered options unnarrowed.
  return CalculateOptions(SelectOptions(*engine, filter), underlying_price, option_class, {});
}

LevelLists LkPythonApi::QueryAllLevelFinanceOptions(const std::string& underlying_symbol,
                                                    double underlying_price,
                                                    const std::string& option_class,
                                                    const std::optional<std::vector<int>>& nearbys,
                                                    std::optional<bool> has_a) {
  RequireReady();
  SubscribleOptions(underlying_symbol);
  // The subscription above is already sent when this check refuses an underlying outside the four
  // listed.
  if (std::find(kFinanceUnderlyings.begin(), kFinanceUnderlyings.end(), underlying_symbol) ==
      kFinanceUnderlyings.end()) {
    throw std::invalid_argument(query_msg::kUnsupportedUnderlying + underlying_symbol);
  }
  // A missing `nearbys` (None) is refused, while an empty list passes this check and later selects
  // every expiry.
  if (!nearbys) throw std::invalid_argument(query_msg::kBadNearbys);
  // Only unexpired options at `now` are kept, so rank 0 below is the nearest expiry still open.
  OptionFilter filter{.underlying_symbol = underlying_symbol,
                      .option_class = option_class,
                      .expiry = ExpiryRule::kUnexpired,
                      .has_a = has_a,
                      .now = vexa::NowAsEpochNano()};
  const std::vector<InstrumentNode> nodes = SelectOptions(*engine, filter);
  // The distinct last exercise times come out of the std::set in ascending order. This makes a
  // rank an index into `ranked`: with times t1 < t2 < t3 and nearbys [0, 2], the selection is {t1,
  // t3}.
  std::set<int64_t> times;
  for (const auto& node : nodes) times.insert(node->latest->Info().last_exercise_datetime);
  const std::vector<int64_t> ranked(times.begin(), times.end());
  std::set<int64_t> selection;
  for (const int rank : *nearbys) {
    // Negative ranks and ranks past the last expiry are ignored: with three expiries, [5, -1]
    // selects nothing.
    if (rank >= 0 && rank < static_cast<int>(ranked.size())) selection.insert(ranked[rank]);
  }
  // Ranks that name no expiry leave the selection empty: every expiry counts.
  return CalculateOptions(nodes, underlying_price, option_class, selection);
}

}  // namespace Lumak2
