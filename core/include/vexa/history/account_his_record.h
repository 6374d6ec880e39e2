// One entry of an account history: a stamp, a type (3 trade, 8 daily account
// snapshot) and the entry's JSON text.
#pragma once

#include <cstdint>
#include <string>

namespace vexa::future {

struct AccountHisRecord {
  int64_t stamp = 0;
  int type = 0;
  std::string content;
};

}  // namespace vexa::future
