// Appending members to a JSON object of a document, copying names and texts
// into the document's pool. Shared by the writers of the GUI's documents.
#pragma once

#include <cmath>
#include <cstdint>
#include <string_view>

#include "vexa/base/rapidjson.h"

namespace Lumak2::web {

// A copy of `text` in the document's pool. An empty view may have no data
// pointer, which the JSON library refuses: it becomes the empty text.
inline rapidjson::Value JsonText(std::string_view text,
                                 rapidjson::Document::AllocatorType& allocator) {
  return rapidjson::Value(text.empty() ? "" : text.data(),
                          static_cast<rapidjson::SizeType>(text.size()), allocator);
}

class JsonBuilder {
 public:
  JsonBuilder(rapidjson::Value& object, rapidjson::Document::AllocatorType& allocator)
      : object_(object), allocator_(allocator) {
    if (!object_.IsObject()) object_.SetObject();
  }

  JsonBuilder& Text(std::string_view name, std::string_view text) { return Add(name, Copy(text)); }
  JsonBuilder& Int(std::string_view name, int64_t number) {
    return Add(name, rapidjson::Value(number));
  }
  JsonBuilder& Bool(std::string_view name, bool flag) { return Add(name, rapidjson::Value(flag)); }
  // Written as it is, NaN and infinities included (the diff turns them into "-").
  JsonBuilder& Number(std::string_view name, double number) {
    return Add(name, rapidjson::Value(number));
  }
  // Left out when NaN.
  JsonBuilder& NumberUnlessNan(std::string_view name, double number) {
    return std::isnan(number) ? *this : Number(name, number);
  }
  JsonBuilder& Add(std::string_view name, rapidjson::Value&& value) {
    object_.AddMember(Copy(name), value, allocator_);
    return *this;
  }
  rapidjson::Document::AllocatorType& Allocator() { return allocator_; }

 private:
  rapidjson::Value Copy(std::string_view text) { return JsonText(text, allocator_); }

  rapidjson::Value& object_;
  rapidjson::Document::AllocatorType& allocator_;
};

}  // namespace Lumak2::web
