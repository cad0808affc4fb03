#include "web_servers.h"

#include <sys/stat.h>

#include <stdexcept>

namespace hollowfen::test {

namespace fs = std::filesystem;

namespace {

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
    if (text.empty()) throw std::runtime_error("the front's config template is missing");
    text = ReplaceAll(text, "@PREFIX@", prefix.string());
    text = ReplaceAll(text, "@LISTEN@", listen);
    text = ReplaceAll(text, "@CERT@", ca.serverCert.string());
    text = ReplaceAll(text, "@KEY@", ca.serverKey.string());
    text = ReplaceAll(text, "@ROOM_SERVER@", roomServer);
    text = ReplaceAll(text, "@WEB_SERVER@", webServer);
    text = ReplaceAll(
        text, "@VOICE_SERVER@",
        voiceServer.empty() ? "127.0.0.1:" + std::to_string(WebFreeLoopbackPort()) : voiceServer);
    return text;
}

WebFrontUnderTest::WebFrontUnderTest(const fs::path& dir, const WebTestCa& ca, bool withRoomServer,
                                     WebServerUnderTest::Options webOptions) {
    webOptions.tls = false;  // the front speaks TLS; behind it, loopback only
    web_ = std::make_unique<WebServerUnderTest>(dir, ca, webOptions);

    // With no room server, the hub's location points at a port nothing listens on.
    std::string room = "127.0.0.1:" + std::to_string(WebFreeLoopbackPort());
    if (withRoomServer) {
        room_ = std::make_unique<WebChildProcess>(
            std::vector<std::string>{WebBinary("hollowfen-room-server").string(), "--listen",
                                     "127.0.0.1:0"},
            dir / "room-server");
        room = "127.0.0.1:" + std::to_string(room_->WaitForListening());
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
        port_ = WebFreeLoopbackPort();
        WebWriteFile(prefix / "nginx.conf",
                     WebFrontConfig(prefix, HostPort(), ca, room, web_->HostPort()));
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

WebFrontUnderTest::~WebFrontUnderTest() {
    if (nginx_) nginx_->Stop();
    if (room_) room_->Stop();
}

}  // namespace hollowfen::test
