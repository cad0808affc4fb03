/*
 * Relays TCP connections between a loopback listener and a target on one background thread, and
 * disturbs them on request. The fault calls only record what they want in `faults_` under
 * `mutex_`; Run copies that at the start of each pass, so a change takes effect shortly after the
 * call. A pass drops, accepts, moves bytes through the two Direction buffers of each Pair, retires
 * finished pairs and then sleeps in poll. Only that thread touches the connection sockets, so no
 * lock is held during I/O.
 */
#include "tcp_proxy.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <list>
#include <stdexcept>
#include <vector>

namespace hollowfen::test {

namespace {

constexpr std::size_t kBufferBytes = 64 * 1024;

void NonBlocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

// Sets `fd` to -1 after closing, so a second call does nothing and a descriptor number the system
// has handed out again is not closed by mistake.
void CloseSocket(int& fd, TcpProxy::Close how) {
    if (fd < 0) return;
    if (how == TcpProxy::Close::Reset) {
        // Closing with a zero linger time sends RST instead of FIN.
        linger l{1, 0};
        setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    } else {
        shutdown(fd, SHUT_RDWR);
    }
    close(fd);
    fd = -1;
}

// One direction of a connection: what was read from `from` and not yet written to `to`.
struct Direction {
    std::string pending;
    bool readEnded = false;  // `from` reached its end: `to` gets a FIN once `pending` is out
    bool shutDown = false;
    double tokens = 0;  // bytes the rate limit allows now
};

struct Pair {
    int client = -1;
    int target = -1;
    Direction up;    // client -> target
    Direction down;  // target -> client
    bool failed = false;
    // A half-closed connection lives on: when the client ends first, `up.shutDown` turns true, but
    // the pair stays until the target has ended its side and `down` is flushed too.
    bool Done() const {
        return failed || (up.shutDown && down.shutDown) || client < 0 || target < 0;
    }
};

}  // namespace

TcpProxy::TcpProxy(std::string targetHost, int targetPort)
    : targetHost_(std::move(targetHost)), targetPort_(targetPort) {
    listen_ = socket(AF_INET, SOCK_STREAM, 0);
    if (listen_ < 0) throw std::runtime_error("proxy: no socket");
    int one = 1;
    setsockopt(listen_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    if (bind(listen_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listen_, 64) != 0)
        throw std::runtime_error("proxy: cannot listen");
    socklen_t length = sizeof address;
    getsockname(listen_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    // Run accepts in a loop until accept fails, so a blocking listener would hang the thread as
    // soon as no connection waits.
    NonBlocking(listen_);
    if (pipe(wake_) != 0) throw std::runtime_error("proxy: no pipe");
    NonBlocking(wake_[0]);
    thread_ = std::thread([this] { Run(); });
}

TcpProxy::~TcpProxy() {
    // Order matters: `stop_` is set before the byte wakes poll, and the descriptors are closed
    // after the join because the thread uses them until then.
    stop_ = true;
    char byte = 0;
    [[maybe_unused]] auto written = write(wake_[1], &byte, 1);
    thread_.join();
    close(listen_);
    close(wake_[0]);
    close(wake_[1]);
}

void TcpProxy::Drop(Close how) { DropAfter(std::chrono::milliseconds(0), how); }

// One drop time is kept, so a later call replaces a drop still waiting. The proxy thread does the
// closing, so connections may still be open when this returns.
void TcpProxy::DropAfter(std::chrono::milliseconds after, Close how) {
    std::lock_guard lock(mutex_);
    faults_.dropAt = Clock::now() + after;
    faults_.dropHow = how;
}

void TcpProxy::Stall() {
    std::lock_guard lock(mutex_);
    faults_.stalled = true;
    // Clears the end time of an earlier StallFor, which would otherwise end this stall as well.
    faults_.stallUntil.reset();
}

void TcpProxy::StallFor(std::chrono::milliseconds time) {
    std::lock_guard lock(mutex_);
    faults_.stalled = true;
    faults_.stallUntil = Clock::now() + time;
}

void TcpProxy::Resume() {
    std::lock_guard lock(mutex_);
    faults_.stalled = false;
    faults_.stallUntil.reset();
}

void TcpProxy::LimitRate(std::size_t bytesPerSecond) {
    std::lock_guard lock(mutex_);
    faults_.rate = bytesPerSecond;
}

void TcpProxy::Run() {
    std::list<Pair> pairs;
    auto last = Clock::now();
    while (!stop_) {
        Faults faults;
        const auto now = Clock::now();
        {
            std::lock_guard lock(mutex_);
            if (faults_.stallUntil && now >= *faults_.stallUntil) {
                faults_.stalled = false;
                faults_.stallUntil.reset();
            }
            // Copied before `dropAt` is cleared: the copy still carries the due time, so this pass
            // drops once and the next one does not repeat it.
            faults = faults_;
            if (faults_.dropAt && now >= *faults_.dropAt) faults_.dropAt.reset();
        }
        const double elapsed = std::chrono::duration<double>(now - last).count();
        last = now;

        if (faults.dropAt && now >= *faults.dropAt) {
            for (Pair& pair : pairs) {
                CloseSocket(pair.client, faults.dropHow);
                CloseSocket(pair.target, faults.dropHow);
            }
            pairs.clear();
        }

        // Accept and connect to the target (loopback: a blocking connect is quick).
        for (;;) {
            int client = accept(listen_, nullptr, nullptr);
            if (client < 0) break;
            accepted_++;
            int target = socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_port = htons(static_cast<std::uint16_t>(targetPort_));
            inet_pton(AF_INET, targetHost_.c_str(), &address.sin_addr);
            if (target < 0 ||
                connect(target, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
                if (target >= 0) close(target);
                CloseSocket(client, Close::Reset);
                continue;
            }
            int one = 1;
            setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            setsockopt(target, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            // Switched only after connect, which on a non-blocking socket could return at once
            // with EINPROGRESS and be taken for a failure.
            NonBlocking(client);
            NonBlocking(target);
            Pair pair;
            pair.client = client;
            pair.target = target;
            pairs.push_back(std::move(pair));
        }

        // Move bytes, unless stalled; within the rate when limited.
        if (!faults.stalled) {
            for (Pair& pair : pairs) {
                auto pump = [&](int from, int to, Direction& d) {
                    if (pair.failed) return;
                    // When the receiver stops reading, `pending` fills to 64 KiB and `room` falls
                    // to 0; reading stops, and TCP flow control then slows the sender.
                    std::size_t room = kBufferBytes - std::min(kBufferBytes, d.pending.size());
                    if (faults.rate > 0) {
                        // A token bucket per direction, holding a tenth of a second's worth but at
                        // least 64 bytes. At 1000 bytes a second the cap is 100 and a 5 ms pass
                        // adds 5 tokens; at 100 the cap is 64 and a pass adds 0.5, so about one
                        // byte goes every second pass.
                        const double cap = std::max(64.0, static_cast<double>(faults.rate) / 10);
                        d.tokens = std::min(cap, d.tokens + elapsed * faults.rate);
                        room = std::min(room, static_cast<std::size_t>(d.tokens));
                    }
                    // A read with length 0 returns 0, which would look like the end of the stream;
                    // hence the check on `room`.
                    if (!d.readEnded && room > 0) {
                        char buffer[16 * 1024];
                        ssize_t got = read(from, buffer, std::min(room, sizeof buffer));
                        if (got > 0) {
                            d.pending.append(buffer, static_cast<std::size_t>(got));
                            if (faults.rate > 0) d.tokens -= static_cast<double>(got);
                        } else if (got == 0) {
                            d.readEnded = true;
                        } else if (errno != EAGAIN && errno != EWOULDBLOCK) {
                            pair.failed = true;
                            return;
                        }
                    }
                    while (!d.pending.empty()) {
                        // MSG_NOSIGNAL makes a closed peer show as an EPIPE error instead of a
                        // SIGPIPE, which by default ends the process.
                        ssize_t put = send(to, d.pending.data(), d.pending.size(), MSG_NOSIGNAL);
                        if (put > 0) {
                            d.pending.erase(0, static_cast<std::size_t>(put));
                        } else {
                            if (errno != EAGAIN && errno != EWOULDBLOCK) pair.failed = true;
                            break;
                        }
                    }
                    if (d.readEnded && d.pending.empty() && !d.shutDown) {
                        shutdown(to, SHUT_WR);
                        d.shutDown = true;
                    }
                };
                pump(pair.client, pair.target, pair.up);
                pump(pair.target, pair.client, pair.down);
            }
            for (auto it = pairs.begin(); it != pairs.end();) {
                if (it->Done()) {
                    // A peer that failed is passed on as a reset to the other side.
                    const Close how = it->failed ? Close::Reset : Close::Fin;
                    CloseSocket(it->client, how);
                    CloseSocket(it->target, how);
                    it = pairs.erase(it);
                } else {
                    ++it;
                }
            }
        }
        open_ = pairs.size();

        // Sleep until something happens, at most a few milliseconds (timers, rate tokens).
        std::vector<pollfd> fds;
        fds.push_back({wake_[0], POLLIN, 0});
        fds.push_back({listen_, POLLIN, 0});
        // Stalled or rate-limited connections are left out: their unread data would make poll
        // return at once, again and again. Those modes run on the 5 ms timeout instead.
        if (!faults.stalled && faults.rate == 0)
            for (const Pair& pair : pairs) {
                // The client socket is read for `up` and written for `down`, the target the other
                // way round. A stream at its end stays readable, so POLLIN is dropped then;
                // POLLOUT is asked for only while bytes wait, as an idle socket is nearly always
                // writable.
                short upEvents = pair.up.readEnded ? 0 : POLLIN;
                short downEvents = pair.down.readEnded ? 0 : POLLIN;
                if (!pair.down.pending.empty()) upEvents |= POLLOUT;
                if (!pair.up.pending.empty()) downEvents |= POLLOUT;
                fds.push_back({pair.client, upEvents, 0});
                fds.push_back({pair.target, downEvents, 0});
            }
        // The fault calls do not write to `wake_`, so this timeout bounds how long the sleep can
        // delay them.
        poll(fds.data(), fds.size(), 5);
        char drain[64];
        while (read(wake_[0], drain, sizeof drain) > 0) {
        }
    }
    for (Pair& pair : pairs) {
        CloseSocket(pair.client, Close::Fin);
        CloseSocket(pair.target, Close::Fin);
    }
}

}  // namespace hollowfen::test
