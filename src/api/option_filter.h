// The selection rules of the option queries: which option records match a
// query's terms, and how the matching options of one class split into in-,
// at- and out-of-the-money lists around a price.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vexa/records/md.h"

namespace Lumak2 {

// In the money, at the money (at most one symbol), out of the money.
using LevelLists = std::vector<std::vector<std::string>>;

// Which expiry flag an option must carry.
enum class ExpiryRule : uint8_t {
  kAny,        // no condition
  kEquals,     // the flag equals `OptionFilter::expired`
  kUnexpired,  // only options that have not expired
};

// The terms of an option query. An empty text, a year, month or strike of
// 0 and an empty optional each mean that the condition is not applied.
struct OptionFilter {
  std::string underlying_symbol;
  // "CALL" or "PUT"; any other text matches no option.
  std::string option_class;
  // Whether the exercise year and month are read: an option whose
  // exercise-date text does not hold them then matches nothing.
  bool reads_exercise_date = false;
  int exercise_year = 0;
  int exercise_month = 0;
  double strike_price = 0.0;
  ExpiryRule expiry = ExpiryRule::kAny;
  bool expired = false;
  // True: the code text must contain "A"; false: it must not.
  std::optional<bool> has_a;
  // The engine clock (ns): options listed later are left out, and the
  // expiry is read at it.
  int64_t now = 0;

  bool Passes(const vexa::md::Instrument& record) const;
};

// Whether the exchange lists the instrument of `record` at `now` (ns): its
// first trading day's sessions have begun, or its listing is not known.
bool ListedAt(const vexa::md::Instrument& record, int64_t now);

// Whether the instrument of `record` has stopped trading at `now`: flagged
// so when the record was made, or its expiry has come since.
bool ExpiredAt(const vexa::md::Instrument& record, int64_t now);

// The exercise year and month that an exercise-date text ("YYYYMMDD")
// begins with; empty when either is not a number.
std::optional<std::pair<int, int>> ExerciseYearMonth(std::string_view exercise_date);

struct OptionStrike {
  std::string symbol;
  double strike = 0.0;
};

// Splits options (given in symbol order) by strike around `price`: the
// nearest strike is at the money (the lowest of equally near ones, the
// lowest of all when none is near or the price is NaN); for "CALL" the lower
// strikes are in the money, for any other class the higher ones. Each list
// keeps ascending strikes, equal strikes in the given order.
LevelLists SplitByMoneyness(std::vector<OptionStrike> options, double price,
                            std::string_view option_class);

}  // namespace Lumak2
