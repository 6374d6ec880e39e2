// The signed-in identity of the user. Making one signs the user in through
// the core library's identity client; an LkAuth that exists is signed in.
#pragma once

#include <memory>
#include <string>
#include <utility>

#include "vexa/identity/orbel_id.h"

namespace Lumak2 {

class LkAuth {
 public:
  // Raises std::invalid_argument when the name or the password is empty or
  // the identity client refuses the sign-in.
  LkAuth(const std::string& user_name, const std::string& password, const std::string& extra);

  // The identity client, for the user id and name, the access token and Stop.
  const std::shared_ptr<vexa::OrbelId>& GetIdentity() const { return m_identity; }

  // The same sign-in with a session of its own, for an API object: closing
  // that object ends its session and leaves this one (and the user's LkAuth,
  // given to the next LkApi) signed in.
  LkAuth ForkSession() const;

 private:
  explicit LkAuth(std::shared_ptr<vexa::OrbelId> identity) : m_identity(std::move(identity)) {}

  std::shared_ptr<vexa::OrbelId> m_identity;
};

}  // namespace Lumak2
