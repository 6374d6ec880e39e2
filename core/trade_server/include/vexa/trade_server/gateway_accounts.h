// The counter accounts of a trade server acting as a counter gateway, read
// from a text file with one account a line:
//
//   broker_id,user_name,password
//
// The password is the rest of the line (it may hold commas). Empty lines and
// lines starting with "#" are skipped. Only a SHA-256 digest of each password
// is kept, and compared in constant time; nothing prints or logs them.
#pragma once

#include <array>
#include <filesystem>
#include <map>
#include <string>
#include <utility>

#include "vexa/trade_server/trade_desk.h"

namespace vexa::trade_server {

class GatewayAccounts {
 public:
  using Digest = std::array<unsigned char, 32>;

  // Throws std::runtime_error naming the file and the line when the file
  // cannot be read, a line has fewer than three fields or an empty password.
  static GatewayAccounts Load(const std::filesystem::path& file);

  bool Check(const std::string& broker_id, const std::string& user_name,
             const std::string& password) const;

  // The desk's check over a copy of these accounts.
  TradeDesk::CounterCheck AsCheck() const;

 private:
  std::map<std::pair<std::string, std::string>, Digest> passwords_;
};

}  // namespace vexa::trade_server
