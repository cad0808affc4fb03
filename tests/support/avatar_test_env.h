#pragma once
// What the avatar, sign-in and facade tests share: a private data directory of their own behind
// the fake device services, settings that trust the test CA and hold a test container key,
// frame driving that waits on conditions, and a small HTTPS server inside the test for replies
// the real web server never gives.
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/DeviceServices.h"
#include "engine/FrameLoop.h"
#include "engine/Http.h"
#include "engine/Task.h"
#include "test_waits.h"
#include "web_process.h"
#include "web_test_ca.h"

namespace httplib {
class SSLServer;
struct Request;
struct Response;
}  // namespace httplib

namespace hollowfen::test {

class AvatarTestEnv {
  public:
    AvatarTestEnv();
    ~AvatarTestEnv();

    const std::filesystem::path& dir() const { return dir_.path(); }
    std::filesystem::path cache() const { return dataDir() / "CacheAvatars"; }
    std::filesystem::path dataDir() const { return dir_.path() / "data"; }
    const WebTestCa& ca() const { return ca_; }
    const std::vector<std::uint8_t>& key() const { return key_; }
    engine::FakeDeviceServices& device() { return *device_; }
    engine::FrameLoop& loop() { return loop_; }

    // Frames of `frameSeconds` on the virtual clock until `done` (test_waits.h).
    bool RunUntil(const std::function<bool()>& done, double wallSeconds = 60,
                  float frameSeconds = 0.02f) {
        return RunFramesUntil(loop_, done, wallSeconds, frameSeconds);
    }
    template <typename T>
    T Await(engine::Task<T>& task, double wallSeconds = 60, float frameSeconds = 0.02f) {
        return AwaitFrames(loop_, task, wallSeconds, frameSeconds);
    }

    // A GET as the system browser makes it: on its own, beside the app's frames; answers the
    // status (0 when no reply came).
    int OpenInBrowser(const std::string& url);

  private:
    WebTempDir dir_;
    WebTestCa ca_;
    std::vector<std::uint8_t> key_;
    std::shared_ptr<engine::FakeDeviceServices> device_;
    engine::FrameLoop loop_;
};

// An HTTPS server inside the test process, on a free loopback port, with the test CA's server
// certificate. Handlers run on the server's threads.
class InProcessHttps {
  public:
    using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;
    InProcessHttps(const WebTestCa& ca, std::vector<std::pair<std::string, Handler>> routes);
    ~InProcessHttps();
    std::string BaseUrl() const { return "https://127.0.0.1:" + std::to_string(port_); }

  private:
    std::unique_ptr<httplib::SSLServer> server_;
    std::thread thread_;
    int port_ = 0;
};

// Lines of the web server's request log (its stderr) that hold `text`.
int CountRequests(WebChildProcess& server, const std::string& text);
// The same, after waiting (up to a bound) for the count to reach `expected`: the server writes a
// request's line once it has answered, so the line can come a moment after the reply.
int CountRequestsReaching(WebChildProcess& server, const std::string& text, int expected);

}  // namespace hollowfen::test
