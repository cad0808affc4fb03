/*
 * Describes the server's web calls as values and runs them over HTTP. Small factories fill a
 * WebEndpoint with method, path or form, time limit and success test, and send nothing themselves.
 * Run turns such a value into one request, waits for the response and judges it by the endpoint's
 * own test, so the caller gets the verdict and the raw outcome together in a WebReply.
 */
#include "session/TarnWebRequest.h"

#include "engine/Log.h"
#include "session/TarnAvatarsManager.h"

namespace TarnSystem {

namespace {

// Any query is already part of path. Fields not set here keep their defaults, and a factory that
// needs others changes them on the returned value.
WebEndpoint Get(std::string path, int timeoutSeconds, WebSuccessTest test) {
    WebEndpoint e;
    e.method = "GET";
    e.path = std::move(path);
    e.timeoutSeconds = timeoutSeconds;
    e.test = test;
    return e;
}

WebEndpoint PostForm(std::string path, std::vector<std::pair<std::string, std::string>> form) {
    WebEndpoint e;
    e.method = "POST";
    e.path = std::move(path);
    e.form = std::move(form);
    e.timeoutSeconds = 5;
    e.test = WebSuccessTest::Success;
    return e;
}

// Needed for each value placed in a path or query: a raw "a&b" as a token would end at "a" and
// start a second parameter "b".
std::string Escape(const std::string& value) { return engine::Http::EscapeComponent(value); }

}  // namespace

// NotFailed lists the outcomes that fail and lets any other through, while Success accepts exactly
// one.
bool TarnWebRequest::Passes(WebSuccessTest test, engine::HttpOutcome outcome) {
    switch (test) {
        case WebSuccessTest::NotFailed:
            return outcome != engine::HttpOutcome::ConnectionError &&
                   outcome != engine::HttpOutcome::ProtocolError;
        case WebSuccessTest::Success:
            return outcome == engine::HttpOutcome::Success;
    }
    // Reached only by a test value outside the cases above, which counts as not passed.
    return false;
}

// The endpoint is taken by value, so its test and logFailure are still there to read after the
// wait.
engine::Task<WebReply> TarnWebRequest::Run(WebEndpoint endpoint) {
    engine::HttpRequest request;
    request.method = endpoint.method;
    // The base address is read once, here.
    request.url = TarnAvatarsManager::getInstance()->GetServerUrl(endpoint.path);
    request.form = std::move(endpoint.form);
    request.timeoutSeconds = endpoint.timeoutSeconds;
    request.body = endpoint.body;
    request.maxBodyBytes = endpoint.maxBodyBytes;
    request.process = std::move(endpoint.process);
    // Copied before the request is moved into Send, because the reply reports the full address.
    std::string url = request.url;

    // The client releases the request itself once it has finished, whatever the outcome.
    engine::HttpResponse response = co_await engine::Http::Send(std::move(request));

    WebReply reply;
    reply.passed = Passes(endpoint.test, response.outcome);
    reply.outcome = response.outcome;
    reply.status = response.status;
    reply.error = std::move(response.error);
    reply.body = std::move(response.body);
    reply.url = std::move(url);
    // Reads the text from reply, since response.error has been moved from by now.
    if (!reply.passed && endpoint.logFailure) engine::Log::Info(kFailurePrefix + reply.error);
    co_return reply;
}

WebEndpoint TarnWebRequest::Version() {
    return Get("/api/v1.0/version", 5, WebSuccessTest::NotFailed);
}

WebEndpoint TarnWebRequest::UnityToken() {
    return Get("/api/v1.0/unity/token", 5, WebSuccessTest::NotFailed);
}

WebEndpoint TarnWebRequest::UnityAuthInfo(const std::string& token, const std::string& secret) {
    WebEndpoint e =
        Get("/api/v1.0/unity/authinfo?token=" + Escape(token) + "&secret=" + Escape(secret), 5,
            WebSuccessTest::NotFailed);
    e.logFailure = false;  // the sign-in poll fails quietly until the user has signed in
    return e;
}

WebEndpoint TarnWebRequest::UnityLogout(const std::string& loginId) {
    return Get("/api/v1.0/unity/logout?loginId=" + Escape(loginId), 5, WebSuccessTest::NotFailed);
}

WebEndpoint TarnWebRequest::UnityMyAvatar(const std::string& loginId) {
    return Get("/api/v1.0/unity/myavatar?loginId=" + Escape(loginId), 5, WebSuccessTest::NotFailed);
}

WebEndpoint TarnWebRequest::AvatarList() {
    return Get("/api/v1.0/avatars/list", 5, WebSuccessTest::NotFailed);
}

WebEndpoint TarnWebRequest::AvatarDownload(const std::string& fileName) {
    WebEndpoint e =
        Get("/api/v1.0/avatars/download/" + Escape(fileName), 0, WebSuccessTest::Success);
    e.body = engine::HttpBody::Bytes;
    // 268,435,456 bytes, the product being computed in unsigned arithmetic.
    e.maxBodyBytes = 256u * 1024u * 1024u;
    e.logFailure = false;  // the download logs its own line, with the address
    return e;
}

WebEndpoint TarnWebRequest::VivoxTokenLogin(const std::string& fromUserUri,
                                            const std::optional<std::string>& playerId) {
    // An absent player id still sends the field, with an empty value.
    return PostForm("/api/v1.0/vivox/token/login",
                    {{"fromUserUri", fromUserUri}, {"playerId", playerId.value_or("")}});
}

WebEndpoint TarnWebRequest::VivoxTokenJoin(const std::string& channelUri,
                                           const std::string& fromUserUri,
                                           const std::optional<std::string>& playerId) {
    return PostForm("/api/v1.0/vivox/token/join", {{"channelUri", channelUri},
                                                   {"fromUserUri", fromUserUri},
                                                   {"playerId", playerId.value_or("")}});
}

}  // namespace TarnSystem
