// Finds a broker's trade address in the broker configuration file of the
// file service: one blocking HTTPS GET of "/" + broker id + ".json" with
// peer and host verification.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

namespace Lumak2 {

class LkAuth;

// Where the file service is and what its certificate is checked against.
struct FileServiceOptions {
  std::string base_url;  // "https://host:port", no trailing "/"
  std::string ca_file;   // empty: the system's trust store
  long timeout_ms = 3000;

  // The settings of the deployment (common/settings.h).
  static FileServiceOptions FromSettings();
};

class LkHttpClient {
 public:
  explicit LkHttpClient(std::shared_ptr<LkAuth> auth,
                        FileServiceOptions options = FileServiceOptions::FromSettings());

  // The trade address of `broker_id`: a ws or wss address. Raises
  // std::invalid_argument for a broker id outside [A-Za-z0-9_-]{1,32} before
  // any request; std::runtime_error with the unreachable text when the
  // transfer fails (time-out and TLS failures included) and with the
  // not-supported text when the answer is not 200 or larger than 1 MiB, the
  // broker is missing or not marked "LK", or its entry holds no ws/wss
  // address.
  std::string GetTradeUrl(const std::string& broker_id) const;

  // The libcurl write function: appends size * count bytes to the body that
  // `target` points at, and ends the transfer once the body would pass its
  // cap (a larger answer is refused with the not-supported text).
  static size_t WriteCallback(void* data, size_t size, size_t count, void* target);

 private:
  std::shared_ptr<LkAuth> m_auth;
  FileServiceOptions m_options;
};

}  // namespace Lumak2
