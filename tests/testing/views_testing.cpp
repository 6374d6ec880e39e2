// Store nodes with exactly the slots a test asks for, seen from Python as the
// record classes of `lumak2` (import `lumak2` first so the classes exist).
//
// A slot is given as None (empty) or as a dict from record member name to
// value; enumerations are given as their integer codes, text as str or bytes.
#include <pybind11/pybind11.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <type_traits>

#include "testing/node_fixture.h"
#include "testing/registry.h"
#include "vexa/records/future.h"
#include "vexa/records/md.h"
#include "vexa/store/content_node.h"

namespace py = pybind11;

namespace {

using lumak2_testing::BindSetSlot;
using lumak2_testing::MakeNode;
using lumak2_testing::Setters;
using vexa::ContentNode;
using vexa::future::Account;
using vexa::future::Order;
using vexa::future::Position;
using vexa::future::Trade;

// Built once, on first call, and shared after that: this list decides which Order members a slot
// dict may name when MakeNode or BindSetSlot fill a record.
const Setters<Order>& OrderSetters() {
  static const Setters<Order> setters = {
      MEMBER(Order, user_key),
      MEMBER(Order, user_id),
      MEMBER(Order, exchange_id),
      MEMBER(Order, instrument_id),
      MEMBER(Order, order_id),
      MEMBER(Order, unit_id),
      MEMBER(Order, trade_ready),
      MEMBER(Order, direction),
      MEMBER(Order, offset),
      MEMBER(Order, price_type),
      MEMBER(Order, limit_price),
      MEMBER(Order, volume_orign),
      MEMBER(Order, volume_left),
      MEMBER(Order, volume_condition),
      MEMBER(Order, time_condition),
      MEMBER(Order, status),
      MEMBER(Order, exchange_order_id),
      MEMBER(Order, insert_date_time),
      MEMBER(Order, last_msg),
      MEMBER(Order, trade_price),
  };
  // Returned by reference to the function-local static, so every caller shares one table.
  return setters;
}

// The Trade members a slot dict may name; unit_id is among them, so tests can build trades both
// with and without a unit.
const Setters<Trade>& TradeSetters() {
  static const Setters<Trade> setters = {
      MEMBER(Trade, user_key),      MEMBER(Trade, user_id),   MEMBER(Trade, exchange_id),
      MEMBER(Trade, instrument_id), MEMBER(Trade, order_id),  MEMBER(Trade, exchange_trade_id),
      MEMBER(Trade, unit_id),       MEMBER(Trade, direction), MEMBER(Trade, offset),
      MEMBER(Trade, price),         MEMBER(Trade, volume),    MEMBER(Trade, trade_date_time),
      MEMBER(Trade, commission),
  };
  // Shared static, as for orders.
  return setters;
}

// The Account members settable from a slot dict, including unit_id, the key a test needs to build
// one account row per unit.
const Setters<Account>& AccountSetters() {
  static const Setters<Account> setters = {
      MEMBER(Account, user_key),      MEMBER(Account, user_id),
      MEMBER(Account, currency),      MEMBER(Account, unit_id),
      MEMBER(Account, pre_balance),   MEMBER(Account, balance),
      MEMBER(Account, client_equity), MEMBER(Account, available),
      MEMBER(Account, float_profit),  MEMBER(Account, position_profit),
      MEMBER(Account, close_profit),  MEMBER(Account, frozen_margin),
      MEMBER(Account, margin),        MEMBER(Account, frozen_commission),
      MEMBER(Account, commission),    MEMBER(Account, frozen_premium),
      MEMBER(Account, premium),       MEMBER(Account, deposit),
      MEMBER(Account, withdraw),      MEMBER(Account, risk_ratio),
      MEMBER(Account, market_value),
  };
  // Shared static, as for the other record types.
  return setters;
}

// The Position members settable from a dict. The instrument link is absent; position_node sets it
// through its own callback instead.
const Setters<Position>& PositionSetters() {
  static const Setters<Position> setters = {
      MEMBER(Position, user_key),
      MEMBER(Position, user_id),
      MEMBER(Position, exchange_id),
      MEMBER(Position, instrument_id),
      MEMBER(Position, unit_id),
      MEMBER(Position, volume_long_today),
      MEMBER(Position, volume_long_his),
      MEMBER(Position, volume_long_yd),
      MEMBER(Position, volume_long_frozen_today),
      MEMBER(Position, volume_long_frozen_his),
      MEMBER(Position, volume_short_today),
      MEMBER(Position, volume_short_his),
      MEMBER(Position, volume_short_yd),
      MEMBER(Position, volume_short_frozen_today),
      MEMBER(Position, volume_short_frozen_his),
      MEMBER(Position, float_profit_long),
      MEMBER(Position, float_profit_short),
      MEMBER(Position, position_profit_long),
      MEMBER(Position, position_profit_short),
      MEMBER(Position, margin_long),
      MEMBER(Position, margin_short),
      MEMBER(Position, close_profit_long),
      MEMBER(Position, close_profit_short),
      MEMBER(Position, open_price_long),
      MEMBER(Position, open_price_short),
      MEMBER(Position, position_price_long),
      MEMBER(Position, position_price_short),
      MEMBER(Position, market_value_long),
      MEMBER(Position, market_value_short),
      MEMBER(Position, last_price),
  };
  // Shared static; position_node passes it to MakeNode.
  return setters;
}

#undef MEMBER

// An instrument node whose `latest` and `snap` records carry the given
// contract multipliers (None: the slot stays empty).
std::shared_ptr<ContentNode<vexa::md::Instrument>> MakeInstrumentNode(
    const py::object& latest_multiple, const py::object& snap_multiple) {
  // The node key and the record symbol are fixed, so every linked instrument node stands for the
  // same contract, whatever multipliers it carries.
  auto node = std::make_shared<ContentNode<vexa::md::Instrument>>("SHFE.cu2201");
  // Returns nullptr for None, which leaves that slot empty; otherwise it builds a new record whose
  // info carries the multiplier.
  const auto make = [](const py::object& multiple) -> std::shared_ptr<const vexa::md::Instrument> {
    if (multiple.is_none()) return nullptr;
    auto info = std::make_shared<vexa::md::InstrumentInfo>();
    info->exchange_id = "SHFE";
    // A value that is not a number makes cast<double> throw pybind11's cast error, which surfaces
    // in Python as a TypeError.
    info->volume_multiple = multiple.cast<double>();
    auto record = std::make_shared<vexa::md::Instrument>();
    record->symbol = "SHFE.cu2201";
    record->instrument_id = "cu2201";
    record->info = std::move(info);
    return record;
  };
  // The two slots are built separately, so they can differ: latest 5 with snap None gives a node
  // whose snap slot is empty.
  node->latest = make(latest_multiple);
  node->snap = make(snap_multiple);
  return node;
}

// Registered under "views"; each factory returns a node built by MakeNode from up to three slot
// arguments.
lumak2_testing::TestingStep step("views", [](py::module_& m) {
  // A single None serves as the default for every slot argument below, so any slot left out stays
  // empty.
  const py::none none;
  m.def(
      "order_node",
      [](const py::object& latest, const py::object& snap, const py::object& prev_snap) {
        // Each of the three slots is handed to MakeNode as given, None or dict.
        return MakeNode(OrderSetters(), latest, snap, prev_snap);
      },
      py::arg("latest") = none, py::arg("snap") = none, py::arg("prev_snap") = none);
  m.def(
      "trade_node",
      [](const py::object& latest, const py::object& snap, const py::object& prev_snap) {
        return MakeNode(TradeSetters(), latest, snap, prev_snap);
      },
      py::arg("latest") = none, py::arg("snap") = none, py::arg("prev_snap") = none);
  m.def(
      "account_node",
      [](const py::object& latest, const py::object& snap, const py::object& prev_snap) {
        return MakeNode(AccountSetters(), latest, snap, prev_snap);
      },
      py::arg("latest") = none, py::arg("snap") = none, py::arg("prev_snap") = none);
  // Every position record links to one instrument node whose `snap` and
  // `latest` carry the multipliers given; `link=False` leaves the link empty.
  m.def(
      "position_node",
      [](const py::object& latest, const py::object& snap, const py::object& prev_snap, bool link,
         const py::object& instrument_snap, const py::object& instrument_latest) {
        // Starts as an empty link and stays empty when link is False, whatever multipliers are
        // passed.
        vexa::NodeLink<vexa::md::Instrument> instrument;
        // MakeInstrumentNode takes latest first, so the keyword arguments are passed in swapped
        // positions to keep each multiplier in its own slot.
        if (link) instrument = MakeInstrumentNode(instrument_latest, instrument_snap);
        // The callback sets the shared link on a Position record; it captures `instrument` by
        // reference, and the local stays alive until MakeNode returns.
        return MakeNode<Position>(PositionSetters(), latest, snap, prev_snap,
                                  [&instrument](Position& p) { p.instrument = instrument; });
      },
      py::arg("latest") = none, py::arg("snap") = none, py::arg("prev_snap") = none,
      py::arg("link") = true, py::arg("instrument_snap") = none,
      py::arg("instrument_latest") = none);
  // The three slot setters bound here are for orders, trades and accounts only; positions get no
  // setter here.
  BindSetSlot<Order>(m, OrderSetters);
  BindSetSlot<Trade>(m, TradeSetters);
  BindSetSlot<Account>(m, AccountSetters);
});

}  // namespace
