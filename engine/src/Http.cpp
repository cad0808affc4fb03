#include "engine/Http.h"

#include <curl/curl.h>
#include <iconv.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <unordered_map>

#include "engine/EngineContext.h"
#include "engine/FrameLoop.h"
#include "engine/MainThreadQueue.h"
#include "engine/Settings.h"

namespace engine {

namespace {

using Clock = std::chrono::steady_clock;

std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

std::string Trim(std::string_view text) {
    auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
    while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
    return std::string(text);
}

void GlobalInit() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK)
            throw std::runtime_error("libcurl could not be initialised");
    });
}

// One request across its redirect hops; each hop gets a fresh easy handle.
struct Pending {
    HttpRequest request;
    CompletionSource<HttpResponse> done;
    std::string origin;  // of the first address: redirects must stay within it
    std::string url;     // of the current hop
    std::string method;  // of the current hop (a 303 turns a POST into a GET)
    std::string postBody;
    int redirects = 0;
    bool hasDeadline = false;
    Clock::time_point deadline;

    CURL* easy = nullptr;
    curl_slist* headers = nullptr;
    std::string received;
    bool tooLarge = false;
    std::string statusLine;
    char errorBuffer[CURL_ERROR_SIZE] = {};

    void ReleaseHandle() {
        if (easy) curl_easy_cleanup(easy);
        easy = nullptr;
        if (headers) curl_slist_free_all(headers);
        headers = nullptr;
    }
    ~Pending() { ReleaseHandle(); }
};

// The running requests and the frame loop system that polls them. Kept by the engine context: a
// reset ends every request still running as a connection error.
//
// The multi handle keeps finished requests' connections for the next ones to the same origin.
// TLS sessions are kept in a share: each hop has an easy handle of its own, whose session cache
// would go with it, so a new connection (the server closed the kept one) resumes the session
// instead of doing the full handshake on the main thread. curl resumes a session only for the
// same host, port and certificate settings. Used from the main thread only: no locks.
struct HttpState {
    CURLM* multi = nullptr;
    CURLSH* share = nullptr;
    std::unordered_map<CURL*, std::unique_ptr<Pending>> running;
    FrameLoopHook poller;
    bool polling = false;

    HttpState() {
        GlobalInit();
        share = curl_share_init();
        if (!share ||
            curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION) != CURLSHE_OK) {
            if (share) curl_share_cleanup(share);
            throw std::runtime_error("libcurl could not create a share");
        }
        multi = curl_multi_init();
        if (!multi) {
            curl_share_cleanup(share);
            throw std::runtime_error("libcurl could not create a multi handle");
        }
    }
    ~HttpState() {
        std::vector<CompletionSource<HttpResponse>> cancelled;
        for (auto& [easy, pending] : running) {
            curl_multi_remove_handle(multi, easy);
            cancelled.push_back(pending->done);
        }
        running.clear();
        curl_multi_cleanup(multi);
        curl_share_cleanup(share);  // after every easy handle that used it
        // Awaiters resume here and may start requests again: those go to the next state.
        for (auto& done : cancelled) {
            HttpResponse response;
            response.outcome = HttpOutcome::ConnectionError;
            response.error = "The request was cancelled";
            done.SetResult(std::move(response));
        }
    }
};

HttpState& State() { return EngineContext::Current().State<HttpState>(); }

size_t OnBody(char* data, size_t size, size_t count, void* user) {
    auto* p = static_cast<Pending*>(user);
    size_t bytes = size * count;
    if (p->received.size() + bytes > p->request.maxBodyBytes) {
        p->tooLarge = true;
        return 0;  // aborts the transfer with a write error
    }
    p->received.append(data, bytes);
    return bytes;
}

size_t OnHeader(char* data, size_t size, size_t count, void* user) {
    auto* p = static_cast<Pending*>(user);
    size_t bytes = size * count;
    std::string_view line(data, bytes);
    if (line.starts_with("HTTP/")) p->statusLine = Trim(line);
    return bytes;
}

// Error texts come from fixed tables, never from curl's error buffer: that one can quote the
// address, and addresses carry login ids and sign-in tokens.
std::string ConnectionErrorText(CURLcode code, CURL* easy) {
    std::string text = curl_easy_strerror(code);
    if (code == CURLE_PEER_FAILED_VERIFICATION && easy) {
        long verify = 0;
        if (curl_easy_getinfo(easy, CURLINFO_SSL_VERIFYRESULT, &verify) == CURLE_OK && verify != 0)
            text += std::string(" (") + X509_verify_cert_error_string(verify) + ")";
    }
    return text;
}

std::string CharsetOf(const char* contentType) {
    if (!contentType) return "";
    std::string type = contentType;
    std::string lower = Lower(type);
    size_t at = 0;
    while ((at = lower.find("charset", at)) != std::string::npos) {
        size_t eq = lower.find_first_not_of(" \t", at + 7);
        bool boundary =
            at == 0 || lower[at - 1] == ';' || lower[at - 1] == ' ' || lower[at - 1] == '\t';
        if (boundary && eq != std::string::npos && lower[eq] == '=') {
            size_t start = lower.find_first_not_of(" \t", eq + 1);
            if (start == std::string::npos) return "";
            size_t end = lower.find(';', start);
            std::string value = Trim(std::string_view(type).substr(
                start, end == std::string::npos ? std::string::npos : end - start));
            if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
                value = value.substr(1, value.size() - 2);
            return value;
        }
        at += 7;
    }
    return "";
}

// Throws with the error text of a data-processing error when the body does not decode.
std::string DecodeToUtf8(const std::string& body, const std::string& charset) {
    std::string name = charset.empty() ? "UTF-8" : charset;
    // Only plain names: iconv reads suffixes such as "//IGNORE" as orders, and the name comes
    // from the server.
    bool plain = !name.empty() && std::all_of(name.begin(), name.end(), [](unsigned char c) {
        return std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == ':';
    });
    iconv_t cd = plain ? iconv_open("UTF-8", name.c_str()) : reinterpret_cast<iconv_t>(-1);
    if (cd == reinterpret_cast<iconv_t>(-1))
        throw std::runtime_error("Unsupported character set in the reply: " + name);
    std::string out;
    out.resize(body.size() * 4 + 16);
    char* in = const_cast<char*>(body.data());
    size_t inLeft = body.size();
    char* dst = out.data();
    size_t outLeft = out.size();
    bool ok = true;
    while (inLeft > 0) {
        if (iconv(cd, &in, &inLeft, &dst, &outLeft) == static_cast<size_t>(-1)) {
            if (errno == E2BIG) {
                size_t used = out.size() - outLeft;
                out.resize(out.size() * 2);
                dst = out.data() + used;
                outLeft = out.size() - used;
                continue;
            }
            ok = false;  // an invalid or incomplete sequence
            break;
        }
    }
    if (ok && iconv(cd, nullptr, nullptr, &dst, &outLeft) == static_cast<size_t>(-1)) ok = false;
    iconv_close(cd);
    if (!ok) throw std::runtime_error("The reply does not decode as " + name);
    out.resize(out.size() - outLeft);
    return out;
}

bool IsSuccessStatus(long status) { return status >= 200 && status < 300; }
bool IsRedirectStatus(long status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

std::string ProtocolErrorText(const Pending& p, long status) {
    if (!p.statusLine.empty()) return p.statusLine;
    return "HTTP " + std::to_string(status);
}

// Opens the current hop. Returns false with `error` set when the deadline has already passed.
void OpenHop(HttpState& state, Pending& p) {
    p.ReleaseHandle();
    p.received.clear();
    p.tooLarge = false;
    p.statusLine.clear();
    p.errorBuffer[0] = '\0';

    p.easy = curl_easy_init();
    if (!p.easy) throw std::runtime_error("libcurl could not create a request");
    CURL* e = p.easy;
    bool ok = true;
    auto set = [&](CURLcode c) { ok = ok && c == CURLE_OK; };
    set(curl_easy_setopt(e, CURLOPT_URL, p.url.c_str()));
    set(curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https"));
    set(curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L));
    set(curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L));  // redirects are checked here
    set(curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L));
    set(curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L));
    std::string bundle = Settings::Current().CaBundle();
    if (!bundle.empty()) set(curl_easy_setopt(e, CURLOPT_CAINFO, bundle.c_str()));
    set(curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &OnBody));
    set(curl_easy_setopt(e, CURLOPT_WRITEDATA, &p));
    set(curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &OnHeader));
    set(curl_easy_setopt(e, CURLOPT_HEADERDATA, &p));
    set(curl_easy_setopt(e, CURLOPT_ERRORBUFFER, p.errorBuffer));
    set(curl_easy_setopt(e, CURLOPT_PRIVATE, &p));
    set(curl_easy_setopt(e, CURLOPT_SHARE, state.share));
    // Every request: a connection (name, TCP, TLS handshake) that does not come up in time ends
    // as a connection error, also for a request that has no time-out of its own.
    set(curl_easy_setopt(
        e, CURLOPT_CONNECTTIMEOUT_MS,
        static_cast<long>(
            std::min<std::size_t>(Settings::Current().GetCount(Http::kConnectTimeoutSetting,
                                                               Http::kDefaultConnectTimeoutSeconds),
                                  3600) *
            1000)));
    if (p.hasDeadline) {
        auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(p.deadline - Clock::now());
        set(curl_easy_setopt(
            e, CURLOPT_TIMEOUT_MS,
            static_cast<long>(std::max<long long>(1, static_cast<long long>(left.count())))));
    }
    if (p.request.stallSeconds > 0) {
        set(curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, 1L));
        set(curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, static_cast<long>(p.request.stallSeconds)));
    }
    if (p.method == "POST") {
        set(curl_easy_setopt(e, CURLOPT_POST, 1L));
        set(curl_easy_setopt(e, CURLOPT_POSTFIELDS, p.postBody.c_str()));
        set(curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE,
                             static_cast<curl_off_t>(p.postBody.size())));
        // curl would otherwise add "Expect: 100-continue" to larger bodies.
        p.headers = curl_slist_append(nullptr, "Expect:");
        if (!p.headers) ok = false;
        set(curl_easy_setopt(e, CURLOPT_HTTPHEADER, p.headers));
    }
    if (!ok) throw std::invalid_argument("The web request could not be set up");
    if (curl_multi_add_handle(state.multi, e) != CURLM_OK)
        throw std::runtime_error("The web request could not be started");
}

struct Finished {
    CompletionSource<HttpResponse> done;
    HttpResponse response;
};

// Ends one hop. Either opens the next hop (and answers false) or fills `out`.
bool FinishHop(HttpState& state, Pending& p, CURLcode code, HttpResponse& out) {
    long status = 0;
    curl_easy_getinfo(p.easy, CURLINFO_RESPONSE_CODE, &status);
    out.status = status;
    out.url = p.url;

    if (code != CURLE_OK) {
        if (code == CURLE_WRITE_ERROR && p.tooLarge) {
            if (!IsSuccessStatus(status)) {
                out.outcome = HttpOutcome::ProtocolError;
                out.error = ProtocolErrorText(p, status);
            } else {
                out.outcome = HttpOutcome::DataProcessingError;
                out.error =
                    "The reply is larger than " + std::to_string(p.request.maxBodyBytes) + " bytes";
            }
        } else {
            out.outcome = HttpOutcome::ConnectionError;
            out.status = 0;
            out.error = ConnectionErrorText(code, p.easy);
        }
        return true;
    }

    if (IsRedirectStatus(status)) {
        char* location = nullptr;
        curl_easy_getinfo(p.easy, CURLINFO_REDIRECT_URL, &location);
        if (location) {
            std::string next = location;
            if (p.redirects >= Http::kMaxRedirects) {
                out.outcome = HttpOutcome::ConnectionError;
                out.status = 0;  // the redirect was not followed: no usable reply
                out.error = "Too many redirects";
                return true;
            }
            if (Http::Origin(next) != p.origin) {
                out.outcome = HttpOutcome::ConnectionError;
                out.status = 0;  // the redirect was not followed: no usable reply
                out.error = "A redirect to another origin was refused";
                return true;
            }
            p.redirects++;
            p.url = next;
            if (status == 303 || (p.method == "POST" && (status == 301 || status == 302))) {
                p.method = "GET";  // as browsers do: the form is not sent again
                p.postBody.clear();
            }
            OpenHop(state, p);
            return false;
        }
    }

    if (!IsSuccessStatus(status)) {
        out.outcome = HttpOutcome::ProtocolError;
        out.error = ProtocolErrorText(p, status);
        return true;
    }

    char* contentType = nullptr;
    curl_easy_getinfo(p.easy, CURLINFO_CONTENT_TYPE, &contentType);
    out.charset = CharsetOf(contentType);
    try {
        if (p.request.body == HttpBody::Text)
            out.body = DecodeToUtf8(p.received, out.charset);
        else
            out.body = std::move(p.received);
        if (p.request.process) p.request.process(out.body);
        out.outcome = HttpOutcome::Success;
    } catch (const std::exception& e) {
        out.outcome = HttpOutcome::DataProcessingError;
        out.error = e.what();
    } catch (...) {
        out.outcome = HttpOutcome::DataProcessingError;
        out.error = "The reply could not be processed";
    }
    // A body that did not decode still goes to an endpoint whose test lets the outcome pass.
    if (out.outcome == HttpOutcome::DataProcessingError && out.body.empty())
        out.body = std::move(p.received);
    return true;
}

void EnsureDriven(HttpState& state) {
    if (!FrameLoop::Current()) throw std::logic_error("A web request needs a running frame loop");
    state.poller.Ensure(FramePhase::Early, [] { Http::Poll(); });
}

}  // namespace

const char* HttpOutcomeName(HttpOutcome outcome) {
    switch (outcome) {
        case HttpOutcome::Success:
            return "Success";
        case HttpOutcome::ConnectionError:
            return "ConnectionError";
        case HttpOutcome::ProtocolError:
            return "ProtocolError";
        case HttpOutcome::DataProcessingError:
            return "DataProcessingError";
    }
    return "Unknown";
}

CompletionSource<HttpResponse> Http::Start(HttpRequest request) {
    if (!MainThreadQueue::IsMainThread())
        throw std::logic_error("Web requests are started on the main thread");
    if (request.method != "GET" && request.method != "POST")
        throw std::invalid_argument("Unsupported request method: " + request.method);
    if (request.timeoutSeconds < 0)
        throw std::invalid_argument("A request time-out cannot be negative");
    HttpState& state = State();
    EnsureDriven(state);

    auto p = std::make_unique<Pending>();
    p->origin = Origin(request.url);
    if (p->origin.empty()) throw std::invalid_argument("The request address cannot be used");
    p->url = request.url;
    p->method = request.method;
    if (request.method == "POST") p->postBody = EncodeForm(request.form);
    if (request.timeoutSeconds > 0) {
        p->hasDeadline = true;
        p->deadline = Clock::now() + std::chrono::seconds(request.timeoutSeconds);
    }
    p->request = std::move(request);
    OpenHop(state, *p);  // on a throw, the Pending (and its handle) is released here
    CompletionSource<HttpResponse> done = p->done;
    CURL* easy = p->easy;
    state.running.emplace(easy, std::move(p));
    return done;
}

Task<HttpResponse> Http::Send(HttpRequest request) {
    CompletionSource<HttpResponse> done = Start(std::move(request));
    co_return co_await done;
}

void Http::Poll() {
    HttpState& state = State();
    if (state.polling || state.running.empty()) return;
    state.polling = true;
    std::vector<Finished> finished;
    try {
        int stillRunning = 0;
        curl_multi_perform(state.multi, &stillRunning);
        int queued = 0;
        std::vector<std::pair<CURL*, CURLcode>> ended;
        while (CURLMsg* msg = curl_multi_info_read(state.multi, &queued)) {
            if (msg->msg == CURLMSG_DONE) ended.emplace_back(msg->easy_handle, msg->data.result);
        }
        for (auto [easy, code] : ended) {
            auto it = state.running.find(easy);
            if (it == state.running.end()) continue;
            std::unique_ptr<Pending> p = std::move(it->second);
            state.running.erase(it);
            curl_multi_remove_handle(state.multi, easy);
            HttpResponse response;
            bool done = true;
            try {
                done = FinishHop(state, *p, code, response);
            } catch (const std::exception& e) {
                response = HttpResponse{};
                response.error = e.what();
                done = true;
            }
            if (!done) {
                CURL* next = p->easy;
                state.running.emplace(next, std::move(p));
                continue;
            }
            finished.push_back({p->done, std::move(response)});
            // `p` goes here, releasing its handle before anyone resumes.
        }
    } catch (...) {
        state.polling = false;
        throw;
    }
    state.polling = false;
    // Completions resume their awaiters at once; they may start new requests.
    for (auto& f : finished) f.done.SetResult(std::move(f.response));
}

std::size_t Http::Running() { return State().running.size(); }

std::string Http::EscapeComponent(std::string_view value) {
    GlobalInit();
    char* escaped = curl_easy_escape(nullptr, value.data(), static_cast<int>(value.size()));
    if (!escaped) throw std::bad_alloc();
    std::string out = escaped;
    curl_free(escaped);
    return out;
}

std::string Http::EncodeForm(const std::vector<std::pair<std::string, std::string>>& fields) {
    // curl escapes like a query component; the form format differs only in writing a space as
    // "+".
    auto encode = [](const std::string& text) {
        std::string escaped = EscapeComponent(text);
        std::string out;
        out.reserve(escaped.size());
        for (size_t i = 0; i < escaped.size(); ++i) {
            if (escaped.compare(i, 3, "%20") == 0) {
                out += '+';
                i += 2;
            } else {
                out += escaped[i];
            }
        }
        return out;
    };
    std::string body;
    for (const auto& [name, value] : fields) {
        if (!body.empty()) body += '&';
        body += encode(name);
        body += '=';
        body += encode(value);
    }
    return body;
}

std::string Http::Origin(const std::string& url) {
    GlobalInit();
    CURLU* u = curl_url();
    if (!u) return "";
    std::string origin;
    if (curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
        char* scheme = nullptr;
        char* host = nullptr;
        char* port = nullptr;
        if (curl_url_get(u, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
            curl_url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK &&
            curl_url_get(u, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK)
            origin = Lower(scheme) + "://" + Lower(host) + ":" + port;
        curl_free(scheme);
        curl_free(host);
        curl_free(port);
    }
    curl_url_cleanup(u);
    return origin;
}

}  // namespace engine
