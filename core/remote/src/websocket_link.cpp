#include "vexa/remote/trade_link.h"

namespace vexa::remote {

LinkFactory WebsocketLinkFactory() {
  return nullptr;
}

}  // namespace vexa::remote
