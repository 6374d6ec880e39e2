#pragma once

#include <unistd.h>

#include <filesystem>
#include <string>

namespace vexa::trade_server {

// A journal file of one test process under the temporary folder, removed
// with its write-ahead files when made and when gone.
class ScratchJournal {
 public:
  explicit ScratchJournal(const std::string& name)
      : path_((std::filesystem::temp_directory_path() /
               (name + "_" + std::to_string(::getpid()) + ".db"))
                  .string()) {
    Remove();
  }
  ~ScratchJournal() { Remove(); }
  ScratchJournal(const ScratchJournal&) = delete;
  ScratchJournal& operator=(const ScratchJournal&) = delete;

  const std::string& path() const { return path_; }
  // Starts afresh: the file and its write-ahead files are gone.
  void Remove() const {
    for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(path_ + suffix);
  }

 private:
  std::string path_;
};

}  // namespace vexa::trade_server
