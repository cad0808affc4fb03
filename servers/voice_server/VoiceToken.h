#pragma once
// Voice tokens: the web server signs one for a single action of a single user (and, for a join,
// a single channel) with a short life; the voice server checks it under the same shared secret
// and accepts each token once.
//
//   "v2." HEX(claims) "." HEX(HMAC-SHA256(secret, claims))
//   claims = action "\n" user "\n" channel "\n" expiry (Unix seconds) "\n" nonce
#include <cstdint>
#include <optional>
#include <string>

namespace VoiceToken {

struct Claims {
    std::string action;   // "login" or "join"
    std::string user;     // the user's address
    std::string channel;  // the channel's address (empty for "login")
    std::int64_t expiresAt = 0;
    std::string nonce;
};

std::string Sign(const std::string& secret, const Claims& claims);
// The claims of a token signed under `secret`; nullopt for a malformed or forged token (the
// signature is compared in constant time). Expiry and reuse are the caller's checks.
std::optional<Claims> Verify(const std::string& secret, const std::string& token);

std::int64_t NowSeconds();
// `bytes` random bytes as lower-case hex.
std::string RandomHex(std::size_t bytes);

}  // namespace VoiceToken
