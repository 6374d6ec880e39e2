// The services that CreateLkApi plugs into every engine, in start order.
// Each service adds its own line here.
#include <string>

#include "vexa/backtest/backtest_driver.h"
#include "vexa/backtest/backtest_service.h"
#include "vexa/engine/engine_service.h"
#include "vexa/exchange/market_data_service.h"
#include "vexa/market/product_table.h"
#include "vexa/market/trading_calendar.h"
#include "vexa/mdlink/md_session.h"
#include "vexa/remote/remote_trade_service.h"
#include "vexa/services/builtin_services.h"
#include "vexa/trading/sim_trade_service.h"
#include "vexa/units/trading_unit_service.h"

namespace vexa::services {
namespace {

// The exchange calendar of the package data, read ahead of the market-data
// service so that the backtest clock stands at the start of the replay before
// that service loads its catalogue; null without package data.
std::shared_ptr<const market::TradingCalendar> PackageCalendar(const LkApiOptions& options) {
  const std::string run_path = RunPathOf(options);
  if (run_path.empty()) return nullptr;
  return std::make_shared<market::TradingCalendar>(market::LoadProductTable(run_path));
}

// The backtest clock reads the exchange calendar and the subscriptions of the
// market-data service; without them it never moves.
std::shared_ptr<EngineService> BacktestClock(
    const LkApiOptions& options, std::shared_ptr<exchange::MarketDataService> market,
    std::shared_ptr<const market::TradingCalendar> calendar,
    std::shared_ptr<mdlink::MdSession> session) {
  backtest::BacktestDriver::Hooks hooks;
  // Rows fetched from a market-data server a page at a time: the clock
  // stays within those at hand.
  if (session) hooks.ready_for = [session](int64_t t) { return session->ReadyFor(t); };
  if (market) {
    hooks.calendar = [market, calendar]() -> const market::TradingCalendar* {
      if (calendar) return calendar.get();
      market::SimulatedExchange* exchange = market->exchange();
      return exchange ? &exchange->catalogue().calendar() : nullptr;
    };
    hooks.watch = [market](backtest::Watch& watch) {
      const exchange::MarketDataService::Watched& watched = market->WatchedNow();
      watch.sessions.assign(watched.sessions.begin(), watched.sessions.end());
      watch.auctions.assign(watched.auctions.begin(), watched.auctions.end());
      watch.resolution = {watched.ticks, watched.bar_grid};
    };
  }
  return std::make_shared<backtest::BacktestDriver>(options.backtest_service, std::move(hooks));
}

// In a backtest without a tick series the clock steps by bars: resting
// orders meet the prices each bar went through, those the quotes showed:
// the recorded rows of a recorded symbol, else the simulated exchange's.
trading::SimTradeService::BarSource BarSource(std::shared_ptr<exchange::MarketDataService> market) {
  return [market](const std::string& symbol, int64_t after, int64_t upto, double* open,
                  double* high, double* low) {
    if (market->TicksWatched()) return false;
    market::Bar bar;
    if (!market->Span(symbol, after, upto, &bar)) return false;
    *open = bar.open;
    *high = bar.high;
    *low = bar.low;
    return true;
  };
}

// Live, quotes move with every tick, except those that follow recorded
// K-lines, which move once a bar: resting orders meet the prices each such
// bar went through, as in a backtest.
trading::SimTradeService::BarSource LiveBarSource(
    std::shared_ptr<exchange::MarketDataService> market) {
  return [market](const std::string& symbol, int64_t after, int64_t upto, double* open,
                  double* high, double* low) {
    market::Bar bar;
    if (!market->SpanOfRecordedBars(symbol, after, upto, &bar)) return false;
    *open = bar.open;
    *high = bar.high;
    *low = bar.low;
    return true;
  };
}

// The market-data service of a backtest lists the contracts listed up to the
// end of the period: a continuous contract rolls onto contracts listed
// during the replay.
LkApiOptions MarketOptions(const LkApiOptions& options) {
  LkApiOptions market = options;
  if (options.backtest_service) market.listed_until = options.backtest_service->end_dt;
  return market;
}

// The calendar the backtest clock and the trade simulator read.
std::shared_ptr<const market::TradingCalendar> ServicesCalendar(const LkApiOptions& options) {
  if (options.backtest_service || options.enable_trade) return PackageCalendar(options);
  return nullptr;
}

ServiceList ServicesOver(const LkApiOptions& options,
                         const std::shared_ptr<const market::TradingCalendar>& calendar) {
  ServiceList services;
  std::shared_ptr<exchange::MarketDataService> market;
  // With a market-data address the rows come from its server: the session
  // serves the subscriptions and fills the rows the market-data service shows.
  const bool remote = !options.md_addresses.empty() && !options.md_addresses.front().url.empty();
  std::shared_ptr<market::recorded::RecordedData> remote_rows;
  if (options.enable_market_data && remote) {
    remote_rows =
        std::make_shared<market::recorded::RecordedData>(market::recorded::Coverage::kEverySymbol);
    market =
        std::make_shared<exchange::MarketDataService>(MarketOptions(options), remote_rows, true);
  } else if (options.enable_market_data) {
    market = exchange::CreateMarketDataService(MarketOptions(options));
  }
  std::shared_ptr<mdlink::MdSession> session;
  if (remote_rows) session = std::make_shared<mdlink::MdSession>(market, remote_rows);
  // First, so that the services after it start and step on the simulated clock.
  if (options.backtest_service)
    services.push_back(BacktestClock(options, market, calendar, session));
  if (market) services.push_back(market);
  // After the market-data service, whose command handlers it takes over.
  if (session) services.push_back(session);
  // The simulator serves local accounts; the remote trade service in front of
  // it serves the accounts of trade servers.
  if (options.enable_trade) {
    auto simulator = std::make_shared<trading::SimTradeService>(calendar);
    if (market) {
      simulator->SetBarSource(options.backtest_service ? BarSource(market) : LiveBarSource(market));
      simulator->SetSettlementSource([market](const std::string& symbol, int32_t trading_day) {
        return market->DaySettlement(symbol, trading_day);
      });
    }
    services.push_back(
        std::make_shared<remote::RemoteTradeService>(simulator, remote::WebsocketLinkFactory()));
  }
  // After the trade services, so that it books what they filed in the step.
  if (options.enable_trading_units && !options.trading_unit_db_path.empty()) {
    services.push_back(
        std::make_shared<units::TradingUnitBookService>(options.trading_unit_db_path));
  }
  return services;
}

}  // namespace

ServiceList BuiltinServices(const LkApiOptions& options) {
  return ServicesOver(options, ServicesCalendar(options));
}

std::shared_ptr<LkApi> CreateLkApi(const LkApiOptions& options, plexo::Logger* logger) {
  return CreateBuiltinEngine(options, logger).engine;
}

BuiltinEngine CreateBuiltinEngine(const LkApiOptions& options, plexo::Logger* logger) {
  // Read once for the backtest clock, the trade simulator and the caller.
  auto calendar = ServicesCalendar(options);
  return {CreateEngine(options, logger, ServicesOver(options, calendar)), calendar};
}

}  // namespace vexa::services
