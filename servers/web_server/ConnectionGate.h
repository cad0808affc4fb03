#pragma once
// Holds each new plain-HTTP connection until its whole request head (and a small body) waits in
// the kernel's receive buffer, and only then gives it to a worker thread. So a sender trickling
// its head a line at a time holds no worker, and no head past the limits is ever read: such a
// connection gets 431 (too many or too long header lines), 413 (a body over the limit), 411 (a
// chunked body) or 408 (not complete within the deadline) and is closed.
//
// cpp-httplib reads heads line by line with no bound on their number or on the time they take,
// and has no hook between accepting a connection and reading it. The gate is its task queue: it
// receives each accepted connection's work right after the accept, finds that connection's socket
// (the one connected socket on the server's port it has not seen yet) and looks at the bytes
// waiting there without taking them.
#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string_view>
#include <thread>
#include <vector>

namespace hollowfen::web {

struct GateLimits {
    std::size_t maxHeadBytes = 16 * 1024;
    std::size_t maxHeaderLines = 64;  // the request line included
    std::size_t maxBodyBytes = 8 * 1024;
    std::chrono::milliseconds deadline{10000};
};

// What the waiting bytes allow, for the first request in them.
enum class HeadVerdict { Incomplete, Ready, HeadTooLarge, BodyTooLarge, ChunkedBody };
HeadVerdict JudgeHead(std::string_view waiting, const GateLimits& limits);

class ConnectionGate final : public httplib::TaskQueue {
  public:
    ConnectionGate(int port, GateLimits limits, std::size_t workers);
    ~ConnectionGate() override;

    void enqueue(std::function<void()> work) override;
    void shutdown() override;

  private:
    struct Pending {
        int fd;
        unsigned long inode;
        std::function<void()> work;
        std::chrono::steady_clock::time_point deadline;
        std::size_t lastSeen = static_cast<std::size_t>(-1);
    };

    void Run();
    // True when the connection leaves the gate (handed over or refused).
    bool Check(Pending& pending, std::chrono::steady_clock::time_point now);
    void HandOver(Pending& pending);
    void Refuse(Pending& pending, const char* statusLine);
    int FindNewConnection(unsigned long& inode);

    int port_;
    GateLimits limits_;
    std::unique_ptr<httplib::ThreadPool> workers_;

    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Pending> incoming_;
    std::set<unsigned long> known_;  // sockets waiting here or owned by a worker
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace hollowfen::web
