#include "vexa/net/connection_limits.h"

#include <charconv>
#include <cstdint>
#include <functional>
#include <string>

#include "vexa/net/net_messages.h"

namespace vexa::net {
namespace {

using std::chrono::seconds;

// The limits of the server programs.
constexpr std::size_t kProgramMaxConnections = 256;
constexpr std::size_t kProgramMaxPerAddress = 64;
constexpr seconds kProgramIdleTimeout{120};
constexpr seconds kProgramLoginDeadline{10};
// A few MB: a long answer is paced well below this (the servers send its
// next page while less than 2 or 4 MB waits), so only a client that stopped
// taking its pushes comes near it.
constexpr std::size_t kProgramMaxQueuedBytes = 8 << 20;

// One option: its flag, what it sets, and its default (from
// ServerProgramLimits) as the usage shows it.
struct LimitOption {
  const char* flag;
  const char* text;
  bool login;  // the login deadline's: only for a server with logins
  std::function<void(ConnectionLimits&, uint64_t)> set;
  std::function<uint64_t(const ConnectionLimits&)> get;
};

const LimitOption kOptions[] = {
    {"--max-connections", msg::kMaxConnectionsOption, false,
     [](ConnectionLimits& l, uint64_t n) { l.max_connections = n; },
     [](const ConnectionLimits& l) { return uint64_t{l.max_connections}; }},
    {"--max-connections-per-address", msg::kMaxPerAddressOption, false,
     [](ConnectionLimits& l, uint64_t n) { l.max_per_address = n; },
     [](const ConnectionLimits& l) { return uint64_t{l.max_per_address}; }},
    {"--idle-timeout", msg::kIdleTimeoutOption, false,
     [](ConnectionLimits& l, uint64_t n) { l.idle_timeout = seconds(n); },
     [](const ConnectionLimits& l) {
       return static_cast<uint64_t>(std::chrono::duration_cast<seconds>(l.idle_timeout).count());
     }},
    {"--login-timeout", msg::kLoginTimeoutOption, true,
     [](ConnectionLimits& l, uint64_t n) { l.login_deadline = seconds(n); },
     [](const ConnectionLimits& l) {
       return static_cast<uint64_t>(std::chrono::duration_cast<seconds>(l.login_deadline).count());
     }},
};

// Counts and seconds alike: a whole number from 1 to a day's worth of
// seconds (far beyond any sensible limit, far below any overflow).
constexpr uint64_t kLargestValue = 86'400;

}  // namespace

ConnectionLimits ServerProgramLimits() {
  ConnectionLimits limits;
  limits.max_connections = kProgramMaxConnections;
  limits.max_per_address = kProgramMaxPerAddress;
  limits.idle_timeout = kProgramIdleTimeout;
  limits.login_deadline = kProgramLoginDeadline;
  limits.max_queued_bytes = kProgramMaxQueuedBytes;
  return limits;
}

std::string LimitOptionsUsage(bool login) {
  const ConnectionLimits defaults = ServerProgramLimits();
  std::string usage;
  for (const LimitOption& option : kOptions) {
    if (option.login && !login) continue;
    usage += std::string("  [") + option.flag + " N]  " + option.text + msg::kOptionDefault +
             std::to_string(option.get(defaults)) + ")\n";
  }
  return usage;
}

std::optional<std::string> TakeLimitOption(std::string_view flag, const std::string& value,
                                           bool login, ConnectionLimits& limits) {
  for (const LimitOption& option : kOptions) {
    if (flag != option.flag || (option.login && !login)) continue;
    uint64_t number = 0;
    std::string refusal = TakeWholeNumber(option.flag, value, 1, kLargestValue, number);
    if (refusal.empty()) option.set(limits, number);
    return refusal;
  }
  return std::nullopt;
}

std::string TakeWholeNumber(std::string_view flag, const std::string& value, uint64_t lowest,
                            uint64_t highest, uint64_t& number) {
  const char* end = value.data() + value.size();
  const auto [rest, error] = std::from_chars(value.data(), end, number);
  // A negative whole number is one, below the range.
  const std::size_t sign = value.size() > 1 && value[0] == '-' ? 1 : 0;
  const bool digits =
      value.size() > sign && value.find_first_not_of("0123456789", sign) == std::string::npos;
  if (!digits) return msg::OptionNotWholeNumber(std::string(flag), value, lowest, highest);
  if (sign) return msg::OptionOutOfRange(std::string(flag), value, lowest, highest);
  if (error != std::errc() || rest != end || number < lowest || number > highest) {
    return msg::OptionOutOfRange(std::string(flag), value, lowest, highest);
  }
  return {};
}

}  // namespace vexa::net
