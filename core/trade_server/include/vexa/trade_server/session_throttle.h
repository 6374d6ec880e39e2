// Back-pressure on the trade server's sessions: a session's next requests
// are not read while the desk has taken kHeldRequests of them (or
// kHeldBytes) since its last flush, or while kQueuedBytes of replies wait to
// be written to it; they are read again after a flush, once its client has
// read its replies below that. A client that sends faster than it reads thus
// waits in its own socket, and holds about its send queue of the server's
// memory however many requests it sends. A client that reads its replies as
// they come, pipelining a few requests, is never paused.
//
// A session also holds its place in the server's connection table while a
// request of it is under way, as a logged-in one does (and as a
// market-data client with a request or a feed does): a connection whose
// login is being answered is not the one that gives way to a newcomer when
// the table is full; those that never send a request (or whose requests
// are all answered, without a login) do.
//
// Runs on the engine's thread, as the server's callbacks do.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>

#include "vexa/net/websocket_server.h"

namespace vexa::trade_server {

class SessionThrottle {
 public:
  static constexpr std::size_t kHeldRequests = 64;
  static constexpr std::size_t kHeldBytes = 1 << 20;
  static constexpr std::size_t kQueuedBytes = 2 << 20;

  // Whether a request of the session is taken and not answered yet.
  using UnderWay = std::function<bool(uint64_t serial)>;

  // After the desk took a request of `bytes` from `session`: it holds its
  // place until its requests are answered.
  void Took(const std::shared_ptr<net::WebsocketSession>& session, std::size_t bytes);
  // After the desk's flush: the requests taken are answered, and the paused
  // sessions whose clients read their replies read on; the sessions with no
  // request `under_way` hold their places no more (unless logged in).
  void Flushed(const UnderWay& under_way = nullptr);
  // The desk holds the session's requests (a counter login's pause): its
  // next ones are not read until Release, whatever the flushes.
  void Hold(const std::shared_ptr<net::WebsocketSession>& session);
  void Release(uint64_t serial);
  // The session closed.
  void Forget(uint64_t serial);

 private:
  struct Taken {
    std::size_t requests = 0;
    std::size_t bytes = 0;
  };
  std::map<uint64_t, Taken> taken_;  // since the last flush
  std::map<uint64_t, std::weak_ptr<net::WebsocketSession>> paused_;
  std::map<uint64_t, std::weak_ptr<net::WebsocketSession>> held_;  // by the desk
  // The sessions marked holding for their requests.
  std::map<uint64_t, std::weak_ptr<net::WebsocketSession>> holding_;
};

}  // namespace vexa::trade_server
