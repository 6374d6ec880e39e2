#include "vexa/json_parse.h"

namespace vexa {

std::string JsonErrorText(const JsonParseResult& result) {
  const std::string reason = result.too_deep
                                 ? "嵌套超过 " + std::to_string(kMaxJsonDepth) + " 层"
                                 : std::string(rapidjson::GetParseError_En(result.code));
  return "偏移 " + std::to_string(result.offset) + ", " + reason;
}

}  // namespace vexa
