// The entry of one broker in the file service's broker configuration file:
// {"<broker id>": {"category": ["LK", ...], "url": "wss://..."}}.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "vexa/base/serializer.h"

namespace Lumak2 {

struct BrokerConf {
  std::vector<std::string> category;
  std::string url;
};

// Reads a BrokerConf from the JSON object of its broker entry.
class HttpPackageSerializer : public tolvo::Serializer<HttpPackageSerializer> {
 public:
  void DefineStruct(BrokerConf& conf);

  // The entry `broker_id` of a configuration file text. A text that does
  // not parse, a root that is not an object and a missing or null entry read
  // nothing. A member of the wrong type throws std::invalid_argument; what
  // was read before it stays in *conf.
  static void ReadBroker(std::string_view text, const std::string& broker_id, BrokerConf* conf);
};

}  // namespace Lumak2
