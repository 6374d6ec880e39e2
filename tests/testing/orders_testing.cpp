// The ids of the order commands, and record maps with exactly the entries a
// test asks for. The map classes of
// `lumak2` are local to that module, so a map object made in Python (for
// example `lumak2.Orders()`) is reached through the binding library's
// instance record; its class name selects the record type.
#include <pybind11/pybind11.h>

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>

#include "testing/registry.h"
#include "vexa/commands/trade_commands.h"
#include "vexa/records/future.h"
#include "vexa/records/security.h"
#include "vexa/store/content_node.h"

namespace py = pybind11;

namespace {

template <typename R>
vexa::NodeMap<R>& MapOf(py::handle map_object, const char* class_name) {
  const std::string name = py::str(map_object.get_type().attr("__name__"));
  if (name != class_name) throw py::type_error(std::string("expected a ") + class_name);
  auto* instance = reinterpret_cast<py::detail::instance*>(map_object.ptr());
  return *static_cast<vexa::NodeMap<R>*>(instance->get_value_and_holder().value_ptr());
}

// Map keys view text that must outlive the entry; the keys of test maps are
// kept here for the life of the process.
std::string_view KeepKey(const std::string& key) {
  static std::set<std::string, std::less<>> keys;
  return *keys.insert(key).first;
}

template <typename R>
void Insert(py::handle map_object, const char* class_name, const std::string& key,
            std::shared_ptr<vexa::ContentNode<R>> node) {
  if (!node) throw std::invalid_argument("no node");
  MapOf<R>(map_object, class_name).insert_or_assign(KeepKey(key), std::move(node));
}

template <typename R>
bool Erase(py::handle map_object, const char* class_name, const std::string& key) {
  return MapOf<R>(map_object, class_name).erase(key) > 0;
}

// The record type of a map object, from its class name.
struct MapKind {
  const char* class_name;
  std::function<void(py::handle, const std::string&, py::handle)> insert;
  std::function<bool(py::handle, const std::string&)> erase;
};

template <typename R>
MapKind Kind(const char* class_name) {
  return {class_name,
          [class_name](py::handle map, const std::string& key, py::handle node) {
            Insert<R>(map, class_name, key, node.cast<std::shared_ptr<vexa::ContentNode<R>>>());
          },
          [class_name](py::handle map, const std::string& key) {
            return Erase<R>(map, class_name, key);
          }};
}

const MapKind& KindOf(py::handle map_object) {
  static const MapKind kinds[] = {
      Kind<vexa::future::Order>("Orders"),
      Kind<vexa::future::Trade>("Trades"),
      Kind<vexa::future::Position>("Positions"),
      Kind<vexa::security::Position>("SecurityPositions"),
      Kind<vexa::security::Order>("SecuritiesOrders"),
      Kind<vexa::security::Trade>("SecuritiesTrades"),
  };
  const std::string name = py::str(map_object.get_type().attr("__name__"));
  for (const MapKind& kind : kinds) {
    if (name == kind.class_name) return kind;
  }
  throw py::type_error("not a record map: " + name);
}

lumak2_testing::TestingStep step("orders", [](py::module_& m) {
  m.def("insert_order_command_id", [] { return vexa::future::InsertOrder::kCommandId; });
  m.def("cancel_order_command_id", [] { return vexa::future::CancelOrder::kCommandId; });
  // Files `node` (an object of the map's record class) under `key`.
  m.def(
      "map_insert",
      [](py::handle map, const std::string& key, py::handle node) {
        KindOf(map).insert(map, key, node);
      },
      py::arg("map"), py::arg("key"), py::arg("node"));
  m.def(
      "map_erase",
      [](py::handle map, const std::string& key) { return KindOf(map).erase(map, key); },
      py::arg("map"), py::arg("key"));
});

}  // namespace
