// The document last sent on one connection, and the "rtn_data" message that
// carries what a newer document adds to it or changes in it.
#pragma once

#include <string>
#include <string_view>

#include "vexa/base/rapidjson.h"

namespace Lumak2::web {

class DiffTracker {
 public:
  // The message for `current`, or empty when nothing differs from the last
  // document sent; the memory then stays as it was.
  std::string Message(const rapidjson::Document& current);
  // Fills `diff` (null when the caller starts) with the diff alone; it stays
  // null when nothing differs, as Message.
  void Diff(const rapidjson::Document& current, rapidjson::Document& diff);

 private:
  rapidjson::Document last_;  // null until the first message
};

// `value` written compactly by the plain writer: a diff carries no NaN or
// infinity.
std::string CompactText(const rapidjson::Value& value);

// {"aid":"rtn_data","data":[diff]} written compactly.
std::string RtnDataMessage(rapidjson::Document& diff);

// The object member `name` of `object` (made an object when it is not one),
// added as an empty object when missing.
rapidjson::Value& ObjectMember(rapidjson::Value& object, std::string_view name,
                               rapidjson::Document::AllocatorType& allocator);

}  // namespace Lumak2::web
