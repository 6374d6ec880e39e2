// The holder of the process's one core engine. The first engine set-up fills
// it; every later API object and the web GUI share what it holds.
#pragma once

#include <memory>

namespace vexa {
class LkApi;
}  // namespace vexa

namespace Lumak2 {

struct LkApiData {
  // Empty until the first engine set-up.
  static std::shared_ptr<vexa::LkApi> lkapi;
};

}  // namespace Lumak2
