#include "common/settings.h"

#include <cstdlib>

namespace Lumak2 {

std::string TradingStatusServer() {
  const char* url = std::getenv("LUMAK2_TRADING_STATUS_URL");
  return url != nullptr ? std::string(url) : std::string();
}

}  // namespace Lumak2

namespace Lumak2 {
namespace {

// The value of environment variable `name`, or `fallback` when it is unset
// or empty.
std::string SettingOr(const char* name, std::string_view fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? std::string(value) : std::string(fallback);
}

}  // namespace

std::string FileServiceServer() {
  return SettingOr("LUMAK2_FILE_SERVICE_URL", kFileServiceServer);
}

std::string FileServiceCaFile() {
  return SettingOr("LUMAK2_FILE_SERVICE_CA_FILE", "");
}

}  // namespace Lumak2
