/*
 * Turns a JSON parse result into a one-line message: the byte offset, then the depth limit, a NUL
 * character or RapidJSON's reason, in that priority.
 */
#include "vexa/base/json_parse.h"

namespace vexa {

std::string JsonErrorText(const JsonParseResult& result) {
  std::string reason;
  if (result.too_deep) {
    reason = "嵌套超过 " + std::to_string(kMaxJsonDepth) + " 层";
  } else if (result.nul) {
    reason = "字符串含 NUL 字符";
  } else {
    reason = rapidjson::GetParseError_En(result.code);
  }
  return "偏移 " + std::to_string(result.offset) + ", " + reason;
}

}  // namespace vexa
