// Access tokens: compact JSON web tokens signed with HMAC-SHA256 under the
// identity store's key, naming the user id ("sub") and the expiry ("exp",
// seconds since the Unix epoch).
#pragma once

#include <cstdint>
#include <string>

#include "identity_crypto.h"

namespace vexa::identity {

std::string MakeAccessToken(const std::string& user_id, int64_t expiry_seconds, const Bytes& key);

// True when `token` is well formed, signed under `key` and expires after
// `now_seconds`; the user id goes to `user_id` when given.
bool CheckAccessToken(const std::string& token, const Bytes& key, int64_t now_seconds,
                      std::string* user_id);

// The wall clock in whole seconds since the Unix epoch.
int64_t NowSeconds();

}  // namespace vexa::identity
