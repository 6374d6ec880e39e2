/*
 * Loads a product table from two JSON files in a run directory. products.json gives a seed, a
 * reference date, history spans, named trading sessions and the product specs; calendar.json gives
 * a holiday year range and holiday spans. Each JSON object is read through EntryReader, which
 * checks each field's type and range and throws ProductTableError naming the file and the entry
 * path on the first bad value. Sessions are read before products, because each product turns its
 * session name into an index. After every product is appended, CheckUnderlyings resolves the links
 * between products, so a product may name one listed after it.
 */
#include "vexa/market/product_table.h"

#include <fstream>
#include <sstream>

#include "vexa/base/civil_date.h"
#include "vexa/base/json_parse.h"
#include "vexa/base/rapidjson.h"

namespace vexa::market {
namespace {

// ReadClass scans this table for an exact, case-sensitive match of a product's "class" text.
struct ClassName {
  const char* name;
  InsClass code;
};
constexpr ClassName kClassNames[] = {
    {"FUTURE", kClassFuture}, {"OPTION", kClassOption}, {"INDEX", kClassIndex},
    {"STOCK", kClassStock},   {"FUND", kClassFund},     {"BOND", kClassBond},
};

struct RuleName {
  const char* name;
  LastTradeRule::Kind kind;
};
// ReadLastTrade matches the "rule" text of a product's last_trade object against this table.
constexpr RuleName kRuleNames[] = {
    {"calendar_day", LastTradeRule::kCalendarDay},
    {"trading_day", LastTradeRule::kTradingDay},
    {"trading_day_from_end", LastTradeRule::kTradingDayFromEnd},
    {"weekday", LastTradeRule::kWeekday},
};

// Reads the members of one JSON object and reports a bad one with the file
// and the entry it belongs to.
class EntryReader {
 public:
  // Keeps only a reference to value, so the rapidjson document must outlive the reader. A
  // non-object fails here, so the later FindMember and HasMember calls always act on an object.
  EntryReader(const rapidjson::Value& value, std::string file, std::string entry)
      : value_(value), file_(std::move(file)), entry_(std::move(entry)) {
    if (!value_.IsObject()) Fail("应为 JSON 对象");
  }

  // All of this reader's errors pass through here, and entry_ carries the path down to the field
  // (for example products[3] then its "listing"), so the message locates the bad value.
  [[noreturn]] void Fail(const std::string& what) const {
    throw ProductTableError("合约表文件 " + file_ + " 有误: " + entry_ + " " + what);
  }

  // The fallback overloads below use this presence test. A field that is present but has the wrong
  // type still fails instead of taking the fallback.
  bool Has(const char* key) const { return value_.HasMember(key); }
  const rapidjson::Value& Get(const char* key) const {
    auto it = value_.FindMember(key);
    if (it == value_.MemberEnd()) Fail(std::string("缺少字段 \"") + key + "\"");
    return it->value;
  }

  std::string String(const char* key) const {
    const auto& v = Get(key);
    // Rejects empty text as well as non-strings, so a required text field never comes back empty.
    if (!v.IsString() || v.GetStringLength() == 0) Fail(FieldText(key, "应为非空文本"));
    return v.GetString();
  }
  // The fallback is used only when the key is absent; a present but empty value still fails.
  std::string String(const char* key, const std::string& fallback) const {
    return Has(key) ? String(key) : fallback;
  }

  double Number(const char* key) const {
    const auto& v = Get(key);
    if (!v.IsNumber()) Fail(FieldText(key, "应为数值"));
    // Integer JSON values also pass IsNumber, and GetDouble converts them.
    return v.GetDouble();
  }
  double Number(const char* key, double fallback) const {
    return Has(key) ? Number(key) : fallback;
  }
  double Positive(const char* key) const {
    const double v = Number(key);
    // Zero and negative values fail.
    if (!(v > 0)) Fail(FieldText(key, "应为正数"));
    return v;
  }
  double NonNegative(const char* key, double fallback) const {
    const double v = Number(key, fallback);
    if (!(v >= 0)) Fail(FieldText(key, "不能为负数"));
    return v;
  }
  // Both bounds are inclusive. The value must be a JSON integer, so a value written as 3.0 parses
  // as a double and fails.
  int Int(const char* key, int lo, int hi) const {
    const auto& v = Get(key);
    if (!v.IsInt() || v.GetInt() < lo || v.GetInt() > hi) {
      Fail(FieldText(key, "应为 " + std::to_string(lo) + " 到 " + std::to_string(hi) + " 的整数"));
    }
    return v.GetInt();
  }
  int Int(const char* key, int lo, int hi, int fallback) const {
    return Has(key) ? Int(key, lo, hi) : fallback;
  }
  // An absent key gives an empty list rather than an error, so callers that need months check for
  // emptiness themselves. Order and duplicates are not checked.
  std::vector<int> Months(const char* key) const {
    std::vector<int> out;
    if (!Has(key)) return out;
    const auto& v = Get(key);
    if (!v.IsArray()) Fail(FieldText(key, "应为月份列表"));
    for (const auto& m : v.GetArray()) {
      if (!m.IsInt() || m.GetInt() < 1 || m.GetInt() > 12)
        Fail(FieldText(key, "的月份应为 1 到 12"));
      out.push_back(m.GetInt());
    }
    return out;
  }
  int32_t Date(const char* key) const {
    const auto day = ParseIsoDate(String(key));
    if (!day) Fail(FieldText(key, "应为 YYYY-MM-DD 日期"));
    return *day;
  }

  // The child's entry text extends the parent's, so errors in nested objects still name the
  // product they belong to.
  EntryReader Child(const char* key) const {
    return EntryReader(Get(key), file_, entry_ + " 的 \"" + key + "\"");
  }
  const std::string& entry() const { return entry_; }

 private:
  static std::string FieldText(const char* key, const std::string& what) {
    return std::string("字段 \"") + key + "\" " + what;
  }

  const rapidjson::Value& value_;
  std::string file_;
  std::string entry_;
};

// Syntax errors and a non-object top level are both reported with the file name before any field
// is read.
rapidjson::Document ParseDocument(const std::string& text, const std::string& file) {
  rapidjson::Document doc;
  const JsonParseResult parsed = ParseJson(doc, text);
  if (!parsed.Ok()) {
    throw ProductTableError("合约表文件 " + file + " 不是有效的 JSON: " + JsonErrorText(parsed));
  }
  if (!doc.IsObject()) throw ProductTableError("合约表文件 " + file + " 的顶层应为 JSON 对象");
  return doc;
}

// Each period must be a pair of clock-time strings. Clock values count seconds (the 86400 cap
// below), so both bounds must fall on whole minutes. The end must come after the begin, and a
// period may not start before the previous one ends. For example, 09:00-10:15 followed by
// 10:15-11:30 passes, but 09:00-10:15 followed by 10:00-10:30 fails.
std::vector<Period> ReadPeriods(const EntryReader& session, const char* key) {
  std::vector<Period> out;
  const auto& list = session.Get(key);
  if (!list.IsArray()) session.Fail(std::string("字段 \"") + key + "\" 应为时段列表");
  // Starting at -1 lets the first period begin at 00:00:00.
  int32_t previous_end = -1;
  for (const auto& p : list.GetArray()) {
    if (!p.IsArray() || p.Size() != 2 || !p[0].IsString() || !p[1].IsString()) {
      session.Fail(std::string("字段 \"") + key + "\" 的时段应为 [\"HH:MM:SS\", \"HH:MM:SS\"]");
    }
    Period period;
    period.begin_text = p[0].GetString();
    period.end_text = p[1].GetString();
    const auto begin = ParseClockTime(period.begin_text);
    const auto end = ParseClockTime(period.end_text);
    if (!begin || !end || *end <= *begin || *begin < previous_end || *begin % 60 != 0 ||
        *end % 60 != 0) {
      session.Fail(std::string("字段 \"") + key + "\" 的时段 [" + period.begin_text + ", " +
                   period.end_text + "] 无效");
    }
    period.begin = *begin;
    period.end = *end;
    previous_end = *end;
    out.push_back(std::move(period));
  }
  return out;
}

// Walks the members in document order and pushes each name and spec to parallel vectors, so index
// i means the same session in both. Both "day" and "night" must be present, but only the night
// list may be empty.
void ReadSessions(const rapidjson::Value& sessions, const std::string& file, ProductTable* table) {
  if (!sessions.IsObject())
    throw ProductTableError("合约表文件 " + file + " 的 \"sessions\" 应为对象");
  for (const auto& m : sessions.GetObject()) {
    const std::string name = m.name.GetString();
    EntryReader session(m.value, file, "sessions." + name);
    SessionSpec spec;
    spec.day = ReadPeriods(session, "day");
    spec.night = ReadPeriods(session, "night");
    if (spec.day.empty()) session.Fail("没有日盘时段");
    for (const auto& p : spec.day) {
      // Only day periods are capped at 24:00:00; this loop puts no cap on night periods.
      if (p.end > 86400) session.Fail("的日盘时段不能超过 24:00:00");
    }
    table->session_names.push_back(name);
    table->sessions.push_back(std::move(spec));
  }
}

// Fail never returns, so an unknown class text reaches no return statement.
InsClass ReadClass(const EntryReader& e) {
  const std::string name = e.String("class");
  for (const auto& c : kClassNames) {
    if (name == c.name) return c.code;
  }
  e.Fail("字段 \"class\" 的值 \"" + name + "\" 不是已知的品种类别");
}

// "n" is required in 1..31 and "month_offset" is optional in -2..0 (default 0). "weekday" (1..5)
// is read only for the weekday rule and ignored otherwise.
LastTradeRule ReadLastTrade(const EntryReader& product) {
  const EntryReader e = product.Child("last_trade");
  LastTradeRule rule;
  const std::string name = e.String("rule");
  bool known = false;
  // The rule names are distinct, so at most one entry matches even though the loop does not break.
  for (const auto& r : kRuleNames) {
    if (name == r.name) {
      rule.kind = r.kind;
      known = true;
    }
  }
  if (!known) e.Fail("字段 \"rule\" 的值 \"" + name + "\" 不是已知的规则");
  rule.n = e.Int("n", 1, 31);
  rule.month_offset = e.Int("month_offset", -2, 0, 0);
  if (rule.kind == LastTradeRule::kWeekday) rule.weekday = e.Int("weekday", 1, 5);
  return rule;
}

// Both counts are optional and default to 0, but at least one must be positive. {"quarterly": 4}
// passes, while an empty object fails.
ListingRule ReadListing(const EntryReader& product) {
  ListingRule rule;
  const EntryReader e = product.Child("listing");
  rule.consecutive = e.Int("consecutive", 0, 36, 0);
  rule.quarterly = e.Int("quarterly", 0, 12, 0);
  if (rule.consecutive + rule.quarterly == 0) e.Fail("至少要列出一个月份");
  return rule;
}

void ReadOption(const EntryReader& e, ProductSpec* p) {
  // The equality catches both "both present" and "both absent", so exactly one kind of underlying
  // is given.
  if (e.Has("underlying_product") == e.Has("underlying")) {
    e.Fail("应给出 \"underlying_product\" 或 \"underlying\" 之一");
  }
  // Reading both fields with an empty fallback leaves the absent one empty, and CheckUnderlyings
  // uses that to pick its branch.
  p->underlying_product = e.String("underlying_product", "");
  p->underlying = e.String("underlying", "");
  const std::string exercise = e.String("exercise");
  if (exercise != "A" && exercise != "E") e.Fail("字段 \"exercise\" 应为 \"A\" 或 \"E\"");
  // The value is exactly "A" or "E" here, so its first character holds all of it.
  p->exercise = exercise[0];
  p->naming = e.String("naming");
  if (p->naming != "joined" && p->naming != "dashed" && p->naming != "numeric") {
    e.Fail("字段 \"naming\" 应为 \"joined\"、\"dashed\" 或 \"numeric\"");
  }
  // Only numeric naming needs code_base. The cast truncates, so 1000.7 becomes 1000.
  if (p->naming == "numeric") p->code_base = static_cast<int64_t>(e.Positive("code_base"));
  const auto& steps = e.Get("strike_steps");
  // Each step is [price limit, strike spacing] with a positive spacing. The order of the limits is
  // not checked.
  if (!steps.IsArray() || steps.Empty()) e.Fail("字段 \"strike_steps\" 应为非空列表");
  for (const auto& s : steps.GetArray()) {
    if (!s.IsArray() || s.Size() != 2 || !s[0].IsNumber() || !s[1].IsNumber() ||
        !(s[1].GetDouble() > 0)) {
      e.Fail("字段 \"strike_steps\" 的每项应为 [价格上限, 正的行权价间距]");
    }
    p->strike_steps.push_back({s[0].GetDouble(), s[1].GetDouble()});
  }
  p->strikes = e.Int("strikes", 1, 50);
  // An option on a future takes its listing from that future, and any "listing" key is then
  // ignored. Options on an index or security must give their own.
  if (p->underlying_product.empty()) {
    p->listing = ReadListing(e);
  } else {
    p->listing.follow_underlying = true;
  }
}

// Fields common to all classes are read first, then the class-specific ones. Options read no
// "price", and only futures read "months", "main_months" and "follows".
ProductSpec ReadProduct(const EntryReader& e, const ProductTable& table) {
  ProductSpec p;
  p.exchange = e.String("exchange");
  p.product_id = e.String("product_id");
  p.name = e.String("name");
  p.ins_class = ReadClass(e);
  p.price_tick = e.Positive("price_tick");
  p.price_decs = e.Int("price_decs", 0, 8);
  p.volume_multiple = e.Positive("volume_multiple");
  p.margin_ratio = e.NonNegative("margin_ratio", 0);
  p.commission_per_lot = e.NonNegative("commission_per_lot", 0);
  p.commission_ratio = e.NonNegative("commission_ratio", 0);
  p.limit_ratio = e.NonNegative("limit_ratio", 0);
  // Together with NonNegative this keeps limit_ratio in [0, 1).
  if (p.limit_ratio >= 1) e.Fail("字段 \"limit_ratio\" 应小于 1");
  p.session_name = e.String("session");
  p.session = -1;
  // Scans without breaking, so if a session name appears twice in the document the later index
  // wins.
  for (size_t i = 0; i < table.session_names.size(); ++i) {
    if (table.session_names[i] == p.session_name) p.session = static_cast<int>(i);
  }
  if (p.session < 0)
    e.Fail("字段 \"session\" 的值 \"" + p.session_name + "\" 没有在 sessions 中定义");
  p.volatility = e.Positive("volatility");
  p.volume = e.Positive("volume");
  p.open_interest = e.NonNegative("open_interest", 0);
  switch (p.ins_class) {
    case kClassFuture:
      p.months = e.Months("months");
      if (p.months.empty()) e.Fail("缺少字段 \"months\"");
      p.main_months = e.Months("main_months");
      p.listing = ReadListing(e);
      p.last_trade = ReadLastTrade(e);
      p.price = e.Positive("price");
      p.follows = e.String("follows", "");
      break;
    case kClassOption:
      ReadOption(e, &p);
      p.last_trade = ReadLastTrade(e);
      break;
    default:
      p.price = e.Positive("price");
      break;
  }
  return p;
}

// Splits at the first dot and returns null when there is none. "X.a.b" looks up exchange "X" and
// product "a.b".
const ProductSpec* FindSymbol(const ProductTable& table, const std::string& symbol) {
  const auto dot = symbol.find('.');
  if (dot == std::string::npos) return nullptr;
  return table.Find(symbol.substr(0, dot), symbol.substr(dot + 1));
}

// Options name their underlying and futures the index they follow; both
// must be products of this table.
void CheckUnderlyings(ProductTable& table, const std::string& file) {
  // path_product defaults to the product's own index. For a product that follows an index, it
  // becomes that index's position, found by pointer difference into products. This pass needs the
  // vector to be complete and no longer growing.
  for (size_t i = 0; i < table.products.size(); ++i) {
    ProductSpec& p = table.products[i];
    p.path_product = static_cast<int32_t>(i);
    if (!p.follows.empty()) {
      const ProductSpec* f = FindSymbol(table, p.follows);
      if (f == nullptr || f->ins_class != kClassIndex) {
        throw ProductTableError("合约表文件 " + file + " 有误: products[" + std::to_string(i) +
                                "] (" + p.Key() + ") 跟随的 \"" + p.follows + "\" 不是表中的指数");
      }
      p.path_product = static_cast<int32_t>(f - table.products.data());
    }
    if (p.ins_class != kClassOption) continue;
    const std::string entry = "products[" + std::to_string(i) + "] (" + p.Key() + ")";
    // A future-based option must name a future of its own exchange. A symbol-based option may name
    // any product that is neither a future nor an option.
    if (!p.underlying_product.empty()) {
      const ProductSpec* u = table.Find(p.exchange, p.underlying_product);
      if (u == nullptr || u->ins_class != kClassFuture) {
        throw ProductTableError("合约表文件 " + file + " 有误: " + entry + " 的标的品种 \"" +
                                p.underlying_product + "\" 不是本交易所的期货品种");
      }
    } else {
      const ProductSpec* u = FindSymbol(table, p.underlying);
      if (u == nullptr || u->ins_class == kClassFuture || u->ins_class == kClassOption) {
        throw ProductTableError("合约表文件 " + file + " 有误: " + entry + " 的标的 \"" +
                                p.underlying + "\" 不是表中的指数或证券");
      }
    }
  }
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw ProductTableError("无法读取合约表文件 " + path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

// Linear scan that returns a pointer into products, which stays valid only until the vector grows.
// ParseProductsText calls it once per product, so loading time is quadratic in the product count.
const ProductSpec* ProductTable::Find(const std::string& exchange,
                                      const std::string& product_id) const {
  for (const auto& p : products) {
    if (p.exchange == exchange && p.product_id == product_id) return &p;
  }
  return nullptr;
}

void ParseProductsText(const std::string& text, const std::string& file, ProductTable* table) {
  const rapidjson::Document doc = ParseDocument(text, file);
  const EntryReader top(doc, file, "顶层");
  // The required seed is read as a double and converted to an unsigned integer.
  table->seed = static_cast<uint64_t>(top.Number("seed"));
  table->reference_day = top.Date("reference_date");
  // History spans are optional in 0..20, defaulting to 3 years and 1 year.
  table->history_years = top.Int("history_years", 0, 20, 3);
  table->option_history_years = top.Int("option_history_years", 0, 20, 1);
  ReadSessions(top.Get("sessions"), file, table);
  const auto& products = top.Get("products");
  if (!products.IsArray()) top.Fail("字段 \"products\" 应为列表");
  for (rapidjson::SizeType i = 0; i < products.Size(); ++i) {
    std::string entry = "products[" + std::to_string(i) + "]";
    const auto& v = products[i];
    // The label is built before any validation and includes the exchange and id when both are
    // strings, so even a malformed entry gets a readable label.
    if (v.IsObject() && v.HasMember("exchange") && v["exchange"].IsString() &&
        v.HasMember("product_id") && v["product_id"].IsString()) {
      entry +=
          std::string(" (") + v["exchange"].GetString() + "." + v["product_id"].GetString() + ")";
    }
    const EntryReader e(v, file, entry);
    ProductSpec p = ReadProduct(e, *table);
    // The duplicate check runs after the entry is fully read, so the first occurrence is kept and
    // the error names the repeated entry.
    if (table->Find(p.exchange, p.product_id) != nullptr) e.Fail("与前面的品种重复");
    table->products.push_back(std::move(p));
  }
  CheckUnderlyings(*table, file);
}

void ParseCalendarText(const std::string& text, const std::string& file, ProductTable* table) {
  const rapidjson::Document doc = ParseDocument(text, file);
  const EntryReader top(doc, file, "顶层");
  // The lower bound of last_year is first_year, so the year range always holds at least one year.
  table->holiday_first_year = top.Int("first_year", 1990, 2100);
  table->holiday_last_year = top.Int("last_year", table->holiday_first_year, 2100);
  const auto& list = top.Get("holidays");
  if (!list.IsArray()) top.Fail("字段 \"holidays\" 应为列表");
  for (rapidjson::SizeType i = 0; i < list.Size(); ++i) {
    const EntryReader e(list[i], file, "holidays[" + std::to_string(i) + "]");
    HolidaySpec h;
    h.name = e.String("name");
    h.first_day = e.Date("from");
    h.last_day = e.Date("to");
    // The "to" day number may not come before "from", nor exceed it by more than 20. Holidays are
    // not checked against the year range or against each other.
    if (h.last_day < h.first_day || h.last_day - h.first_day > 20) e.Fail("的日期区间无效");
    table->holidays.push_back(std::move(h));
  }
}

// Adds a trailing slash when it is missing; an empty run_path leaves bare relative file names. The
// products file is parsed first, so an error in it stops loading before the calendar file is read.
ProductTable LoadProductTable(const std::string& run_path) {
  std::string base = run_path;
  if (!base.empty() && base.back() != '/') base += '/';
  ProductTable table;
  const std::string products = base + "products.json";
  ParseProductsText(ReadFile(products), products, &table);
  const std::string calendar = base + "calendar.json";
  ParseCalendarText(ReadFile(calendar), calendar, &table);
  return table;
}

}  // namespace vexa::market
