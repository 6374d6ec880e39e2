/*
 * Fetches a broker's configuration file over HTTPS from the file service and returns the websocket
 * trading address it names. GetTradeUrl checks the broker id, downloads "<base>/<id>.json" with
 * libcurl into a size-capped buffer that WriteCallback fills, then parses it with ReadBroker.
 * Transport failures raise the unreachable error. An oversized body, a status other than 200, an
 * unparsable file, a file without the "LK" category or an address without a websocket scheme raise
 * the unsupported error.
 */
#include "account/lk_http_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <memory>
#include <stdexcept>

#include "account/account_messages.h"
#include "account/broker_conf.h"
#include "common/settings.h"

namespace Lumak2 {
namespace {

constexpr const char* kUserAgent = "lumak2-python";
// Ids longer than this are refused before any request is made.
constexpr size_t kMaxBrokerIdLength = 32;
constexpr long kHttpOk = 200;
// A broker's configuration file is a few hundred bytes; a larger answer is
// not one and is not read on.
constexpr size_t kMaxBodyBytes = 1 << 20;

// The body read so far; `overflow` once the file service sent more than
// kMaxBodyBytes.
struct Body {
  std::string text;
  bool overflow = false;
};

// [A-Za-z0-9_-]{1,32}: the id goes into the request path unescaped.
bool IsValidBrokerId(const std::string& broker_id) {
  if (broker_id.empty() || broker_id.size() > kMaxBrokerIdLength) return false;
  return std::all_of(broker_id.begin(), broker_id.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-';
  });
}

bool HasWebsocketScheme(const std::string& url) {
  return url.starts_with("ws://") || url.starts_with("wss://");
}

std::runtime_error Unreachable(const std::string& broker_id) {
  return std::runtime_error(kBrokerUnreachablePrefix + broker_id + kBrokerUnreachableSuffix);
}

std::runtime_error Unsupported(const std::string& broker_id) {
  return std::runtime_error(kBrokerUnsupportedPrefix + broker_id + kBrokerUnsupportedSuffix);
}

struct CurlDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};

}  // namespace

// Only the base address and CA file come from the settings; timeout_ms keeps its default.
FileServiceOptions FileServiceOptions::FromSettings() {
  FileServiceOptions options;
  options.base_url = FileServiceServer();
  options.ca_file = FileServiceCaFile();
  return options;
}

LkHttpClient::LkHttpClient(std::shared_ptr<LkAuth> auth, FileServiceOptions options)
    : m_auth(std::move(auth)), m_options(std::move(options)) {}

size_t LkHttpClient::WriteCallback(void* data, size_t size, size_t count, void* target) {
  Body& body = *static_cast<Body*>(target);
  const size_t bytes = size * count;
  // The check comes before appending. With 1,048,000 bytes held and 1,000 more arriving, the total
  // passes 1,048,576, so the chunk is dropped and the flag set. Returning a count other than
  // `bytes` makes libcurl stop the transfer with a write error.
  if (body.text.size() + bytes > kMaxBodyBytes) {
    body.overflow = true;
    return 0;  // ends the transfer
  }
  body.text.append(static_cast<const char*>(data), bytes);
  return bytes;
}

std::string LkHttpClient::GetTradeUrl(const std::string& broker_id) const {
  // The id is checked first, because it goes into the path as it is.
  if (!IsValidBrokerId(broker_id)) throw std::invalid_argument(kBrokerIdInvalid);
  const std::string url = m_options.base_url + "/" + broker_id + ".json";

  std::unique_ptr<CURL, CurlDeleter> handle(curl_easy_init());
  if (!handle) throw Unreachable(broker_id);
  Body body;
  CURL* curl = handle.get();
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, m_options.timeout_ms);
  // Keeps libcurl's timeout handling from using signals, as needed in a multithreaded process.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!m_options.ca_file.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, m_options.ca_file.c_str());
  // Restricts the transfer to HTTPS.
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(curl, CURLOPT_USERAGENT, kUserAgent);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &LkHttpClient::WriteCallback);
  // Makes libcurl refuse an answer whose declared size is larger, before any body is read.
  curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(kMaxBodyBytes));
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
  const CURLcode result = curl_easy_perform(curl);
  // The overflow flag is tested first: a stopped write also yields a non-OK code, which would
  // otherwise be reported as unreachable.
  if (body.overflow || result == CURLE_FILESIZE_EXCEEDED) throw Unsupported(broker_id);
  if (result != CURLE_OK) throw Unreachable(broker_id);

  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  if (status != kHttpOk) throw Unsupported(broker_id);

  BrokerConf conf;
  try {
    HttpPackageSerializer::ReadBroker(body.text, broker_id, &conf);
  } catch (const std::invalid_argument&) {
    throw Unsupported(broker_id);
  }
  // The file must list "LK" among its categories.
  const bool marked =
      std::find(conf.category.begin(), conf.category.end(), "LK") != conf.category.end();
  if (!marked || !HasWebsocketScheme(conf.url)) throw Unsupported(broker_id);
  return conf.url;
}

}  // namespace Lumak2
