#include "binding/change_binding.h"

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "api/api_impl.h"
#include "api/record_change.h"
#include "common/common.h"

namespace py = pybind11;

namespace Lumak2 {
namespace {

constexpr const char* kUnsupportedText = "当前数据结构暂不支持 ischanging 用法.";

// The Python classes the object test knows, and the attributes that hold
// the keys of their record (null: the kind has no such key).
struct RecordClass {
  const char* class_name;
  RecordKind kind;
  // Whether the field test compares the object's own fields; the maps have
  // none.
  bool has_fields;
  const char* key_attr;
  const char* user_key_attr;
  const char* unit_attr;
  const char* order_id_attr;
};

constexpr RecordClass kRecordClasses[] = {
    {"Quote", RecordKind::kQuote, true, "_key", nullptr, nullptr, nullptr},
    {"Account", RecordKind::kAccount, true, "_key", "_user_key", nullptr, nullptr},
    {"Order", RecordKind::kOrder, true, nullptr, "_user_key", "unit_id", "order_id"},
    {"Orders", RecordKind::kOrders, false, nullptr, "_user_key", "_unit_id", nullptr},
    {"Trades", RecordKind::kTrades, false, nullptr, "_user_key", "_unit_id", nullptr},
    {"Position", RecordKind::kPosition, true, "_key", "_user_key", nullptr, nullptr},
    {"Positions", RecordKind::kPositions, false, nullptr, "_user_key", "_unit_id", nullptr},
};

const RecordClass* FindRecordClass(const py::handle& obj) {
  const std::string name = obj.attr("__class__").attr("__name__").cast<std::string>();
  for (const RecordClass& record_class : kRecordClasses) {
    if (name == record_class.class_name) return &record_class;
  }
  return nullptr;
}

std::string TextAttr(const py::handle& obj, const char* name) {
  return name == nullptr ? std::string() : obj.attr(name).cast<std::string>();
}

RecordRef RefOf(const py::handle& obj, const RecordClass& record_class) {
  RecordRef ref;
  ref.kind = record_class.kind;
  ref.key = TextAttr(obj, record_class.key_attr);
  ref.user_key = TextAttr(obj, record_class.user_key_attr);
  if (record_class.unit_attr != nullptr) ref.unit = obj.attr(record_class.unit_attr).cast<int>();
  ref.order_id = TextAttr(obj, record_class.order_id_attr);
  return ref;
}

// The record test, with a missing account raised as KeyError.
bool IsRecordChanging(const LkPythonApi& api, const py::handle& obj,
                      const RecordClass& record_class, ChangeTest test) {
  try {
    return api.IsRecordChanging(RefOf(obj, record_class), test);
  } catch (const UnknownAccountError& error) {
    throw py::key_error(error.what());
  }
}

// True when the field's two snapshots, read through the object's reader
// `_get_<field>` (True: the previous one, False: the current one), differ.
// Prices compare as numbers: NaN equals NaN, and a difference within the
// tolerance is no change.
bool FieldDiffers(const py::handle& obj, const py::str& field) {
  const py::object reader = obj.attr(py::str("_get_{}").attr("format")(field));
  const py::object previous = reader(true);
  if (py::isinstance<py::float_>(previous)) {
    return !DoubleEqual(previous.cast<double>(), reader(false).cast<double>());
  }
  return !previous.equal(reader(false));
}

bool IsFieldChanging(const LkPythonApi& api, const py::handle& obj, const py::str& field) {
  const RecordClass* record_class = FindRecordClass(obj);
  if (record_class == nullptr || !record_class->has_fields) return false;
  return IsRecordChanging(api, obj, *record_class, ChangeTest::kField) && FieldDiffers(obj, field);
}

// pandas' DataFrame and Series classes, looked up once per process.
struct PandasTypes {
  py::object frame;
  py::object series;
};
PYBIND11_CONSTINIT py::gil_safe_call_once_and_store<PandasTypes> pandas_types;

const PandasTypes& Pandas() {
  return pandas_types
      .call_once_and_store_result([] {
        const py::module_ module = py::module_::import("pandas");
        return PandasTypes{module.attr("DataFrame"), module.attr("Series")};
      })
      .get_stored();
}

bool IsSeries(const py::object& obj) {
  const PandasTypes& pandas = Pandas();
  return py::isinstance(obj, pandas.frame) || py::isinstance(obj, pandas.series);
}

// The series test of a DataFrame (by its first row's symbol and duration)
// or of one of its rows (a pandas Series).
bool IsSeriesChanging(const LkPythonApi& api, const py::object& obj, const BarFieldNames& fields) {
  if (py::isinstance(obj, Pandas().frame)) {
    if (py::len(obj) == 0) return false;
    const auto first = [&obj](const char* column) -> py::object {
      return obj[py::str(column)].attr("iloc")[py::int_(0)];
    };
    return api.IsSeriesChanging(first("symbol").cast<std::string>(),
                                first("duration").cast<int64_t>(), std::nullopt, fields);
  }
  const int id = obj[py::str("id")].cast<int>();
  const int64_t duration = obj[py::str("duration")].cast<int64_t>();
  return api.IsSeriesChanging(obj[py::str("symbol")].cast<std::string>(), duration, id, fields);
}

}  // namespace

bool IsChanging(LkPythonApi& api, py::object obj) {
  api.RequireReady();
  if (IsSeries(obj)) return IsSeriesChanging(api, obj, {});
  const RecordClass* record_class = FindRecordClass(obj);
  if (record_class == nullptr) throw std::logic_error(kUnsupportedText);
  return IsRecordChanging(api, obj, *record_class, ChangeTest::kObject);
}

bool IsChanging(LkPythonApi& api, py::object obj, py::str field) {
  api.RequireReady();
  if (IsSeries(obj)) {
    return IsSeriesChanging(
        api, obj, [&field] { return std::vector<std::string>{field.cast<std::string>()}; });
  }
  return IsFieldChanging(api, obj, field);
}

bool IsChanging(LkPythonApi& api, py::object obj, py::list fields) {
  api.RequireReady();
  if (IsSeries(obj)) {
    // Field names are converted only when the bar test needs them, and
    // must be text then.
    return IsSeriesChanging(api, obj, [&fields] {
      std::vector<std::string> names;
      for (const py::handle name : fields) names.push_back(name.cast<std::string>());
      return names;
    });
  }
  for (const py::handle field : fields) {
    if (IsFieldChanging(api, obj, py::str(field))) return true;
  }
  return false;
}

}  // namespace Lumak2
