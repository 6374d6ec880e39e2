// The local identity store: one JSON file, readable only by its owner, in a
// folder only its owner may enter, under a folder that is its owner's too
// (vexa/base/private_folder.h): a store in anyone else's reach is refused. It keeps
// the signing key of the access tokens and, per user name, the user id and
// the salted password hash.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>

#include "identity_crypto.h"

namespace vexa::identity {

struct UserRecord {
  std::string user_id;
  Bytes salt;
  int iterations = 0;
  Bytes hash;
};

struct StoreContent {
  Bytes token_key;  // empty until the first sign-in made one
  std::map<std::string, UserRecord> users;
};

// The store cannot be read or written; the text is the user-facing reason.
class StoreError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class IdentityStore {
 public:
  static constexpr const char* kFileName = "identity.json";
  static constexpr const char* kLockName = "identity.lock";

  explicit IdentityStore(std::filesystem::path folder) : m_folder(std::move(folder)) {}

  const std::filesystem::path& Folder() const { return m_folder; }
  std::filesystem::path FilePath() const { return m_folder / kFileName; }

  // The content as it is on disk; a missing file reads as an empty store.
  // Throws StoreError when a folder is not private or the file is damaged
  // (not the JSON this program writes, nested too deeply, or a work factor
  // out of range).
  StoreContent Read() const;

  // Runs `change` on the content while holding the store's exclusive lock
  // (other processes sign in at the same time) and writes the content back
  // atomically when `change` returns true. Creates the folder and the one
  // above it (0700) and the file (0600) when missing.
  void Update(const std::function<bool(StoreContent&)>& change);

 private:
  std::filesystem::path m_folder;
};

}  // namespace vexa::identity
