// Diff messages of one connection.
#include "web_gui/diff_tracker.h"

#include "common/json_diff.h"

namespace Lumak2::web {

// Writes the value without whitespace, and copies the buffer by its size rather than up to a
// terminator.
std::string CompactText(const rapidjson::Value& value) {
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
  value.Accept(writer);
  return std::string(buffer.GetString(), buffer.GetSize());
}

std::string RtnDataMessage(rapidjson::Document& diff) {
  rapidjson::Document message(rapidjson::kObjectType);
  auto& a = message.GetAllocator();
  rapidjson::Value data(rapidjson::kArrayType);
  // The diff is deep-copied into the message's allocator, because PushBack moves its argument;
  // this leaves the caller's diff intact. Example: diff {"a":1} gives
  // {"aid":"rtn_data","data":[{"a":1}]}.
  rapidjson::Value copy(diff, a);
  data.PushBack(copy, a);
  message.AddMember("aid", "rtn_data", a);
  message.AddMember("data", data, a);
  return CompactText(message);
}

// Returns the member `name` as an object. A non-object `object` becomes an empty object, and a
// non-object member is replaced. The lookup key borrows name's characters, while the inserted key
// is copied with allocator.
rapidjson::Value& ObjectMember(rapidjson::Value& object, std::string_view name,
                               rapidjson::Document::AllocatorType& allocator) {
  if (!object.IsObject()) object.SetObject();
  const rapidjson::Value key(rapidjson::StringRef(name.data(), name.size()));
  auto it = object.FindMember(key);
  if (it == object.MemberEnd() || !it->value.IsObject()) {
    if (it != object.MemberEnd()) object.RemoveMember(it);
    object.AddMember(
        rapidjson::Value(name.data(), static_cast<rapidjson::SizeType>(name.size()), allocator),
        rapidjson::Value(rapidjson::kObjectType), allocator);
    // The member is found again after insertion, because the earlier iterator was the end
    // iterator.
    it = object.FindMember(key);
  }
  return it->value;
}

void DiffTracker::Diff(const rapidjson::Document& current, rapidjson::Document& diff) {
  MergeDiff(last_, current, diff);
  // A null diff means nothing changed, and last_ keeps the earlier snapshot.
  if (diff.IsNull()) return;
  last_.SetNull();
  // The allocator is cleared before copying, so last_'s memory does not keep growing with each
  // snapshot.
  last_.GetAllocator().Clear();
  last_.CopyFrom(current, last_.GetAllocator());
}

std::string DiffTracker::Message(const rapidjson::Document& current) {
  rapidjson::Document diff;
  Diff(current, diff);
  // An empty string means there is nothing to send.
  return diff.IsNull() ? std::string() : RtnDataMessage(diff);
}

}  // namespace Lumak2::web
