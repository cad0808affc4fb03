/*
 * Decides whether a player may have a voice token and signs it if so. Issue checks the form fields
 * and addresses first, then asks the room server through InRoom, and fills in expiry and nonce
 * only after a yes. A request refused for its form therefore costs no network call. Nothing is
 * remembered between calls.
 */
#include "servers/web_server/VoiceTokens.h"

#include <httplib.h>

#include "servers/voice_server/VoiceToken.h"
#include "voice/wire/VoiceAddress.h"

namespace hollowfen::web {
namespace {

bool EndsWith(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() &&
           text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

// Answers 1 for yes, 0 for no and -1 when there is no usable answer, including an unexpected
// status. An empty roomId leaves the room out of the query.
int VoiceTokenIssuer::InRoom(const std::string& playerId, const std::string& roomId) const {
    const std::size_t colon = options_.membership.rfind(':');
    if (colon == std::string::npos) return -1;
    httplib::Client client(options_.membership.substr(0, colon),
                           std::stoi(options_.membership.substr(colon + 1)));
    client.set_connection_timeout(2);
    client.set_read_timeout(2);
    httplib::Params params{{"player", playerId}};
    if (!roomId.empty()) params.emplace("room", roomId);
    const auto result = client.Get("/membership", params, httplib::Headers());
    if (!result) return -1;
    if (result->status == 200) return 1;
    if (result->status == 404) return 0;
    return -1;
}

VoiceTokenAnswer VoiceTokenIssuer::Issue(const std::string& action,
                                         const std::vector<std::string>& values) const {
    const bool join = action == "join";
    // A join sends channel, user and player id in that order; other actions send only the last
    // two.
    if (values.size() != (join ? 3u : 2u)) return {400, "unexpected form fields\n"};
    const std::string& user = values[join ? 1 : 0];
    const std::string& playerId = values[join ? 2 : 1];
    const auto userAddress = VoiceWire::ParseAddress(user);
    if (playerId.empty() || !userAddress || userAddress->kind != VoiceWire::AddressKind::User)
        return {403, "not a user address\n"};
    // A sign-in is for the player's own address. A join is for whoever the voice session signed
    // in as (the first room's player id, kept for the whole run): the voice server binds it to
    // that session, and the player id of the request must be in the channel's room.
    if (!join && userAddress->name != playerId)
        return {403, "the user address is not the player's own\n"};
    VoiceToken::Claims claims;
    claims.action = action;
    claims.user = user;
    std::string roomId;
    if (join) {
        claims.channel = values[0];
        const auto channel = VoiceWire::ParseAddress(claims.channel);
        if (!channel || channel->kind != VoiceWire::AddressKind::Channel ||
            channel->issuer != userAddress->issuer || channel->domain != userAddress->domain ||
            !(EndsWith(channel->name, "_3D") || EndsWith(channel->name, "_2D")))
            return {403, "not a room's voice channel\n"};
        // Both endings are three characters long, so "lobby_3D" and "lobby_2D" both give the room
        // "lobby".
        roomId = channel->name.substr(0, channel->name.size() - 3);
        // A channel named just "_3D" must stop here: with an empty room, InRoom would no longer
        // ask about one particular room.
        if (roomId.empty()) return {403, "not a room's voice channel\n"};
    }
    const int in = InRoom(playerId, roomId);
    if (in < 0) return {503, "the room server cannot be asked\n"};
    if (in == 0)
        return {403, join ? "the player is not in this room\n" : "the player is in no room\n"};
    claims.expiresAt = VoiceToken::NowSeconds() + options_.lifetime.count();
    // Sixteen random bytes, 32 hex digits, keep two tokens with otherwise equal claims apart,
    // which single use depends on.
    claims.nonce = VoiceToken::RandomHex(16);
    return {200, VoiceToken::Sign(options_.secret, claims)};
}

}  // namespace hollowfen::web
