// The trading-unit service: splits an account into units 1 to 99 for
// counters that report orders and trades.
//
//  * Attribution: an order record that names a unit is remembered in the
//    database (order id -> unit); a trade, or a later order record, of that
//    order that comes without a unit is re-filed under the order's unit.
//  * Per-unit books: every attributed trade is kept in the database and
//    moves the unit's position of the instrument and the unit's account
//    (close profit, commission); the service files them as position and
//    account records of that unit. A book is the replay of its trades in the
//    order they happened (BookedBefore), however late or out of order their
//    records arrive.
//  * Closes: an order that closes more of a unit's position than the unit
//    holds, less what its working closing orders hold, is refused before it
//    reaches the counter (RefuseOrder), so the units always add up to the
//    account.
//  * Unit funds: a unit has no money of its own. Its account record holds
//    the unit's close profit and commission, and as balance their sum; the
//    funds (margin, available, frozen) are the account's at the counter.
//  * Unit 0: the totals of all units of an account, folded by aggregating
//    views of the store over the per-unit records and filed as the
//    account's unit-0 position and account records.
//  * DeleteUnit drops the database rows and the records of one unit (0: of
//    every unit) at once; the unit's orders stay dropped, so the counter's
//    records of them build no book again. The totals follow.
//
// At start the books are rebuilt from the database file, so the units of an
// earlier run show again.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "vexa/engine/engine_service.h"
#include "vexa/engine/lkapi.h"
#include "vexa/records/future.h"
#include "vexa/store/node_db_advance_view.h"
#include "vexa/units/unit_database.h"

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
  struct UnitPosition {
    int32_t long_volume = 0;
    int32_t short_volume = 0;
    double long_cost = 0;  // open price x volume x multiple of the open volume
    double short_cost = 0;
    double close_profit_long = 0;
    double close_profit_short = 0;
    double commission = 0;
  };
  // A unit's trades of one instrument, in the order they happened, and the
  // position they make.
  struct UnitBook {
    std::string exchange_id;
    std::string instrument_id;
    std::vector<UnitTradeRow> trades;
    UnitPosition position;
  };
  struct UnitFunds {
    double close_profit = 0;
    double commission = 0;
  };
  // (account key, unit, symbol) and (account key, unit).
  using PositionKey = std::tuple<std::string, int32_t, std::string>;
  using FundsKey = std::pair<std::string, int32_t>;
  // (account key, order id) and (account key, trade id).
  using OrderKey = std::pair<std::string, std::string>;
  using TradeKey = std::pair<std::string, std::string>;
  // A closing order still working: the lots of its unit's position it holds.
  struct WorkingClose {
    PositionKey position;
    bool long_side = false;
    int32_t volume = 0;
  };

  void ReadOrders();
  void ReadTrades();
  // Books the trades of the database file, once the store shows the
  // instruments they need.
  void BookStoredTrades();
  // Books one trade of a unit and files the unit's position and account.
  void Book(const UnitTradeRow& trade);
  // Moves `position` by one trade.
  void Replay(UnitPosition& position, const UnitTradeRow& trade, double multiple) const;
  double VolumeMultiple(const std::string& symbol) const;
  bool IsDropped(const std::string& user_key, const std::string& order_id) const;
  void TrackClose(const future::Order& order);
  void FilePosition(const PositionKey& key, const UnitBook& book);
  void FileFunds(const FundsKey& key, const UnitFunds& funds);
  void PublishTotals();

  std::string db_path_;
  std::unique_ptr<UnitDatabase> db_;
  EngineContext* context_ = nullptr;
  bool stored_trades_booked_ = false;
  std::map<OrderKey, int32_t> order_units_;
  std::set<TradeKey> booked_trades_;
  std::set<DroppedOrder> dropped_orders_;
  std::map<PositionKey, UnitBook> books_;
  std::map<FundsKey, UnitFunds> funds_;
  // By order record key.
  std::map<std::string, WorkingClose> working_closes_;
  // Change collectors of orders and trades (one merged node per record).
  std::shared_ptr<NodeDbAdvanceView<future::Order>> order_changes_;
  std::shared_ptr<NodeDbAdvanceView<future::Trade>> trade_changes_;
  // The unit-0 totals of the per-unit records.
  std::shared_ptr<NodeDbAdvanceView<future::Position>> position_totals_;
  std::shared_ptr<NodeDbAdvanceView<future::Account>> account_totals_;
};

}  // namespace vexa::units
