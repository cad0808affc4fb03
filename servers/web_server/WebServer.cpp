#include "WebServer.h"

#include <httplib.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <algorithm>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace hollowfen::web {

namespace fs = std::filesystem;

namespace {

constexpr const char* kText = "text/plain; charset=utf-8";
constexpr const char* kJson = "application/json; charset=utf-8";
constexpr const char* kHtml = "text/html; charset=utf-8";
constexpr std::size_t kMaxSignIns = 10000;
constexpr auto kSignInLifetime = std::chrono::hours(1);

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

std::string SignVoiceToken(const std::string& secret, const std::string& action,
                           const std::vector<std::string>& values) {
    std::string message = action;
    for (const auto& v : values) message += "\n" + v;
    return "v1." + HmacHex(secret, message);
}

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
    server_->new_task_queue = [] { return new httplib::ThreadPool(16); };
    // A stop waits for idle kept-alive connections to time out, so keep that short; the front
    // lets its upstream connections go sooner than this.
    server_->set_keep_alive_timeout(2);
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
    return port;
}

bool WebServer::Serve() { return server_->listen_after_bind(); }

void WebServer::Stop() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    stopped_.notify_all();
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

void WebServer::Routes() {
    httplib::Server& s = *server_;

    s.set_logger([](const httplib::Request& req, const httplib::Response& res) {
        std::ostringstream line;
        line << req.method << " " << RedactTarget(req.target) << " " << res.status << "\n";
        std::cerr << line.str() << std::flush;
    });

    s.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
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
    });

    s.Get("/api/v1.0/version", [this](const httplib::Request&, httplib::Response& res) {
        Answer(res, 200, options_.version, kText);
    });

    s.Get("/api/v1.0/unity/token", [this](const httplib::Request&, httplib::Response& res) {
        std::string token = RandomHex(16);
        std::string secret = RandomHex(16);
        {
            std::lock_guard lock(mutex_);
            auto now = std::chrono::steady_clock::now();
            for (auto it = signIns_.begin(); it != signIns_.end();) {
                if (now - it->second.created > kSignInLifetime)
                    it = signIns_.erase(it);
                else
                    ++it;
            }
            if (signIns_.size() >= kMaxSignIns) {
                Answer(res, 503, "too many sign-ins in progress\n", kText);
                return;
            }
            signIns_[token] = SignIn{secret, std::nullopt, now};
        }
        Answer(res, 200, nlohmann::json{{"token", token}, {"secret", secret}}.dump(), kJson);
    });

    for (const char* provider : {"google", "line"}) {
        std::string path = std::string("/api/v1.0/unity/") + provider;
        s.Get(path, [this, provider = std::string(provider)](const httplib::Request& req,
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
        });
    }

    s.Get("/api/v1.0/unity/authinfo", [this](const httplib::Request& req, httplib::Response& res) {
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
    });

    s.Get("/api/v1.0/unity/logout", [this](const httplib::Request& req, httplib::Response& res) {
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
        Answer(res, 200, "", kText);
    });

    s.Get("/api/v1.0/unity/myavatar", [this](const httplib::Request& req, httplib::Response& res) {
        auto loginId = Param(req, "loginId");
        if (!loginId) {
            Answer(res, 400, "loginId is required\n", kText);
            return;
        }
        Answer(res, 200, MyAvatarOf(*loginId), kText);
    });

    s.Get("/api/v1.0/avatars/list", [this](const httplib::Request&, httplib::Response& res) {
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
    });

    s.Get(R"(/api/v1.0/avatars/download/(.+))", [this](const httplib::Request& req,
                                                       httplib::Response& res) {
        fs::path file = FindAvatarFile(req.matches[1]);
        std::ifstream in(file, std::ios::binary);
        if (file.empty() || !in) {
            Answer(res, 404, "no such avatar\n", kText);
            return;
        }
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        Answer(res, 200, bytes, "application/octet-stream");
    });

    struct VoiceAction {
        const char* action;
        std::vector<std::string> fields;
    };
    for (const VoiceAction& voice :
         {VoiceAction{"login", {"fromUserUri", "playerId"}},
          VoiceAction{"join", {"channelUri", "fromUserUri", "playerId"}}}) {
        std::string path = std::string("/api/v1.0/vivox/token/") + voice.action;
        s.Post(path, [this, voice](const httplib::Request& req, httplib::Response& res) {
            if (req.get_header_value("Content-Type")
                    .rfind("application/x-www-form-urlencoded", 0) != 0) {
                Answer(res, 415, "a URL-encoded form is expected\n", kText);
                return;
            }
            // The fields must come exactly as the client's token provider sends them.
            auto fields = ParseForm(req.body);
            std::vector<std::string> values;
            bool ok = fields.size() == voice.fields.size();
            for (std::size_t i = 0; ok && i < fields.size(); ++i) {
                ok = fields[i].first == voice.fields[i] && !HasControl(fields[i].second);
                values.push_back(fields[i].second);
            }
            if (!ok) {
                Answer(res, 400, "unexpected form fields\n", kText);
                return;
            }
            Answer(res, 200, SignVoiceToken(options_.voiceSecret, voice.action, values), kText);
        });
    }

    std::error_code ec;
    if (fs::is_directory(options_.content / "map", ec))
        s.set_mount_point("/map", (options_.content / "map").string());
}

}  // namespace hollowfen::web
