#include <cstdlib>

#include "local_orbel_id.h"

namespace vexa::identity {

// Placeholder until the shared configuration-folder helper lands.
std::filesystem::path DefaultStoreFolder() {
  return std::filesystem::temp_directory_path();
}

}  // namespace vexa::identity
