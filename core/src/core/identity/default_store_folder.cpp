/*
 * The default store folder is the configs path that GetVexaConfigsPath returns.
 */
#include "common/common.h"
#include "local_orbel_id.h"

namespace vexa::identity {

std::filesystem::path DefaultStoreFolder() {
  return Lumak2::GetVexaConfigsPath();
}

}  // namespace vexa::identity
