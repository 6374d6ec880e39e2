#include "binding/quote_view.h"

#include <cstddef>
#include <limits>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "binding/fast_call.h"
#include "binding/record_view.h"
#include "common/common.h"
#include "vexa/base/time.h"
#include "vexa/records/field_mapping.h"
#include "vexa/store/content_node.h"
#include "vexa/store/field_serializer.h"

namespace py = pybind11;

namespace Lumak2 {

namespace {

using vexa::md::Instrument;
using Node = vexa::ContentNode<Instrument>;
using QuoteClass = ViewClass<Instrument>;
using Q = Read<Instrument>;
using Attr = ViewAttr<Instrument>;

constexpr AttrKind kField = AttrKind::kField;
constexpr AttrKind kProperty = AttrKind::kProperty;
constexpr AttrKind kReader = AttrKind::kReader;

// The quote time of an empty slot: the instant 0 in UTC+8.
constexpr const char* kEpochText = "1970-01-01 08:00:00.000000";

double NanoToSeconds(int64_t epoch_nano) {
  return static_cast<double>(epoch_nano) / 1e9;
}

// A float accessor whose empty value is not NaN.
template <typename F>
Accessor<Instrument> FloatOr(F, double empty) {
  static_assert(std::is_empty_v<F>, "accessors capture nothing");
  return TypedAccessor<Instrument, double>{[](const Instrument& r) -> double { return F{}(r); },
                                           empty};
}

// Level `K` (0-based) of one of the four depth sequences. The sequences are
// fixed arrays of five levels, so every level 1 to 5 exists.
template <auto Member, std::size_t K>
Accessor<Instrument> Level() {
  using Sequence = std::remove_cvref_t<decltype(std::declval<const Instrument&>().*Member)>;
  static_assert(K < std::tuple_size_v<Sequence>, "depth level out of range");
  if constexpr (std::is_floating_point_v<typename Sequence::value_type>) {
    return Q::Float([](const Instrument& r) { return (r.*Member)[K]; });
  } else {
    return Q::Int([](const Instrument& r) { return (r.*Member)[K]; });
  }
}

// The symbol of the underlying's current record; "" without a link or when
// the linked node has no current record.
std::string LinkedUnderlyingSymbol(const Instrument& r) {
  const vexa::NodeLink<Instrument>& link = r.Info().underlying;
  if (!link) return std::string();
  const std::shared_ptr<const Instrument> underlying = link->latest;
  return underlying ? underlying->symbol : std::string();
}

// ---- registration -------------------------------------------------------------

// A quote's properties are read on every step of a strategy, so their
// getters are plain METH_O functions (the property's fget) rather than
// pybind11 functions: no argument record, no type lookup by
// std::type_index per read. One getter holds its attribute's accessor and
// slot, and its own method record, for as long as the function lives.
template <typename T>
struct PropertyGetter {
  PyMethodDef method;
  std::string doc;
  TypedAccessor<Instrument, T> value;
  Slot slot;
};

// The type record of Quote, looked up when the class is registered.
const py::detail::type_info* g_quote_type = nullptr;

// Python's name of a getter's result type, as pybind11 writes it in a
// signature.
template <typename T>
constexpr const char* kPythonTypeName = std::is_same_v<T, std::string> ? "str"
                                        : std::is_same_v<T, bool>      ? "bool"
                                        : std::is_same_v<T, double>    ? "float"
                                                                       : "int";

// Texts go to Python through the strict UTF-8 conversion of the binding
// layer, so bytes that are not UTF-8 raise UnicodeDecodeError.
PyObject* ToPythonValue(const std::string& text) {
  return PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), nullptr);
}
PyObject* ToPythonValue(int64_t number) {
  return PyLong_FromLongLong(number);
}
PyObject* ToPythonValue(double number) {
  return PyFloat_FromDouble(number);
}
PyObject* ToPythonValue(bool flag) {
  return PyBool_FromLong(flag ? 1 : 0);
}

template <typename T>
PyObject* GetProperty(PyObject* holder, PyObject* self) {
  const auto* getter = static_cast<const PropertyGetter<T>*>(PyCapsule_GetPointer(holder, nullptr));
  const Node* node = CppObjectOf<Node>(self, g_quote_type);
  if (getter == nullptr) return nullptr;
  if (node == nullptr) {
    PyErr_Format(PyExc_TypeError, "%s(): incompatible function arguments", getter->method.ml_name);
    return nullptr;
  }
  return CallTranslated([&] {
    const std::shared_ptr<const Instrument>& record =
        getter->slot == Slot::kLatest ? node->latest : node->snap;
    return ToPythonValue(record ? getter->value.read(*record) : getter->value.empty);
  });
}

// The signature line pybind11 would write for a getter of `cls` returning T.
template <typename T>
std::string SignatureDoc(const QuoteClass& cls) {
  const std::string class_name = py::str(cls.attr("__module__")).cast<std::string>() + "." +
                                 py::str(cls.attr("__qualname__")).cast<std::string>();
  return "(arg0: " + class_name + ") -> " + kPythonTypeName<T> + "\n";
}

// Sets `cls.<name>` to a property whose fget is `method`, bound to `holder`
// (the capsule that owns the method record).
void InstallProperty(QuoteClass& cls, const char* name, const char* doc, PyMethodDef* method,
                     const py::capsule& holder) {
  if (g_quote_type == nullptr) g_quote_type = py::detail::get_type_info(typeid(Node));
  PyObject* function = PyCFunction_New(method, holder.ptr());
  if (function == nullptr) throw py::error_already_set();
  const py::object fget = py::reinterpret_steal<py::object>(function);
  const py::object property = py::module_::import("builtins").attr("property");
  cls.attr(name) = property(fget, py::none(), py::none(), py::str(doc != nullptr ? doc : ""));
}

template <typename T>
void RegisterProperty(QuoteClass& cls, const Attr& attr,
                      const TypedAccessor<Instrument, T>& value) {
  auto* getter = new PropertyGetter<T>{{}, SignatureDoc<T>(cls), value, attr.property_slot};
  py::capsule holder(getter, [](void* held) { delete static_cast<PropertyGetter<T>*>(held); });
  getter->method = {attr.name, reinterpret_cast<PyCFunction>(&GetProperty<T>), METH_O,
                    getter->doc.c_str()};
  InstallProperty(cls, attr.name, attr.doc, &getter->method, holder);
}

// `_get_<name>(flag)`: True reads `prev_snap`, False `snap`. The flag takes
// the binding layer's bool conversion (None is False, numbers by their truth
// value); an empty slot gives the empty value for either flag.
template <typename T>
void RegisterReader(QuoteClass& cls, const Attr& attr, const TypedAccessor<Instrument, T>& value) {
  const std::string name = std::string("_get_") + attr.name;
  cls.def(name.c_str(), [value](const Node& node, bool flag) -> T {
    const std::shared_ptr<const Instrument> record = flag ? node.prev_snap : node.snap;
    return record ? value.read(*record) : value.empty;
  });
}

void RegisterAttr(QuoteClass& cls, const Attr& attr) {
  std::visit(
      [&](const auto& value) {
        if (attr.kind != kReader) RegisterProperty(cls, attr, value);
        if (attr.kind != kProperty) RegisterReader(cls, attr, value);
      },
      attr.value);
}

void RegisterTradingTime(QuoteClass& cls) {
  cls.def_property_readonly("trading_time", [](const Node& node) {
    const std::shared_ptr<const Instrument> record = node.snap;
    return record ? TradingTimeDict(record->TradingTime()) : py::dict();
  });
}

// `datetime` is read on every step, often more than once, and changes far
// less often than it is read: the getter keeps the text of the last quote
// time it made and hands it out again while the time read is the same.
struct QuoteTimeGetter {
  PyMethodDef method;
  std::string doc;
  int64_t shown_nanos = 0;
  PyObject* shown_text = nullptr;  // owned; null until the first read
};

PyObject* GetQuoteTime(PyObject* holder, PyObject* self) {
  auto* getter = static_cast<QuoteTimeGetter*>(PyCapsule_GetPointer(holder, nullptr));
  const Node* node = CppObjectOf<Node>(self, g_quote_type);
  if (getter == nullptr) return nullptr;
  if (node == nullptr) {
    PyErr_Format(PyExc_TypeError, "%s(): incompatible function arguments", getter->method.ml_name);
    return nullptr;
  }
  return CallTranslated([&]() -> PyObject* {
    const std::shared_ptr<const Instrument>& record = node->latest;
    if (!record) return ToPythonValue(std::string(kEpochText));
    if (getter->shown_text == nullptr || getter->shown_nanos != record->datetime) {
      PyObject* text = ToPythonValue(EpochNanoToHumanTime(record->datetime));
      if (text == nullptr) return nullptr;
      Py_XSETREF(getter->shown_text, text);
      getter->shown_nanos = record->datetime;
    }
    return Py_NewRef(getter->shown_text);
  });
}

void RegisterQuoteTime(QuoteClass& cls) {
  auto* getter = new QuoteTimeGetter{{}, SignatureDoc<std::string>(cls)};
  py::capsule holder(getter, [](void* held) {
    auto* owned = static_cast<QuoteTimeGetter*>(held);
    Py_XDECREF(owned->shown_text);
    delete owned;
  });
  getter->method = {"datetime", reinterpret_cast<PyCFunction>(&GetQuoteTime), METH_O,
                    getter->doc.c_str()};
  InstallProperty(cls, "datetime", nullptr, &getter->method, holder);
}

// The current record as compact JSON; "{}" once the record was deleted.
void RegisterRepr(QuoteClass& cls) {
  cls.def("__repr__", [](const Node& node) {
    const std::shared_ptr<const Instrument> record = node.latest;
    return record ? RecordJson(*record) : std::string("{}");
  });
}

using Member = std::variant<Attr, void (*)(QuoteClass&)>;

// The members of Quote in registration order.
const Member kQuoteMembers[] = {
    Attr{"exchange_id", kField, Q::Text([](const Instrument& r) { return r.ExchangeID(); }),
         "交易所代码"},
    Attr{"symbol", kField, Q::Text([](const Instrument& r) { return r.symbol; }), "合约代码."},
    Attr{"last_price", kField, Q::Float([](const Instrument& r) { return r.last_price; }),
         "最新价."},
    Attr{"ask_price1", kField, Level<&Instrument::ask_price, 0>(), "卖一价."},
    Attr{"ask_price2", kField, Level<&Instrument::ask_price, 1>(), "卖二价."},
    Attr{"ask_price3", kField, Level<&Instrument::ask_price, 2>(), "卖三价."},
    Attr{"ask_price4", kField, Level<&Instrument::ask_price, 3>(), "卖四价."},
    Attr{"ask_price5", kField, Level<&Instrument::ask_price, 4>(), "卖五价."},
    Attr{"ask_volume1", kField, Level<&Instrument::ask_volume, 0>(), "卖一量."},
    Attr{"ask_volume2", kField, Level<&Instrument::ask_volume, 1>(), "卖二量."},
    Attr{"ask_volume3", kField, Level<&Instrument::ask_volume, 2>(), "卖三量."},
    Attr{"ask_volume4", kField, Level<&Instrument::ask_volume, 3>(), "卖四量."},
    Attr{"ask_volume5", kField, Level<&Instrument::ask_volume, 4>(), "卖五量."},
    Attr{"bid_price1", kField, Level<&Instrument::bid_price, 0>(), "买一价."},
    Attr{"bid_price2", kField, Level<&Instrument::bid_price, 1>(), "买二价."},
    Attr{"bid_price3", kField, Level<&Instrument::bid_price, 2>(), "买三价."},
    Attr{"bid_price4", kField, Level<&Instrument::bid_price, 3>(), "买四价."},
    Attr{"bid_price5", kField, Level<&Instrument::bid_price, 4>(), "买五价."},
    Attr{"bid_volume1", kField, Level<&Instrument::bid_volume, 0>(), "买一量."},
    Attr{"bid_volume2", kField, Level<&Instrument::bid_volume, 1>(), "买二量."},
    Attr{"bid_volume3", kField, Level<&Instrument::bid_volume, 2>(), "买三量."},
    Attr{"bid_volume4", kField, Level<&Instrument::bid_volume, 3>(), "买四量."},
    Attr{"bid_volume5", kField, Level<&Instrument::bid_volume, 4>(), "买五量."},
    Attr{"highest", kField, Q::Float([](const Instrument& r) { return r.highest; }), "当日最高价."},
    Attr{"lowest", kField, Q::Float([](const Instrument& r) { return r.lowest; }), "当日最低价."},
    Attr{"open", kField, Q::Float([](const Instrument& r) { return r.open; }), "当日开盘价."},
    Attr{"close", kField, Q::Float([](const Instrument& r) { return r.close; }), "当日收盘价."},
    Attr{"average", kField, Q::Float([](const Instrument& r) { return r.average; }), "当日均价."},
    Attr{"volume", kField, Q::Int([](const Instrument& r) { return r.volume; }), "成交量."},
    Attr{"amount", kField, Q::Float([](const Instrument& r) { return r.amount; }), "成交额."},
    Attr{"open_interest", kField, Q::Int([](const Instrument& r) { return r.open_interest; }),
         "持仓量."},
    Attr{"settlement", kField, Q::Float([](const Instrument& r) { return r.settlement; }),
         "结算价."},
    Attr{"upper_limit", kField, Q::Float([](const Instrument& r) { return r.upper_limit; }),
         "涨停价."},
    Attr{"lower_limit", kField, Q::Float([](const Instrument& r) { return r.lower_limit; }),
         "跌停价."},
    Attr{"pre_open_interest", kField,
         Q::Int([](const Instrument& r) { return r.pre_open_interest; }), "昨持仓量."},
    Attr{"pre_settlement", kField, Q::Float([](const Instrument& r) { return r.pre_settlement; }),
         "昨结算价."},
    Attr{"pre_close", kField, Q::Float([](const Instrument& r) { return r.pre_close; }),
         "昨收盘价."},
    Attr{"price_tick", kField, Q::Float([](const Instrument& r) { return r.PriceTick(); }),
         "合约价格变动单位."},
    Attr{"price_decs", kField, Q::Int([](const Instrument& r) { return r.PriceDecs(); }),
         "合约价格小数位数."},
    Attr{"volume_multiple", kField,
         FloatOr([](const Instrument& r) { return r.VolumeMultiple(); }, 0.0), "合约乘数."},
    Attr{"strike_price", kField, Q::Float([](const Instrument& r) { return r.StrikePrice(); }),
         "行权价."},
    // The symbol, the same text as `symbol`; the record's own instrument id
    // only appears in the JSON text.
    Attr{"instrument_id", kField, Q::Text([](const Instrument& r) { return r.symbol; }),
         "合约代码."},
    Attr{"instrument_name", kField, Q::Text([](const Instrument& r) { return r.instrument_name; }),
         "合约中文名."},
    Attr{"expired", kField, Q::Flag([](const Instrument& r) { return r.expired; }),
         "合约是否已下市."},
    Attr{"delivery_year", kField,
         Q::Int([](const Instrument& r) { return r.Info().delivery_year; }),
         "期货交割日年份，只对期货品种有效."},
    Attr{"delivery_month", kField,
         Q::Int([](const Instrument& r) { return r.Info().delivery_month; }),
         "期货交割日月份，只对期货品种有效."},
    Attr{"product_id", kField, Q::Text([](const Instrument& r) { return r.ProductID(); }),
         "品种代码."},
    Attr{"margin", kField, Q::Float([](const Instrument& r) { return r.MarginPerLot(); }),
         "预估单手保证金: 保证金率 x 昨结算价 x 合约乘数. 当日新开仓按开仓价计算, "
         "结算后按结算价计算."},
    Attr{"commission", kField, Q::Float([](const Instrument& r) { return r.Info().commission; }),
         "预估单手手续费."},
    // Counted from the engine's clock: the mocked time when one is set, the
    // simulated time in a backtest.
    Attr{"expire_rest_days", kProperty, Q::Int([](const Instrument& r) {
           return ExpireRestDays(r.Info().expire_datetime, vexa::NowAsEpochNano());
         }),
         "获取当前时间到下市时间之间的天数"},
    Attr{"_key", kProperty, Q::Text([](const Instrument& r) { return r.symbol; }),
         "行情对象在 Lumak2 内部的唯一索引"},
    Attr{"underlying_symbol", kProperty,
         Q::Text([](const Instrument& r) { return r.Info().underlying_symbol; }), "主力合约."},
    Attr{"expire_datetime", kProperty,
         FloatOr([](const Instrument& r) { return NanoToSeconds(r.Info().expire_datetime); }, 0.0),
         "最后交易时间.", Slot::kSnap},
    RegisterTradingTime,
    RegisterQuoteTime,
    Attr{"ins_class", kProperty,
         Q::Text([](const Instrument& r) { return EnumName(g_ins_class, r.ProductClass()); }),
         nullptr, Slot::kSnap},
    Attr{"last_exercise_datetime", kProperty, Q::Float([](const Instrument& r) {
           return NanoToSeconds(r.Info().last_exercise_datetime);
         }),
         nullptr, Slot::kSnap},
    Attr{"option_class", kProperty,
         Q::Text(
             [](const Instrument& r) {
               return r.OptionClass() == vexa::md::OptionClass::kPut ? "PUT" : "CALL";
             },
             "CALL"),
         nullptr, Slot::kSnap},
    Attr{"exercise_type", kProperty,
         Q::Text(
             [](const Instrument& r) {
               return r.ExerciseType() == vexa::md::OptionExerciseType::kEuropean ? "E" : "A";
             },
             "A"),
         nullptr, Slot::kSnap},
    Attr{"underlying_symbol", kReader,
         Q::Text([](const Instrument& r) { return LinkedUnderlyingSymbol(r); }), nullptr},
    Attr{"datetime", kReader,
         Q::Text([](const Instrument& r) { return EpochNanoToHumanTime(r.datetime); }, kEpochText),
         nullptr},
    RegisterRepr,
};

}  // namespace

int32_t ExpireRestDays(int64_t expire_datetime, int64_t now) {
  int64_t difference = 0;
  double nanoseconds = 0;
  if (__builtin_sub_overflow(expire_datetime, now, &difference)) {
    nanoseconds = static_cast<double>(expire_datetime) - static_cast<double>(now);
  } else {
    nanoseconds = static_cast<double>(difference);
  }
  // At most about 213,504 days either way: always within 32 bits.
  return static_cast<int32_t>(nanoseconds / static_cast<double>(vexa::kNanoPerSecond) /
                                  static_cast<double>(vexa::kSecondsPerDay) +
                              1.0);
}

py::dict TradingTimeDict(const vexa::md::TradingTime& trading_time) {
  py::dict result;
  for (const auto* periods : {&trading_time.day, &trading_time.night}) {
    for (const std::vector<std::string>& period : *periods) {
      if (period.size() < 2) return result;
    }
  }
  const auto to_list = [](const std::vector<std::vector<std::string>>& periods) {
    py::list list;
    for (const std::vector<std::string>& period : periods) {
      py::list begin_end;
      begin_end.append(py::str(period[0]));
      begin_end.append(py::str(period[1]));
      list.append(std::move(begin_end));
    }
    return list;
  };
  result["day"] = to_list(trading_time.day);
  result["night"] = to_list(trading_time.night);
  return result;
}

void BindQuote(py::module_& module) {
  QuoteClass cls(module, "Quote");
  for (const Member& member : kQuoteMembers) {
    if (const Attr* attr = std::get_if<Attr>(&member)) {
      RegisterAttr(cls, *attr);
    } else {
      std::get<void (*)(QuoteClass&)>(member)(cls);
    }
  }
}

}  // namespace Lumak2
