/*
 * Builds OpenSSL contexts for client and server from one base that sets the protocol options, a
 * TLS 1.2 floor and the TLS 1.2 suite list. The client adds peer verification, and the server its
 * certificate chain and private key.
 */
#include "tls_context.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <boost/system/system_error.hpp>

namespace vexa::net::detail {
namespace {

namespace ssl = boost::asio::ssl;

// SSLv2, SSLv3, TLS 1.0 and 1.1 are refused; single_dh_use takes a fresh DH key for each
// handshake.
constexpr auto kOptions = ssl::context::default_workarounds | ssl::context::no_sslv2 |
                          ssl::context::no_sslv3 | ssl::context::no_tlsv1 |
                          ssl::context::no_tlsv1_1 | ssl::context::single_dh_use;

// The TLS 1.2 suites offered and accepted: ephemeral elliptic-curve key
// exchange (forward secrecy) with an AEAD cipher. No static-RSA key
// exchange, no CBC, no SHA-1. Every TLS 1.3 suite is of that kind already.
constexpr const char* kTls12Suites =
    "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:"
    "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384:"
    "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305";

std::shared_ptr<ssl::context> MakeContext(ssl::context::method method) {
  auto context = std::make_shared<ssl::context>(method);
  context->set_options(kOptions);
  SSL_CTX_set_min_proto_version(context->native_handle(), TLS1_2_VERSION);
  // The list governs TLS 1.2 and below only. Any return but 1 throws with the error OpenSSL
  // queued.
  if (SSL_CTX_set_cipher_list(context->native_handle(), kTls12Suites) != 1) {
    throw boost::system::system_error(static_cast<int>(::ERR_get_error()),
                                      boost::asio::error::get_ssl_category());
  }
  return context;
}

}  // namespace

std::shared_ptr<ssl::context> MakeClientContext(const TlsClientSettings& settings) {
  auto context = MakeContext(ssl::context::tls_client);
  context->set_verify_mode(ssl::verify_peer);
  // An empty ca_file falls back to the system's default verify paths.
  if (settings.ca_file.empty()) {
    context->set_default_verify_paths();
  } else {
    context->load_verify_file(settings.ca_file);
  }
  return context;
}

std::shared_ptr<ssl::context> MakeServerContext(const TlsServerSettings& settings) {
  auto context = MakeContext(ssl::context::tls_server);
  // A file that fails to load throws system_error, which ServerCore::Start reports under
  // kTlsSetupFailed.
  context->use_certificate_chain_file(settings.cert_file);
  context->use_private_key_file(settings.key_file, ssl::context::pem);
  return context;
}

}  // namespace vexa::net::detail
