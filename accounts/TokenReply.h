#pragma once
// The web server's sign-in token reply: a JSON object with the texts "token" and "secret".
// Bytes in, the pair out, errors thrown; the errors name the fault and never quote the reply,
// which holds the secret.
#include <optional>
#include <string>

namespace TarnSystem {

struct TokenReply {
    std::optional<std::string> token;  // absent when the reply lacks it
    std::optional<std::string> secret;
};

TokenReply ReadTokenReply(const std::string& body);

}  // namespace TarnSystem
