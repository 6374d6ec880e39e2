// The document last sent on one connection, and the "rtn_data" message that
// carries what a newer document adds to it or changes in it.
#pragma once

#include <string>

#include "vexa/base/rapidjson.h"

namespace Lumak2::web {

class DiffTracker {
 public:
  // The message for `current`, or empty when nothing differs from the last
  // document sent; the memory then stays as it was.
  std::string Message(const rapidjson::Document& current);

 private:
  rapidjson::Document last_;  // null until the first message
};

// {"aid":"rtn_data","data":[diff]} written compactly.
std::string RtnDataMessage(rapidjson::Document& diff);

}  // namespace Lumak2::web
