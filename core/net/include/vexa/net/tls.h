// TLS settings of websocket clients and servers.
#pragma once

#include <string>

namespace vexa::net {

// A client verifies the server's certificate chain and its host name (SNI and
// host-name verification) and speaks TLS 1.2 or newer. `ca_file` (PEM) holds
// the trusted authorities; empty: the system's default trust store.
struct TlsClientSettings {
  std::string ca_file{};
};

// The server's certificate chain and private key, PEM files.
struct TlsServerSettings {
  std::string cert_file;
  std::string key_file;
};

}  // namespace vexa::net
