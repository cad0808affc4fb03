#pragma once
// Sign-in with a Google or LINE account through the web server: a one-time token pair, the
// server's sign-in page in the system browser, and a poll of the sign-in status until the server
// hands back the login id. The login id is the whole sign-in state; it lives in memory only and,
// like the token and the secret, is never logged or shown.
#include <optional>
#include <string>

#include "engine/Task.h"

namespace TarnSystem {

class TarnLoginManager {
  public:
    enum class FederationType : int { Google = 0, Line = 1 };

    // One sign-in attempt's token pair; a member the reply lacks stays absent.
    struct AuthToken {
        std::optional<std::string> token;
        std::optional<std::string> secret;
    };

    static constexpr int kStatusChecks = 90;
    static constexpr double kStatusCheckInterval = 2.0;  // seconds on the frame clock

    static TarnLoginManager* getInstance();

    TarnLoginManager(const TarnLoginManager&) = delete;
    TarnLoginManager& operator=(const TarnLoginManager&) = delete;

    // One whole sign-in; true when it signed the user in.
    engine::Task<bool> LoginAsync(FederationType federationType);
    // Starts the sign-out and returns at once; a failed one leaves the user signed in.
    void LogoutAsync();
    bool IsLoggedIn() const { return _loginId.has_value(); }  // an empty id counts
    std::optional<std::string> GetLoginId() const { return _loginId; }
    // The own avatar's server file name; absent when signed out or when the lookup failed.
    engine::Task<std::optional<std::string>> GetMyAvatarFileName();

  private:
    friend class TarnLoginManagerTestAccess;

    TarnLoginManager() = default;

    engine::Task<AuthToken> RequestTokenAsync();
    engine::Task<bool> CheckTokenAsync(std::string token, std::string secret);
    engine::Task<void> Logout(std::string loginId);

    static TarnLoginManager* _instance;

    std::optional<std::string> _loginId;
};

}  // namespace TarnSystem
