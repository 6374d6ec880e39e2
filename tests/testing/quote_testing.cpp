// Instrument nodes with exactly the slots a test asks for, seen from Python as
// `lumak2.Quote`, and trading-status records seen as `lumak2.TradingStatus`
// (import `lumak2` first so the classes exist).
//
// A slot is given as None (empty) or as a dict from member name to value. The
// names are those of the instrument record and of its contract information
// (one dict for both); enumerations are integer codes, text is str or bytes,
// depth sequences are lists of five, `trading_time` is
// {"day": [[...], ...], "night": [...]} and `underlying` another node or None.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <type_traits>

#include "binding/quote_view.h"
#include "task/trading_status_record.h"
#include "testing/registry.h"
#include "vexa/records/md.h"
#include "vexa/store/content_node.h"

namespace py = pybind11;

namespace {

using vexa::ContentNode;
using vexa::md::Instrument;
using vexa::md::InstrumentInfo;
using InstrumentNode = ContentNode<Instrument>;

template <typename M>
void Assign(M& member, py::handle value) {
  if constexpr (std::is_enum_v<M>) {
    member = static_cast<M>(value.cast<std::underlying_type_t<M>>());
  } else if constexpr (std::is_same_v<M, vexa::NString>) {
    member = value.cast<std::string>();
  } else if constexpr (std::is_same_v<M, vexa::md::TradingTime>) {
    const py::dict periods = py::cast<py::dict>(value);
    member.day = periods["day"].cast<decltype(member.day)>();
    member.night = periods["night"].cast<decltype(member.night)>();
  } else {
    member = value.cast<M>();
  }
}

using Setter = std::function<void(Instrument&, InstrumentInfo&, py::handle)>;

template <typename C, typename M>
std::pair<const std::string, Setter> Field(const char* name, M C::*member) {
  if constexpr (std::is_same_v<C, Instrument>) {
    return {name, [member](Instrument& r, InstrumentInfo&, py::handle v) { Assign(r.*member, v); }};
  } else {
    return {name, [member](Instrument&, InstrumentInfo& i, py::handle v) { Assign(i.*member, v); }};
  }
}

#define RECORD(name) Field(#name, &Instrument::name)
#define INFO(name) Field(#name, &InstrumentInfo::name)

const std::map<std::string, Setter>& Setters() {
  static const std::map<std::string, Setter> setters = {
      RECORD(symbol),
      RECORD(instrument_id),
      RECORD(instrument_name),
      RECORD(datetime),
      RECORD(last_price),
      RECORD(ask_price),
      RECORD(ask_volume),
      RECORD(bid_price),
      RECORD(bid_volume),
      RECORD(highest),
      RECORD(lowest),
      RECORD(open),
      RECORD(close),
      RECORD(average),
      RECORD(volume),
      RECORD(amount),
      RECORD(open_interest),
      RECORD(settlement),
      RECORD(upper_limit),
      RECORD(lower_limit),
      RECORD(pre_open_interest),
      RECORD(pre_settlement),
      RECORD(pre_close),
      RECORD(expired),
      INFO(exchange_id),
      INFO(product_id),
      INFO(product_class),
      INFO(price_tick),
      INFO(price_decs),
      INFO(volume_multiple),
      INFO(option_class),
      INFO(exercise_type),
      INFO(trading_time),
      INFO(expire_datetime),
      INFO(last_exercise_datetime),
      INFO(delivery_year),
      INFO(delivery_month),
      INFO(strike_price),
      INFO(margin),
      INFO(commission),
      INFO(underlying_symbol),
      INFO(underlying),
  };
  return setters;
}

#undef RECORD
#undef INFO

// A record from a dict, or no record for None. An unknown member name is an
// error, so a misspelt fixture cannot pass silently.
std::shared_ptr<const Instrument> MakeRecord(const py::object& fields) {
  if (fields.is_none()) return nullptr;
  auto record = std::make_shared<Instrument>();
  auto info = std::make_shared<InstrumentInfo>();
  for (const std::pair<py::handle, py::handle> item : py::cast<py::dict>(fields)) {
    const std::string name = py::cast<std::string>(item.first);
    const auto it = Setters().find(name);
    if (it == Setters().end()) throw py::key_error("no instrument member " + name);
    it->second(*record, *info, item.second);
  }
  record->info = std::move(info);
  return record;
}

std::shared_ptr<const Instrument>& SlotOf(InstrumentNode& node, const std::string& slot) {
  if (slot == "latest") return node.latest;
  if (slot == "snap") return node.snap;
  if (slot == "prev_snap") return node.prev_snap;
  throw py::value_error("no slot " + slot);
}

void Register(py::module_& m) {
  m.def(
      "quote_node",
      [](const py::object& latest, const py::object& snap, const py::object& prev_snap) {
        auto node = std::make_shared<InstrumentNode>("node");
        node->latest = MakeRecord(latest);
        node->snap = MakeRecord(snap);
        node->prev_snap = MakeRecord(prev_snap);
        return node;
      },
      py::arg("latest") = py::none(), py::arg("snap") = py::none(),
      py::arg("prev_snap") = py::none());
  // Replaces one slot of a node in place, as an engine step does.
  m.def("set_quote_slot",
        [](InstrumentNode& node, const std::string& slot, const py::object& fields) {
          SlotOf(node, slot) = MakeRecord(fields);
        });
  m.def("expire_rest_days", &Lumak2::ExpireRestDays, py::arg("expire_datetime"), py::arg("now"));
  m.def("trading_status", [](const std::string& symbol, const std::string& trade_status) {
    return std::make_shared<TradingStatus>(TradingStatus{symbol, trade_status});
  });
  // Overwrites the status in place, as the trading-status worker does.
  m.def("set_trade_status", [](TradingStatus& status, const std::string& trade_status) {
    status.trade_status = trade_status;
  });
}

const lumak2_testing::TestingStep kStep("quote", Register);

}  // namespace
