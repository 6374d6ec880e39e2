/*
 * Passes each target volume straight to the shared agent, without checking or storing it here.
 */
#include "task/target_pos_task.h"

#include <utility>

#include "vexa/agents/target_pos_agent.h"

namespace Lumak2 {

LkTargetPosTask::LkTargetPosTask(std::shared_ptr<vexa::extension::TargetPosAgent> agent)
    : agent_(std::move(agent)) {}

void LkTargetPosTask::SetTargetVolume(int32_t volume) {
  agent_->SetTargetVolume(volume);
}

}  // namespace Lumak2
