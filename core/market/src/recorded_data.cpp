#include "vexa/market/recorded_data.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <fstream>
#include <iterator>
#include <limits>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>

#include "bars_from_ticks.h"
#include "row_sessions.h"
#include "vexa/base/civil_date.h"
#include "vexa/base/time.h"
#include "vexa/market/bar_close.h"
#include "vexa/market/bar_walk.h"
#include "vexa/market/contract_catalogue.h"
#include "vexa/market/day_schedule.h"
#include "vexa/market/price_span.h"
#include "vexa/market/recorded_messages.h"

namespace vexa::market::recorded {
namespace fs = std::filesystem;
namespace {

// The local hours of a day session (no night session trades inside them):
// a trading day ends with its day session, whose bars start in them.
constexpr int64_t kDaySessionFrom = 8 * kNanoPerHour;
constexpr int64_t kDaySessionUntil = 17 * kNanoPerHour;

// Whether the bar starting at `later` opens a trading day after the one of
// the bar starting at `earlier`: `earlier` lies in a day session and a day
// session's end (17:00 local) passed since. A night session (which may go
// on past midnight) belongs to the day session after it, however many
// closed days lie between.
bool NewTradingDay(int64_t earlier, int64_t later) {
  const int64_t local = earlier + kLocalOffsetNano;
  const int64_t day_start = local - ((local % kNanoPerDay) + kNanoPerDay) % kNanoPerDay;
  const int64_t time_of_day = local - day_start;
  if (time_of_day < kDaySessionFrom || time_of_day >= kDaySessionUntil) return false;
  return later + kLocalOffsetNano >= day_start + kDaySessionUntil;
}

constexpr std::string_view kExtension = ".csv";

// What a column holds: a price that traded (finite, above zero and below
// msg::kMostPrice), a count that is never negative (volumes, open interest), or
// any number.
enum class Kind { kNumber, kPrice, kCount };

// One column of a file: where its value goes in a row.
template <typename Row>
struct Column {
  const char* name;
  bool required;
  // Stores the value of the text and returns it.
  double (*put)(Row&, std::string_view, bool*);
  Kind kind = Kind::kNumber;
};

constexpr Kind kPrice = Kind::kPrice;
constexpr Kind kCount = Kind::kCount;

bool TradedPrice(double price) {
  return std::isfinite(price) && price > 0;
}

// Why `value` cannot stand in a column of `kind`; null when it can.
const char* ValueFault(Kind kind, double value) {
  switch (kind) {
    case Kind::kPrice: {
      if (!TradedPrice(value)) return msg::kBadPrice;
      static const std::string too_high = msg::PriceTooHigh();
      return value < static_cast<double>(msg::kMostPrice) ? nullptr : too_high.c_str();
    }
    case Kind::kCount:
      return value >= 0 ? nullptr : msg::kNegativeCount;
    case Kind::kNumber:
      break;
  }
  return nullptr;
}

// The UTF-8 byte-order mark some programs write at the start of a file.
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// Whether `t` lies in a weekend, when no exchange trades: from the end of
// Friday's night session on Saturday morning until Monday.
bool InWeekend(int64_t t) {
  const int32_t day = LocalDayOf(t);
  const int weekday = Weekday(day);
  return weekday == 7 || (weekday == 6 && t - LocalMidnight(day) >= kNightEndOffset);
}

template <typename T>
T Parse(std::string_view text, bool* ok) {
  T value{};
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  *ok = ec == std::errc() && end == text.data() + text.size() && !text.empty();
  return value;
}

#define VEXA_INT(field)                                          \
  [](auto& r, std::string_view t, bool* ok) -> double {          \
    return static_cast<double>(r.field = Parse<int64_t>(t, ok)); \
  }
#define VEXA_REAL(field) \
  [](auto& r, std::string_view t, bool* ok) -> double { return r.field = Parse<double>(t, ok); }
#define VEXA_I32(field)                                           \
  [](auto& r, std::string_view t, bool* ok) -> double {           \
    return r.field = static_cast<int32_t>(Parse<int64_t>(t, ok)); \
  }

const Column<market::Bar> kBarColumns[] = {
    {"datetime", true, VEXA_INT(datetime)},       {"open", true, VEXA_REAL(open), kPrice},
    {"high", true, VEXA_REAL(high), kPrice},      {"low", true, VEXA_REAL(low), kPrice},
    {"close", true, VEXA_REAL(close), kPrice},    {"volume", true, VEXA_INT(volume), kCount},
    {"open_oi", true, VEXA_INT(open_oi), kCount}, {"close_oi", true, VEXA_INT(close_oi), kCount},
};

#define VEXA_LEVEL(n, req)                                         \
  {"bid_price" #n, req, VEXA_REAL(bid_price[n - 1])},              \
      {"bid_volume" #n, req, VEXA_I32(bid_volume[n - 1]), kCount}, \
      {"ask_price" #n, req, VEXA_REAL(ask_price[n - 1])}, {        \
    "ask_volume" #n, req, VEXA_I32(ask_volume[n - 1]), kCount      \
  }

const Column<market::Tick> kTickColumns[] = {
    {"datetime", true, VEXA_INT(datetime)},
    {"last_price", true, VEXA_REAL(last_price), kPrice},
    {"average", true, VEXA_REAL(average)},
    {"highest", true, VEXA_REAL(highest)},
    {"lowest", true, VEXA_REAL(lowest)},
    {"volume", true, VEXA_INT(volume), kCount},
    {"amount", true, VEXA_REAL(amount)},
    {"open_interest", true, VEXA_INT(open_interest), kCount},
    VEXA_LEVEL(1, true),
    VEXA_LEVEL(2, false),
    VEXA_LEVEL(3, false),
    VEXA_LEVEL(4, false),
    VEXA_LEVEL(5, false),
};

#undef VEXA_LEVEL
#undef VEXA_I32
#undef VEXA_REAL
#undef VEXA_INT

[[noreturn]] void Refuse(const fs::path& file, int64_t line, const std::string& reason) {
  throw std::runtime_error(file.string() + " 第 " + std::to_string(line) + " 行: " + reason);
}

// A night session opens at most this many calendar days before its trading
// day (Friday night for Monday).
constexpr int32_t kNightDaysBefore = 3;

// The instants the rows of a file may lie in: after the close of the third
// calendar day before its trading day (or month), up to the close of that
// day (of the month's last day).
struct FileSpan {
  int64_t from = std::numeric_limits<int64_t>::min();
  int64_t to = std::numeric_limits<int64_t>::max();
  bool one_day = false;  // the file holds one trading day
  int32_t day = 0;       // that day
  bool Holds(int64_t t) const { return t >= from && t < to; }
};

// The span of a file named "<YYYYMMDD>.csv" or "<YYYYMM>.csv"; nullopt when
// its name is no such day or month.
std::optional<FileSpan> SpanOfName(const std::string& name) {
  if (!name.ends_with(kExtension)) return std::nullopt;
  const std::string stem = name.substr(0, name.size() - kExtension.size());
  if (stem.size() != 8 && stem.size() != 6) return std::nullopt;
  if (!std::all_of(stem.begin(), stem.end(), [](char ch) { return ch >= '0' && ch <= '9'; }))
    return std::nullopt;
  bool ok = false;
  const int64_t number = Parse<int64_t>(stem, &ok);
  if (!ok) return std::nullopt;
  const bool month = stem.size() == 6;
  const int year = static_cast<int>(month ? number / 100 : number / 10000);
  const int mon = static_cast<int>(month ? number % 100 : number / 100 % 100);
  const int day = month ? 1 : static_cast<int>(number % 100);
  if (mon < 1 || mon > 12 || day < 1 || day > DaysInMonth(year, mon)) return std::nullopt;
  const int32_t first = DaysFromCivil(year, mon, day);
  const int32_t last = month ? first + DaysInMonth(year, mon) - 1 : first;
  return FileSpan{LocalMidnight(first - kNightDaysBefore) + kTradingDayEndOffset,
                  LocalMidnight(last) + kTradingDayEndOffset, !month, first};
}

// Whether two rows of a file belong to the same trading day: all of a day's
// file do; in a month's file no close (15:30) lies between them. A Friday
// night and the Monday it opens count as two days here, which only lets a
// day's counts start again where they may not.
bool SameTradingDay(const FileSpan& span, int64_t a, int64_t b) {
  if (span.one_day) return true;
  const auto day_of = [](int64_t t) { return LocalDayOf(t - kTradingDayEndOffset); };
  return day_of(a) == day_of(b);
}

// Whether `t` starts a bar of `duration`: intraday bars at multiples of it
// from local midnight, bars of whole days at local midnight.
bool OnBoundary(int64_t t, int64_t duration) {
  const int64_t step = duration % kNanoPerDay == 0 ? kNanoPerDay : duration;
  const int64_t local = t + kLocalOffsetNano;
  return local % step == 0;
}

// Why a row of a series of `duration` cannot be as recorded; null when it
// can. A bar lies within its extremes and starts on a boundary.
const char* RowFault(const market::Bar& bar, const market::Bar* /*before*/, bool /*same_day*/,
                     int64_t duration) {
  if (bar.high < bar.low) return msg::kHighBelowLow;
  if (bar.open < bar.low || bar.open > bar.high) return msg::kOpenOutside;
  if (bar.close < bar.low || bar.close > bar.high) return msg::kCloseOutside;
  if (!OnBoundary(bar.datetime, duration)) return msg::kOffBoundary;
  return nullptr;
}

// A tick's book shows a traded price at every level that holds volume, and
// its day's volume, counted from the day's start, never goes down.
const char* RowFault(const market::Tick& tick, const market::Tick* before, bool same_day,
                     int64_t /*duration*/) {
  for (int level = 0; level < 5; ++level) {
    if ((tick.bid_volume[level] > 0 && !TradedPrice(tick.bid_price[level])) ||
        (tick.ask_volume[level] > 0 && !TradedPrice(tick.ask_price[level]))) {
      return msg::kBadBookPrice;
    }
  }
  if (before != nullptr && same_day && tick.volume < before->volume) return msg::kVolumeDown;
  return nullptr;
}

// The book prices of a tick's levels that hold volume are prices that can
// trade, below msg::kMostPrice as every recorded price (a level without
// volume may show anything): the fault and the column at fault.
struct BookFault {
  const char* fault;
  std::string column;
};
template <typename Row>
std::optional<BookFault> BookFaultOf(const Row&) {
  return std::nullopt;
}
std::optional<BookFault> BookFaultOf(const market::Tick& tick) {
  for (int level = 0; level < 5; ++level) {
    const auto check = [&](const char* side, double price,
                           int32_t volume) -> std::optional<BookFault> {
      const char* fault = volume > 0 ? ValueFault(Kind::kPrice, price) : nullptr;
      if (fault == nullptr) return std::nullopt;
      return BookFault{fault, side + std::to_string(level + 1)};
    };
    if (auto fault = check("bid_price", tick.bid_price[level], tick.bid_volume[level]))
      return fault;
    if (auto fault = check("ask_price", tick.ask_price[level], tick.ask_volume[level]))
      return fault;
  }
  return std::nullopt;
}

std::vector<std::string_view> Split(std::string_view line) {
  std::vector<std::string_view> fields;
  size_t start = 0;
  while (true) {
    const size_t comma = line.find(',', start);
    std::string_view field = line.substr(start, comma - start);
    while (!field.empty() && field.front() == ' ') field.remove_prefix(1);
    while (!field.empty() && field.back() == ' ') field.remove_suffix(1);
    fields.push_back(field);
    if (comma == std::string_view::npos) return fields;
    start = comma + 1;
  }
}

// Reads the rows of one file of a series of `duration` (0: ticks); their
// times must rise strictly, come after `after` (the last row of the file
// before) and lie within the file's day, and, given the contract's
// `sessions`, in them.
template <typename Row, size_t N>
std::vector<Row> ReadFile(const fs::path& file, const Column<Row> (&columns)[N], int64_t duration,
                          int64_t after, RowSessions* sessions = nullptr) {
  const FileSpan span = SpanOfName(file.filename().string()).value_or(FileSpan{});
  if (sessions != nullptr && span.one_day && !sessions->TradingDay(span.day))
    throw std::runtime_error(msg::kFileNotTradingDay + file.string());
  std::ifstream in(file, std::ios::binary);
  if (!in) Refuse(file, 0, msg::kUnreadable);
  std::string text;
  int64_t line_no = 0;
  std::vector<int> where;  // per column: its field index, -1 when absent
  size_t field_count = 0;
  std::vector<Row> rows;
  while (std::getline(in, text)) {
    ++line_no;
    if (!text.empty() && text.back() == '\r') text.pop_back();
    if (line_no == 1 && text.starts_with(kByteOrderMark)) text.erase(0, kByteOrderMark.size());
    if (text.empty()) continue;
    const auto fields = Split(text);
    if (where.empty()) {
      field_count = fields.size();
      for (auto it = fields.begin(); it != fields.end(); ++it) {
        if (std::find(fields.begin(), it, *it) != it)
          Refuse(file, line_no, msg::kDuplicateColumn + std::string(*it));
      }
      for (const auto& column : columns) {
        const auto it = std::find(fields.begin(), fields.end(), column.name);
        if (it == fields.end() && column.required)
          Refuse(file, line_no, std::string(msg::kMissingColumn) + column.name);
        where.push_back(it == fields.end() ? -1 : static_cast<int>(it - fields.begin()));
      }
      continue;
    }
    if (fields.size() != field_count) Refuse(file, line_no, msg::kFieldCount);
    Row row;
    for (size_t c = 0; c < N; ++c) {
      if (where[c] < 0) continue;
      bool ok = false;
      const std::string_view field = fields[where[c]];
      const double value = columns[c].put(row, field, &ok);
      const char* fault = ok ? ValueFault(columns[c].kind, value) : msg::kBadNumber;
      if (fault != nullptr)
        Refuse(file, line_no,
               fault + std::string(columns[c].name) + ": '" + std::string(field) + "'");
    }
    if (!span.Holds(row.datetime))
      Refuse(file, line_no, msg::kOutsideFileDay + std::to_string(row.datetime));
    if (InWeekend(row.datetime))
      Refuse(file, line_no, msg::kWeekend + std::to_string(row.datetime));
    if (const char* fault = sessions ? sessions->Fault(row.datetime, duration) : nullptr)
      Refuse(file, line_no, fault + std::to_string(row.datetime));
    if (row.datetime <= after) Refuse(file, line_no, msg::kUnsorted);
    const Row* before = rows.empty() ? nullptr : &rows.back();
    const bool same_day = before != nullptr && SameTradingDay(span, before->datetime, row.datetime);
    if (const char* fault = RowFault(row, before, same_day, duration)) Refuse(file, line_no, fault);
    if (const auto book = BookFaultOf(row)) {
      const auto column = std::find_if(std::begin(columns), std::end(columns),
                                       [&](const auto& c) { return book->column == c.name; });
      const int at = where[column - std::begin(columns)];
      Refuse(file, line_no, book->fault + book->column + ": '" + std::string(fields[at]) + "'");
    }
    after = row.datetime;
    rows.push_back(row);
  }
  if (where.empty()) Refuse(file, 1, std::string(msg::kMissingColumn) + columns[0].name);
  return rows;
}

// A name of the layout: not empty, no separator, not "." or "..".
bool PlainName(std::string_view name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of("/\\") == std::string_view::npos && name.front() != '.';
}

bool Inside(const fs::path& path, const fs::path& root) {
  const auto [r, p] = std::mismatch(root.begin(), root.end(), path.begin(), path.end());
  return r == root.end();
}

// The data files of a series folder, in name order, each checked to lie
// inside the root once its links are resolved. A CSV file there whose name
// is no trading day or month would never be read: the folder is refused
// rather than served without it. Other files (notes) are left alone.
std::vector<fs::path> SeriesFiles(const fs::path& folder, const fs::path& root) {
  std::vector<fs::path> files;
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) return files;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (!name.ends_with(kExtension)) continue;
    if (!SpanOfName(name)) throw std::runtime_error(msg::kNotADay + entry.path().string());
    const fs::path real = fs::canonical(entry.path());
    if (!Inside(real, root)) throw std::runtime_error(msg::kOutsideRoot + entry.path().string());
    files.push_back(real);
  }
  std::sort(files.begin(), files.end(),
            [](const fs::path& a, const fs::path& b) { return a.filename() < b.filename(); });
  return files;
}

template <typename Row, size_t N>
std::vector<Row> ReadSeries(const std::vector<fs::path>& files, const Column<Row> (&columns)[N],
                            int64_t duration, RowSessions* sessions) {
  std::vector<Row> rows;
  int64_t after = std::numeric_limits<int64_t>::min();
  for (const auto& file : files) {
    auto part = ReadFile(file, columns, duration, after, sessions);
    if (!part.empty()) after = part.back().datetime;
    rows.insert(rows.end(), part.begin(), part.end());
  }
  return rows;
}

template <typename Row>
auto FirstAfter(const std::vector<Row>& rows, int64_t t) {
  return std::upper_bound(rows.begin(), rows.end(), t,
                          [](int64_t v, const Row& r) { return v < r.datetime; });
}

// Adds the sorted `rows` to `kept`: those older than its first row go in
// front (a longer window asked for later), those after its last one at the
// end; the rows in between are known already. With `replace_last`, a row at
// the time of the last one replaces it (a bar sent again).
template <typename Row>
size_t Merge(std::vector<Row>& kept, const std::vector<Row>& rows, bool replace_last) {
  if (kept.empty()) {
    kept = rows;
    return rows.size();
  }
  const int64_t first = kept.front().datetime;
  auto older_end =
      std::find_if(rows.begin(), rows.end(), [first](const Row& r) { return r.datetime >= first; });
  const size_t older = static_cast<size_t>(older_end - rows.begin());
  kept.insert(kept.begin(), rows.begin(), older_end);
  size_t added = older;
  for (auto it = older_end; it != rows.end(); ++it) {
    if (it->datetime < kept.back().datetime) continue;
    if (it->datetime == kept.back().datetime) {
      if (replace_last) kept.back() = *it;
      continue;
    }
    kept.push_back(*it);
    ++added;
  }
  return added;
}

// Adds the sorted `ticks` to `kept` as Merge does, and also those between
// its first and last row at instants it lacks: a backtest asks a symbol's
// ticks on a coarser grid and again on a finer one (or every tick, for a
// tick series beside its quote feed), and each fills in the other.
size_t MergeTicks(std::vector<market::Tick>& kept, const std::vector<market::Tick>& ticks) {
  std::vector<market::Tick> missing;
  if (!kept.empty()) {
    const auto before = [](const market::Tick& a, const market::Tick& b) {
      return a.datetime < b.datetime;
    };
    for (const market::Tick& tick : ticks) {
      if (tick.datetime <= kept.front().datetime) continue;
      if (tick.datetime >= kept.back().datetime) break;
      if (!missing.empty() && missing.back().datetime == tick.datetime) continue;
      if (!std::binary_search(kept.begin(), kept.end(), tick, before)) missing.push_back(tick);
    }
    if (!missing.empty()) {
      std::vector<market::Tick> merged;
      merged.reserve(kept.size() + missing.size());
      std::merge(kept.begin(), kept.end(), missing.begin(), missing.end(),
                 std::back_inserter(merged), before);
      kept = std::move(merged);
    }
  }
  return missing.size() + Merge(kept, ticks, false);
}

}  // namespace

std::vector<market::Bar> ReadBarFile(const fs::path& file, int64_t duration_ns) {
  return ReadFile(file, kBarColumns, duration_ns, std::numeric_limits<int64_t>::min());
}

std::vector<market::Tick> ReadTickFile(const fs::path& file) {
  return ReadFile(file, kTickColumns, 0, std::numeric_limits<int64_t>::min());
}

RecordedData::RecordedData(const fs::path& root, const market::Catalogue* catalogue)
    : catalogue_(catalogue) {
  std::error_code ec;
  if (!fs::is_directory(root, ec)) throw std::runtime_error(msg::kNoFolder + root.string());
  root_ = fs::canonical(root);
}

fs::path RecordedData::SeriesFolder(const std::string& symbol, int64_t duration_ns) const {
  const size_t dot = symbol.find('.');
  const std::string_view exchange = std::string_view(symbol).substr(0, dot);
  const std::string_view instrument =
      dot == std::string::npos ? std::string_view() : std::string_view(symbol).substr(dot + 1);
  if (!PlainName(exchange) || !PlainName(instrument))
    throw std::runtime_error(msg::kBadSymbol + symbol);
  return *root_ / exchange / instrument / std::to_string(duration_ns / kNanoPerSecond);
}

std::optional<RowSessions> RecordedData::SessionsOf(const std::string& symbol) const {
  const int32_t index = catalogue_ != nullptr ? catalogue_->IndexOf(symbol) : -1;
  if (index < 0) return std::nullopt;
  const market::Contract& contract = catalogue_->at(index);
  return RowSessions(catalogue_->SessionOf(contract), catalogue_->calendar(), contract.list_day);
}

RecordedData::Symbol& RecordedData::Entry(const std::string& symbol) {
  Symbol& entry = symbols_[symbol];
  if (entry.listed) return entry;
  entry.listed = true;
  if (!root_) return entry;
  const fs::path folder = SeriesFolder(symbol, 0).parent_path();
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) return entry;
  if (!Inside(fs::canonical(folder), *root_)) throw std::runtime_error(msg::kOutsideRoot + symbol);
  for (const auto& dir : fs::directory_iterator(folder)) {
    const std::string name = dir.path().filename().string();
    if (name.starts_with('.') || !fs::is_directory(dir.path(), ec)) continue;
    bool ok = false;
    const int64_t seconds = Parse<int64_t>(name, &ok);
    // A folder that is no series would never be read: refused, not skipped.
    if (!ok || seconds < 0 || seconds > std::numeric_limits<int64_t>::max() / kNanoPerSecond)
      throw std::runtime_error(msg::kNotADuration + dir.path().string());
    if (SeriesFiles(dir.path(), *root_).empty()) continue;
    entry.durations.push_back(seconds * kNanoPerSecond);
  }
  std::sort(entry.durations.begin(), entry.durations.end());
  return entry;
}

bool RecordedData::Has(const std::string& symbol) {
  return coverage_ == Coverage::kEverySymbol || !Entry(symbol).durations.empty();
}

void RecordedData::ReadAll() {
  if (!root_) return;
  std::error_code ec;
  for (const auto& exchange : fs::directory_iterator(*root_)) {
    if (!fs::is_directory(exchange.path(), ec)) continue;
    for (const auto& instrument : fs::directory_iterator(exchange.path())) {
      if (!fs::is_directory(instrument.path(), ec)) continue;
      const std::string symbol =
          exchange.path().filename().string() + "." + instrument.path().filename().string();
      if (catalogue_ != nullptr && catalogue_->IndexOf(symbol) < 0)
        throw std::runtime_error(msg::kNotInCatalogue + instrument.path().string());
      for (const int64_t duration : Durations(symbol)) {
        if (duration == 0) {
          Ticks(symbol);
        } else {
          Bars(symbol, duration);
        }
      }
    }
  }
}

std::vector<int64_t> RecordedData::Durations(const std::string& symbol) {
  return Entry(symbol).durations;
}

const std::vector<market::Bar>* RecordedData::Bars(const std::string& symbol, int64_t duration_ns) {
  Symbol& entry = Entry(symbol);
  if (duration_ns <= 0) return nullptr;
  if (auto it = entry.bars.find(duration_ns); it != entry.bars.end()) return &it->second;
  if (!std::binary_search(entry.durations.begin(), entry.durations.end(), duration_ns))
    return root_ ? Build(symbol, entry, duration_ns) : nullptr;
  auto sessions = SessionsOf(symbol);
  auto rows = ReadSeries(SeriesFiles(SeriesFolder(symbol, duration_ns), *root_), kBarColumns,
                         duration_ns, sessions ? &*sessions : nullptr);
  return &entry.bars.emplace(duration_ns, std::move(rows)).first->second;
}

const std::vector<market::Bar>* RecordedData::Build(const std::string& symbol, Symbol& entry,
                                                    int64_t duration_ns) {
  const bool whole_days = duration_ns % kNanoPerDay == 0;
  const int32_t index = catalogue_ != nullptr ? catalogue_->IndexOf(symbol) : -1;
  if (whole_days && index < 0) return nullptr;
  // The finest recorded K-lines that fit into the bars asked for: intraday
  // ones that divide them, or that divide a day when whole days are asked.
  const auto fits = [&](int64_t d) {
    if (d <= 0 || d >= duration_ns) return false;
    return whole_days && d % kNanoPerDay != 0 ? kNanoPerDay % d == 0 : duration_ns % d == 0;
  };
  const auto finer = std::find_if(entry.durations.begin(), entry.durations.end(), fits);
  if (finer == entry.durations.end()) return nullptr;
  const int64_t fine = *finer;
  const std::vector<market::Bar>& source = *Bars(symbol, fine);

  // The bar a finer one goes into, and that bar's start, as the simulated
  // exchange groups them: intraday bars by multiples of the duration from
  // local midnight; whole days by trading days counted on the calendar, a
  // group starting with its first day that has bars.
  const auto group_of = [&](const market::Bar& b) -> std::pair<int64_t, int64_t> {
    if (!whole_days) {
      const int64_t key = market::BarKey(b.datetime, duration_ns);
      return {key, key * duration_ns - kLocalOffsetNano};
    }
    const market::Catalogue& cat = *catalogue_;
    const int32_t day = fine % kNanoPerDay == 0 ? LocalDayOf(b.datetime)
                                                : market::TradingDayAt(cat.SessionOf(cat.at(index)),
                                                                       cat.calendar(), b.datetime);
    return {cat.calendar().IndexOf(day) / (duration_ns / kNanoPerDay), LocalMidnight(day)};
  };
  std::vector<market::Bar> built;
  int64_t key = std::numeric_limits<int64_t>::min();
  for (const market::Bar& b : source) {
    const auto [k, start] = group_of(b);
    if (built.empty() || k != key) {
      key = k;
      built.push_back(b);
      built.back().datetime = start;
      continue;
    }
    market::Bar& bar = built.back();
    bar.high = std::max(bar.high, b.high);
    bar.low = std::min(bar.low, b.low);
    bar.close = b.close;
    bar.volume += b.volume;
    bar.close_oi = b.close_oi;
  }
  return &entry.bars.emplace(duration_ns, std::move(built)).first->second;
}

const std::vector<market::Tick>* RecordedData::Ticks(const std::string& symbol) {
  Symbol& entry = Entry(symbol);
  if (entry.ticks) return &*entry.ticks;
  if (entry.durations.empty() || entry.durations.front() != 0) return nullptr;
  auto sessions = SessionsOf(symbol);
  entry.ticks = ReadSeries(SeriesFiles(SeriesFolder(symbol, 0), *root_), kTickColumns, 0,
                           sessions ? &*sessions : nullptr);
  return &*entry.ticks;
}

void RecordedData::PutBars(const std::string& symbol, int64_t duration_ns,
                           std::vector<market::Bar> rows) {
  Symbol& entry = Entry(symbol);
  if (!std::binary_search(entry.durations.begin(), entry.durations.end(), duration_ns)) {
    entry.durations.insert(
        std::upper_bound(entry.durations.begin(), entry.durations.end(), duration_ns), duration_ns);
  }
  entry.bars[duration_ns] = std::move(rows);
}

void RecordedData::PutTicks(const std::string& symbol, std::vector<market::Tick> rows) {
  Symbol& entry = Entry(symbol);
  if (entry.durations.empty() || entry.durations.front() != 0)
    entry.durations.insert(entry.durations.begin(), 0);
  entry.ticks = std::move(rows);
}

size_t RecordedData::AppendBars(const std::string& symbol, int64_t duration_ns,
                                const std::vector<market::Bar>& rows) {
  if (Bars(symbol, duration_ns) == nullptr) PutBars(symbol, duration_ns, {});
  return Merge(Entry(symbol).bars[duration_ns], rows, true);
}

size_t RecordedData::AppendTicks(const std::string& symbol, const std::vector<market::Tick>& rows) {
  if (Ticks(symbol) == nullptr) PutTicks(symbol, {});
  return MergeTicks(*Entry(symbol).ticks, rows);
}

std::optional<int64_t> RecordedData::LastTime(const std::string& symbol, int64_t duration_ns) {
  if (duration_ns == 0) {
    const auto* ticks = Ticks(symbol);
    if (ticks == nullptr || ticks->empty()) return std::nullopt;
    return ticks->back().datetime;
  }
  const auto* bars = Bars(symbol, duration_ns);
  if (bars == nullptr || bars->empty()) return std::nullopt;
  return bars->back().datetime;
}

std::vector<market::Bar> RecordedData::Klines(const std::string& symbol, int64_t duration_ns,
                                              int64_t end_time, int32_t count) {
  const auto* rows = Bars(symbol, duration_ns);
  if (rows == nullptr && root_ && duration_ns > 0 && !Entry(symbol).durations.empty()) {
    throw std::runtime_error(symbol + msg::kNoBars + std::to_string(duration_ns / kNanoPerSecond) +
                             msg::kNoFinerBars);
  }
  if (rows == nullptr || count <= 0) return {};
  // A recorded bar is shown once it is complete: its close is known only
  // at its last instant, or at the close of the session that ends in it.
  auto end = FirstIncomplete(symbol, *rows, duration_ns, end_time);
  auto begin = end - std::min<std::ptrdiff_t>(count, end - rows->begin());
  std::vector<market::Bar> bars(begin, end);
  if (Entry(symbol).forms_from_ticks) {
    if (duration_ns == kNanoPerDay) {
      AppendFormingDay(symbol, end_time, &bars);
    } else if (duration_ns % kNanoPerDay != 0) {
      AppendForming(symbol, duration_ns, end_time, &bars);
    }
    if (bars.size() > static_cast<size_t>(count)) bars.erase(bars.begin(), bars.end() - count);
  }
  return bars;
}

void RecordedData::AppendFormingDay(const std::string& symbol, int64_t end_time,
                                    std::vector<market::Bar>* bars) {
  if (Ticks(symbol) == nullptr) return;
  // The day in progress, as its quote shows it (the simulated exchange's
  // daily K-line ends with it): a day not closed yet, after the last
  // complete one. The quote is of ticks only, which need no price tick.
  const std::optional<market::QuoteData> q = QuoteAt(symbol, end_time, NAN);
  if (!q || q->trading_day == 0 || !std::isnan(q->close)) return;
  const int64_t start = LocalMidnight(q->trading_day);
  if (!bars->empty() && bars->back().datetime >= start) return;
  bars->push_back({start, q->open, q->highest, q->lowest, q->last_price, q->volume, q->open_oi,
                   q->open_interest});
}

const std::string* MainOn(const MainRoll& roll, int32_t trading_day) {
  if (roll.empty()) return nullptr;
  auto after =
      std::upper_bound(roll.begin(), roll.end(), trading_day,
                       [](int32_t day, const MainFrom& from) { return day < from.trading_day; });
  return after == roll.begin() ? &roll.front().symbol : &std::prev(after)->symbol;
}

void RecordedData::PutUnderlying(const std::string& main, MainRoll roll) {
  Entry(main).underlying = std::move(roll);
}

const std::string* RecordedData::Underlying(const std::string& main, int32_t trading_day,
                                            int64_t now) {
  const auto it = symbols_.find(main);
  if (it == symbols_.end()) return nullptr;
  const MainRoll& roll = it->second.underlying;
  const std::string* on_day = MainOn(roll, trading_day);
  // A roll on `trading_day` shows once the main contract's quote shows a
  // row of that day (its new contract's), at the step that shows it: until
  // then the quote keeps the old contract's last row, and so does the name.
  const auto rolls =
      std::find_if(roll.begin() + (roll.empty() ? 0 : 1), roll.end(),
                   [&](const MainFrom& from) { return from.trading_day == trading_day; });
  if (rolls == roll.end() || catalogue_ == nullptr) return on_day;
  const int64_t day_opens =
      LocalMidnight(catalogue_->calendar().PrevTradingDay(trading_day)) + kTradingDayEndOffset;
  const std::optional<int64_t> shown = ShownRowTime(main, now);
  return shown && *shown < day_opens ? &std::prev(rolls)->symbol : on_day;
}

std::optional<int64_t> RecordedData::ShownRowTime(const std::string& symbol, int64_t t) {
  if (const auto* ticks = Ticks(symbol); ticks != nullptr) {
    const auto after = FirstAfter(*ticks, t);
    if (after == ticks->begin()) return std::nullopt;
    return (after - 1)->datetime;
  }
  const auto [duration, bars] = BarsQuoted(symbol);
  if (bars == nullptr) return std::nullopt;
  const auto incomplete = FirstIncomplete(symbol, *bars, duration, t);
  if (incomplete == bars->begin()) return std::nullopt;
  return (incomplete - 1)->datetime;
}

void RecordedData::FormFromTicks(const std::string& symbol) {
  Entry(symbol).forms_from_ticks = true;
}

void RecordedData::AppendForming(const std::string& symbol, int64_t duration_ns, int64_t end_time,
                                 std::vector<market::Bar>* bars) {
  const auto* ticks = Ticks(symbol);
  if (ticks == nullptr) return;
  // The ticks after the last complete bar up to the clock; the tick before
  // them must be held too, else the first bar would miss some of its ticks.
  // Without a complete bar (a contract just listed) the bars form from its
  // first tick, whose day volume is all it traded.
  const bool listed_now = bars->empty();
  const auto first =
      listed_now ? ticks->begin() : FirstAfter(*ticks, bars->back().datetime + duration_ns - 1);
  const auto last = FirstAfter(*ticks, end_time);
  if ((!listed_now && first == ticks->begin()) || first >= last) return;
  market::Tick opening;
  if (listed_now) {
    opening = *first;
    opening.volume = 0;
  }
  // Whole minutes add their one-minute bars when the set holds them.
  const auto* minutes = duration_ns > kNanoPerMinute ? Bars(symbol, kNanoPerMinute) : nullptr;
  AppendBarsFromTicks(listed_now ? opening : *(first - 1), &*first, &*first + (last - first),
                      duration_ns, bars, minutes, end_time);
}

std::vector<market::Tick> RecordedData::TicksIn(const std::string& symbol, int64_t after,
                                                int64_t upto, int32_t max_count) {
  const auto* rows = Ticks(symbol);
  if (rows == nullptr || max_count <= 0 || upto <= after) return {};
  auto begin = FirstAfter(*rows, after);
  auto end = FirstAfter(*rows, upto);
  if (end - begin > max_count) begin = end - max_count;
  return {begin, end};
}

void RecordedData::PutDayFields(const std::string& symbol, const market::QuoteData& day) {
  Entry(symbol).day = day;
}

void RecordedData::AddDayFields(const std::string& symbol, int64_t from,
                                const market::QuoteData& day) {
  auto& days = Entry(symbol).days;
  while (!days.empty() && days.back().first >= from) days.pop_back();
  days.emplace_back(from, day);
}

std::optional<int64_t> RecordedData::FirstQuoteTime(const std::string& symbol) {
  if (const auto* ticks = Ticks(symbol); ticks != nullptr) {
    if (ticks->empty()) return std::nullopt;
    return ticks->front().datetime;
  }
  const auto [duration, bars] = BarsQuoted(symbol);
  if (bars == nullptr || bars->empty()) return std::nullopt;
  // A bar is quoted once complete.
  return CompleteFromOf(symbol, duration, bars->front().datetime);
}

std::optional<int64_t> RecordedData::NextComplete(const std::string& symbol, int64_t duration_ns,
                                                  int64_t now) {
  const auto* rows = Bars(symbol, duration_ns);
  if (rows == nullptr) return std::nullopt;
  const auto next = FirstIncomplete(symbol, *rows, duration_ns, now);
  if (next == rows->end()) return std::nullopt;
  return CompleteFromOf(symbol, duration_ns, next->datetime);
}

int64_t RecordedData::CloseOf(const std::string& symbol, int64_t duration, int64_t start) const {
  const int32_t index = catalogue_ != nullptr ? catalogue_->IndexOf(symbol) : -1;
  if (index < 0) return start + duration;
  return market::BarClose(catalogue_->SessionOf(catalogue_->at(index)), catalogue_->calendar(),
                          start, duration);
}

int64_t RecordedData::CompleteFromOf(const std::string& symbol, int64_t duration,
                                     int64_t start) const {
  return market::BarCompleteFrom(CloseOf(symbol, duration, start), start, duration);
}

std::vector<market::Bar>::const_iterator RecordedData::FirstIncomplete(
    const std::string& symbol, const std::vector<market::Bar>& rows, int64_t duration,
    int64_t t) const {
  const auto complete = [&](const market::Bar& b) {
    return CompleteFromOf(symbol, duration, b.datetime) <= t;
  };
  // Bars of whole days group trading days, which may end after their span.
  if (duration % kNanoPerDay == 0) return std::partition_point(rows.begin(), rows.end(), complete);
  // A shorter bar is complete by its last instant, and not before its
  // start: only the one that holds `t` is in doubt.
  auto it = FirstAfter(rows, t - duration + 1);
  if (it != rows.end() && it->datetime <= t && complete(*it)) ++it;
  return it;
}

std::optional<int64_t> RecordedData::CompleteFrom(const std::string& symbol) {
  if (coverage_ == Coverage::kRecordedSymbols) return std::numeric_limits<int64_t>::min();
  return Entry(symbol).complete_from;
}

void RecordedData::MarkAnswered(const std::string& symbol, int64_t from) {
  Entry(symbol).complete_from = from;
}

RecordedData::QuotedBars RecordedData::BarsQuoted(const std::string& symbol) {
  const std::vector<int64_t>& durations = Entry(symbol).durations;
  if (durations.empty() || durations.front() <= 0) return {};
  const int64_t duration = durations.front();
  return {duration, Bars(symbol, duration)};
}

bool RecordedData::QuotedByBars(const std::string& symbol) {
  return Ticks(symbol) == nullptr && BarsQuoted(symbol).rows != nullptr;
}

bool RecordedData::Span(const std::string& symbol, int64_t after, int64_t upto, double price_tick,
                        market::Bar* out) {
  if (upto <= after) return false;
  if (const auto* ticks = Ticks(symbol); ticks != nullptr) {
    const auto begin = FirstAfter(*ticks, after);
    return market::SpanOfTicks({begin, FirstAfter(*ticks, upto)}, out, price_tick);
  }
  const QuotedBars quoted = BarsQuoted(symbol);
  if (quoted.rows == nullptr) return false;
  // A bar is quoted once complete, as QuoteAt shows it.
  const auto begin = FirstIncomplete(symbol, *quoted.rows, quoted.duration, after);
  return market::SpanOfBars({begin, FirstIncomplete(symbol, *quoted.rows, quoted.duration, upto)},
                            out);
}

std::optional<market::QuoteData> RecordedData::QuoteAt(const std::string& symbol, int64_t t,
                                                       double price_tick) {
  market::QuoteData q;
  const Symbol& entry = Entry(symbol);
  const auto in_force = std::upper_bound(
      entry.days.begin(), entry.days.end(), t,
      [](int64_t at, const std::pair<int64_t, market::QuoteData>& day) { return at < day.first; });
  if (in_force != entry.days.begin()) {
    q = (in_force - 1)->second;
  } else if (entry.day) {
    q = *entry.day;
  }
  if (const auto* ticks = Ticks(symbol); ticks != nullptr) {
    auto it = FirstAfter(*ticks, t);
    if (it == ticks->begin()) return std::nullopt;
    static_cast<market::Tick&>(q) = *(it - 1);
    return q;
  }
  const auto [duration, bars] = BarsQuoted(symbol);
  if (bars == nullptr) return std::nullopt;
  auto it = FirstIncomplete(symbol, *bars, duration, t);
  if (it == bars->begin()) return std::nullopt;
  const market::Bar& bar = *(it - 1);
  q.datetime = CloseOf(symbol, duration, bar.datetime);
  q.last_price = bar.close;
  q.open_interest = bar.close_oi;
  // The day so far, from its bars: its first bar's open, the highest and
  // lowest of them, their volume summed. A bar of whole days is its day.
  auto first = it - 1;
  while (duration % kNanoPerDay != 0 && first != bars->begin() &&
         !NewTradingDay((first - 1)->datetime, first->datetime)) {
    --first;
  }
  q.open = first->open;
  q.highest = first->high;
  q.lowest = first->low;
  q.volume = 0;
  for (auto row = first; row != it; ++row) {
    q.highest = std::max(q.highest, row->high);
    q.lowest = std::min(q.lowest, row->low);
    q.volume += row->volume;
  }
  const market::TickBook book =
      market::CloseBook(bar.open, bar.high, bar.low, bar.close, price_tick);
  q.bid_price[0] = book.bid;
  q.ask_price[0] = book.ask;
  q.bid_volume[0] = 1;
  q.ask_volume[0] = 1;
  return q;
}

}  // namespace vexa::market::recorded
