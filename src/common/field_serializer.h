// The serializers of the core library's records: FieldSerializer gives the
// JSON text that Python shows for a record, InstrumentSerializer the shorter
// row of the symbol-information query.
#pragma once

#include <string>

#include "common/field_mapping.h"
#include "common/serializer.h"

namespace Lumak2 {

class FieldSerializer : public tolvo::Serializer<FieldSerializer> {
 public:
  ~FieldSerializer() override = default;
};

class InstrumentSerializer : public tolvo::Serializer<InstrumentSerializer> {
 public:
  ~InstrumentSerializer() override = default;
};

}  // namespace Lumak2
