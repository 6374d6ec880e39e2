/*
 * Implements the option-query rules. Passes checks a record against each term that is set, in
 * turn, and rejects it at the first mismatch; listing and expiry are judged at the filter's engine
 * clock. SplitByMoneyness sorts the options by strike and picks the strike nearest the price as at
 * the money. It then deals every symbol into one of three lists by its index relative to that
 * strike, and the class decides which side counts as in the money.
 */
#include "api/option_filter.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "common/common.h"
#include "vexa/market/contract_life.h"
#include "vexa/records/field_mapping.h"

namespace Lumak2 {
namespace {

// A lower bound on the distance of any listed strike from a price: a strike
// at least this far away is never at the money.
constexpr double kFarStrike = 20482048.0;

// The leading decimal number of `text`, or empty when it starts with none.
std::optional<int> LeadingNumber(std::string_view text) {
  int value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The end check also rejects text with no leading digits, e.g. "ab"; "03x" still gives 3.
  if (error != std::errc() || end == text.data()) return std::nullopt;
  return value;
}

// The option class that a name gives; names of no class give kInvalid,
// which no option record carries.
vexa::md::OptionClass OptionClassNamed(std::string_view name) {
  return EnumValue(g_option_class_mapping, name).value_or(vexa::md::OptionClass::kInvalid);
}

}  // namespace

bool ListedAt(const vexa::md::Instrument& record, int64_t now) {
  return record.Info().list_datetime <= now;
}

bool ExpiredAt(const vexa::md::Instrument& record, int64_t now) {
  return record.expired || vexa::market::ExpiryReached(record.Info().expire_datetime, now);
}

std::optional<std::pair<int, int>> ExerciseYearMonth(std::string_view exercise_date) {
  // The guard keeps substr(4, 2) in range, since substr throws when its start lies past the end.
  if (exercise_date.size() < 4) return std::nullopt;
  const auto year = LeadingNumber(exercise_date.substr(0, 4));
  // With exactly four characters the month part is empty and fails to parse, so "2024" is
  // rejected, while "20240315" gives (2024, 3).
  const auto month = LeadingNumber(exercise_date.substr(4, 2));
  if (!year || !month) return std::nullopt;
  return std::pair(*year, *month);
}

bool OptionFilter::Passes(const vexa::md::Instrument& record) const {
  const vexa::md::InstrumentInfo& info = record.Info();
  if (info.underlying_symbol.empty()) return false;
  if (info.product_class != vexa::md::ProductClass::kOption) return false;
  if (!underlying_symbol.empty() && info.underlying_symbol != underlying_symbol) return false;
  if (!option_class.empty() && info.option_class != OptionClassNamed(option_class)) return false;
  if (reads_exercise_date) {
    const auto year_month = ExerciseYearMonth(info.exercise_date);
    if (!year_month) return false;
    if (exercise_year != 0 && year_month->first != exercise_year) return false;
    if (exercise_month != 0 && year_month->second != exercise_month) return false;
  }
  if (!DoubleEqual(strike_price, 0.0) && !DoubleEqual(info.strike_price, strike_price)) {
    return false;
  }
  if (!ListedAt(record, now)) return false;
  // With kEquals and expired true, only expired options pass; kAny skips both expiry tests.
  if (expiry == ExpiryRule::kEquals && ExpiredAt(record, now) != expired) return false;
  if (expiry == ExpiryRule::kUnexpired && ExpiredAt(record, now)) return false;
  if (has_a && (record.trading_code.find('A') != std::string::npos) != *has_a) return false;
  return true;
}

LevelLists SplitByMoneyness(std::vector<OptionStrike> options, double price,
                            std::string_view option_class) {
  LevelLists levels(3);
  if (options.empty()) return levels;
  // Once the options are sorted, a symbol's side is decided by its index alone.
  std::stable_sort(
      options.begin(), options.end(),
      [](const OptionStrike& a, const OptionStrike& b) { return a.strike < b.strike; });
  size_t at = 0;
  double bound = kFarStrike;
  for (size_t i = 0; i < options.size(); ++i) {
    const double distance = std::fabs(options[i].strike - price);
    // The strict less-than keeps the first, lowest, of equally near strikes: for strikes 2.9, 3.0
    // and 3.1 at price 3.05, the distances are 0.15, 0.05 and 0.05, so at becomes 1, which is 3.0.
    if (distance < bound) {
      bound = distance;
      at = i;
    }
  }
  // Only the mapping's exact name for kCall selects the call orientation; continuing the example,
  // 2.9 goes to levels[0] and 3.1 to levels[2].
  const bool call = option_class == EnumName(g_option_class_mapping, vexa::md::OptionClass::kCall);
  std::vector<std::string>& below = call ? levels[0] : levels[2];
  std::vector<std::string>& above = call ? levels[2] : levels[0];
  for (size_t i = 0; i < options.size(); ++i) {
    // options was taken by value, so its symbols can be moved out.
    std::string& symbol = options[i].symbol;
    (i < at ? below : i == at ? levels[1] : above).push_back(std::move(symbol));
  }
  return levels;
}

}  // namespace Lumak2
