// What the clients of a websocket server may hold of it: slots, time and
// memory. The library's defaults keep every limit but the slot count and
// the memory off; the server programs take theirs from ServerProgramLimits,
// and every limit from their command line.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace vexa::net {

struct ConnectionLimits {
  // Connections served at once (HTTP and websocket); the ones accepted
  // beyond are closed at once.
  std::size_t max_connections = 256;
  // Connections from one IP address at once, so that one peer cannot take
  // every slot; the ones beyond are closed at once. 0: no cap.
  std::size_t max_per_address = 0;
  // A websocket session that for this long neither sends anything (a
  // message or a ping of its own; answering the server's pings does not
  // count) nor takes a message the server writes to it is closed, whether
  // its reading is paused or not. Zero: never.
  std::chrono::milliseconds idle_timeout{0};
  // A websocket session that its owner has not marked logged in
  // (WebsocketSession::LoggedIn) this long after it opened is closed.
  // Zero: no deadline.
  std::chrono::milliseconds login_deadline{0};
  // The memory of the messages waiting to be written to one connection,
  // each counted as its bytes and a fixed overhead (so that many small
  // messages cannot hold far more memory than their bytes). A client that
  // lets more pile up is too slow a reader and is dropped with a notice.
  std::size_t max_queued_bytes = 64 << 20;
};

// The limits of the server programs (lumak2-md-server, lumak2-trade-server):
// answers and pushes alike bounded by a few MB unsent, and every limit on.
ConnectionLimits ServerProgramLimits();

// The command-line options of the limits, with their defaults, for the
// programs' usage texts; `login` adds the login deadline's.
std::string LimitOptionsUsage(bool login);

// Takes `flag` with `value` into `limits` when it is one of the limit
// options (the login deadline's only with `login`): nullopt when `flag` is
// none of them, else whether `value` is valid for it (a count from 1, whole
// seconds from 1).
std::optional<bool> TakeLimitOption(std::string_view flag, const std::string& value, bool login,
                                    ConnectionLimits& limits);

}  // namespace vexa::net
