#pragma once
// The voice service's token provider: every sign-in and channel-join token comes from the web
// server, which signs it; the client holds no key. A token is opaque text, passed on unchanged.
#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>

#include "engine/Task.h"
#include "voice/sdk/VoiceClient.h"

namespace TarnSystem {

// The error of a token request for an action the provider does not know.
class InvalidOperationException : public std::logic_error {
  public:
    using std::logic_error::logic_error;
};

class VivoxTokenProvider : public VoiceSdk::ITokenProvider {
  public:
    // Uses `action`, `channelUri` and `fromUserUri`; the other values are ignored.
    engine::Task<std::optional<std::string>> GetTokenAsync(
        std::string issuer, std::optional<std::chrono::seconds> expiration,
        std::string targetUserUri, std::string action, std::string channelUri,
        std::string fromUserUri, std::string realm) override;

    // Null when the request failed (the failure line is in the log).
    engine::Task<std::optional<std::string>> GetTokenLogin(std::string fromUserUri);
    engine::Task<std::optional<std::string>> GetTokenJoin(std::string channelUri,
                                                          std::string fromUserUri);
};

}  // namespace TarnSystem
