#include "vexa/trade_server/session_throttle.h"

namespace vexa::trade_server {

void SessionThrottle::Took(const std::shared_ptr<net::WebsocketSession>& session,
                           std::size_t bytes) {
  const uint64_t serial = session->Serial();
  Held& held = held_[serial];
  ++held.requests;
  held.bytes += bytes;
  if (paused_.count(serial) != 0) return;
  if (held.requests >= kHeldRequests || held.bytes >= kHeldBytes ||
      session->QueuedBytes() >= kQueuedBytes) {
    session->PauseReading();
    paused_[serial] = session;
  }
}

void SessionThrottle::Flushed() {
  held_.clear();
  for (auto it = paused_.begin(); it != paused_.end();) {
    auto session = it->second.lock();
    if (session && session->QueuedBytes() >= kQueuedBytes) {
      ++it;
      continue;
    }
    if (session) session->ResumeReading();
    it = paused_.erase(it);
  }
}

void SessionThrottle::Forget(uint64_t serial) {
  held_.erase(serial);
  paused_.erase(serial);
}

}  // namespace vexa::trade_server
