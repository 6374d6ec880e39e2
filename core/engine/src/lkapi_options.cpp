/*
 * Resolves the run path: the option when set, else the LUMAK2_RUN_PATH environment variable, else
 * empty.
 */
#include "vexa/engine/lkapi_options.h"

#include <cstdlib>

namespace vexa {

std::string RunPathOf(const LkApiOptions& options) {
  if (!options.run_path.empty()) return options.run_path;
  const char* env = std::getenv("LUMAK2_RUN_PATH");
  return env ? env : "";
}

}  // namespace vexa
