#include "binding/map_binding.h"

#include <pybind11/stl_bind.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "vexa/records/future.h"
#include "vexa/records/security.h"
#include "vexa/store/content_node.h"
#include "vexa/store/field_serializer.h"

namespace py = pybind11;

namespace Lumak2 {
namespace {

template <typename R>
using RecordMap = vexa::NodeMap<R>;

// A key as Python text; bytes that are not UTF-8 raise the decoding error.
py::str KeyText(std::string_view key) {
  return py::str(key.data(), key.size());
}

// The record key a Python key names: the UTF-8 text of a str. Any other
// object, and a str that has no UTF-8 form (a lone surrogate), names none.
std::optional<std::string_view> RecordKeyOf(const py::handle& key) {
  if (!PyUnicode_Check(key.ptr())) return std::nullopt;
  Py_ssize_t size = 0;
  const char* text = PyUnicode_AsUTF8AndSize(key.ptr(), &size);
  if (text == nullptr) {
    PyErr_Clear();
    return std::nullopt;
  }
  return std::string_view(text, static_cast<size_t>(size));
}

template <typename Map>
bool HoldsKey(const Map& map, const py::handle& key) {
  const auto text = RecordKeyOf(key);
  return text && map.contains(*text);
}

// The trading unit a record names; records without a unit field have none.
template <typename R>
int32_t UnitIdOf(const R& record) {
  if constexpr (requires { record.unit_id; }) {
    return record.unit_id;
  } else {
    return 0;
  }
}

// The unit that stands for "no trading unit" in records.
constexpr int32_t kRecordUnitUnset = -1;

// ---- snapshots ----------------------------------------------------------------
//
// An iterator over a list built from the map when the iteration starts. The
// list owns its keys (copied text) and its record objects (which share their
// nodes), so nothing it yields depends on the map afterwards.

template <typename Map>
py::iterator KeySnapshot(const Map& map) {
  py::list keys;
  for (const auto& entry : map) keys.append(KeyText(entry.first));
  return py::iter(keys);
}

template <typename Map>
py::iterator ValueSnapshot(const Map& map, const std::string& name) {
  py::list values;
  for (const auto& entry : map) values.append(CheckedCast(entry.second, name));
  return py::iter(values);
}

template <typename Map>
py::iterator ItemSnapshot(const Map& map, const std::string& name) {
  py::list items;
  for (const auto& entry : map) {
    items.append(py::make_tuple(KeyText(entry.first), CheckedCast(entry.second, name)));
  }
  return py::iter(items);
}

// The keys, values and items views: live for len and membership, snapshots
// for iteration. They implement the binding library's view interfaces, so
// Python sees its KeysView, ValuesView and ItemsView classes.
template <typename Map>
struct KeysSnapshotView : py::detail::keys_view {
  explicit KeysSnapshotView(Map& m) : map(m) {}
  size_t len() override { return map.size(); }
  py::iterator iter() override { return KeySnapshot(map); }
  bool contains(const py::handle& key) override { return HoldsKey(map, key); }
  Map& map;
};

template <typename Map>
struct ValuesSnapshotView : py::detail::values_view {
  ValuesSnapshotView(Map& m, std::string n) : map(m), name(std::move(n)) {}
  size_t len() override { return map.size(); }
  py::iterator iter() override { return ValueSnapshot(map, name); }
  Map& map;
  std::string name;  // the map class, for the conversion error
};

template <typename Map>
struct ItemsSnapshotView : py::detail::items_view {
  ItemsSnapshotView(Map& m, std::string n) : map(m), name(std::move(n)) {}
  size_t len() override { return map.size(); }
  py::iterator iter() override { return ItemSnapshot(map, name); }
  Map& map;
  std::string name;  // the map class, for the conversion error
};

// Sets `name` on the class to `function`, replacing what the binding library
// registered under that name (no overload chain with the old function).
template <typename Class, typename Function, typename... Extra>
void Replace(Class& cls, const char* name, Function&& function, const Extra&... extra) {
  cls.attr(name) = py::cpp_function(std::forward<Function>(function), py::name(name),
                                    py::is_method(cls), extra...);
}

// Iterators over snapshots own everything they yield, so the views' and the
// map's __iter__ keep nothing alive (a list iterator takes no keep-alive).
template <typename View>
void ReplaceViewIter() {
  py::handle type = py::detail::get_type_handle(typeid(View), true);
  type.attr("__iter__") = py::cpp_function([](View& view) { return view.iter(); },
                                           py::name("__iter__"), py::is_method(type));
}

// ---- the added members ------------------------------------------------------

template <typename Map>
int UnitId(const Map& map) {
  if (map.empty()) return 0;
  const auto& latest = map.begin()->second->latest;
  const int32_t unit = latest ? UnitIdOf(*latest) : 0;
  return unit == kRecordUnitUnset ? 0 : unit;
}

template <typename Map>
py::list Keys(const Map& map) {
  py::list keys;
  for (const auto& entry : map) keys.append(KeyText(entry.first));
  return keys;
}

// The account key of the first entry, read from its snapshot; a node whose
// snapshot the engine has not taken yet answers from its latest record.
template <typename Map>
py::str UserKey(const Map& map) {
  if (map.empty()) return py::str("");
  const auto& node = *map.begin()->second;
  const auto& record = node.snap ? node.snap : node.latest;
  if (!record) return py::str("");
  const std::string key = record->UserKey();
  return KeyText(key);
}

// {'<key>': <record JSON>, ...}; the keys as their bytes, unescaped.
template <typename Map>
py::str MapText(const Map& map) {
  std::string text = "{";
  bool first = true;
  for (const auto& [key, node] : map) {
    if (!first) text += ", ";
    first = false;
    text += '\'';
    text.append(key);
    text += "': ";
    text += node->latest ? RecordJson(*node->latest) : std::string("{}");
  }
  text += '}';
  return KeyText(text);
}

}  // namespace

template <typename Map, typename Holder>
void BindMap(py::handle scope, const std::string& name) {
  auto cls = py::bind_map<Map, Holder>(scope, name, py::module_local());

  Replace(cls, "__iter__", [](Map& map) { return KeySnapshot(map); });
  ReplaceViewIter<py::detail::keys_view>();
  ReplaceViewIter<py::detail::values_view>();
  ReplaceViewIter<py::detail::items_view>();
  Replace(
      cls, "keys",
      [](Map& map) -> std::unique_ptr<py::detail::keys_view> {
        return std::make_unique<KeysSnapshotView<Map>>(map);
      },
      py::keep_alive<0, 1>());
  Replace(
      cls, "values",
      [name](Map& map) -> std::unique_ptr<py::detail::values_view> {
        return std::make_unique<ValuesSnapshotView<Map>>(map, name);
      },
      py::keep_alive<0, 1>());
  Replace(
      cls, "items",
      [name](Map& map) -> std::unique_ptr<py::detail::items_view> {
        return std::make_unique<ItemsSnapshotView<Map>>(map, name);
      },
      py::keep_alive<0, 1>());
  // Only str keys are looked up; bytes and any other object are absent.
  Replace(cls, "__contains__", [](Map& map, const py::object& key) { return HoldsKey(map, key); });
  // A str that names no record, encodable or not, is a KeyError without
  // message; any other key a TypeError of the argument.
  Replace(cls, "__getitem__", [name](Map& map, const py::str& key) {
    const auto text = RecordKeyOf(key);
    const auto it = text ? map.find(*text) : map.end();
    if (it == map.end()) throw py::key_error();
    return CheckedCast(it->second, name);
  });
  const std::string refused = name + " 为只读对象, 不支持修改其中的元素.";
  Replace(cls, "__setitem__",
          [refused](Map&, const py::object&, const py::object&) { throw py::type_error(refused); });
  Replace(cls, "__delitem__",
          [refused](Map&, const py::object&) { throw py::type_error(refused); });

  cls.def_property_readonly("_unit_id", &UnitId<Map>, py::return_value_policy::reference_internal);
  cls.def_property_readonly("_keys", &Keys<Map>, py::return_value_policy::reference_internal);
  cls.def_property_readonly("_user_key", &UserKey<Map>, py::return_value_policy::reference_internal,
                            "多账户中用于区分用户");
  cls.def("__str__", &MapText<Map>);
}

template <typename R>
void BindRecordMap(py::module_& module, const char* name) {
  BindMap<RecordMap<R>, std::unique_ptr<RecordMap<R>>>(module, name);
}

void BindOrders(py::module_& module) {
  BindRecordMap<vexa::future::Order>(module, "Orders");
}

void BindTrades(py::module_& module) {
  BindRecordMap<vexa::future::Trade>(module, "Trades");
}

void BindPositions(py::module_& module) {
  BindRecordMap<vexa::future::Position>(module, "Positions");
}

void BindSecurityPositions(py::module_& module) {
  BindRecordMap<vexa::security::Position>(module, "SecurityPositions");
}

void BindSecuritiesOrders(py::module_& module) {
  BindRecordMap<vexa::security::Order>(module, "SecuritiesOrders");
}

void BindSecuritiesTrades(py::module_& module) {
  BindRecordMap<vexa::security::Trade>(module, "SecuritiesTrades");
}

}  // namespace Lumak2
