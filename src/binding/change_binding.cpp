#include "binding/change_binding.h"

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "api/api_impl.h"
#include "api/record_change.h"
#include "common/common.h"
#include "vexa/base/time.h"
#include "vexa/records/md.h"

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
bool IsPythonFieldEqual(const py::handle& obj, const py::str& field) {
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
  return IsRecordChanging(api, obj, *record_class, ChangeTest::kField) &&
         IsPythonFieldEqual(obj, field);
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

// The K-line duration in nanoseconds of a "duration" value in seconds;
// nullopt when the product does not fit, a duration no series has.
std::optional<int64_t> DurationNanos(int64_t seconds) {
  int64_t nanos = 0;
  if (__builtin_mul_overflow(seconds, vexa::kNanoPerSecond, &nanos)) return std::nullopt;
  return nanos;
}

// The series test of a window or of one of its rows, by the symbol and the
// duration in seconds (0 for ticks).
bool IsChartChanging(const LkPythonApi& api, const std::string& symbol, int64_t duration,
                     std::optional<int> id, const BarFieldNames& fields) {
  if (duration == 0) {
    vexa::md::TickInfo chart;
    chart.symbol = symbol;
    return api.IsTickChanging(chart, id);
  }
  const std::optional<int64_t> nanos = DurationNanos(duration);
  if (!nanos) return false;
  vexa::md::KlineInfo chart;
  chart.symbol = symbol;
  chart.duration = *nanos;
  return api.IsKlineChanging(chart, id, fields);
}

// The test of a whole DataFrame, by its first row's duration and symbol.
bool IsDataFrameChanging(const LkPythonApi& api, const py::object& df,
                         const BarFieldNames& fields) {
  if (py::len(df) == 0) return false;
  const int64_t duration = df[py::str("duration")].attr("iloc")[py::int_(0)].cast<int64_t>();
  const std::string symbol = df[py::str("symbol")].attr("iloc")[py::int_(0)].cast<std::string>();
  return IsChartChanging(api, symbol, duration, std::nullopt, fields);
}

// The test of one row (a pandas Series).
bool IsSeriesChanging(const LkPythonApi& api, const py::object& row, const BarFieldNames& fields) {
  const int id = row[py::str("id")].cast<int>();
  const int64_t duration = row[py::str("duration")].cast<int64_t>();
  const std::string symbol = row[py::str("symbol")].cast<std::string>();
  return IsChartChanging(api, symbol, duration, id, fields);
}

// DataFrames and their rows go to the series tests; any other object gets
// no answer here.
std::optional<bool> TestAsSeries(const LkPythonApi& api, const py::object& obj,
                                 const BarFieldNames& fields) {
  const PandasTypes& pandas = Pandas();
  if (py::isinstance(obj, pandas.frame)) return IsDataFrameChanging(api, obj, fields);
  if (py::isinstance(obj, pandas.series)) return IsSeriesChanging(api, obj, fields);
  return std::nullopt;
}

}  // namespace

bool IsChanging(LkPythonApi& api, py::object obj) {
  api.RequireReady();
  if (auto answer = TestAsSeries(api, obj, {})) return *answer;
  const RecordClass* record_class = FindRecordClass(obj);
  if (record_class == nullptr) throw std::logic_error(kUnsupportedText);
  return IsRecordChanging(api, obj, *record_class, ChangeTest::kObject);
}

bool IsChanging(LkPythonApi& api, py::object obj, py::str field) {
  api.RequireReady();
  const BarFieldNames names = [&field] {
    return std::vector<std::string>{field.cast<std::string>()};
  };
  if (auto answer = TestAsSeries(api, obj, names)) return *answer;
  return IsFieldChanging(api, obj, field);
}

bool IsChanging(LkPythonApi& api, py::object obj, py::list fields) {
  api.RequireReady();
  // The names are converted only when the bar test needs them, and must be
  // text then.
  const BarFieldNames names = [&fields] {
    std::vector<std::string> texts;
    for (const py::handle name : fields) texts.push_back(name.cast<std::string>());
    return texts;
  };
  if (auto answer = TestAsSeries(api, obj, names)) return *answer;
  for (const py::handle field : fields) {
    if (IsFieldChanging(api, obj, py::str(field))) return true;
  }
  return false;
}

}  // namespace Lumak2
