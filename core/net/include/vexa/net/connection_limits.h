// What the clients of a websocket server may hold of it: slots, time and
// memory. The library's defaults keep every limit but the slot count and
// the memory off; the server programs take theirs from ServerProgramLimits,
// and every limit from their command line.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vexa::net {

// When the table is full (max_connections served, or max_per_address from
// the newcomer's address), a connection that holds nothing gives way to the
// new one: an HTTP connection, a TLS or websocket handshake, a session its
// owner has not marked holding (WebsocketSession::Holds, LoggedIn). It is the
// oldest of those from the address with the most connections among the
// newcomer's own address and those with more connections than it: a peer
// re-opening connections takes the places of its own, not those of a client
// with fewer. On a full table, when those hold none, the oldest connection
// holding nothing from any address gives way: a peer spread one place per
// address keeps no client out. Without such a connection the newcomer is
// refused, answered 503 with the cap it met (within a few seconds, else
// closed).
struct ConnectionLimits {
  // Connections served at once (HTTP and websocket).
  std::size_t max_connections = 256;
  // Connections from one IP address at once, so that one peer cannot take
  // every slot. 0: no cap. Loopback addresses are not capped unless
  // `cap_loopback`: every local process may take any of them, so a cap
  // there stops no local peer and only refuses the machine's own clients.
  std::size_t max_per_address = 0;
  bool cap_loopback = false;
  // A websocket session that for this long neither sends anything (a
  // message or a ping of its own; answering the server's pings does not
  // count) nor takes a message the server writes to it is closed, whether
  // its reading is paused or not. Zero: never.
  std::chrono::milliseconds idle_timeout{0};
  // A connection whose websocket session its owner has not marked logged in
  // (WebsocketSession::LoggedIn) this long after its TCP accept is closed,
  // its TLS and websocket handshakes included. Zero: no deadline.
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
// none of them, else the empty text when `value` is valid for it (a whole
// number from 1 to 86,400: a count, or seconds), or the refusal naming the
// option, its value and the range.
std::optional<std::string> TakeLimitOption(std::string_view flag, const std::string& value,
                                           bool login, ConnectionLimits& limits);

// Reads `value`, given to the program option `flag`, as a whole number from
// `lowest` to `highest` into `number`: the empty text, or the refusal naming
// the option, its value and what it should be (not a whole number, or out
// of range).
std::string TakeWholeNumber(std::string_view flag, const std::string& value, uint64_t lowest,
                            uint64_t highest, uint64_t& number);

}  // namespace vexa::net
