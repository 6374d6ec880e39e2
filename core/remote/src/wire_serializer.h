// The field lists of the trade protocol's messages, records and order
// commands, for both directions. A record carries every stored field of its
// field table (vexa/store/future_fields.h, security_fields.h), in table
// order.
#pragma once

#include <type_traits>

#include "vexa/base/serializer.h"
#include "vexa/remote/trade_protocol.h"

namespace vexa::remote {

class WireSerializer : public tolvo::Serializer<WireSerializer> {
 public:
  using Serializer::Serializer;
  ~WireSerializer() override = default;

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
    if constexpr (std::is_enum_v<X>) {
      AddCode(field, name);
    } else {
      AddItem(field, name);
    }
  }
  // A list written only when it holds something.
  template <typename X>
  void AddList(std::vector<X>& field, const char* name) {
    if (!IsWriting() || !field.empty()) AddItem(field, name);
  }
};

}  // namespace vexa::remote
