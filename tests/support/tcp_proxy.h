#pragma once
// A TCP proxy between a client under test and its server, for bad networks on loopback: it
// accepts on a free loopback port, forwards each connection to the target, and on command drops
// every connection (FIN or RST), stalls (forwards nothing, closes nothing) for a time or for
// good, or limits each direction of each connection to a byte rate. The faults apply to the
// connections open now and to those accepted later. One thread; every call is thread-safe.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace hollowfen::test {

class TcpProxy {
  public:
    using Clock = std::chrono::steady_clock;

    TcpProxy(std::string targetHost, int targetPort);
    ~TcpProxy();
    TcpProxy(const TcpProxy&) = delete;
    TcpProxy& operator=(const TcpProxy&) = delete;

    int port() const { return port_; }
    // "127.0.0.1:PORT"; as a server address by host name, as users give it (so the client
    // resolves it): "https://localhost:PORT".
    std::string HostPort() const { return "127.0.0.1:" + std::to_string(port_); }
    std::string Url() const { return "https://localhost:" + std::to_string(port_); }

    enum class Close { Fin, Reset };
    // Closes every connection now (and, with `after`, once that time has passed).
    void Drop(Close how);
    void DropAfter(std::chrono::milliseconds after, Close how);
    // Forwards nothing until Resume (or until `time` has passed); nothing is closed either.
    void Stall();
    void StallFor(std::chrono::milliseconds time);
    void Resume();
    // Bytes a second in each direction of each connection; 0: no limit.
    void LimitRate(std::size_t bytesPerSecond);

    // Connections accepted so far, and those open now.
    std::size_t Accepted() const { return accepted_.load(); }
    std::size_t Open() const { return open_.load(); }

  private:
    struct Faults {
        bool stalled = false;
        std::optional<Clock::time_point> stallUntil;
        std::optional<Clock::time_point> dropAt;
        Close dropHow = Close::Fin;
        std::size_t rate = 0;
    };
    void Run();

    std::string targetHost_;
    int targetPort_;
    int listen_ = -1;
    int port_ = 0;
    int wake_[2] = {-1, -1};
    std::atomic<bool> stop_{false};
    std::atomic<std::size_t> accepted_{0};
    std::atomic<std::size_t> open_{0};
    mutable std::mutex mutex_;
    Faults faults_;
    std::thread thread_;
};

}  // namespace hollowfen::test
