/*
 * Sets up the surroundings avatar tests run in: a test certificate authority, a container key,
 * fake device services and the settings that name them. AvatarTestEnv installs the services and
 * settings globally, so it must be built before code that reads them. InProcessHttps serves given
 * routes from a thread of its own, and the counting helpers search a child server's error output.
 */
#include "avatar_test_env.h"

#include <httplib.h>

#include <chrono>
#include <sstream>

#include "avatar_builder.h"
#include "engine/Http.h"
#include "engine/Settings.h"

namespace hollowfen::test {

AvatarTestEnv::AvatarTestEnv() {
    ca_ = MakeWebTestCa(dir_.path(), "avatar");
    key_ = RandomContainerKey();
    device_ = std::make_shared<engine::FakeDeviceServices>(dataDir());
    engine::DeviceServices::Set(device_);
    engine::Settings settings;
    settings.SetValue(engine::Settings::kCaBundle, ca_.caCert.string());
    settings.SetValue(engine::Settings::kAvatarContainerKey, Base64(key_));
    engine::Settings::Set(settings);
}

AvatarTestEnv::~AvatarTestEnv() {
    // Requests still running would complete into a loop that is gone.
    RunUntil([] { return engine::Http::Running() == 0; }, 30);
}

int AvatarTestEnv::OpenInBrowser(const std::string& url) {
    // https://HOST:PORT/path?query
    const std::string scheme = "https://";
    if (!url.starts_with(scheme)) return 0;
    std::size_t slash = url.find('/', scheme.size());
    std::string hostPort = url.substr(scheme.size(), slash - scheme.size());
    std::size_t colon = hostPort.rfind(':');
    if (colon == std::string::npos) return 0;
    httplib::SSLClient client(hostPort.substr(0, colon), std::stoi(hostPort.substr(colon + 1)));
    client.set_ca_cert_path(ca_.caCert.c_str());
    client.enable_server_certificate_verification(true);
    client.set_connection_timeout(10);
    client.set_read_timeout(10);
    auto reply = client.Get(slash == std::string::npos ? "/" : url.substr(slash));
    // 0 stands for no reply, as it does above for a URL that is not https or has no port.
    return reply ? reply->status : 0;
}

InProcessHttps::InProcessHttps(const WebTestCa& ca,
                               std::vector<std::pair<std::string, Handler>> routes)
    : server_(std::make_unique<httplib::SSLServer>(ca.serverCert.c_str(), ca.serverKey.c_str())) {
    if (!server_->is_valid()) throw std::runtime_error("the test HTTPS server cannot start");
    // One request per connection, so that stopping never waits for an idle kept-alive one.
    server_->set_keep_alive_max_count(1);
    for (auto& [path, handler] : routes) server_->Get(path, handler);
    // Binding before the thread starts makes the port known at once.
    port_ = server_->bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("the test HTTPS server cannot bind");
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // stop() has no effect on a server that is not yet running, and the destructor's join would
    // then wait for ever.
    while (!server_->is_running() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

InProcessHttps::~InProcessHttps() {
    server_->stop();
    if (thread_.joinable()) thread_.join();
}

int CountRequests(WebChildProcess& server, const std::string& text) {
    std::istringstream lines(server.Stderr());
    int count = 0;
    // A line counts once, however often the text occurs in it.
    for (std::string line; std::getline(lines, line);)
        if (line.find(text) != std::string::npos) count++;
    return count;
}

// Polls because output may lag behind the request. It returns as soon as `expected` is reached, or
// the last count after 10 seconds, so the caller must still compare.
int CountRequestsReaching(WebChildProcess& server, const std::string& text, int expected) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    int count = CountRequests(server, text);
    while (count < expected && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        count = CountRequests(server, text);
    }
    return count;
}

}  // namespace hollowfen::test
