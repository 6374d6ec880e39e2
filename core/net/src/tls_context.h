// OpenSSL contexts built from the TLS settings; they throw
// boost::system::system_error when a file cannot be loaded.
#pragma once

#include <boost/asio/ssl/context.hpp>
#include <memory>

#include "vexa/net/tls.h"

namespace vexa::net::detail {

// Verifies the peer against `settings.ca_file` or the system store; TLS 1.2+.
std::shared_ptr<boost::asio::ssl::context> MakeClientContext(const TlsClientSettings& settings);

std::shared_ptr<boost::asio::ssl::context> MakeServerContext(const TlsServerSettings& settings);

}  // namespace vexa::net::detail
