// Python classes that are live, read-only views over one store node each.
//
// A view object holds only the node's shared pointer; every attribute reads
// the node's slots at the moment it is called. A class is described by one
// table of attributes (name, kind, accessor with its empty value, docstring)
// in registration order; RegisterAttributes turns the table into read-only
// properties and snapshot readers `_get_<name>(flag)`.
//
// Slots: properties read `latest` unless their row names another slot; a
// reader reads `prev_snap` when its flag is True and, unless its row names
// another slot, `snap` when it is False. Whatever slot is read, an empty one
// gives the attribute's empty value, so no attribute ever dereferences an
// empty slot, and `__repr__` of an empty slot is "{}".
#pragma once

#include <pybind11/pybind11.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <span>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "vexa/store/content_node.h"
#include "vexa/store/field_serializer.h"

namespace Lumak2 {

// Text from the records as a Python str; bytes that are not valid UTF-8 are
// replaced rather than raising.
inline pybind11::str Utf8Text(const std::string& text) {
  PyObject* object =
      PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace");
  if (object == nullptr) throw pybind11::error_already_set();
  return pybind11::reinterpret_steal<pybind11::str>(object);
}

// Reads one value from the node's `prev_snap` (flag true) or `snap` (flag
// false) record through `read`; a null node or an empty slot gives `empty`.
template <typename V, typename R>
V GetField(std::shared_ptr<vexa::ContentNode<R>> node, bool flag,
           std::function<V(const std::shared_ptr<const R>&)> read, V empty) {
  if (!node) return empty;
  const std::shared_ptr<const R> record = flag ? node->prev_snap : node->snap;
  if (!record) return empty;
  return read(record);
}

// Which slot an attribute reads.
enum class Slot { kLatest, kSnap };

// How a reader takes its flag: only a Python bool, or anything the binding
// library converts to bool (None, numbers, objects with __bool__).
enum class FlagArg { kBoolOnly, kConverted };

// How a table row is registered.
enum class AttrKind {
  kField,     // property, directly followed by its reader `_get_<name>`
  kProperty,  // property without a reader
  kReader,    // reader `_get_<name>` alone
};

// A value of a record and what it gives when the record is missing.
template <typename R, typename T>
struct TypedAccessor {
  T (*read)(const R&);
  T empty;
};

template <typename R>
using Accessor = std::variant<TypedAccessor<R, std::string>, TypedAccessor<R, int64_t>,
                              TypedAccessor<R, double>, TypedAccessor<R, bool>>;

// One attribute of a view class.
template <typename R>
struct ViewAttr {
  const char* name;
  AttrKind kind;
  Accessor<R> value;
  const char* doc;  // nullptr: none
  Slot property_slot = Slot::kLatest;
  Slot reader_false_slot = Slot::kSnap;  // the slot a reader reads when its flag is False
};

// Accessor builders for a record type R. `F` is a captureless lambda taking
// `const R&`; it becomes a plain function returning the Python-side type.
// Each type has its usual empty value; a class may give another.
template <typename R>
struct Read {
  template <typename F>
  static Accessor<R> Text(F, const char* empty = "") {
    return Make<std::string, F>(empty);
  }
  template <typename F>
  static Accessor<R> Int(F, int64_t empty = 0) {
    return Make<int64_t, F>(empty);
  }
  template <typename F>
  static Accessor<R> Float(F, double empty = std::numeric_limits<double>::quiet_NaN()) {
    return Make<double, F>(empty);
  }
  template <typename F>
  static Accessor<R> Flag(F, bool empty = false) {
    return Make<bool, F>(empty);
  }

 private:
  template <typename T, typename F>
  static Accessor<R> Make(T empty) {
    static_assert(std::is_empty_v<F>, "accessors capture nothing");
    return TypedAccessor<R, T>{[](const R& r) -> T { return T(F{}(r)); }, std::move(empty)};
  }
};

// The compact JSON text of one record, as every record class shows it.
template <typename R>
std::string RecordText(const R& record) {
  FieldSerializer serializer;
  serializer.WriteStruct(record);
  std::string text;
  serializer.ToString(&text);
  return text;
}

namespace record_view_detail {

template <typename R>
using Node = vexa::ContentNode<R>;

template <typename R>
std::shared_ptr<const R> ReadSlot(const Node<R>& node, Slot slot) {
  return slot == Slot::kLatest ? node.latest : node.snap;
}

template <typename T>
auto ToPython(T value) {
  if constexpr (std::is_same_v<T, std::string>) {
    return Utf8Text(value);
  } else {
    return value;
  }
}

template <typename R, typename T>
T Evaluate(const std::shared_ptr<const R>& record, const TypedAccessor<R, T>& accessor) {
  return record ? accessor.read(*record) : accessor.empty;
}

template <typename R, typename Class, typename T>
void RegisterProperty(Class& cls, const ViewAttr<R>& attr, const TypedAccessor<R, T>& accessor) {
  const Slot slot = attr.property_slot;
  auto getter = [accessor, slot](const Node<R>& node) {
    return ToPython(Evaluate(ReadSlot(node, slot), accessor));
  };
  if (attr.doc != nullptr) {
    cls.def_property_readonly(attr.name, getter, attr.doc);
  } else {
    cls.def_property_readonly(attr.name, getter);
  }
}

template <typename R, typename Class, typename T>
void RegisterReader(Class& cls, const ViewAttr<R>& attr, const TypedAccessor<R, T>& accessor,
                    FlagArg flag_arg) {
  const std::string name = std::string("_get_") + attr.name;
  const pybind11::arg flag_spec =
      flag_arg == FlagArg::kBoolOnly ? pybind11::arg().noconvert() : pybind11::arg();
  if (attr.reader_false_slot == Slot::kSnap) {
    cls.def(
        name.c_str(),
        [accessor](std::shared_ptr<Node<R>> node, bool flag) {
          return ToPython(GetField<T, R>(
              std::move(node), flag,
              [read = accessor.read](const std::shared_ptr<const R>& r) { return read(*r); },
              accessor.empty));
        },
        flag_spec);
  } else {
    cls.def(
        name.c_str(),
        [accessor](const Node<R>& node, bool flag) {
          const std::shared_ptr<const R> record = flag ? node.prev_snap : node.latest;
          return ToPython(Evaluate(record, accessor));
        },
        flag_spec);
  }
}

}  // namespace record_view_detail

template <typename R>
using ViewClass = pybind11::class_<vexa::ContentNode<R>, std::shared_ptr<vexa::ContentNode<R>>>;

// Registers the table's attributes on `cls` in table order.
template <typename R>
void RegisterAttributes(ViewClass<R>& cls, std::span<const ViewAttr<R>> attrs,
                        FlagArg flag_arg = FlagArg::kBoolOnly) {
  using namespace record_view_detail;
  for (const ViewAttr<R>& attr : attrs) {
    std::visit(
        [&](const auto& accessor) {
          if (attr.kind != AttrKind::kReader) RegisterProperty(cls, attr, accessor);
          if (attr.kind != AttrKind::kProperty) RegisterReader(cls, attr, accessor, flag_arg);
        },
        attr.value);
  }
}

// `__len__`: always 1, so a view object is true in a truth test.
template <typename R>
void RegisterLen(ViewClass<R>& cls) {
  cls.def("__len__", [](const vexa::ContentNode<R>&) { return 1; });
}

// `__repr__`: the record's JSON text, "{}" when the slot is empty.
template <typename R>
void RegisterRepr(ViewClass<R>& cls, Slot slot) {
  cls.def("__repr__", [slot](const vexa::ContentNode<R>& node) {
    const std::shared_ptr<const R> record = record_view_detail::ReadSlot(node, slot);
    return Utf8Text(record ? RecordText(*record) : std::string("{}"));
  });
}

}  // namespace Lumak2
