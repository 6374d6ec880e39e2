/*
 * Tests CheckPrivateFolder and MakePrivateFolder on a scratch root under the temp directory. A
 * missing folder is created with mode 0700. A directory of the user's own with no group or other
 * write bits is narrowed to 0700. Group- or world-writable folders, symlinks, plain files and
 * folders of another owner are reported kNotPrivate and left as they were.
 */
#include "vexa/base/private_folder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

namespace {

namespace fs = std::filesystem;
using vexa::PrivateFolder;

class PrivateFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id in the name keeps concurrent runs apart, and leftovers from an earlier run
    // are removed first.
    m_root = fs::temp_directory_path() / ("lumak2-private-" + std::to_string(::getpid()));
    fs::remove_all(m_root);
    fs::create_directory(m_root);
    m_folder = m_root / "folder";
  }
  void TearDown() override { fs::remove_all(m_root); }

  // Uses lstat so that a symlink reports its own mode, not its target's.
  mode_t Mode() const {
    struct stat info {};
    ::lstat(m_folder.c_str(), &info);
    return info.st_mode & 0777;
  }

  fs::path m_root;
  fs::path m_folder;
};

TEST_F(PrivateFolderTest, MissingFolderIsMadePrivate) {
  EXPECT_EQ(vexa::CheckPrivateFolder(m_folder), PrivateFolder::kMissing);
  EXPECT_EQ(vexa::MakePrivateFolder(m_folder), PrivateFolder::kReady);
  EXPECT_EQ(Mode(), 0700u);
  // Only the last path component is made, so a missing parent gives kCannotMake.
  EXPECT_EQ(vexa::MakePrivateFolder(m_root / "no" / "parent"), PrivateFolder::kCannotMake);
}

TEST_F(PrivateFolderTest, OwnFolderClosedToOthersIsNarrowedTo0700) {
  for (const mode_t mode : {0755, 0711, 0500}) {
    fs::create_directory(m_folder);
    ::chmod(m_folder.c_str(), mode);
    EXPECT_EQ(vexa::MakePrivateFolder(m_folder), PrivateFolder::kReady) << mode;
    EXPECT_EQ(Mode(), 0700u) << mode;
    fs::remove(m_folder);
  }
}

TEST_F(PrivateFolderTest, FoldersInOthersReachAreRefusedUntouched) {
  const struct {
    const char* name;
    std::function<void(const fs::path&)> make;
    bool needs_root;
  } cases[] = {
      {"group-writable",
       [](const fs::path& p) { fs::create_directory(p), ::chmod(p.c_str(), 0770); }, false},
      {"world-writable",
       [](const fs::path& p) { fs::create_directory(p), ::chmod(p.c_str(), 0777); }, false},
      {"symlink",
       [this](const fs::path& p) {
         fs::create_directory(m_root / "real"), fs::create_directory_symlink(m_root / "real", p);
       },
       false},
      {"file", [](const fs::path& p) { std::ofstream(p) << "x"; }, false},
      {"another-user",
       [](const fs::path& p) { fs::create_directory(p), (void)::chown(p.c_str(), 4242, 4242); },
       true},
  };
  for (const auto& c : cases) {
    // Giving the folder to another owner needs root, so that case is skipped otherwise.
    if (c.needs_root && ::geteuid() != 0) continue;
    c.make(m_folder);
    struct stat before {};
    ::lstat(m_folder.c_str(), &before);
    EXPECT_EQ(vexa::MakePrivateFolder(m_folder), PrivateFolder::kNotPrivate) << c.name;
    EXPECT_EQ(vexa::CheckPrivateFolder(m_folder), PrivateFolder::kNotPrivate) << c.name;
    struct stat after {};
    ::lstat(m_folder.c_str(), &after);
    // The refused path keeps its mode bits, showing that neither call changed it.
    EXPECT_EQ(after.st_mode, before.st_mode) << c.name;
    fs::remove(m_folder);
    fs::remove_all(m_root / "real");
  }
}

}  // namespace
