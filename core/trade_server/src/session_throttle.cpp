/*
 * Counts each session's requests and bytes between flushes, and pauses its reading once either
 * count or its send queue reaches a limit. Flushed, called between steps, resets the counts and
 * resumes paused sessions. Hold and Release pause a session apart from the counts. A session that
 * is both held and paused resumes only after Release and a later flush.
 */
#include "vexa/trade_server/session_throttle.h"

namespace vexa::trade_server {

void SessionThrottle::Took(const std::shared_ptr<net::WebsocketSession>& session,
                           std::size_t bytes) {
  const uint64_t serial = session->Serial();
  // Holds(true) is called only for the first request after a flush. Flushed calls Holds(false)
  // when it drops the entry.
  if (holding_.emplace(serial, session).second) session->Holds(true);
  Taken& taken = taken_[serial];
  ++taken.requests;
  taken.bytes += bytes;
  if (paused_.count(serial) != 0) return;
  if (taken.requests >= kHeldRequests || taken.bytes >= kHeldBytes ||
      session->QueuedBytes() >= kQueuedBytes) {
    session->PauseReading();
    paused_[serial] = session;
  }
}

void SessionThrottle::Flushed(const UnderWay& under_way) {
  taken_.clear();
  for (auto it = holding_.begin(); it != holding_.end();) {
    if (under_way && under_way(it->first)) {
      ++it;
      continue;
    }
    if (auto session = it->second.lock()) session->Holds(false);
    it = holding_.erase(it);
  }
  for (auto it = paused_.begin(); it != paused_.end();) {
    auto session = it->second.lock();
    // Held sessions stay paused until Release. So do sessions whose send queue is still at or
    // above kQueuedBytes.
    if (held_.count(it->first) != 0 || (session && session->QueuedBytes() >= kQueuedBytes)) {
      ++it;
      continue;
    }
    if (session) session->ResumeReading();
    it = paused_.erase(it);
  }
}

void SessionThrottle::Hold(const std::shared_ptr<net::WebsocketSession>& session) {
  session->PauseReading();
  held_[session->Serial()] = session;
}

void SessionThrottle::Release(uint64_t serial) {
  auto held = held_.extract(serial);
  if (held.empty() || paused_.count(serial) != 0) return;  // the next flush resumes it
  if (auto session = held.mapped().lock()) session->ResumeReading();
}

void SessionThrottle::Forget(uint64_t serial) {
  taken_.erase(serial);
  paused_.erase(serial);
  held_.erase(serial);
  holding_.erase(serial);
}

}  // namespace vexa::trade_server
