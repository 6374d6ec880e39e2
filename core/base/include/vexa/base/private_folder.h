// The rule for folders that hold this user's private files (the log folder,
// the identity store): a real directory, owned by the process's effective
// user, that nobody else may write into, kept at mode 0700.
#pragma once

#include <filesystem>

namespace vexa {

enum class PrivateFolder {
  kReady,       // a private folder now
  kMissing,     // does not exist (CheckPrivateFolder only)
  kCannotMake,  // missing and could not be made
  kNotPrivate,  // a symbolic link, not a directory, another user's, or writable by others
};

// Makes `folder` (mode 0700, its parent must exist) when it is missing, then
// checks it as CheckPrivateFolder does.
PrivateFolder MakePrivateFolder(const std::filesystem::path& folder);

// Checks an existing `folder`. A folder of this user that only its owner may
// write into is narrowed to mode 0700; any other folder is refused without
// being touched.
PrivateFolder CheckPrivateFolder(const std::filesystem::path& folder);

}  // namespace vexa
