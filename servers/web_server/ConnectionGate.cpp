/*
 * Keeps accepted connections away from the workers until their first request has fully arrived.
 * enqueue runs on the accepting thread, finds the socket behind the work and puts it in incoming_;
 * the gate's own thread moves it to a private list in Run and checks it there until it is handed
 * over or refused. JudgeHead decides from peeked bytes alone, so the worker still reads the
 * request from its start. known_ holds the inode of each socket from its discovery until it is
 * done with, and mutex_ guards it together with incoming_ and stopping_.
 */
#include "ConnectionGate.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <string>

namespace hollowfen::web {

namespace {

bool SameNameIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

std::string_view Trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

int LocalPort(int fd) {
    sockaddr_storage address{};
    socklen_t size = sizeof address;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) return -1;
    if (address.ss_family == AF_INET)
        return ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port);
    if (address.ss_family == AF_INET6)
        return ntohs(reinterpret_cast<const sockaddr_in6&>(address).sin6_port);
    return -1;
}

// The listening socket has the same local port but no peer, so this tells it from accepted
// connections.
bool Connected(int fd) {
    sockaddr_storage address{};
    socklen_t size = sizeof address;
    return getpeername(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0;
}

}  // namespace

// The head is cut after the line break of its last header, so each line in it ends in "\r\n" and
// the count includes the request line: with a limit of 64, 63 headers pass.
HeadVerdict JudgeHead(std::string_view waiting, const GateLimits& limits) {
    const std::size_t end = waiting.find("\r\n\r\n");
    const std::string_view head =
        end == std::string_view::npos ? waiting : waiting.substr(0, end + 2);
    const std::size_t lines = static_cast<std::size_t>(std::count(head.begin(), head.end(), '\n'));
    if (lines > limits.maxHeaderLines) return HeadVerdict::HeadTooLarge;
    // With a limit of 16384, that many bytes without a blank line can no longer become a head that
    // fits, so waiting is pointless. A complete head of exactly 16384 bytes, blank line included,
    // still passes below.
    if (end == std::string_view::npos)
        return waiting.size() >= limits.maxHeadBytes ? HeadVerdict::HeadTooLarge
                                                     : HeadVerdict::Incomplete;
    if (end + 4 > limits.maxHeadBytes) return HeadVerdict::HeadTooLarge;

    std::size_t bodyBytes = 0;
    std::size_t at = head.find("\r\n") + 2;  // past the request line
    while (at < head.size()) {
        const std::size_t lineEnd = head.find("\r\n", at);
        const std::string_view line = head.substr(at, lineEnd - at);
        at = lineEnd + 2;
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        const std::string_view name = line.substr(0, colon);
        const std::string_view value = Trim(line.substr(colon + 1));
        if (SameNameIgnoringCase(name, "Transfer-Encoding")) return HeadVerdict::ChunkedBody;
        if (SameNameIgnoringCase(name, "Content-Length")) {
            // Twelve digits at most keep strtoull far from overflow. A sign, a space inside or an
            // empty value counts as too large.
            if (value.empty() || value.size() > 12 ||
                !std::all_of(value.begin(), value.end(),
                             [](char c) { return c >= '0' && c <= '9'; }))
                return HeadVerdict::BodyTooLarge;
            bodyBytes = std::strtoull(std::string(value).c_str(), nullptr, 10);
        }
    }
    if (bodyBytes > limits.maxBodyBytes) return HeadVerdict::BodyTooLarge;
    // With the blank line found at 100 and a Content-Length of 20, the request is ready once 124
    // bytes wait.
    return waiting.size() >= end + 4 + bodyBytes ? HeadVerdict::Ready : HeadVerdict::Incomplete;
}

ConnectionGate::ConnectionGate(int port, GateLimits limits, std::size_t workers)
    : port_(port), limits_(limits), workers_(std::make_unique<httplib::ThreadPool>(workers)) {
    // Started in the body, when the other members are already constructed, since Run uses them at
    // once.
    thread_ = std::thread([this] { Run(); });
}

ConnectionGate::~ConnectionGate() { shutdown(); }

void ConnectionGate::enqueue(std::function<void()> work) {
    Pending pending{-1, 0, std::move(work), std::chrono::steady_clock::now() + limits_.deadline};
    pending.fd = FindNewConnection(pending.inode);
    if (pending.fd < 0) {
        // Not found (it cannot happen on Linux): served as cpp-httplib would.
        workers_->enqueue(std::move(pending.work));
        return;
    }
    {
        std::lock_guard lock(mutex_);
        incoming_.push_back(std::move(pending));
    }
    changed_.notify_all();
}

// May be called again, as the destructor does: once the thread is joined, a later call returns
// early. The gate's thread ends before the workers are shut down because it may still be handing
// them connections.
void ConnectionGate::shutdown() {
    {
        std::lock_guard lock(mutex_);
        if (stopping_ && !thread_.joinable()) return;
        stopping_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
    if (workers_) workers_->shutdown();
}

int ConnectionGate::FindNewConnection(unsigned long& inode) {
    DIR* dir = opendir("/proc/self/fd");
    if (!dir) return -1;
    int found = -1;
    // Held over the whole scan, so that looking an inode up and adding it are one step against the
    // workers and the gate's thread, which erase from the set.
    std::lock_guard lock(mutex_);
    while (dirent* entry = readdir(dir)) {
        char* end = nullptr;
        const long fd = std::strtol(entry->d_name, &end, 10);
        // Drops "." and "..", which are no numbers, and the descriptor opendir itself has open.
        if (*end != '\0' || fd < 0 || fd == dirfd(dir)) continue;
        struct stat info {};
        if (fstat(static_cast<int>(fd), &info) != 0 || !S_ISSOCK(info.st_mode)) continue;
        if (known_.count(info.st_ino)) continue;
        // The port test passes over sockets this process opened towards other servers.
        if (LocalPort(static_cast<int>(fd)) != port_ || !Connected(static_cast<int>(fd))) continue;
        found = static_cast<int>(fd);
        inode = info.st_ino;
        known_.insert(inode);
        break;
    }
    closedir(dir);
    return found;
}

void ConnectionGate::Run() {
    std::vector<Pending> waiting;
    std::unique_lock lock(mutex_);
    while (true) {
        // Looked at every few milliseconds: a level-triggered poll would wake at once for bytes
        // that are waiting but not yet a whole head.
        changed_.wait_for(lock, std::chrono::milliseconds(5),
                          [this] { return stopping_ || !incoming_.empty(); });
        if (stopping_) break;
        for (auto& p : incoming_) waiting.push_back(std::move(p));
        incoming_.clear();
        // Check can end in Refuse, which takes mutex_ itself, so holding it here would deadlock.
        // The waiting list needs no lock, as only this thread touches it.
        lock.unlock();
        const auto now = std::chrono::steady_clock::now();
        std::erase_if(waiting, [&](Pending& p) { return Check(p, now); });
        lock.lock();
    }
    for (auto& p : incoming_) waiting.push_back(std::move(p));
    incoming_.clear();
    lock.unlock();
    // Connections still waiting at a stop are closed without an answer.
    for (auto& p : waiting) Refuse(p, nullptr);
}

bool ConnectionGate::Check(Pending& pending, std::chrono::steady_clock::time_point now) {
    int available = 0;
    if (ioctl(pending.fd, FIONREAD, &available) != 0) available = 0;
    // lastSeen starts at the largest size_t, so the first check looks even when nothing waits.
    // Later ones peek again only when the byte count has changed; otherwise just the deadline is
    // tested.
    if (static_cast<std::size_t>(available) != pending.lastSeen) {
        pending.lastSeen = static_cast<std::size_t>(available);
        // Room for the largest head and body allowed, 16384 + 8192 with the default limits, and
        // one byte more.
        std::string buffer(limits_.maxHeadBytes + limits_.maxBodyBytes + 1, '\0');
        const ssize_t got = recv(pending.fd, buffer.data(), buffer.size(), MSG_PEEK | MSG_DONTWAIT);
        if (got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) {
            HandOver(pending);  // closed by the client: the worker sees the end and closes it
            return true;
        }
        buffer.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
        switch (JudgeHead(buffer, limits_)) {
            case HeadVerdict::Ready:
                HandOver(pending);
                return true;
            case HeadVerdict::HeadTooLarge:
                Refuse(pending, "431 Request Header Fields Too Large");
                return true;
            case HeadVerdict::BodyTooLarge:
                Refuse(pending, "413 Payload Too Large");
                return true;
            case HeadVerdict::ChunkedBody:
                Refuse(pending, "411 Length Required");
                return true;
            case HeadVerdict::Incomplete:
                break;
        }
    }
    if (now >= pending.deadline) {
        // An idle connection with nothing sent is closed quietly; a started head gets 408.
        Refuse(pending, pending.lastSeen > 0 ? "408 Request Timeout" : nullptr);
        return true;
    }
    return false;
}

void ConnectionGate::HandOver(Pending& pending) {
    // The inode is forgotten only after the work has run. Until then the open socket would look
    // new to FindNewConnection and could be paired with another connection's work.
    workers_->enqueue([this, inode = pending.inode, work = std::move(pending.work)] {
        work();
        std::lock_guard lock(mutex_);
        known_.erase(inode);
    });
}

void ConnectionGate::Refuse(Pending& pending, const char* statusLine) {
    if (statusLine) {
        const std::string answer = std::string("HTTP/1.1 ") + statusLine +
                                   "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        (void)!send(pending.fd, answer.data(), answer.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    }
    // Take what waits, so that the close does not reset the connection before the answer.
    ::shutdown(pending.fd, SHUT_WR);
    char drain[4096];
    // Stops after 16 reads, at most 65536 bytes, so a client that keeps sending cannot hold up the
    // thread that checks the others.
    for (int i = 0; i < 16 && recv(pending.fd, drain, sizeof drain, MSG_DONTWAIT) > 0; ++i) {
    }
    close(pending.fd);
    std::lock_guard lock(mutex_);
    // Comes after the close, since a scan would take a socket that is still open but no longer
    // known for a new one.
    known_.erase(pending.inode);
}

}  // namespace hollowfen::web
