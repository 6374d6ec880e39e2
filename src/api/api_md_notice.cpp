// The notices of the market-data session: its connection dropped, and it is
// back. The session publishes the state of its connection as the
// "md_session" record; the embedded exchange's is never lost.
#include "api/api_impl.h"
#include "vexa/engine/lkapi.h"
#include "vexa/mdlink/md_messages.h"

namespace Lumak2 {

void LkPythonApi::WatchMdSession() {
  // The record type has the one key.
  md_session_view = engine->GetDataStore()->CreateView<vexa::md::Session>(nullptr);
  // Called once the session is ready: the next change is a drop.
  md_session_view->AddUpdateCallback(
      "md_notice", [self = weak_from_this(), ready = true](
                       std::shared_ptr<vexa::ContentNode<vexa::md::Session>> node, bool) mutable {
        const bool up = node->latest && node->latest->status == 1;
        if (up == ready) return;
        ready = up;
        auto api = self.lock();
        if (!api) return;
        api->NotifyAtOnce(std::string("通知: ") + (up ? vexa::mdlink::msg::kReconnected
                                                      : vexa::mdlink::msg::kDisconnected));
      });
}

}  // namespace Lumak2
