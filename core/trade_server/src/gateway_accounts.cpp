#include "vexa/trade_server/gateway_accounts.h"

#include <openssl/crypto.h>
#include <openssl/sha.h>

#include <fstream>
#include <stdexcept>

namespace vexa::trade_server {
namespace {

GatewayAccounts::Digest DigestOf(const std::string& text) {
  GatewayAccounts::Digest digest{};
  SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest.data());
  return digest;
}

}  // namespace

GatewayAccounts GatewayAccounts::Load(const std::filesystem::path& file) {
  std::ifstream in(file);
  if (!in) throw std::runtime_error("cannot read the gateway accounts file " + file.string());
  GatewayAccounts accounts;
  auto bad = [&file](int number, const char* what) {
    return std::runtime_error("gateway accounts file " + file.string() + ", line " +
                              std::to_string(number) + ": " + what);
  };
  std::string line;
  for (int number = 1; std::getline(in, line); ++number) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line.front() == '#') continue;
    const size_t first = line.find(',');
    const size_t second = first == std::string::npos ? first : line.find(',', first + 1);
    if (second == std::string::npos) {
      throw bad(number, "expected broker_id,user_name,password");
    }
    // An empty password would let anyone log in with the user name alone.
    if (second + 1 == line.size()) {
      throw bad(number, "the password is empty");
    }
    accounts.passwords_[{line.substr(0, first), line.substr(first + 1, second - first - 1)}] =
        DigestOf(line.substr(second + 1));
  }
  return accounts;
}

bool GatewayAccounts::Check(const std::string& broker_id, const std::string& user_name,
                            const std::string& password) const {
  // Digests of equal length compared in constant time: how long a check
  // takes tells nothing of where a guess goes wrong, nor of the password's
  // length, nor (but for the look-up) whether the user exists.
  static const Digest kNoOne = DigestOf({});
  auto it = passwords_.find({broker_id, user_name});
  const Digest& kept = it != passwords_.end() ? it->second : kNoOne;
  const Digest given = DigestOf(password);
  const bool same = CRYPTO_memcmp(kept.data(), given.data(), given.size()) == 0;
  return it != passwords_.end() && same;
}

TradeDesk::CounterCheck GatewayAccounts::AsCheck() const {
  return [accounts = *this](const std::string& broker_id, const std::string& user_name,
                            const std::string& password) {
    return accounts.Check(broker_id, user_name, password);
  };
}

}  // namespace vexa::trade_server
