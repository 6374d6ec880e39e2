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
#include <vector>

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
  // Whether the contract has stopped trading at `now`: flagged so when the
  // catalogue was made, or its expiry has come since.
  bool ExpiredAt(int64_t now) const { return expired || ExpiryReached(expire_datetime, now); }
};

// The price of contract `index` at the close of trading day `day`; used to
// centre the strikes that an option series lists each day.
using PriceAt = std::function<double(int32_t index, int32_t day)>;

class Catalogue {
 public:
  Catalogue(const ProductTable& table, const TradingCalendar& calendar);

  // Futures, securities, MAIN@ and INDEX@: contracts listed on or before
  // `to_day` whose last trading day is on or after `from_day`; `expired`
  // is set against `now`.
  void ExpandBase(int32_t from_day, int32_t to_day, int64_t now);
  // Options listed on or before `to_day` expiring on or after `from_day`.
  // Each series lists, every trading day of its life up to `to_day`, the
  // strikes around the underlying's previous close that it lacks, so its
  // ladder widens as the price moves; a strike's list day is the day it
  // joined.
  void ExpandOptions(int32_t from_day, int32_t to_day, int64_t now, const PriceAt& price_at);
  // ExpandOptions with these arguments, run when the options are first
  // asked for: by contracts(), by OptionsOf or by an IndexOf that finds no
  // listed contract. Listing them prices their underlyings over the whole
  // window, most of a catalogue's start-up time.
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
  void AddOptionSeries(int32_t product, int32_t underlying, int month_index, int32_t list_day,
                       int32_t to_day, int64_t now, const PriceAt& price_at);

  const ProductTable& table_;
  const TradingCalendar& calendar_;
  std::deque<Contract> contracts_;
  std::unordered_map<std::string, int32_t> by_symbol_;
  std::vector<std::vector<int32_t>> futures_of_;
  std::unordered_map<int32_t, std::vector<int32_t>> options_of_;
  mutable std::optional<DeferredOptions> deferred_;
};

// Strike text as written in option symbols: "70000", "2.9", "4000".
std::string StrikeText(double strike);

}  // namespace vexa::market
