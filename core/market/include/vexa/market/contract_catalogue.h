// Every instrument of the simulated exchange: futures contracts expanded
// from the product table, options linked to their underlying, securities
// and indexes, and per futures product its continuous main contract
// (MAIN@<EXCHANGE>.<product>) and product index (INDEX@<EXCHANGE>.<product>).
#pragma once

#include <cmath>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "vexa/base/time.h"
#include "vexa/market/contract_life.h"
#include "vexa/market/product_table.h"
#include "vexa/market/trading_calendar.h"

namespace vexa::market {

enum class ContractKind : uint8_t { kFuture, kOption, kSecurity, kMain, kProductIndex };

struct Contract {
  ContractKind kind = ContractKind::kFuture;
  int32_t product = 0;        // index into ProductTable::products
  std::string symbol;         // "SHFE.cu2601", "MAIN@SHFE.cu"
  std::string exchange_id;    // "SHFE"; "MAIN" and "INDEX" for the continuous and index symbols
  std::string product_id;     // "cu"
  std::string instrument_id;  // "cu2601"; the whole symbol for MAIN@ and INDEX@
  std::string name;
  InsClass ins_class = kClassFuture;
  int delivery_year = 0;
  int delivery_month = 0;
  int32_t list_day = 0;  // first trading day
  int32_t last_day = 0;  // last trading day
  int64_t expire_datetime = 0;
  int64_t last_exercise_datetime = 0;
  bool expired = false;
  // Options.
  uint8_t option_class = 0;  // 1 CALL, 2 PUT
  double strike = NAN;
  std::string exercise_date;  // "YYYYMMDD"
  // The underlying instrument (options); products' futures for MAIN@ and
  // INDEX@ are found through Catalogue::FuturesOf.
  int32_t underlying = -1;
  double basis = 0;  // annual carry of a futures contract against its product path

  // Whether `trading_day` lies past the contract's last trading day: the
  // contract then shows that day's close for good. A continuous symbol
  // never ends.
  bool PastLastDay(int32_t trading_day) const {
    return kind != ContractKind::kMain && trading_day > last_day;
  }
  // Whether the contract has stopped trading at `now`: its expiry has come,
  // whenever the catalogue was made (`expired` is the flag at that moment).
  bool ExpiredAt(int64_t now) const { return ExpiryReached(expire_datetime, now); }
};

// The price of contract `index` at the close of trading day `day`; used to
// centre the strikes that an option series lists each day.
using PriceAt = std::function<double(int32_t index, int32_t day)>;

class Catalogue {
 public:
  Catalogue(const ProductTable& table, const TradingCalendar& calendar);

  // The catalogue's rule: which contracts exist at an instant, a function of
  // that instant alone (never of the run's start, end or subscriptions, nor
  // of the prices after it). Continuous, index and security symbols always
  // do. A futures contract does from a year (kListingHorizon) before its
  // first session, its listing being fixed by the calendar; an option only
  // from its first session, its strike coming from the prices known then.
  // Both do until the history lets them go: the first day of the month after
  // their last trading day's, the table's history years later (option
  // history years for options).
  static constexpr int64_t kListingHorizon = 366 * kNanoPerDay;
  bool KnownAt(const Contract& c, int64_t now) const { return KnownWithin(c, now, now); }
  // Whether `c` exists at some instant from `from` to `upto`.
  bool KnownWithin(const Contract& c, int64_t from, int64_t upto) const {
    return ListDatetime(c) <= (c.kind == ContractKind::kOption ? upto : upto + kListingHorizon) &&
           from < HistoryEnd(c);
  }
  // Whether the contract's first session has begun at `now`.
  bool ListedAt(const Contract& c, int64_t now) const;
  // The start of the sessions of the first trading day of a futures or
  // options contract (epoch nanoseconds); 0 for any other instrument.
  int64_t ListDatetime(const Contract& c) const;
  // The instant the history lets go of a futures or options contract; the
  // greatest time for any other instrument.
  int64_t HistoryEnd(const Contract& c) const;
  // The days over which the catalogue must expand futures (and continuous,
  // index and security symbols) and options so as to hold every contract
  // the rule shows at an instant from `from_now` to `to_now`.
  std::pair<int32_t, int32_t> FuturesDays(int64_t from_now, int64_t to_now) const;
  std::pair<int32_t, int32_t> OptionDays(int64_t from_now, int64_t to_now) const;

  // Futures, securities, MAIN@ and INDEX@: contracts listed on or before
  // `to_day` whose last trading day is on or after `from_day`; `expired`
  // is set against `now`. Called again over another window, it adds the
  // contracts the catalogue lacks: those it holds keep their index.
  void ExpandBase(int32_t from_day, int32_t to_day, int64_t now);
  // Options listed on or before `to_day` expiring on or after `from_day`.
  // Each series lists, every trading day of its life up to `to_day`, the
  // strikes around the underlying's previous close that it lacks, so its
  // ladder widens as the price moves; a strike's list day is the day it
  // joined. Called again over another window, it adds the series and
  // strikes the catalogue lacks.
  void ExpandOptions(int32_t from_day, int32_t to_day, int64_t now, const PriceAt& price_at);
  // ExpandOptions with these arguments, run when the options are first
  // asked for: by contracts(), by OptionsOf or by an IndexOf that finds no
  // listed contract. Listing them prices their underlyings over the whole
  // window, most of a catalogue's start-up time. Options still deferred
  // over another window are listed over both.
  void DeferOptions(int32_t from_day, int32_t to_day, int64_t now, PriceAt price_at);

  // Every contract, the deferred options included. Contracts never move:
  // references to them stay valid while options are listed.
  const std::deque<Contract>& contracts() const {
    ListDeferred();
    return contracts_;
  }
  // The number of contracts listed so far, without listing deferred
  // options: every contract but the options has an index below it.
  int32_t ListedCount() const { return static_cast<int32_t>(contracts_.size()); }
  const Contract& at(int32_t index) const { return contracts_[index]; }
  int32_t IndexOf(std::string_view symbol) const;  // -1 when unknown
  const ProductTable& table() const { return table_; }
  const TradingCalendar& calendar() const { return calendar_; }
  const ProductSpec& ProductOf(const Contract& c) const { return table_.products[c.product]; }
  const SessionSpec& SessionOf(const Contract& c) const {
    return table_.sessions[table_.products[c.product].session];
  }

  // The futures contracts of a product, by delivery month.
  const std::vector<int32_t>& FuturesOf(int32_t product) const { return futures_of_[product]; }
  // Counts the expansions that added futures to a product already expanded:
  // what was worked out over a product's futures is then out of date.
  int32_t futures_revision() const { return futures_revision_; }
  // The options whose underlying is `index`.
  const std::vector<int32_t>& OptionsOf(int32_t index) const;

  // Contract-month rules, exposed for tests.
  int32_t LastTradeDay(const ProductSpec& p, const LastTradeRule& rule, int month_index) const;
  int32_t ListDay(const ProductSpec& p, int month_index) const;
  int64_t CloseTime(const ProductSpec& p, int32_t day) const;

 private:
  struct DeferredOptions {
    int32_t from_day;
    int32_t to_day;
    int64_t now;
    PriceAt price_at;
  };
  // Lists the deferred options, once.
  void ListDeferred() const;
  bool IsListedMonth(const ProductSpec& p, int front, int month_index) const;
  // The index of the new contract; -1 when the symbol is held already.
  int32_t Add(Contract c);
  // At most this many strikes per series: numeric option codes number the
  // strikes of a series and class within this range.
  static constexpr size_t kStrikeSlots = 64;
  struct ListedStrike {
    double strike;
    int32_t list_day;
    int32_t slot;  // order of listing, from 0
  };
  std::vector<ListedStrike> StrikeLadder(const ProductSpec& p, int32_t underlying,
                                         int32_t first_day, int32_t end_day,
                                         const PriceAt& price_at) const;
  void AddFutures(int32_t product, int32_t from_day, int32_t to_day, int64_t now);
  void ExpandOptionSeries(int32_t from_day, int32_t to_day, int64_t now, const PriceAt& price_at);
  void AddOptionSeries(int32_t product, int32_t underlying, int month_index, int32_t list_day,
                       int32_t to_day, int64_t now, const PriceAt& price_at);

  const ProductTable& table_;
  const TradingCalendar& calendar_;
  std::deque<Contract> contracts_;
  std::unordered_map<std::string, int32_t> by_symbol_;
  std::vector<std::vector<int32_t>> futures_of_;
  std::unordered_map<int32_t, std::vector<int32_t>> options_of_;
  mutable std::optional<DeferredOptions> deferred_;
  bool options_listed_ = false;
  int32_t futures_revision_ = 0;
};

// Strike text as written in option symbols: "70000", "2.9", "4000".
std::string StrikeText(double strike);

}  // namespace vexa::market
