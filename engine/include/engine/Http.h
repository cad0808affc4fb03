#pragma once
// Web requests on libcurl's multi interface. A request is started on the main thread and checked
// once per frame by an early system of the running frame loop, so awaiting one never holds a
// frame; any number run at once. Certificates are always validated (peer and host), against the
// system's roots or the CA bundle setting. Redirects are followed a few times, and only within
// the origin of the address, because queries can carry sign-in credentials.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/Task.h"

namespace engine {

enum class HttpOutcome {
    Success,              // a reply with a success status arrived and was processed
    ConnectionError,      // no reply: no connection, a failed certificate, the time-out ran out
    ProtocolError,        // the server answered with an error status
    DataProcessingError,  // a reply arrived but could not be used
};

const char* HttpOutcomeName(HttpOutcome outcome);

enum class HttpBody {
    Text,   // decoded into UTF-8 from the reply's character set (UTF-8 when none is named)
    Bytes,  // kept as received
};

struct HttpRequest {
    std::string method = "GET";  // "GET" or "POST"
    std::string url;
    // POST only: sent as an URL-encoded form, in this order.
    std::vector<std::pair<std::string, std::string>> form;
    int timeoutSeconds = 0;  // whole seconds; 0 waits as long as the request runs
    // Aborts a transfer that receives no byte for this many seconds, as a connection error;
    // 0 never does. Lets a request without a time-out still end when the peer goes silent.
    int stallSeconds = 0;
    HttpBody body = HttpBody::Text;
    std::size_t maxBodyBytes = 256u * 1024u * 1024u;
    // Handling of the reply body that belongs to the request itself; an exception it throws
    // makes the outcome a data-processing error with the exception's message as error text.
    std::function<void(const std::string& body)> process;
};

struct HttpResponse {
    HttpOutcome outcome = HttpOutcome::ConnectionError;
    long status = 0;      // the HTTP status, 0 when no reply arrived
    std::string error;    // error text; empty on success. Never holds the address.
    std::string charset;  // as the reply named it, empty when it named none
    std::string body;     // UTF-8 text or the raw bytes, as the request asked
    std::string url;      // the address the reply came from (after redirects)
};

class Http {
  public:
    static constexpr int kMaxRedirects = 3;
    // Whole seconds every request may take to connect (name, TCP and TLS handshake included).
    static constexpr const char* kConnectTimeoutSetting = "web_connect_timeout_seconds";
    static constexpr std::size_t kDefaultConnectTimeoutSeconds = 10;

    // Starts the request; the source completes once the request has finished, in the frame
    // that sees it finish. Must be called on the main thread while a frame loop exists.
    // A request the multi interface refuses throws at once.
    static CompletionSource<HttpResponse> Start(HttpRequest request);
    static Task<HttpResponse> Send(HttpRequest request);

    // Looks once at every running request and completes those that have finished. The frame
    // loop calls this itself; code without frames may call it directly.
    static void Poll();
    static std::size_t Running();

    // Percent-encodes everything but the unreserved characters (letters, digits, "-._~"), for a
    // value put into a query or a path segment.
    static std::string EscapeComponent(std::string_view value);
    // The URL-encoded form body: name=value pairs joined by "&", spaces as "+".
    static std::string EncodeForm(const std::vector<std::pair<std::string, std::string>>& fields);
    // scheme://host:port in lower case with the default port made explicit; empty when the
    // address cannot be read.
    static std::string Origin(const std::string& url);
};

}  // namespace engine
