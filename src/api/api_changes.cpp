// Change tests (is_changing): did an object, or one of its fields, change in
// the latest update that applied records? The answers come from what the
// store already keeps: each view's nodes of the latest end-of-step pass, the
// two snapshot slots of each node and, for series, the wrappers' windows.
// Nothing here keeps state or steps the engine.
#include <pybind11/pybind11.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "account/lk_base_account.h"
#include "api/api_impl.h"
#include "api/series_wrapper.h"
#include "common/common.h"

namespace py = pybind11;

namespace Lumak2 {
namespace {

constexpr const char* kUnsupportedText = "当前数据结构暂不支持 ischanging 用法.";
constexpr int64_t kNanosPerSecond = 1'000'000'000;

// The K-line duration in nanoseconds of a "duration" value in seconds;
// nullopt when the product does not fit, a duration no series has.
std::optional<int64_t> DurationNanos(int64_t seconds) {
  int64_t nanos = 0;
  if (__builtin_mul_overflow(seconds, kNanosPerSecond, &nanos)) return std::nullopt;
  return nanos;
}
// The bar columns a K-line test without field names compares, in order.
constexpr const char* kBarFields[] = {"open",   "high",    "low",     "close",
                                      "volume", "open_oi", "close_oi"};

// The record classes that the object test knows, by Python class name.
enum class Kind { kQuote, kAccount, kOrder, kOrders, kTrades, kPosition, kPositions };

struct KindInfo {
  const char* class_name;
  Kind kind;
  // Whether the field test compares the object's own fields; the maps have
  // none.
  bool has_fields;
  // KeyError texts for a user key that names none of the API object's
  // accounts: in the object test, and in the field test (null where the
  // field test does not look up the account).
  const char* object_missing;
  const char* field_missing;
};

constexpr KindInfo kKinds[] = {
    {"Quote", Kind::kQuote, true, nullptr, nullptr},
    {"Account", Kind::kAccount, true, "账户对象异常: 属性 user_key 缺失或错误",
     "账户对象异常: 账户信息缺失"},
    {"Order", Kind::kOrder, true, "委托单对象异常, 属性 user_key 缺失或错误",
     "委托单对象异常, 委托单账户信息缺失."},
    {"Orders", Kind::kOrders, false, "委托单对象异常, 属性 user_key 缺失或错误", nullptr},
    {"Trades", Kind::kTrades, false, "成交对象异常, 属性 user_key 缺失或错误", nullptr},
    {"Position", Kind::kPosition, true, "持仓对象异常, 属性 user_key 缺失或错误",
     "持仓对象异常: 账户信息缺失"},
    {"Positions", Kind::kPositions, false, "持仓对象异常, 属性 user_key 缺失或错误", nullptr},
};

const KindInfo* FindKind(const std::string& class_name) {
  for (const KindInfo& info : kKinds) {
    if (class_name == info.class_name) return &info;
  }
  return nullptr;
}

std::string ClassName(const py::handle& obj) {
  return obj.attr("__class__").attr("__name__").cast<std::string>();
}

std::string TextAttr(const py::handle& obj, const char* name) {
  return obj.attr(name).cast<std::string>();
}

// A view changed when its latest end-of-step pass served any node; a view
// that is not there did not.
template <typename R>
bool ViewChanged(const vexa::NodeDbView<R>* view) {
  return view != nullptr && !view->GetImpl()->LatestChanges().empty();
}

// The trading unit a change test of `obj` looks at: the object's own (read
// from `attr`) when the account has a default unit, else unit 0.
int UnitOf(const LkBaseAccount& account, const py::handle& obj, const char* attr) {
  return account.IsEnableTradeUnit() ? obj.attr(attr).cast<int>() : 0;
}

// True when an order of `account` with that unit and order id changed in the
// latest update. The order-tracking view holds the orders of every account,
// so the account key is matched too: two accounts may use the same order id.
// A deleted order has no current record to match and is skipped.
bool OrderChanged(const LkBaseAccount& account, int unit, const std::string& order_id) {
  const auto* view = account.GetOrderTrackingView();
  if (view == nullptr) return false;
  const std::string& account_key = account.GetAccountKey();
  for (const auto& node : view->GetImpl()->LatestChanges()) {
    const auto& record = node->latest;
    if (record && record->unit_id == unit && record->order_id == order_id &&
        UserKey(*record) == account_key) {
      return true;
    }
  }
  return false;
}

// True when any order of `account` changed in the latest update.
bool AnyOrderChanged(const LkBaseAccount& account) {
  const auto* view = account.GetOrderTrackingView();
  if (view == nullptr) return false;
  const std::string& account_key = account.GetAccountKey();
  for (const auto& node : view->GetImpl()->LatestChanges()) {
    const auto& record = node->latest;
    if (record && UserKey(*record) == account_key) return true;
  }
  return false;
}

// pandas' DataFrame and Series classes, looked up once per process.
struct PandasTypes {
  py::object frame;
  py::object series;
};
PYBIND11_CONSTINIT py::gil_safe_call_once_and_store<PandasTypes> pandas_types;

// DataFrames and their rows (pandas Series) go to the series tests; any
// other object gets no answer here.
std::optional<bool> TestAsSeries(LkPythonApi& api, const py::object& obj, py::str* field,
                                 py::list* fields) {
  const PandasTypes& pandas =
      pandas_types
          .call_once_and_store_result([] {
            const py::module_ module = py::module_::import("pandas");
            return PandasTypes{module.attr("DataFrame"), module.attr("Series")};
          })
          .get_stored();
  if (py::isinstance(obj, pandas.frame)) return api.IsDataFrameChanging(obj, field, fields);
  if (py::isinstance(obj, pandas.series)) return api.IsSeriesChanging(obj, field, fields);
  return std::nullopt;
}

// The newest row ids of a series, from the chart record its view holds:
// as of the latest update and, once there is one, of the update before.
struct NewestIds {
  int32_t current = 0;
  std::optional<int32_t> previous;
};

// The ids when the series' view changed in the latest update, else none
// (no record yet, or nothing new for this series).
template <typename Info>
std::optional<NewestIds> LatestNewestIds(const vexa::NodeDbView<Info>& view) {
  const auto& contents = view.GetContents();
  if (contents.empty()) return std::nullopt;
  const auto& node = contents.begin()->second;
  if (!node->snap || view.GetImpl()->LatestChanges().empty()) return std::nullopt;
  NewestIds ids{node->snap->NewestId(), std::nullopt};
  if (node->prev_snap) ids.previous = node->prev_snap->NewestId();
  return ids;
}

}  // namespace

std::shared_ptr<LkBaseAccount> LkPythonApi::AccountOfUserKey(const py::handle& obj,
                                                             const char* missing_text) const {
  auto it = accounts.find(TextAttr(obj, "_user_key"));
  if (it == accounts.end()) throw py::key_error(missing_text);
  return it->second;
}

bool LkPythonApi::IsObjectChanging(const py::handle& obj, const std::string& class_name,
                                   bool field_wording) const {
  const KindInfo* info = FindKind(class_name);
  if (info == nullptr) throw std::logic_error(kUnsupportedText);
  const char* missing = field_wording ? info->field_missing : info->object_missing;
  switch (info->kind) {
    case Kind::kQuote: {
      // A quote obtained only through get_quote_list has no view of its own.
      auto it = quote_views.find(TextAttr(obj, "_key"));
      return it != quote_views.end() && ViewChanged(it->second.get());
    }
    case Kind::kAccount:
      return ViewChanged(AccountOfUserKey(obj, missing)->FindAccountView(TextAttr(obj, "_key")));
    case Kind::kOrder: {
      auto account = AccountOfUserKey(obj, missing);
      return OrderChanged(*account, UnitOf(*account, obj, "unit_id"), TextAttr(obj, "order_id"));
    }
    case Kind::kPosition:
      return AccountOfUserKey(obj, missing)->PositionChanged(TextAttr(obj, "_key"));
    case Kind::kOrders:
    case Kind::kTrades:
    case Kind::kPositions:
      break;
  }
  // The maps: an empty map names no account.
  if (TextAttr(obj, "_user_key").empty()) return false;
  auto account = AccountOfUserKey(obj, missing);
  if (info->kind == Kind::kOrders) return AnyOrderChanged(*account);
  const std::string key =
      LkBaseAccount::UnitKey(account->GetAccountKey(), UnitOf(*account, obj, "_unit_id"));
  if (info->kind == Kind::kTrades) return ViewChanged(account->FindTradeView(key));
  return ViewChanged(account->FindPositionView(key));
}

bool LkPythonApi::IsChanging(py::object obj) {
  RequireReady();
  if (auto answer = TestAsSeries(*this, obj, nullptr, nullptr)) return *answer;
  return IsObjectChanging(obj, ClassName(obj), false);
}

bool LkPythonApi::IsChanging(py::object obj, py::str field) {
  RequireReady();
  if (auto answer = TestAsSeries(*this, obj, &field, nullptr)) return *answer;
  return IsFieldChanging(obj, field);
}

bool LkPythonApi::IsChanging(py::object obj, py::list fields) {
  RequireReady();
  if (auto answer = TestAsSeries(*this, obj, nullptr, &fields)) return *answer;
  for (const py::handle field : fields) {
    if (IsFieldChanging(obj, py::str(field))) return true;
  }
  return false;
}

bool LkPythonApi::IsFieldChanging(const py::object& obj, const py::str& field) const {
  const std::string class_name = ClassName(obj);
  const KindInfo* info = FindKind(class_name);
  if (info == nullptr || !info->has_fields) return false;
  return IsObjectChanging(obj, class_name, true) && IsPythonFieldEqual(obj, field);
}

bool LkPythonApi::IsPythonFieldEqual(const py::object& obj, const py::str& field) const {
  const py::object reader = obj.attr(py::str("_get_{}").attr("format")(field));
  const py::object previous = reader(true);
  // Prices compare as numbers: NaN equals NaN, and a difference within the
  // tolerance is no change.
  if (py::isinstance<py::float_>(previous)) {
    const double before = previous.cast<double>();
    const double now = reader(false).cast<double>();
    return !DoubleEqual(before, now);
  }
  return !previous.equal(reader(false));
}

bool LkPythonApi::IsDataFrameChanging(py::object df, py::str* field, py::list* fields) {
  if (py::len(df) == 0) return false;
  const int64_t duration = df[py::str("duration")].attr("iloc")[py::int_(0)].cast<int64_t>();
  const std::string symbol = df[py::str("symbol")].attr("iloc")[py::int_(0)].cast<std::string>();
  if (duration != 0) {
    const std::optional<int64_t> nanos = DurationNanos(duration);
    if (!nanos) return false;
    vexa::md::KlineInfo chart;
    chart.symbol = symbol;
    chart.duration = *nanos;
    return IsKlineChanging(chart, nullptr, field, fields);
  }
  vexa::md::TickInfo chart;
  chart.symbol = symbol;
  return IsTickChanging(chart, nullptr);
}

bool LkPythonApi::IsSeriesChanging(py::object row, py::str* field, py::list* fields) {
  int id = row[py::str("id")].cast<int>();
  const int64_t duration = row[py::str("duration")].cast<int64_t>();
  const std::string symbol = row[py::str("symbol")].cast<std::string>();
  if (duration != 0) {
    const std::optional<int64_t> nanos = DurationNanos(duration);
    if (!nanos) return false;
    vexa::md::KlineInfo chart;
    chart.symbol = symbol;
    chart.duration = *nanos;
    return IsKlineChanging(chart, &id, field, fields);
  }
  vexa::md::TickInfo chart;
  chart.symbol = symbol;
  return IsTickChanging(chart, &id);
}

bool LkPythonApi::IsTickChanging(const vexa::md::TickInfo& chart, int* id) {
  const TickWrapper* wrapper = FindTickWrapper(chart.symbol);
  if (wrapper == nullptr) return false;
  const auto ids = LatestNewestIds(*wrapper->GetView());
  if (!ids) return false;
  if (!ids->previous) return id == nullptr || *id <= ids->current;
  // A row is new when it arrived in the latest update.
  if (id == nullptr) return *ids->previous != ids->current;
  return *id > *ids->previous && *id <= ids->current;
}

bool LkPythonApi::IsKlineChanging(const vexa::md::KlineInfo& chart, int* id, py::str* field,
                                  py::list* fields) {
  const KlineWrapper* wrapper = FindKlineWrapper(chart.symbol, chart.duration);
  if (wrapper == nullptr) return false;
  const auto ids = LatestNewestIds(*wrapper->GetView());
  if (!ids) return false;
  if (!ids->previous) return id == nullptr || *id <= ids->current;
  const int32_t previous = *ids->previous;
  if (id != nullptr) {
    // Bars before the previous newest one are final; later ones are new.
    if (*id < previous) return false;
    if (*id > previous) return *id <= ids->current;
  } else if (previous != ids->current) {
    return true;
  }
  // The bar that was newest before this update: did its values change?
  if (previous < wrapper->first()) return true;
  const int32_t index = previous - wrapper->first();
  if (field != nullptr) return wrapper->field_changed(field->cast<std::string>(), index);
  if (fields != nullptr) {
    for (const py::handle name : *fields) {
      if (wrapper->field_changed(name.cast<std::string>(), index)) return true;
    }
    return false;
  }
  for (const char* name : kBarFields) {
    if (wrapper->field_changed(name, index)) return true;
  }
  return false;
}

}  // namespace Lumak2
