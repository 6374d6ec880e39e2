// Securities record nodes with exactly the slots a test asks for, seen from
// Python as the securities record classes of `lumak2` (import `lumak2`
// first), and securities records put into a live API object's store.
#include <pybind11/pybind11.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "api/api_impl.h"
#include "binding/map_binding.h"
#include "testing/node_fixture.h"
#include "testing/registry.h"
#include "vexa/engine/lkapi.h"
#include "vexa/records/security.h"
#include "vexa/store/content_node.h"

namespace py = pybind11;

namespace {

using lumak2_testing::BindSetSlot;
using lumak2_testing::MakeNode;
using lumak2_testing::MakeRecord;
using lumak2_testing::Setters;
using vexa::security::Account;
using vexa::security::Order;
using vexa::security::Position;
using vexa::security::Trade;

// The table is built once, on the first call. Its keys are the exact member names a fixture dict
// must use; any other key makes MakeRecord raise KeyError.
const Setters<Account>& AccountSetters() {
  static const Setters<Account> setters = {
      MEMBER(Account, user_key),
      MEMBER(Account, user_id),
      MEMBER(Account, currency),
      MEMBER(Account, available),
      MEMBER(Account, available_his),
      MEMBER(Account, buy_frozen_balance),
      MEMBER(Account, buy_frozen_fee),
      MEMBER(Account, buy_balance_today),
      MEMBER(Account, buy_fee_today),
      MEMBER(Account, sell_balance_today),
      MEMBER(Account, sell_fee_today),
      MEMBER(Account, deposit),
      MEMBER(Account, withdraw),
      MEMBER(Account, drawable),
      MEMBER(Account, market_value),
      MEMBER(Account, asset),
      MEMBER(Account, asset_his),
      MEMBER(Account, dividend_balance_today),
      MEMBER(Account, cost),
      MEMBER(Account, hold_profit),
      MEMBER(Account, float_profit_today),
      MEMBER(Account, real_profit_today),
      MEMBER(Account, profit_today),
      MEMBER(Account, profit_rate_today),
  };
  return setters;
}

// Built lazily like the account table. Member names are kept exactly as the record type spells
// them, because a fixture key must match them character for character.
const Setters<Position>& PositionSetters() {
  static const Setters<Position> setters = {
      MEMBER(Position, user_key),
      MEMBER(Position, user_id),
      MEMBER(Position, exchange_id),
      MEMBER(Position, instrument_id),
      MEMBER(Position, create_date),
      MEMBER(Position, volume_his),
      MEMBER(Position, volume),
      MEMBER(Position, last_price),
      MEMBER(Position, buy_volume_today),
      MEMBER(Position, buy_balance_today),
      MEMBER(Position, buy_fee_today),
      MEMBER(Position, sell_volume_today),
      MEMBER(Position, sell_balance_today),
      MEMBER(Position, sell_fee_today),
      MEMBER(Position, shared_volume_today),
      MEMBER(Position, devidend_balance_today),
      MEMBER(Position, buy_volume_his),
      MEMBER(Position, buy_balance_his),
      MEMBER(Position, buy_fee_his),
      MEMBER(Position, sell_volume_his),
      MEMBER(Position, sell_balance_his),
      MEMBER(Position, sell_fee_his),
      MEMBER(Position, cost_his),
      MEMBER(Position, cost),
      MEMBER(Position, market_value_his),
      MEMBER(Position, market_value),
      MEMBER(Position, float_profit_today),
      MEMBER(Position, real_profit_today),
      MEMBER(Position, profit_today),
      MEMBER(Position, profit_rate_today),
      MEMBER(Position, hold_profit),
      MEMBER(Position, real_profit_total),
      MEMBER(Position, real_profit_total_his),
      MEMBER(Position, profit_total),
      MEMBER(Position, profit_rate_total),
  };
  return setters;
}

// The order table covers only these thirteen members; a fixture that names any other order member
// is rejected.
const Setters<Order>& OrderSetters() {
  static const Setters<Order> setters = {
      MEMBER(Order, user_key),         MEMBER(Order, user_id),    MEMBER(Order, exchange_id),
      MEMBER(Order, instrument_id),    MEMBER(Order, order_id),   MEMBER(Order, direction),
      MEMBER(Order, volume_orign),     MEMBER(Order, price_type), MEMBER(Order, limit_price),
      MEMBER(Order, insert_date_time), MEMBER(Order, status),     MEMBER(Order, volume_left),
      MEMBER(Order, status_msg),
  };
  return setters;
}

// The trade table follows the same rule: every fixture key must appear here.
const Setters<Trade>& TradeSetters() {
  static const Setters<Trade> setters = {
      MEMBER(Trade, user_key),
      MEMBER(Trade, user_id),
      MEMBER(Trade, trade_id),
      MEMBER(Trade, exchange_id),
      MEMBER(Trade, instrument_id),
      MEMBER(Trade, order_id),
      MEMBER(Trade, exchange_trade_id),
      MEMBER(Trade, direction),
      MEMBER(Trade, volume),
      MEMBER(Trade, price),
      MEMBER(Trade, fee),
      MEMBER(Trade, trade_date_time),
  };
  return setters;
}

#undef MEMBER

// The setters come in as a function pointer, so each table is built on the first Python call, not
// at registration. Each slot defaults to None, which leaves that slot empty.
template <typename R>
void BindNodeMaker(py::module_& m, const char* name, const Setters<R>& (*setters)()) {
  // One None object serves as the default for all three slot arguments.
  const py::none none;
  m.def(
      name,
      [setters](const py::object& latest, const py::object& snap, const py::object& prev_snap) {
        return MakeNode(setters(), latest, snap, prev_snap);
      },
      py::arg("latest") = none, py::arg("snap") = none, py::arg("prev_snap") = none);
}

// Puts a record made from `fields` into the live store of an API object, as
// the engine would, and returns its node.
template <typename R>
std::shared_ptr<vexa::ContentNode<R>> StoreRecord(const py::object& api, const Setters<R>& setters,
                                                  const py::dict& fields) {
  // The cast fails unless `api` wraps a LkPythonApi. An object that holds no engine raises
  // RuntimeError instead of being dereferenced.
  auto engine = api.cast<std::shared_ptr<Lumak2::LkPythonApi>>()->GetEngine();
  if (!engine) throw std::runtime_error("the LkApi object holds no engine");
  // MakeRecord returns a const record; it is copied into a fresh mutable one to hand to the store.
  // A dict argument is never None, so the pointer is never null here.
  auto record = std::make_shared<R>(*MakeRecord(setters, fields));
  // The node the store returns is given back to Python, so a test can inspect the record as the
  // store now holds it.
  return engine->GetDataStore()->ReplaceRecord(std::move(record));
}

// Binds one store function per record type; like BindNodeMaker, it reads the setter table only
// when called.
template <typename R>
void BindStoreRecord(py::module_& m, const char* name, const Setters<R>& (*setters)()) {
  m.def(
      name,
      [setters](const py::object& api, const py::dict& fields) {
        return StoreRecord(api, setters(), fields);
      },
      py::arg("api"), py::arg("fields"));
}

// Registered under "security_views"; all the bindings below are added when the testing module
// builds itself.
lumak2_testing::TestingStep step("security_views", [](py::module_& m) {
  BindNodeMaker<Account>(m, "security_account_node", AccountSetters);
  BindNodeMaker<Position>(m, "security_position_node", PositionSetters);
  BindNodeMaker<Order>(m, "securities_order_node", OrderSetters);
  BindNodeMaker<Trade>(m, "securities_trade_node", TradeSetters);
  // All four calls define "set_slot". pybind11 chains them as overloads and picks one by the
  // node's record type.
  BindSetSlot<Account>(m, AccountSetters);
  BindSetSlot<Position>(m, PositionSetters);
  BindSetSlot<Order>(m, OrderSetters);
  BindSetSlot<Trade>(m, TradeSetters);
  // Each store function takes the API object and a dict of fields, and returns the node that the
  // store now holds.
  BindStoreRecord<Account>(m, "store_security_account", AccountSetters);
  BindStoreRecord<Position>(m, "store_security_position", PositionSetters);
  BindStoreRecord<Order>(m, "store_securities_order", OrderSetters);
  BindStoreRecord<Trade>(m, "store_securities_trade", TradeSetters);
  // A map value whose record type has no Python class, as the maps convert
  // their values: the error a map raises for it.
  m.def("cast_unregistered_map_value", [](const std::string& map_name) {
    // Bank is used here as a record type whose node has no Python class; the test checks what
    // CheckedCast reports for it under the given map name.
    auto node = std::make_shared<vexa::ContentNode<vexa::security::Bank>>("bank");
    return Lumak2::CheckedCast(node, map_name);
  });
});

}  // namespace
