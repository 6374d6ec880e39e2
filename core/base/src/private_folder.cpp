#include "vexa/base/private_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace vexa {
namespace {

constexpr mode_t kPrivateMode = 0700;
constexpr mode_t kWritableByOthers = S_IWGRP | S_IWOTH;

}  // namespace

PrivateFolder MakePrivateFolder(const std::filesystem::path& folder) {
  if (::mkdir(folder.c_str(), kPrivateMode) != 0 && errno != EEXIST) {
    return PrivateFolder::kCannotMake;
  }
  return CheckPrivateFolder(folder);
}

PrivateFolder CheckPrivateFolder(const std::filesystem::path& folder) {
  // The checks and the mode change act on one open descriptor, so the folder
  // cannot be swapped between them; a symbolic link does not open.
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT ? PrivateFolder::kMissing : PrivateFolder::kNotPrivate;
  struct stat info {};
  PrivateFolder verdict = PrivateFolder::kReady;
  if (::fstat(fd, &info) != 0 || info.st_uid != ::geteuid() ||
      (info.st_mode & kWritableByOthers) != 0) {
    verdict = PrivateFolder::kNotPrivate;
  } else if ((info.st_mode & 0777) != kPrivateMode && ::fchmod(fd, kPrivateMode) != 0) {
    verdict = PrivateFolder::kNotPrivate;
  }
  ::close(fd);
  return verdict;
}

}  // namespace vexa
