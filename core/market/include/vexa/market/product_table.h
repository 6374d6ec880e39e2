// The product table of the simulated exchange (products.json) and its
// holiday calendar (calendar.json), as read from the run path.
#pragma once

#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace vexa::market {

// Product-class codes, the same numbering as the instrument record's class.
enum InsClass : uint8_t {
  kClassCont = 0,
  kClassFuture = 1,
  kClassOption = 2,
  kClassCombine = 3,
  kClassIndex = 4,
  kClassSpot = 5,
  kClassStock = 6,
  kClassBond = 7,
  kClassFund = 8,
};

// A malformed table; the text names the file and the entry.
class ProductTableError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// One trading period in seconds from local midnight of the day it belongs
// to; night periods count from the evening's midnight and may pass 24 h.
struct Period {
  int32_t begin = 0;
  int32_t end = 0;
  std::string begin_text;  // as written in the table, "21:00:00"
  std::string end_text;    // "25:00:00" for 01:00 of the next morning
};

struct SessionSpec {
  std::vector<Period> day;
  std::vector<Period> night;
};

// When a contract of delivery month M stops trading.
struct LastTradeRule {
  enum Kind : uint8_t {
    kCalendarDay,        // n-th calendar day, or the next trading day
    kTradingDay,         // n-th trading day of the month
    kTradingDayFromEnd,  // n-th trading day counted from the month's end (1 = last)
    kWeekday,            // n-th given weekday, or the next trading day
  };
  Kind kind = kCalendarDay;
  int n = 15;
  int weekday = 5;       // 1 = Monday ... 5 = Friday
  int month_offset = 0;  // 0: the delivery month; -1: the month before it
};

// Which delivery months trade at a time: the `consecutive` months from the
// front month on (filtered by the product's months), then `quarterly` more
// March/June/September/December months. Options of futures follow their
// underlying contract instead.
struct ListingRule {
  int consecutive = 0;
  int quarterly = 0;
  bool follow_underlying = false;
};

struct StrikeStep {
  double upto = 0;  // the step applies to prices up to this value
  double step = 0;
};

struct ProductSpec {
  std::string exchange;
  std::string product_id;
  std::string name;
  InsClass ins_class = kClassFuture;
  double price_tick = 1;
  int price_decs = 0;
  double volume_multiple = 1;
  double margin_ratio = 0;
  double commission_per_lot = 0;
  double commission_ratio = 0;
  double limit_ratio = 0;  // 0: no price limit
  std::string session_name;
  int session = 0;  // index into ProductTable::sessions
  std::vector<int> months;
  std::vector<int> main_months;
  ListingRule listing;
  LastTradeRule last_trade;
  double price = 0;       // reference price at the table's reference date
  double volatility = 0;  // annual
  double volume = 0;      // typical daily lots of the most active contract
  double open_interest = 0;
  // A futures product whose prices follow an index of the table
  // ("SSE.000300"): it shares that index's path; `path_product` is the
  // product whose path and intraday shapes it uses (itself by default).
  std::string follows;
  int32_t path_product = -1;
  // Options only.
  std::string underlying_product;  // options on futures: the futures product id
  std::string underlying;          // options on a security or index: its symbol
  char exercise = 'E';             // 'A' American, 'E' European
  std::string naming;              // "joined", "dashed" or "numeric"
  int64_t code_base = 0;           // first code of "numeric" option symbols
  std::vector<StrikeStep> strike_steps;
  int strikes = 5;  // strikes on each side of the at-the-money strike

  std::string Key() const { return exchange + "." + product_id; }
};

struct HolidaySpec {
  std::string name;
  int32_t first_day = 0;
  int32_t last_day = 0;
};

struct ProductTable {
  uint64_t seed = 0;
  int32_t reference_day = 0;
  int history_years = 3;
  int option_history_years = 1;
  std::vector<std::string> session_names;
  std::vector<SessionSpec> sessions;
  std::vector<ProductSpec> products;
  // From calendar.json.
  std::vector<HolidaySpec> holidays;
  int holiday_first_year = 0;
  int holiday_last_year = -1;

  const ProductSpec* Find(const std::string& exchange, const std::string& product_id) const;
};

// Reads products.json and calendar.json from `run_path`. Throws
// ProductTableError naming the file and the entry on any malformed entry.
ProductTable LoadProductTable(const std::string& run_path);

// The two parsers on their own, for texts already read; `file` names the
// text in error messages.
void ParseProductsText(const std::string& text, const std::string& file, ProductTable* table);
void ParseCalendarText(const std::string& text, const std::string& file, ProductTable* table);

}  // namespace vexa::market
