#include "WebServer.h"

#include <httplib.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include "ConnectionGate.h"
#include "VoiceTokens.h"

namespace hollowfen::web {

namespace fs = std::filesystem;

namespace {

constexpr const char* kText = "text/plain; charset=utf-8";
constexpr const char* kJson = "application/json; charset=utf-8";
constexpr const char* kHtml = "text/html; charset=utf-8";
// Pending sign-ins: the client polls for 3 minutes (90 polls 2 s apart), so ten minutes is ample;
// when the table is full the oldest goes, so a flood of starts never locks out the next person.
constexpr std::size_t kMaxSignIns = 10000;
constexpr auto kSignInLifetime = std::chrono::minutes(10);
// The largest body any route takes: the voice token forms (two or three short fields).
constexpr std::size_t kVoiceFormMaxBytes = 4096;
// Files go out in pieces of this size, read from disk as the connection takes them.
constexpr std::size_t kFileChunkBytes = 64 * 1024;
// Worker threads; with the gate in front they only ever wait on the disk and on slow readers.
constexpr std::size_t kWorkers = 16;

std::string Hex(const unsigned char* data, std::size_t size) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    out.reserve(size * 2);
    for (std::size_t i = 0; i < size; ++i) {
        out += digits[data[i] >> 4];
        out += digits[data[i] & 15];
    }
    return out;
}

std::string RandomHex(std::size_t bytes) {
    std::vector<unsigned char> buffer(bytes);
    if (RAND_bytes(buffer.data(), static_cast<int>(buffer.size())) != 1)
        throw std::runtime_error("no random bytes available");
    return Hex(buffer.data(), buffer.size());
}

std::string HmacHex(const std::string& key, const std::string& message) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (!HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
              reinterpret_cast<const unsigned char*>(message.data()), message.size(), out, &size))
        throw std::runtime_error("HMAC failed");
    return Hex(out, size);
}

bool SameSecret(const std::string& a, const std::string& b) {
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::string HtmlEscape(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&#39;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

std::string UrlEscape(const std::string& text) {
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += digits[c >> 4];
            out += digits[c & 15];
        }
    }
    return out;
}

// The request target with every query value taken out: queries carry tokens, secrets and login
// ids.
std::string RedactTarget(const std::string& target) {
    auto q = target.find('?');
    if (q == std::string::npos) return target;
    std::string out = target.substr(0, q + 1);
    std::string query = target.substr(q + 1);
    std::size_t start = 0;
    bool first = true;
    while (start <= query.size()) {
        auto end = query.find('&', start);
        std::string pair =
            query.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!first) out += '&';
        first = false;
        out += pair.substr(0, pair.find('='));
        if (pair.find('=') != std::string::npos) out += '=';
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return out;
}

// Control characters (a raw carriage return in a request target, say) and backslashes as \xHH,
// so that a logged line is one line and says what came.
std::string EscapeForLog(const std::string& text) {
    std::string out;
    for (unsigned char c : text) {
        if (c < 0x20 || c == 0x7f || c == '\\') {
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
            out += escaped;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

bool HasControl(const std::string& text) {
    return std::any_of(text.begin(), text.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
}

// A plain file name: no folder part, nothing hidden, nothing that climbs.
bool IsPlainFileName(const std::string& name) {
    if (name.empty() || name.size() > 255 || name[0] == '.') return false;
    return name.find_first_of(std::string("/\\\0", 3)) == std::string::npos && !HasControl(name);
}

bool IsAvatarFileName(const std::string& name) {
    auto ends = [&](const char* ext) {
        std::string e = ext;
        return name.size() > e.size() && name.compare(name.size() - e.size(), e.size(), e) == 0;
    };
    return IsPlainFileName(name) && (ends(".vrm") || ends(".dat"));
}

bool IsValidUtf8Name(const std::string& name) {
    try {
        (void)nlohmann::json(name).dump();
        return true;
    } catch (const nlohmann::json::exception&) {
        return false;
    }
}

void Answer(httplib::Response& res, int status, const std::string& body, const char* type) {
    res.status = status;
    res.set_content(body, type);
}

std::optional<std::string> Param(const httplib::Request& req, const char* name) {
    if (!req.has_param(name)) return std::nullopt;
    return req.get_param_value(name);
}

// The URL-encoded form body as ordered pairs (httplib's own parse sorts them by name).
std::vector<std::pair<std::string, std::string>> ParseForm(const std::string& body) {
    std::vector<std::pair<std::string, std::string>> fields;
    if (body.empty()) return fields;
    std::size_t start = 0;
    while (true) {
        auto end = body.find('&', start);
        std::string pair =
            body.substr(start, end == std::string::npos ? std::string::npos : end - start);
        auto eq = pair.find('=');
        std::string name = pair.substr(0, eq);
        std::string value = eq == std::string::npos ? "" : pair.substr(eq + 1);
        fields.emplace_back(httplib::detail::decode_url(name, true),
                            httplib::detail::decode_url(value, true));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return fields;
}

}  // namespace

WebServer::WebServer(WebServerOptions options) : options_(std::move(options)) {
    if (options_.voiceSecret.empty()) options_.voiceSecret = RandomHex(32);
    if (options_.signInSecret.empty()) options_.signInSecret = RandomHex(32);
    if (!options_.tlsCert.empty() || !options_.tlsKey.empty()) {
        if (options_.tlsCert.empty() || options_.tlsKey.empty())
            throw std::invalid_argument("--tls-cert and --tls-key go together");
        auto ssl =
            std::make_unique<httplib::SSLServer>(options_.tlsCert.c_str(), options_.tlsKey.c_str());
        if (!ssl->is_valid()) throw std::runtime_error("the TLS certificate or key cannot be used");
        server_ = std::move(ssl);
    } else {
        server_ = std::make_unique<httplib::Server>();
    }
    server_->new_task_queue = [] { return new httplib::ThreadPool(kWorkers); };
    // A stop waits for idle kept-alive connections to time out, so keep that short; the front
    // lets its upstream connections go sooner than this.
    server_->set_keep_alive_timeout(static_cast<time_t>(options_.keepAliveTimeout.count()));
    server_->set_keep_alive_max_count(options_.keepAliveRequests);
    // Bodies sent in chunks have no length to check up front; none of our routes takes one.
    server_->set_payload_max_length(kVoiceFormMaxBytes);
    Routes();
}

WebServer::~WebServer() = default;

int WebServer::Bind() {
    int port = options_.port == 0
                   ? server_->bind_to_any_port(options_.host)
                   : (server_->bind_to_port(options_.host, options_.port) ? options_.port : -1);
    if (port <= 0)
        throw std::runtime_error("cannot listen on " + options_.host + ":" +
                                 std::to_string(options_.port));
    if (options_.tlsCert.empty()) {
        // Plain HTTP (behind the front, or reached directly): every request head passes the gate
        // before a worker reads it, so one request per connection (a kept-alive connection's next
        // head would go to the worker unchecked).
        server_->set_keep_alive_max_count(1);
        server_->new_task_queue = [port] {
            return new ConnectionGate(port, GateLimits{}, kWorkers);
        };
    }
    return port;
}

bool WebServer::Serve() {
    {
        std::lock_guard lock(mutex_);
        if (stopping_) return true;  // stopped before it began
        serving_ = true;
    }
    const bool served = server_->listen_after_bind();
    served_ = true;
    return served;
}

void WebServer::Stop() {
    bool serving = false;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        serving = serving_;
    }
    stopped_.notify_all();
    if (!serving) return;  // Serve sees the stop and does not begin
    // A stop reaches only a listen loop that has begun; one sent just before would be lost and
    // the server would go on serving. A terminate right after start-up comes that early.
    while (!server_->is_running() && !served_)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    server_->stop();
}

bool WebServer::Stall(double seconds) {
    std::unique_lock lock(mutex_);
    return !stopped_.wait_for(lock, std::chrono::duration<double>(seconds),
                              [this] { return stopping_; });
}

std::string WebServer::LoginIdFor(const std::string& provider, const std::string& token) const {
    return provider + "-" + HmacHex(options_.signInSecret, provider + ":" + token).substr(0, 24);
}

fs::path WebServer::InFolder(const fs::path& folder, const std::string& name) {
    if (!IsAvatarFileName(name)) return {};
    std::error_code ec;
    fs::path dir = fs::canonical(folder, ec);
    if (ec) return {};
    fs::path file = fs::canonical(dir / name, ec);
    // A link that leads out of the folder is neither listed nor served.
    if (ec || file.parent_path() != dir || !fs::is_regular_file(file, ec)) return {};
    return file;
}

fs::path WebServer::FindAvatarFile(const std::string& name) const {
    for (const char* folder : {"avatars", "myavatars"}) {
        fs::path file = InFolder(options_.content / folder, name);
        if (!file.empty()) return file;
    }
    return {};
}

// myavatars/owners.json maps login ids to their own-avatar file in myavatars/.
std::string WebServer::MyAvatarOf(const std::string& loginId) const {
    std::ifstream in(options_.content / "myavatars" / "owners.json");
    if (!in) return "";
    nlohmann::json owners = nlohmann::json::parse(in, nullptr, false);
    if (!owners.is_object()) return "";
    auto it = owners.find(loginId);
    if (it == owners.end() || !it->is_string()) return "";
    std::string name = it->get<std::string>();
    return InFolder(options_.content / "myavatars", name).empty() ? "" : name;
}

namespace {

// The one byte range a request asks for, as far as this server serves ranges.
struct ByteRange {
    enum Kind { Whole, Part, Unsatisfiable } kind = Whole;
    std::uint64_t first = 0;
    std::uint64_t length = 0;
};

// One range ("bytes=A-B", "bytes=A-", "bytes=-N") is served as a part. Several ranges, or a
// header that does not parse, get the whole file (a server may always ignore Range): serving
// many ranges lets a short request ask for the same bytes a thousand times over.
ByteRange ChooseRange(const std::string& header, std::uint64_t size) {
    ByteRange whole;
    whole.length = size;
    if (header.empty() || header.rfind("bytes=", 0) != 0) return whole;
    const std::string spec = header.substr(6);
    if (spec.find(',') != std::string::npos) return whole;
    const std::size_t dash = spec.find('-');
    if (dash == std::string::npos) return whole;
    auto number = [](const std::string& text, std::uint64_t& value) {
        if (text.empty() || text.size() > 19 ||
            !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return false;
        value = std::stoull(text);
        return true;
    };
    const std::string from = spec.substr(0, dash);
    const std::string to = spec.substr(dash + 1);
    std::uint64_t a = 0, b = 0;
    ByteRange range;
    range.kind = ByteRange::Part;
    if (from.empty()) {  // the last N bytes
        if (!number(to, b)) return whole;
        if (b == 0 || size == 0) return {ByteRange::Unsatisfiable, 0, 0};
        range.length = std::min(b, size);
        range.first = size - range.length;
        return range;
    }
    if (!number(from, a) || (!to.empty() && !number(to, b))) return whole;
    if (!to.empty() && b < a) return whole;
    if (a >= size) return {ByteRange::Unsatisfiable, 0, 0};
    const std::uint64_t last = to.empty() ? size - 1 : std::min(b, size - 1);
    range.first = a;
    range.length = last - a + 1;
    return range;
}

std::string ContentTypeOf(const fs::path& file) {
    const std::string ext = file.extension().string();
    if (ext == ".json") return kJson;
    if (ext == ".txt") return kText;
    return "application/octet-stream";
}

// A relative path below the map folder, each part a plain name (no dot files, nothing that
// climbs): the same rule as the avatar folders, one level per part.
bool IsPlainRelativePath(const std::string& path) {
    if (path.empty() || path.size() > 1024) return false;
    std::size_t start = 0;
    while (start <= path.size()) {
        const std::size_t end = path.find('/', start);
        const std::string part =
            path.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!IsPlainFileName(part)) return false;
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return true;
}

}  // namespace

fs::path WebServer::InMap(const std::string& relative) const {
    if (!IsPlainRelativePath(relative)) return {};
    std::error_code ec;
    const fs::path dir = fs::canonical(options_.content / "map", ec);
    if (ec) return {};
    const fs::path file = fs::canonical(dir / relative, ec);
    if (ec || !fs::is_regular_file(file, ec)) return {};
    // Links that lead out of the map folder are not followed.
    const auto [dirEnd, fileAt] = std::mismatch(dir.begin(), dir.end(), file.begin(), file.end());
    if (dirEnd != dir.end()) return {};
    return file;
}

void WebServer::ServeFile(const httplib::Request& req, httplib::Response& res, const fs::path& file,
                          const std::string& contentType) {
    std::error_code ec;
    const std::uint64_t size = fs::file_size(file, ec);
    auto in = std::make_shared<std::ifstream>(file, std::ios::binary);
    if (ec || !*in) {
        Answer(res, 404, "not found\n", kText);
        return;
    }
    const ByteRange range = ChooseRange(req.get_header_value("Range"), size);
    res.set_header("Accept-Ranges", "bytes");
    if (range.kind == ByteRange::Unsatisfiable) {
        res.set_header("Content-Range", "bytes */" + std::to_string(size));
        Answer(res, 416, "", kText);
        return;
    }
    res.status = 200;
    if (range.kind == ByteRange::Part) {
        res.status = 206;
        res.set_header("Content-Range", "bytes " + std::to_string(range.first) + "-" +
                                            std::to_string(range.first + range.length - 1) + "/" +
                                            std::to_string(size));
    }
    const std::uint64_t first = range.first;
    res.set_content_provider(
        static_cast<std::size_t>(range.length), contentType,
        [in, first](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
            std::vector<char> chunk(std::min(length, kFileChunkBytes));
            in->seekg(static_cast<std::streamoff>(first + offset));
            in->read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
            if (in->gcount() <= 0) return false;  // the file shrank meanwhile
            return sink.write(chunk.data(), static_cast<std::size_t>(in->gcount()));
        });
}

void WebServer::LogRequest(const httplib::Request& req, const httplib::Response& res) {
    std::ostringstream line;
    line << EscapeForLog(req.method) << " " << EscapeForLog(RedactTarget(req.target)) << " "
         << res.status << "\n";
    std::cerr << line.str() << std::flush;
}

httplib::Server::HandlerResponse WebServer::BeforeRouting(const httplib::Request& req,
                                                          httplib::Response& res) {
    // Ranges are this server's to choose (ServeFile); cpp-httplib would otherwise cut every
    // answer by them, a thousand overlapping ranges into one reply built in memory. The request
    // object is the server's own and not const; only the handler interface hands it out const.
    const_cast<httplib::Request&>(req).ranges.clear();

    const std::size_t bodyLimit = req.method == "POST" ? kVoiceFormMaxBytes : 0;
    if (req.get_header_value<std::uint64_t>("Content-Length") > bodyLimit) {
        Answer(res, 413, "the request body is too large\n", kText);
        return httplib::Server::HandlerResponse::Handled;
    }
    auto stall = options_.stalls.find(req.path);
    if (stall != options_.stalls.end() && !Stall(stall->second)) {
        Answer(res, 503, "stopping\n", kText);
        return httplib::Server::HandlerResponse::Handled;
    }
    auto fault = options_.faults.find(req.path);
    if (fault != options_.faults.end()) {
        Answer(res, fault->second, "injected failure\n", kText);
        return httplib::Server::HandlerResponse::Handled;
    }
    return httplib::Server::HandlerResponse::Unhandled;
}

void WebServer::HandleVersion(const httplib::Request&, httplib::Response& res) {
    Answer(res, 200, options_.version, kText);
}

void WebServer::HandleSignInStart(const httplib::Request&, httplib::Response& res) {
    std::string token = RandomHex(16);
    std::string secret = RandomHex(16);
    {
        std::lock_guard lock(mutex_);
        const auto now = std::chrono::steady_clock::now();
        while (!signInOrder_.empty() && (now - signInOrder_.front().first > kSignInLifetime ||
                                         signIns_.size() >= kMaxSignIns)) {
            signIns_.erase(signInOrder_.front().second);
            signInOrder_.pop_front();
        }
        signIns_[token] = SignIn{secret, std::nullopt, now};
        signInOrder_.emplace_back(now, token);
    }
    Answer(res, 200, nlohmann::json{{"token", token}, {"secret", secret}}.dump(), kJson);
}

void WebServer::HandleSignInPage(const std::string& provider, const httplib::Request& req,
                                 httplib::Response& res) {
    auto token = Param(req, "token");
    bool known = false;
    if (token) {
        std::lock_guard lock(mutex_);
        auto it = signIns_.find(*token);
        if (it != signIns_.end()) {
            known = true;
            if (!it->second.loginId) {
                it->second.loginId = LoginIdFor(provider, *token);
                signedIn_.insert(*it->second.loginId);
            }
        }
    }
    if (!known) {
        Answer(res, 404,
               "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Hollowfen</title>"
               "</head><body><p>このサインインは見つかりません。アプリからやり直して"
               "ください。</p></body></html>",
               kHtml);
        return;
    }
    std::string link = "hollowfen://auth/callback?token=" + UrlEscape(*token);
    Answer(res, 200,
           "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Hollowfen</title>"
           "</head><body><p>サインインしました。アプリに戻ってください。</p>"
           "<p><a href=\"" +
               HtmlEscape(link) + "\">アプリに戻る</a></p></body></html>",
           kHtml);
}

void WebServer::HandleAuthInfo(const httplib::Request& req, httplib::Response& res) {
    auto token = Param(req, "token");
    auto secret = Param(req, "secret");
    if (!token || !secret) {
        Answer(res, 400, "token and secret are required\n", kText);
        return;
    }
    std::lock_guard lock(mutex_);
    auto it = signIns_.find(*token);
    if (it == signIns_.end()) {
        Answer(res, 401, "not signed in\n", kText);
        return;
    }
    if (!SameSecret(it->second.secret, *secret)) {
        Answer(res, 403, "wrong secret\n", kText);
        return;
    }
    if (!it->second.loginId || !signedIn_.count(*it->second.loginId)) {
        Answer(res, 401, "not signed in\n", kText);
        return;
    }
    Answer(res, 200, *it->second.loginId, kText);
}

void WebServer::HandleLogout(const httplib::Request& req, httplib::Response& res) {
    auto loginId = Param(req, "loginId");
    if (!loginId) {
        Answer(res, 400, "loginId is required\n", kText);
        return;
    }
    std::lock_guard lock(mutex_);
    signedIn_.erase(*loginId);
    for (auto it = signIns_.begin(); it != signIns_.end();) {
        if (it->second.loginId == *loginId)
            it = signIns_.erase(it);
        else
            ++it;
    }
    // The order list keeps the names of erased entries; erasing a name twice is harmless.
    Answer(res, 200, "", kText);
}

void WebServer::HandleMyAvatar(const httplib::Request& req, httplib::Response& res) {
    auto loginId = Param(req, "loginId");
    if (!loginId) {
        Answer(res, 400, "loginId is required\n", kText);
        return;
    }
    Answer(res, 200, MyAvatarOf(*loginId), kText);
}

void WebServer::HandleAvatarList(const httplib::Request&, httplib::Response& res) {
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(options_.content / "avatars", ec), end; !ec && it != end;
         it.increment(ec)) {
        std::string name = it->path().filename().string();
        if (IsValidUtf8Name(name) && !InFolder(options_.content / "avatars", name).empty())
            names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    Answer(res, 200, nlohmann::json(names).dump(), kJson);
}

void WebServer::HandleAvatarDownload(const httplib::Request& req, httplib::Response& res) {
    fs::path file = FindAvatarFile(req.matches[1]);
    if (file.empty()) {
        Answer(res, 404, "no such avatar\n", kText);
        return;
    }
    ServeFile(req, res, file, "application/octet-stream");
}

void WebServer::HandleMapFile(const httplib::Request& req, httplib::Response& res) {
    fs::path file = InMap(req.matches[1]);
    if (file.empty()) {
        Answer(res, 404, "not found\n", kText);
        return;
    }
    ServeFile(req, res, file, ContentTypeOf(file));
}

void WebServer::HandleVoiceToken(const std::string& action, const std::vector<std::string>& names,
                                 const httplib::Request& req, httplib::Response& res) {
    if (req.get_header_value("Content-Type").rfind("application/x-www-form-urlencoded", 0) != 0) {
        Answer(res, 415, "a URL-encoded form is expected\n", kText);
        return;
    }
    // The fields must come exactly as the client's token provider sends them.
    auto fields = ParseForm(req.body);
    std::vector<std::string> values;
    bool ok = fields.size() == names.size();
    for (std::size_t i = 0; ok && i < fields.size(); ++i) {
        ok = fields[i].first == names[i] && !HasControl(fields[i].second);
        values.push_back(fields[i].second);
    }
    if (!ok) {
        Answer(res, 400, "unexpected form fields\n", kText);
        return;
    }
    const VoiceTokenAnswer answer =
        VoiceTokenIssuer(
            {options_.voiceSecret, options_.voiceTokenLifetime, options_.roomMembership})
            .Issue(action, values);
    Answer(res, answer.status, answer.body, kText);
}

void WebServer::Routes() {
    httplib::Server& s = *server_;
    using Req = const httplib::Request&;
    using Res = httplib::Response&;

    s.set_logger([this](Req req, const httplib::Response& res) { LogRequest(req, res); });
    s.set_pre_routing_handler([this](Req req, Res res) { return BeforeRouting(req, res); });

    s.Get("/api/v1.0/version", [this](Req req, Res res) { HandleVersion(req, res); });
    s.Get("/api/v1.0/unity/token", [this](Req req, Res res) { HandleSignInStart(req, res); });
    for (const std::string provider : {"google", "line"})
        s.Get("/api/v1.0/unity/" + provider,
              [this, provider](Req req, Res res) { HandleSignInPage(provider, req, res); });
    s.Get("/api/v1.0/unity/authinfo", [this](Req req, Res res) { HandleAuthInfo(req, res); });
    s.Get("/api/v1.0/unity/logout", [this](Req req, Res res) { HandleLogout(req, res); });
    s.Get("/api/v1.0/unity/myavatar", [this](Req req, Res res) { HandleMyAvatar(req, res); });
    s.Get("/api/v1.0/avatars/list", [this](Req req, Res res) { HandleAvatarList(req, res); });
    s.Get(R"(/api/v1.0/avatars/download/(.+))",
          [this](Req req, Res res) { HandleAvatarDownload(req, res); });
    s.Get(R"(/map/(.+))", [this](Req req, Res res) { HandleMapFile(req, res); });

    const std::vector<std::string> loginFields = {"fromUserUri", "playerId"};
    const std::vector<std::string> joinFields = {"channelUri", "fromUserUri", "playerId"};
    s.Post("/api/v1.0/vivox/token/login", [this, loginFields](Req req, Res res) {
        HandleVoiceToken("login", loginFields, req, res);
    });
    s.Post("/api/v1.0/vivox/token/join", [this, joinFields](Req req, Res res) {
        HandleVoiceToken("join", joinFields, req, res);
    });
}

}  // namespace hollowfen::web
