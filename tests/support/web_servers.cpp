/*
 * Brings up the web server alone, or a stack of web server and optional room and voice servers
 * behind nginx, as child processes on loopback. The project's servers listen on port 0 and report
 * the port they got, which is passed on to whoever must reach them; so they start in order of
 * need, with nginx last. nginx gets a port picked beforehand, and its start is repeated when it
 * fails.
 */
#include "web_servers.h"

#include <sys/stat.h>

#include <chrono>
#include <regex>
#include <stdexcept>
#include <thread>

namespace hollowfen::test {

namespace fs = std::filesystem;

namespace {

// `from` must not be empty. The search goes on behind the inserted text, so it ends even when `to`
// contains `from`: in "ba", replacing "a" by "aa" gives "baa", `at` goes from 1 to 3 and nothing
// more is found.
std::string ReplaceAll(std::string text, const std::string& from, const std::string& to) {
    for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
        text.replace(at, from.size(), to);
    return text;
}

}  // namespace

fs::path WebBinary(const std::string& name) { return fs::path(HOLLOWFEN_BIN_DIR) / name; }

WebServerUnderTest::WebServerUnderTest(const fs::path& dir, const WebTestCa& ca, Options options)
    : content_(dir / "content"), voiceSecret_("test-voice-secret"), tls_(options.tls) {
    for (const char* folder : {"avatars", "myavatars", "map"})
        fs::create_directories(content_ / folder);
    // Written before the start because the server gets the path on its command line.
    // WebFrontUnderTest gives its voice server the same file, so both share one secret.
    WebWriteFile(dir / "voice-secret", voiceSecret_ + "\n");
    std::vector<std::string> argv = {WebBinary("hollowfen-web-server").string(),
                                     "--listen",
                                     "127.0.0.1:0",
                                     "--content",
                                     content_.string(),
                                     "--version",
                                     options.version,
                                     "--voice-secret-file",
                                     (dir / "voice-secret").string()};
    if (tls_) {
        argv.insert(argv.end(),
                    {"--tls-cert", ca.serverCert.string(), "--tls-key", ca.serverKey.string()});
    }
    argv.insert(argv.end(), options.extraArgs.begin(), options.extraArgs.end());
    process_ = std::make_unique<WebChildProcess>(argv, dir / "web-server");
    port_ = process_->WaitForListening();
}

std::string WebServerUnderTest::BaseUrl() const {
    return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
}

std::string WebFrontConfig(const fs::path& prefix, const std::string& listen, const WebTestCa& ca,
                           const std::string& roomServer, const std::string& webServer,
                           const std::string& voiceServer) {
    std::string text =
        WebReadFile(fs::path(HOLLOWFEN_SOURCE_DIR) / "servers" / "front" / "nginx.conf.in");
    // WebReadFile answers an empty string for a file it cannot open, so a missing template shows
    // here.
    if (text.empty()) throw std::runtime_error("the front's config template is missing");
    text = ReplaceAll(text, "@PREFIX@", prefix.string());
    text = ReplaceAll(text, "@LISTEN@", listen);
    text = ReplaceAll(text, "@CERT@", ca.serverCert.string());
    text = ReplaceAll(text, "@KEY@", ca.serverKey.string());
    text = ReplaceAll(text, "@ROOM_SERVER@", roomServer);
    text = ReplaceAll(text, "@WEB_SERVER@", webServer);
    // Without a voice server the placeholder still gets an address, one whose port was free a
    // moment ago.
    text = ReplaceAll(
        text, "@VOICE_SERVER@",
        voiceServer.empty() ? "127.0.0.1:" + std::to_string(WebFreeLoopbackPort()) : voiceServer);
    return text;
}

WebFrontUnderTest::WebFrontUnderTest(const fs::path& dir, const WebTestCa& ca, bool withRoomServer,
                                     WebServerUnderTest::Options webOptions, bool withVoiceServer) {
    if (withVoiceServer && !withRoomServer)
        throw std::invalid_argument("the voice server needs the room server's membership");
    webOptions.tls = false;  // the front speaks TLS; behind it, loopback only

    // With no room server, the hub's location points at a port nothing listens on.
    std::string room = "127.0.0.1:" + std::to_string(WebFreeLoopbackPort());
    if (withRoomServer) {
        std::vector<std::string> argv = {WebBinary("hollowfen-room-server").string(), "--listen",
                                         "127.0.0.1:0"};
        if (withVoiceServer) argv.insert(argv.end(), {"--membership-listen", "127.0.0.1:0"});
        room_ = std::make_unique<WebChildProcess>(argv, dir / "room-server");
        room = "127.0.0.1:" + std::to_string(room_->WaitForListening());
        if (withVoiceServer) {
            // Its second line: where the web server asks whether a player is in a room.
            static const std::regex line(R"(\nmembership on (\S+)\r?\n)");
            std::smatch m;
            // `m` points into `out`, so the text must live outside the loop; a failed search
            // leaves `m` empty, which the check below uses.
            std::string out;
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            // The port line can be read before the membership line is written, hence a second
            // wait; it stops early when the server ends.
            while (!std::regex_search(out = room_->Stdout(), m, line) &&
                   std::chrono::steady_clock::now() < until && room_->Running())
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            if (m.empty())
                throw std::runtime_error("the room server opened no membership endpoint: " +
                                         room_->Stderr());
            webOptions.extraArgs.insert(webOptions.extraArgs.end(),
                                        {"--room-membership", m[1].str()});
        }
    }
    // Comes after the room server, whose membership address is in `extraArgs`, and before the
    // voice server, which needs the secret file this constructor writes.
    web_ = std::make_unique<WebServerUnderTest>(dir, ca, webOptions);
    std::string voice;
    if (withVoiceServer) {
        voice_ = std::make_unique<WebChildProcess>(
            std::vector<std::string>{WebBinary("hollowfen-voice-server").string(), "--listen",
                                     "127.0.0.1:0", "--voice-secret-file",
                                     (dir / "voice-secret").string()},
            dir / "voice-server");
        voice = "127.0.0.1:" + std::to_string(voice_->WaitForListening());
    }

    prefix_ = dir / "front";
    const fs::path& prefix = prefix_;
    fs::create_directories(prefix);
    // nginx's worker may run as another user when the tests run as root.
    chmod(dir.c_str(), 0755);
    chmod(prefix.c_str(), 0755);
    std::string lastError;
    // The port is picked before nginx binds it, so another process may take it in between.
    for (int attempt = 0; attempt < 5; ++attempt) {
        // Each attempt takes a new port and writes the config again, because the listen address is
        // in it.
        port_ = WebFreeLoopbackPort();
        WebWriteFile(prefix / "nginx.conf",
                     WebFrontConfig(prefix, HostPort(), ca, room, web_->HostPort(), voice));
        // "daemon off;" keeps nginx in the foreground. Otherwise the started process would exit at
        // once, Running would call it ended, and Stop would not reach the real server.
        nginx_ = std::make_unique<WebChildProcess>(
            std::vector<std::string>{"/usr/sbin/nginx", "-p", prefix.string(), "-c",
                                     (prefix / "nginx.conf").string(), "-e",
                                     (prefix / "error.log").string(), "-g", "daemon off;"},
            prefix / "nginx");
        if (nginx_->WaitForPort(port_)) return;
        lastError = nginx_->Stderr() + WebReadFile(prefix / "error.log");
        nginx_->Stop();
    }
    throw std::runtime_error("nginx did not start: " + lastError);
}

// nginx goes first, so it passes no request to a server already gone. `voice_` and `room_` are
// null when not asked for; the web server is stopped by its own WebChildProcess.
WebFrontUnderTest::~WebFrontUnderTest() {
    if (nginx_) nginx_->Stop();
    if (voice_) voice_->Stop();
    if (room_) room_->Stop();
}

}  // namespace hollowfen::test
