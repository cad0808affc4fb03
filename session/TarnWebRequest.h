#pragma once
// The one procedure of every request to the web server: the address from the room session's
// base address, the request with its time-out, the endpoint's success test, the failure line in
// the log, and the request released on every path. Query values and the download's file name
// are percent-encoded, so a value holding "&", "#", "?" or a space reaches the server as given.
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/Http.h"
#include "engine/Task.h"

namespace TarnSystem {

enum class WebSuccessTest {
    NotFailed,  // neither a connection error nor a protocol error; a data-processing error passes
    Success,    // the outcome is success
};

// One request to one endpoint, as its operation runs it.
struct WebEndpoint {
    std::string method = "GET";
    std::string path;  // starts with "/"; query values already encoded
    std::vector<std::pair<std::string, std::string>> form;  // POST only, in this order
    int timeoutSeconds = 0;                                 // whole seconds; 0: none
    WebSuccessTest test = WebSuccessTest::NotFailed;
    engine::HttpBody body = engine::HttpBody::Text;
    std::size_t maxBodyBytes = 4u * 1024u * 1024u;
    // false for the endpoints that log their own failure line, or none.
    bool logFailure = true;
    // Handling of the bytes that belongs to the request (see engine::HttpRequest::process).
    std::function<void(const std::string& body)> process;
};

struct WebReply {
    bool passed = false;  // the endpoint's success test
    engine::HttpOutcome outcome = engine::HttpOutcome::ConnectionError;
    long status = 0;
    std::string error;  // the request's error text; never holds the address
    std::string body;   // text decoded into UTF-8, or the bytes of a download
    std::string url;    // the full address requested
};

class TarnWebRequest {
  public:
    // The failure line, logged at the normal level before the error text.
    static constexpr const char* kFailurePrefix = "サーバー接続エラー: ";

    // Runs the procedure. Errors raised on the way (an address that cannot be used, no frame
    // loop) are not caught: they fail the returned task.
    static engine::Task<WebReply> Run(WebEndpoint endpoint);

    static bool Passes(WebSuccessTest test, engine::HttpOutcome outcome);

    // The endpoints of the web server.
    static WebEndpoint Version();
    static WebEndpoint UnityToken();
    static WebEndpoint UnityAuthInfo(const std::string& token, const std::string& secret);
    static WebEndpoint UnityLogout(const std::string& loginId);
    static WebEndpoint UnityMyAvatar(const std::string& loginId);
    static WebEndpoint AvatarList();
    static WebEndpoint AvatarDownload(const std::string& fileName);
    // An absent player id (no room joined yet) is sent as an empty field.
    static WebEndpoint VivoxTokenLogin(const std::string& fromUserUri,
                                       const std::optional<std::string>& playerId);
    static WebEndpoint VivoxTokenJoin(const std::string& channelUri, const std::string& fromUserUri,
                                      const std::optional<std::string>& playerId);
};

}  // namespace TarnSystem
