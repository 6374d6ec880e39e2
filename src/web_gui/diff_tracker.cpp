// Diff messages of one connection.
#include "web_gui/diff_tracker.h"

#include "common/json_diff.h"

namespace Lumak2::web {

std::string RtnDataMessage(rapidjson::Document& diff) {
  rapidjson::Document message(rapidjson::kObjectType);
  auto& a = message.GetAllocator();
  rapidjson::Value data(rapidjson::kArrayType);
  rapidjson::Value copy(diff, a);
  data.PushBack(copy, a);
  message.AddMember("aid", "rtn_data", a);
  message.AddMember("data", data, a);
  // The diff carries no NaN or infinity, so the plain writer suffices.
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
  message.Accept(writer);
  return std::string(buffer.GetString(), buffer.GetSize());
}

std::string DiffTracker::Message(const rapidjson::Document& current) {
  rapidjson::Document diff;
  MergeDiff(last_, current, diff);
  if (diff.IsNull()) return {};
  last_.SetNull();
  last_.GetAllocator().Clear();
  last_.CopyFrom(current, last_.GetAllocator());
  return RtnDataMessage(diff);
}

}  // namespace Lumak2::web
