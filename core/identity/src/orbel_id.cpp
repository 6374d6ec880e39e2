/*
 * Routes the public identity API to the local store. Create returns a LocalOrbelId over the given
 * or default folder and ignores its other arguments. VerifyAccessToken checks a token against the
 * key it reads from the store on each call.
 */
#include "vexa/identity/orbel_id.h"

#include "access_token.h"
#include "local_orbel_id.h"

namespace vexa {
namespace {

std::filesystem::path StoreFolder(const std::filesystem::path& folder) {
  // An empty path selects DefaultStoreFolder.
  return folder.empty() ? identity::DefaultStoreFolder() : folder;
}

}  // namespace

std::shared_ptr<OrbelId> OrbelId::Create(plexo::Logger& /*logger*/,
                                         const std::string& /*client_id*/,
                                         const std::string& /*client_secret*/,
                                         const std::string& /*extra*/,
                                         const std::filesystem::path& cache_path) {
  return std::make_shared<identity::LocalOrbelId>(StoreFolder(cache_path));
}

bool VerifyAccessToken(const std::string& token, std::string* user_id,
                       const std::filesystem::path& store_folder) {
  identity::StoreContent content;
  try {
    // A non-private folder or a damaged file makes every token invalid; a missing store gives an
    // empty key.
    content = identity::IdentityStore(StoreFolder(store_folder)).Read();
  } catch (const identity::StoreError&) {
    return false;
  }
  const bool valid =
      identity::CheckAccessToken(token, content.token_key, identity::NowSeconds(), user_id);
  // Wipes the key read for this one check before returning.
  identity::Cleanse(content.token_key);
  return valid;
}

}  // namespace vexa
