// TargetPosTask: a handle on the target-position agent that the API object
// keeps for one account, symbol and trading unit. Setting a target hands it
// to the agent; the API object's run loop does the work.
#pragma once

#include <cstdint>
#include <memory>

namespace vexa::extension {
class TargetPosAgent;
}  // namespace vexa::extension

namespace Lumak2 {

class LkTargetPosTask {
 public:
  explicit LkTargetPosTask(std::shared_ptr<vexa::extension::TargetPosAgent> agent);

  void SetTargetVolume(int32_t volume);

 private:
  std::shared_ptr<vexa::extension::TargetPosAgent> agent_;
};

}  // namespace Lumak2
