// The serializers of the core library's records: FieldSerializer gives the
// JSON text that Python shows for a record, InstrumentSerializer the shorter
// row of the symbol-information query.
#pragma once

#include <string>

#include "vexa/base/serializer.h"
#include "vexa/records/field_mapping.h"
#include "vexa/records/future.h"
#include "vexa/records/md.h"
#include "vexa/records/security.h"

namespace Lumak2 {

class FieldSerializer : public tolvo::Serializer<FieldSerializer> {
 public:
  ~FieldSerializer() override = default;

  void DefineStruct(vexa::md::Instrument& record);
  void DefineStruct(vexa::future::Account& record);
  void DefineStruct(vexa::future::Position& record);
  void DefineStruct(vexa::future::Order& record);
  void DefineStruct(vexa::future::Trade& record);
  void DefineStruct(vexa::security::Account& record);
  void DefineStruct(vexa::security::Position& record);
  void DefineStruct(vexa::security::Order& record);
  void DefineStruct(vexa::security::Trade& record);
};

class InstrumentSerializer : public tolvo::Serializer<InstrumentSerializer> {
 public:
  ~InstrumentSerializer() override = default;

  void DefineStruct(vexa::md::Instrument& record);
};

// The JSON text of one record as Python shows it.
template <typename Record>
std::string RecordJson(const Record& record) {
  FieldSerializer serializer;
  serializer.WriteStruct(record);
  std::string text;
  serializer.ToString(&text);
  return text;
}

}  // namespace Lumak2
