// Deployment settings read from the environment when they are used.
#pragma once

#include <string>

namespace Lumak2 {

// The trading-status service address: LUMAK2_TRADING_STATUS_URL when set and
// not empty (wss, or ws to loopback); else empty, meaning the embedded
// service on loopback.
std::string TradingStatusServer();

}  // namespace Lumak2

namespace Lumak2 {

// The built-in address of the file service that holds the broker
// configuration files ("/" + broker id + ".json"); LUMAK2_FILE_SERVICE_URL
// replaces it.
inline constexpr std::string_view kFileServiceServer = "https://127.0.0.1:7791";

// The file-service address: LUMAK2_FILE_SERVICE_URL when set and not empty,
// else kFileServiceServer.
std::string FileServiceServer();

// The CA file the file service's certificate is checked against:
// LUMAK2_FILE_SERVICE_CA_FILE, or empty for the system's trust store.
std::string FileServiceCaFile();

}  // namespace Lumak2
