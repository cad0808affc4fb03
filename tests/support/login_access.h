#pragma once
// The tests' way into the sign-in state: sign out here, without asking the web server.
#include "accounts/TarnLoginManager.h"

namespace TarnSystem {

class TarnLoginManagerTestAccess {
  public:
    static void SignOutHere() { TarnLoginManager::getInstance()->_loginId.reset(); }
};

}  // namespace TarnSystem
