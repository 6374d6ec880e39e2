// The trading-unit service: splits an account into units 1 to 99 for
// counters that report orders and trades.
//
//  * Attribution: an order record that names a unit is remembered in the
//    database (order id -> unit); a trade, or a later order record, of that
//    order that comes without a unit is re-filed under the order's unit.
//  * Per-unit books: every attributed trade is kept in the database and
//    moves the unit's lots of the instrument (UnitLots: aged by the trading
//    day the counter reports at login, history lots held at the previous
//    settlement) and the unit's account (the day's close profit and
//    commission); the service files them as position and account records of
//    that unit, with the lots its working closes hold as frozen. A book is
//    the replay of its trades in the order they happened (BookedBefore),
//    however late or out of order their records arrive. A trade is known by
//    account, trade id, order id and time: a counter's ids repeat on a new
//    day or journal.
//  * Closes: an order that closes more of a unit's position than the unit
//    holds (on SHFE and INE: of the age it closes), less what its working
//    closing orders hold, is refused before it reaches the counter
//    (RefuseOrder), so the units' lots always add up to the account's.
//  * Unit funds: a unit has no money of its own. Its account record holds
//    the unit's close profit and commission of the trading day, and as
//    balance close profit less commission; the funds (margin, available,
//    frozen) are the account's at the counter.
//  * Totals: the sums of all units of an account, folded by aggregating
//    views of the store over the per-unit records and filed as position
//    and account records of unit kTotalsUnit. Unit 0 stays the account's
//    own, as its counter reports it: its funds and its positions with
//    their prices.
//  * DeleteUnit drops the database rows and the records of one unit (0: of
//    every unit) at once; the unit's orders (by id and insert time) stay
//    dropped, so the counter's records of them build no book again. The
//    totals follow.
//
// At start the books are rebuilt from the database file, so the units of an
// earlier run show again.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "vexa/engine/engine_service.h"
#include "vexa/engine/lkapi.h"
#include "vexa/market/trading_calendar.h"
#include "vexa/records/future.h"
#include "vexa/records/md.h"
#include "vexa/store/node_db_advance_view.h"
#include "vexa/units/unit_database.h"
#include "vexa/units/unit_lots.h"

namespace vexa::units {

class TradingUnitBookService final : public EngineService, public TradingUnitService {
 public:
  // `db_path`: the database file (":memory:" keeps it in memory).
  explicit TradingUnitBookService(std::string db_path);
  ~TradingUnitBookService() override;

  // EngineService
  const char* Name() const override { return "trading-units"; }
  void Start(EngineContext& context) override;
  bool Poll(EngineContext& context) override;
  void AfterApply(EngineContext& context) override;
  void Stop() override;
  TradingUnitService* TradingUnits() override { return this; }

  // TradingUnitService: called between engine steps on the engine's thread.
  // What it deletes is gone when it returns, and stays gone when the
  // counter reports it again.
  void DeleteUnit(const std::string& account_key, int32_t unit) override;

  std::string RefuseOrder(const future::InsertOrder& order) const override;
  std::vector<int32_t> Units(const std::string& account_key) const override;

 private:
  // A unit's trades of one instrument, in the order they happened, and the
  // lots they leave.
  struct UnitBook {
    std::string exchange_id;
    std::string instrument_id;
    std::vector<UnitTradeRow> trades;
    UnitLots lots;
  };
  // (account key, unit, symbol) and (account key, unit).
  using PositionKey = std::tuple<std::string, int32_t, std::string>;
  using FundsKey = std::pair<std::string, int32_t>;
  // (account key, order id).
  using OrderKey = std::pair<std::string, std::string>;
  // A trade as its counter knows it: account, trade id, order id and time.
  using TradeKey = std::tuple<std::string, std::string, std::string, int64_t>;
  // A trade of a file that did not keep its time: account, trade id, order id.
  using UntimedKey = std::tuple<std::string, std::string, std::string>;
  // (exchange id, instrument id, trading day).
  using SettlementKey = std::tuple<std::string, std::string, int32_t>;
  // A closing order still working: the lots of its unit's position it holds.
  struct WorkingClose {
    PositionKey position;
    bool long_side = false;
    bool close_today = false;
    int32_t volume = 0;
  };

  void ReadLogins();
  void ReadOrders();
  void ReadTrades();
  // Books the trades of the database file, once the store shows the
  // instruments they need.
  void BookStoredTrades();
  // Books one trade of a unit and files the unit's position and account.
  void Book(const UnitTradeRow& trade);
  // An event of the account's whole position (a trade without an order:
  // expiry, exercise, assignment, lapse) reaches every unit that holds
  // lots of it: the lots it closes of the side, and the underlying's lots
  // an exercise of them opens. The rule of the event is the account's; the
  // units follow it on the same day.
  void ShareEvent(const UnitTradeRow& event);
  // A trade of a file that did not keep its time, now reported with it:
  // true when `trade` is that one (its row gets the time, nothing is booked
  // twice).
  bool TimeUntimedTrade(const UnitTradeRow& trade);
  // Replays all trades of a book.
  void Rebuild(const PositionKey& key, UnitBook& book);
  // Rolls a book to its account's trading day and files its position and
  // its unit's account.
  void File(const PositionKey& key);
  // The trading day of a trade at `trade_time` by the exchange calendar.
  int32_t TradingDayOf(int64_t trade_time) const;
  // The account's trading day as its counter reported it at login; 0 while
  // none was.
  int32_t CurrentDay(const std::string& user_key) const;
  // The day a book's lots are counted on: the account's, or the book's last
  // trade's when that is later.
  int32_t CountDay(const PositionKey& key, const UnitBook& book) const;
  // The price history lots are held at on `day`; NaN when unknown. The
  // quote gives the account's current day's: its previous settlement when
  // the quote is of that day, its settlement when it is of the day before.
  double Settlement(const std::string& user_key, const std::string& exchange_id,
                    const std::string& instrument_id, int32_t day);
  // Books rolled to a day whose settlement was unknown: rebuilt once it is.
  void SettleWaitingBooks();
  // The instrument's record in the store; null when none.
  const md::Instrument* InstrumentOf(std::string_view symbol) const;
  // How the lots of an instrument are booked (its volume multiple is 1
  // while the store has no record of it).
  UnitLots::Terms TermsOf(const std::string& exchange_id, const std::string& instrument_id) const;
  // Whether the order of that id inserted at `insert_time` (0: not known)
  // is one of a deleted unit.
  bool IsDropped(const std::string& user_key, const std::string& order_id,
                 int64_t insert_time) const;
  // The insert time of the order of that id in the store; 0 when none.
  int64_t OrderInsertTime(const std::string& user_key, const std::string& order_id) const;
  void TrackClose(const future::Order& order);
  // The lots of a side of a book its working closes hold, by age.
  LotCount Frozen(const PositionKey& key, const UnitBook& book, bool long_side, int32_t day) const;
  void FilePosition(const PositionKey& key, const UnitBook& book);
  void FileFunds(const FundsKey& key);
  void PublishTotals();

  std::string db_path_;
  std::shared_ptr<const market::TradingCalendar> calendar_;
  std::unique_ptr<UnitDatabase> db_;
  EngineContext* context_ = nullptr;
  bool stored_trades_booked_ = false;
  std::map<OrderKey, int32_t> order_units_;
  std::set<TradeKey> booked_trades_;
  std::map<UntimedKey, PositionKey> untimed_trades_;
  // The orders of deleted units and their insert times (0: not known).
  std::map<OrderKey, int64_t> dropped_orders_;
  std::map<PositionKey, UnitBook> books_;
  // The units' lots the last closing event of an account closed, by
  // (account key, time): an exercise opens the underlying's lots right after
  // it closes a side of the option, at the same time, and shares them alike.
  std::map<std::pair<std::string, int64_t>, std::map<int32_t, int32_t>> exercised_;
  std::set<FundsKey> funds_;
  std::map<std::string, int32_t> trading_days_;
  std::map<SettlementKey, double> settlements_;
  std::set<PositionKey> unsettled_;
  // By order record key.
  std::map<std::string, WorkingClose> working_closes_;
  // Books whose working closes changed since the last step.
  std::set<PositionKey> frozen_changed_;
  // Change collectors of logins, orders and trades (one merged node per
  // record).
  std::shared_ptr<NodeDbAdvanceView<future::LoginContent>> login_changes_;
  std::shared_ptr<NodeDbAdvanceView<future::Order>> order_changes_;
  std::shared_ptr<NodeDbAdvanceView<future::Trade>> trade_changes_;
  // The totals of the per-unit records (unit kTotalsUnit).
  std::shared_ptr<NodeDbAdvanceView<future::Position>> position_totals_;
  std::shared_ptr<NodeDbAdvanceView<future::Account>> account_totals_;
};

}  // namespace vexa::units
