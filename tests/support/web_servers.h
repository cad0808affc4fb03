#pragma once
// The web server, and the trio of web server, room server and nginx front at one address, each
// started by a test on ephemeral loopback ports with a CA made for the test.
//
// Needs the compile definitions HOLLOWFEN_BIN_DIR (where the server executables are) and
// HOLLOWFEN_SOURCE_DIR (for the front's config template).
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "web_process.h"
#include "web_test_ca.h"

namespace hollowfen::test {

std::filesystem::path WebBinary(const std::string& name);

// An HTTPS (or plain HTTP) web server over a content folder in `dir`.
class WebServerUnderTest {
  public:
    struct Options {
        bool tls = true;
        std::string version = "1.2.3";
        std::vector<std::string> extraArgs;  // e.g. {"--stall", "/api/v1.0/version=6"}
    };
    WebServerUnderTest(const std::filesystem::path& dir, const WebTestCa& ca, Options options);

    // https://127.0.0.1:PORT (http:// without TLS), no trailing "/".
    std::string BaseUrl() const;
    std::string HostPort() const { return "127.0.0.1:" + std::to_string(port_); }
    int port() const { return port_; }
    const std::filesystem::path& content() const { return content_; }
    const std::string& voiceSecret() const { return voiceSecret_; }
    WebChildProcess& process() { return *process_; }

  private:
    std::filesystem::path content_;
    std::string voiceSecret_;
    bool tls_;
    std::unique_ptr<WebChildProcess> process_;
    int port_ = 0;
};

// Web server (plain HTTP) and, when asked for, the room server behind an nginx front that
// speaks TLS with HTTP/2 at one address: /ILocationHub/ to the room server, the rest to the
// web server. With the voice server too (it needs the room server), the whole set the app
// reaches: the room server's membership endpoint answers the web server's voice-token
// questions, and the voice service's path goes to the voice server, with the web server's
// secret.
class WebFrontUnderTest {
  public:
    WebFrontUnderTest(const std::filesystem::path& dir, const WebTestCa& ca, bool withRoomServer,
                      WebServerUnderTest::Options webOptions = {}, bool withVoiceServer = false);
    ~WebFrontUnderTest();

    std::string BaseUrl() const { return "https://127.0.0.1:" + std::to_string(port_); }
    std::string HostPort() const { return "127.0.0.1:" + std::to_string(port_); }
    int port() const { return port_; }
    WebServerUnderTest& web() { return *web_; }
    WebChildProcess* roomServer() { return room_.get(); }
    WebChildProcess* voiceServer() { return voice_.get(); }
    WebChildProcess& nginx() { return *nginx_; }
    // nginx's folder: its config, error.log and access.log.
    const std::filesystem::path& prefix() const { return prefix_; }

  private:
    std::filesystem::path prefix_;
    std::unique_ptr<WebServerUnderTest> web_;
    std::unique_ptr<WebChildProcess> room_;
    std::unique_ptr<WebChildProcess> voice_;
    std::unique_ptr<WebChildProcess> nginx_;
    int port_ = 0;
};

// The front's config: the template with its placeholders filled in. Without a voice server its
// location points at a port nothing listens on.
std::string WebFrontConfig(const std::filesystem::path& prefix, const std::string& listen,
                           const WebTestCa& ca, const std::string& roomServer,
                           const std::string& webServer, const std::string& voiceServer = "");

}  // namespace hollowfen::test
