// The field lists of the trade protocol's messages, records and order
// commands, for both directions. A record carries every stored field of its
// field table (vexa/store/future_fields.h, security_fields.h), in table
// order.
#pragma once

#include <limits>
#include <string_view>
#include <type_traits>

#include "vexa/base/serializer.h"
#include "vexa/remote/trade_protocol.h"

namespace vexa::remote {

class WireSerializer : public tolvo::Serializer<WireSerializer> {
 public:
  using Serializer::Serializer;
  ~WireSerializer() override = default;

  // Reading a record from the document root, a field it does not hold as
  // written makes HasFault() true: a missing field, a price neither a
  // number nor "-" (NaN), a direction or offset beyond its enumeration, a
  // negative volume.
  void RequireWholeRecords() { whole_ = true; }
  bool HasFault() const { return fault_; }

  void DefineStruct(TradeMessage& m);
  void DefineStruct(RecordBatch& b);
  void DefineStruct(future::InsertOrder& c);
  void DefineStruct(security::InsertOrder& c);
  void DefineStruct(future::Account& r);
  void DefineStruct(future::Position& r);
  void DefineStruct(future::Order& r);
  void DefineStruct(future::Trade& r);
  void DefineStruct(future::Notice& r);
  void DefineStruct(security::Account& r);
  void DefineStruct(security::Position& r);
  void DefineStruct(security::Order& r);
  void DefineStruct(security::Trade& r);

 private:
  // An enumeration or a one-byte code as its number.
  template <typename E>
  void AddCode(E& field, const char* name) {
    static_assert(std::is_enum_v<E> || std::is_integral_v<E>);
    int value = static_cast<int>(field);
    AddItem(value, name);
    if (!IsWriting()) field = static_cast<E>(value);
  }
  // A record's field: an enumeration as its number, anything else as it is.
  template <typename X>
  void AddField(X& field, const char* name) {
    if (whole_ && !IsWriting() && !HoldsAsWritten<X>(name)) fault_ = true;
    if constexpr (std::is_enum_v<X>) {
      AddCode(field, name);
    } else {
      AddItem(field, name);
    }
  }
  // Whether the root's member `name` is a value a field of type X was
  // written as (the other types are checked as they are read).
  template <typename X>
  bool HoldsAsWritten(const char* name) {
    const auto member = GetDocument().FindMember(name);
    if (member == GetDocument().MemberEnd()) return false;
    const rapidjson::Value& value = member->value;
    if constexpr (std::is_same_v<X, double>) {
      return value.IsNumber() || (value.IsString() && std::string_view(value.GetString()) == "-");
    } else if constexpr (std::is_enum_v<X>) {
      return value.IsInt() && value.GetInt() >= 0 && value.GetInt() <= kLastRecordCode<X>;
    } else if constexpr (std::is_integral_v<X> && !std::is_same_v<X, bool>) {
      return std::string_view(name).substr(0, 6) != "volume" ||
             (value.IsInt64() && value.GetInt64() >= 0);
    } else {
      return true;
    }
  }

  // A list written only when it holds something.
  template <typename X>
  void AddList(std::vector<X>& field, const char* name) {
    if (!IsWriting() || !field.empty()) AddItem(field, name);
  }

  bool whole_ = false;
  bool fault_ = false;
};

}  // namespace vexa::remote
