/*
 * Fetches voice sign-in and channel-join tokens over the web for the voice client. GetTokenAsync
 * picks the request from the action string, and both requests follow the same path: build an
 * endpoint that carries the current player id, run it, and turn the reply into a token or null.
 */
#include "voice/VivoxTokenProvider.h"

#include "session/TarnAvatarsManager.h"
#include "session/TarnWebRequest.h"

namespace TarnSystem {

engine::Task<std::optional<std::string>> VivoxTokenProvider::GetTokenAsync(
    std::string /*issuer*/, std::optional<std::chrono::seconds> /*expiration*/,
    std::string /*targetUserUri*/, std::string action, std::string channelUri,
    std::string fromUserUri, std::string /*realm*/) {
    if (action == "login") {
        auto request = GetTokenLogin(std::move(fromUserUri));
        co_return co_await request;
    }
    if (action == "join") {
        auto request = GetTokenJoin(std::move(channelUri), std::move(fromUserUri));
        co_return co_await request;
    }
    // Throwing keeps null for one meaning, a request that failed. The match is exact, so "Login"
    // ends here too.
    throw InvalidOperationException("Unknown Vivox action: " + action);
}

engine::Task<std::optional<std::string>> VivoxTokenProvider::GetTokenLogin(
    std::string fromUserUri) {
    WebEndpoint endpoint = TarnWebRequest::VivoxTokenLogin(
        fromUserUri, TarnAvatarsManager::getInstance()->GetPlayerId());
    auto request = TarnWebRequest::Run(std::move(endpoint));
    WebReply reply = co_await request;
    // Checked before the body is used, so the body of a failed reply is never handed on as a
    // token.
    if (!reply.passed) co_return std::nullopt;  // the procedure logged the failure line
    co_return reply.body;
}

engine::Task<std::optional<std::string>> VivoxTokenProvider::GetTokenJoin(std::string channelUri,
                                                                          std::string fromUserUri) {
    WebEndpoint endpoint = TarnWebRequest::VivoxTokenJoin(
        channelUri, fromUserUri, TarnAvatarsManager::getInstance()->GetPlayerId());
    auto request = TarnWebRequest::Run(std::move(endpoint));
    WebReply reply = co_await request;
    if (!reply.passed) co_return std::nullopt;
    co_return reply.body;
}

}  // namespace TarnSystem
