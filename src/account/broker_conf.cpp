/*
 * Reads one broker's entry out of a broker configuration JSON text: the whole text is parsed, the
 * broker's member is copied into a fresh serializer, and DefineStruct maps its category and url
 * onto the BrokerConf.
 */
#include "account/broker_conf.h"

namespace Lumak2 {

void HttpPackageSerializer::DefineStruct(BrokerConf& conf) {
  AddItem(conf.category, "category");
  AddItem(conf.url, "url");
}

void HttpPackageSerializer::ReadBroker(std::string_view text, const std::string& broker_id,
                                       BrokerConf* conf) {
  HttpPackageSerializer file;
  file.Parse(text);
  const rapidjson::Value& root = file.GetDocument();
  if (!root.IsObject()) return;
  // StringRef only points at the id's characters, which outlive the lookup.
  const rapidjson::Value key(rapidjson::StringRef(broker_id.data(), broker_id.size()));
  const auto member = root.FindMember(key);
  if (member == root.MemberEnd() || !member->value.IsObject()) return;
  HttpPackageSerializer entry;
  // Copied so the entry is that serializer's root, which ReadStruct reads from.
  entry.GetDocument().CopyFrom(member->value, entry.GetAllocator());
  entry.ReadStruct(*conf);
}

}  // namespace Lumak2
