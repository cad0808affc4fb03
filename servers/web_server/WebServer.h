#pragma once
// The app's web server for tests and local play: version, sign-in with a browser round trip,
// own-avatar lookup, the avatar catalogue and downloads, voice tokens, and the map's assets as
// static files, all from one content folder.
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace hollowfen::web {

struct WebServerOptions {
    std::string host = "127.0.0.1";
    int port = 0;
    std::filesystem::path content;
    std::filesystem::path tlsCert;  // both set: HTTPS
    std::filesystem::path tlsKey;
    std::string version = "0.0.0";
    // Key of the voice token signatures and of the login ids; random per run when empty.
    std::string voiceSecret;
    std::chrono::seconds voiceTokenLifetime{300};
    std::string roomMembership;  // HOST:PORT of the room server's membership endpoint
    std::string signInSecret;
    // With TLS: requests one kept-alive connection may carry, and how long it may stay idle.
    // Enough for a client that fetches many files (the map's chunks) to keep its connections
    // instead of doing a new handshake every few files; a stop waits for idle connections to
    // time out, so the idle time stays short. Without TLS every request is a connection of
    // its own (each request head passes the connection gate).
    std::size_t keepAliveRequests = 100;
    std::chrono::seconds keepAliveTimeout{2};
    // Test hooks: paths whose answer is held back for some seconds, or replaced by a status.
    std::map<std::string, double> stalls;
    std::map<std::string, int> faults;
};

class WebServer {
  public:
    explicit WebServer(WebServerOptions options);
    ~WebServer();
    WebServer(const WebServer&) = delete;
    WebServer& operator=(const WebServer&) = delete;

    // Binds the listening socket; returns the port (throws when it cannot).
    int Bind();
    // Serves until Stop; returns false when serving failed.
    bool Serve();
    void Stop();

  private:
    struct SignIn {
        std::string secret;
        std::optional<std::string> loginId;  // set once the sign-in page was visited
        std::chrono::steady_clock::time_point created;
    };

    void Routes();
    bool Stall(double seconds);  // false when stopped meanwhile

    // Before every route: the body limit, the test hooks, and ranges taken from cpp-httplib.
    httplib::Server::HandlerResponse BeforeRouting(const httplib::Request& req,
                                                   httplib::Response& res);
    void LogRequest(const httplib::Request& req, const httplib::Response& res);

    // One handler per route.
    void HandleVersion(const httplib::Request& req, httplib::Response& res);
    void HandleSignInStart(const httplib::Request& req, httplib::Response& res);
    void HandleSignInPage(const std::string& provider, const httplib::Request& req,
                          httplib::Response& res);
    void HandleAuthInfo(const httplib::Request& req, httplib::Response& res);
    void HandleLogout(const httplib::Request& req, httplib::Response& res);
    void HandleMyAvatar(const httplib::Request& req, httplib::Response& res);
    void HandleAvatarList(const httplib::Request& req, httplib::Response& res);
    void HandleAvatarDownload(const httplib::Request& req, httplib::Response& res);
    void HandleMapFile(const httplib::Request& req, httplib::Response& res);
    void HandleVoiceToken(const std::string& action, const std::vector<std::string>& names,
                          const httplib::Request& req, httplib::Response& res);

    // A file streamed from disk: whole, or the one range asked for (206), or 416.
    static void ServeFile(const httplib::Request& req, httplib::Response& res,
                          const std::filesystem::path& file, const std::string& contentType);
    // The file at that path below map/, through the same checks as the avatar folders.
    std::filesystem::path InMap(const std::string& relative) const;
    // The avatar file of that name right inside the folder, or empty.
    static std::filesystem::path InFolder(const std::filesystem::path& folder,
                                          const std::string& name);
    std::filesystem::path FindAvatarFile(const std::string& name) const;
    std::string MyAvatarOf(const std::string& loginId) const;
    std::string LoginIdFor(const std::string& provider, const std::string& token) const;

    WebServerOptions options_;
    std::unique_ptr<httplib::Server> server_;

    std::mutex mutex_;
    std::condition_variable stopped_;
    bool stopping_ = false;
    bool serving_ = false;                   // Serve got past its stop check
    std::atomic<bool> served_{false};        // Serve's listen loop has returned
    std::map<std::string, SignIn> signIns_;  // by token
    std::deque<std::pair<std::chrono::steady_clock::time_point, std::string>> signInOrder_;
    std::set<std::string> signedIn_;  // login ids
};

}  // namespace hollowfen::web
