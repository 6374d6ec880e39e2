// The trading-unit service on an engine of this module, for Python tests.
// A stand-in counter serves the orders: it files each order with the unit
// its command names and fills it at once with a trade that carries no unit,
// as a counter that knows nothing of units would.
#include <pybind11/stl.h>

#include <map>
#include <memory>
#include <string>
#include <utility>

#include "testing/registry.h"
#include "vexa/commands/trade_commands.h"
#include "vexa/engine/engine_service.h"
#include "vexa/engine/lkapi.h"
#include "vexa/records/future.h"
#include "vexa/units/trading_unit_service.h"

namespace py = pybind11;

namespace {

using vexa::future::Direction;
using vexa::future::Offset;

// The handler is registered in Start and files an order and a trade for each insert command in one
// call, so one engine step is enough to finish a command.
class StandInCounter final : public vexa::EngineService {
 public:
  // Name reported for this service to the engine.
  const char* Name() const override { return "stand-in counter"; }

  void Start(vexa::EngineContext& context) override {
    // The handler captures `this` and the context by reference, so the counter and the context
    // must outlive the registration; commands with this id are cast to InsertOrder without a
    // check.
    context.RegisterHandler(vexa::future::kInsertOrderId, [this, &context](const auto& command) {
      Fill(context, static_cast<vexa::future::InsertOrder&>(*command));
    });
  }

  // Copied into each trade filed after it is set, so set_commission between inserts gives
  // different trades different commissions; it defaults to 0.
  double commission = 0;

 private:
  // The order is applied before its trade, and the command is finished only after both records are
  // applied.
  void Fill(vexa::EngineContext& context, const vexa::future::InsertOrder& request) {
    auto order = std::make_shared<vexa::future::Order>();
    order->user_key = request.user_key;
    // Both user fields carry the account name taken from the command.
    order->user_id = request.user_key;
    order->order_id = request.order_id;
    order->unit_id = request.unit_id;
    order->exchange_id = request.exchange_id;
    order->instrument_id = request.instrument_id;
    context.Apply(order->GetKey(), order);
    auto trade = std::make_shared<vexa::future::Trade>();
    trade->user_key = request.user_key;
    trade->user_id = request.user_key;
    trade->order_id = request.order_id;
    // The counter is a static shared by all engines in the process: the first fill anywhere gets
    // "T1", the next "T2", so two UnitEngines never file the same trade id.
    trade->exchange_trade_id = "T" + std::to_string(++trades_);
    trade->exchange_id = request.exchange_id;
    trade->instrument_id = request.instrument_id;
    trade->direction = request.direction;
    trade->offset = request.offset;
    trade->volume = request.volume;
    // Each order is filled in one trade for its whole volume at its limit price.
    trade->price = request.limit_price;
    trade->commission = commission;
    context.Apply(trade->GetKey(), trade);
    context.FinishCommand(request);
  }

  // Unique in the process, like an exchange's trade ids across engines.
  static inline int trades_ = 0;
};

// Looked up with at(), so a string outside the map (such as lower-case "buy") throws
// std::out_of_range, which pybind11 raises in Python as IndexError.
const std::map<std::string, Direction> kDirections = {{"BUY", Direction::kBuy},
                                                      {"SELL", Direction::kSell}};
const std::map<std::string, Offset> kOffsets = {{"OPEN", Offset::kOpen}, {"CLOSE", Offset::kClose}};

// An engine with the stand-in counter and the trading-unit service.
struct UnitEngine {
  // The same database path goes both to the engine options and to the unit book service.
  explicit UnitEngine(const std::string& db_path) {
    vexa::LkApiOptions options;
    options.trading_unit_db_path = db_path;
    counter = std::make_shared<StandInCounter>();
    api = vexa::CreateEngine(
        options, nullptr,
        {counter, std::make_shared<vexa::units::TradingUnitBookService>(db_path)});
  }

  // Sends one order and steps until it is finished and the totals settled.
  void Insert(const std::string& account, int unit, const std::string& order_id,
              const std::string& symbol, const std::string& direction, const std::string& offset,
              int volume, double price) {
    auto command = std::make_shared<vexa::future::InsertOrder>(account);
    // The symbol is split at its first dot: "SHFE.cu2201" gives exchange "SHFE" and instrument
    // "cu2201". Without a dot, find returns npos, and npos + 1 wraps to 0, so both ids become the
    // whole symbol.
    const size_t dot = symbol.find('.');
    command->order_id = order_id;
    command->unit_id = unit;
    command->exchange_id = symbol.substr(0, dot);
    command->instrument_id = symbol.substr(dot + 1);
    command->direction = kDirections.at(direction);
    command->offset = kOffsets.at(offset);
    command->volume = volume;
    command->limit_price = price;
    api->SubmitCommand(command);
    // At most 100 steps; if the command is still not finished, Insert goes on to Settle and
    // returns without raising.
    for (int i = 0; i < 100 && command->status != vexa::kCommandFinished; ++i) api->RunOnce(0);
    Settle();
  }

  // Steps until a step changes nothing.
  void Settle() {
    // Capped at 20 steps, so a service that keeps producing changes cannot hang the test.
    for (int i = 0; i < 20 && api->RunOnce(0) != 0; ++i) {
    }
  }

  // Every query reads the node map of the store's first reader.
  template <typename R>
  vexa::NodeMap<R>& Nodes() {
    return api->GetDataStore()->readers.front()->Nodes<R>();
  }

  std::shared_ptr<StandInCounter> counter;
  std::shared_ptr<vexa::LkApi> api;
};

// Returns one row per position whose latest record belongs to the account; nodes whose latest slot
// is empty are skipped. Only today's volumes are reported, and close profit is the long and short
// sides added together.
py::list Positions(UnitEngine& engine, const std::string& account) {
  py::list rows;
  for (const auto& [key, node] : engine.Nodes<vexa::future::Position>()) {
    const auto& p = node->latest;
    if (!p || p->user_key != account) continue;
    py::dict row;
    row["unit"] = p->unit_id;
    row["symbol"] = p->Symbol();
    row["long"] = p->volume_long_today;
    row["short"] = p->volume_short_today;
    row["close_profit"] = p->close_profit_long + p->close_profit_short;
    row["open_price_long"] = p->open_price_long;
    rows.append(row);
  }
  return rows;
}

// Rows are keyed by unit id; if two account nodes of the account share a unit id, the later one in
// map order replaces the earlier.
py::dict Accounts(UnitEngine& engine, const std::string& account) {
  py::dict rows;
  for (const auto& [key, node] : engine.Nodes<vexa::future::Account>()) {
    const auto& a = node->latest;
    if (!a || a->user_key != account) continue;
    py::dict row;
    row["close_profit"] = a->close_profit;
    row["commission"] = a->commission;
    row["balance"] = a->balance;
    rows[py::int_(a->unit_id)] = row;
  }
  return rows;
}

// Maps each node key, as text, to the unit id of its latest record, for orders or trades of one
// account.
template <typename R>
py::dict UnitsOf(UnitEngine& engine, const std::string& account) {
  py::dict units;
  for (const auto& [key, node] : engine.Nodes<R>()) {
    const auto& r = node->latest;
    if (r && r->user_key == account) units[py::str(std::string(key))] = r->unit_id;
  }
  return units;
}

// Each binding below works on an engine owned by the UnitEngine object, not on an API object
// handed over from lumak2.
lumak2_testing::TestingStep step("trading_units", [](py::module_& m) {
  // The unit the service files the totals of an account's units under.
  m.attr("TOTALS_UNIT") = vexa::TradingUnitService::kTotalsUnit;
  // Bound module-local, so this class does not clash with a same-named type another extension
  // module may register.
  py::class_<UnitEngine>(m, "UnitEngine", py::module_local())
      .def(py::init<const std::string&>(), py::arg("db_path"))
      .def("insert", &UnitEngine::Insert, py::arg("account"), py::arg("unit"), py::arg("order_id"),
           py::arg("symbol"), py::arg("direction"), py::arg("offset"), py::arg("volume"),
           py::arg("price"))
      .def("set_commission",
           [](UnitEngine& engine, double commission) { engine.counter->commission = commission; })
      .def("settle", &UnitEngine::Settle)
      .def("positions", &Positions)
      .def("accounts", &Accounts)
      .def("order_units", &UnitsOf<vexa::future::Order>)
      .def("trade_units", &UnitsOf<vexa::future::Trade>)
      .def("delete_unit",
           [](UnitEngine& engine, const std::string& account, int unit) {
             // The deletion is followed by Settle, so its effects are already in the store when
             // the call returns to Python.
             engine.api->GetTradingUnitService()->DeleteUnit(account, unit);
             engine.Settle();
           })
      .def("close", [](UnitEngine& engine) { engine.api->Close(); });
});

}  // namespace
