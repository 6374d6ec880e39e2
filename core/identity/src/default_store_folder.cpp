/*
 * Uses a folder under HOME when HOME is set and non-empty, creating it with its parents; otherwise
 * it uses a folder under the temp directory.
 */
#include <cstdlib>
#include <string>

#include "vexa/identity/orbel_id.h"

namespace vexa::identity {

std::filesystem::path DefaultStoreFolder() {
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home == '\0') {
    return std::filesystem::temp_directory_path() / "lumak2" / "configs";
  }
  std::filesystem::path path = std::string(home) + "/.local/lumak2/configs";
  std::filesystem::create_directories(path);
  return path;
}

}  // namespace vexa::identity
