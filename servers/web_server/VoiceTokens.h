#pragma once
// Voice tokens for the client's two requests. A token is signed only for a player the room
// server has in a room (for a join: in the room whose channel it is; for a sign-in: under that
// player's own voice address), with a short life and a fresh nonce, so it is good for one action
// only.
#include <chrono>
#include <string>
#include <vector>

namespace hollowfen::web {

struct VoiceTokenOptions {
    std::string secret;
    std::chrono::seconds lifetime{300};
    // HOST:PORT of the room server's membership endpoint; empty: no token is signed.
    std::string membership;
};

struct VoiceTokenAnswer {
    int status = 200;
    std::string body;
};

class VoiceTokenIssuer {
  public:
    explicit VoiceTokenIssuer(VoiceTokenOptions options) : options_(std::move(options)) {}
    // `values` are the form values in their order: fromUserUri, playerId for "login";
    // channelUri, fromUserUri, playerId for "join".
    VoiceTokenAnswer Issue(const std::string& action, const std::vector<std::string>& values) const;

  private:
    // 1 in the room (any room when roomId is empty), 0 not, -1 the room server did not answer.
    int InRoom(const std::string& playerId, const std::string& roomId) const;
    VoiceTokenOptions options_;
};

}  // namespace hollowfen::web
