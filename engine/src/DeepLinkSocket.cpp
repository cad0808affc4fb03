/*
 * Passes deep links between processes through a unix socket in the data directory. The listener's
 * constructor claims the socket path, and Poll() must then be called repeatedly: it accepts
 * connections, gathers bytes without waiting, and hands each finished request to Answer(), which
 * replies and raises the link through DeviceServices. SendDeepLink() is the other end: it writes
 * one line and reads one line back within a time limit. Both ends apply IsAcceptableDeepLink().
 */
#include "engine/DeepLinkSocket.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "engine/DeviceServices.h"
#include "engine/Log.h"

namespace engine {

namespace {

constexpr const char* kScheme = "hollowfen://";

sockaddr_un AddressOf(const std::filesystem::path& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string text = path.string();
    // The >= leaves room for the terminating zero that the copy below includes: a text exactly as
    // long as sun_path is refused.
    if (text.size() >= sizeof(address.sun_path))
        throw std::runtime_error("the deep-link socket path is too long for a unix socket (" +
                                 std::to_string(text.size()) + " bytes): " + text);
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    return address;
}

// Reads errno when called, so it has to run before a close or another call that may overwrite it.
std::string ErrnoText(const std::string& what) { return what + ": " + std::strerror(errno); }

// A connected socket to `path`, or -1 (errno set).
int ConnectTo(const std::filesystem::path& path) {
    sockaddr_un address = AddressOf(path);
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        // close() may change errno, and callers report the reason why connect failed.
        int saved = errno;
        ::close(fd);
        errno = saved;
        return -1;
    }
    return fd;
}

// Reads the present flags first so that the others stay set.
void SetNonBlocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

void WriteAll(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error return; otherwise
        // SIGPIPE could end the process.
        ssize_t n = ::send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;  // the other side has gone or is not reading: nothing to tell it
        done += static_cast<std::size_t>(n);
    }
}

// Compares the user id the kernel recorded for the peer with our own. A failed query counts as a
// different user.
bool SameUser(int fd) {
    ucred peer{};
    socklen_t length = sizeof(peer);
    return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0 && peer.uid == ::getuid();
}

}  // namespace

bool IsAcceptableDeepLink(std::string_view url) {
    // rfind from position 0 can match only at the start, so this is a prefix test.
    if (url.size() > DeepLinkListener::kMaxUrlBytes || url.rfind(kScheme, 0) != 0) return false;
    // Unsigned, so that bytes above 0x7f compare as large values. The range leaves out spaces and
    // control characters, and so also the newline that ends a request.
    for (unsigned char c : url)
        if (c < 0x21 || c > 0x7e) return false;
    return true;
}

DeepLinkListener::DeepLinkListener(const std::filesystem::path& dataDir)
    : path_(dataDir / kSocketName) {
    // Done before the disk is touched: a path that is too long throws with nothing created.
    sockaddr_un address = AddressOf(path_);
    std::error_code ec;
    if (!std::filesystem::exists(dataDir, ec)) {
        std::filesystem::create_directories(dataDir, ec);
        if (ec) throw std::runtime_error("cannot make the data directory: " + ec.message());
        ::chmod(dataDir.c_str(), 0700);
    }
    struct stat existing {};
    // lstat does not follow a symbolic link, so a link at this path counts as something that is
    // not a socket.
    if (::lstat(path_.c_str(), &existing) == 0) {
        if (!S_ISSOCK(existing.st_mode))
            throw std::runtime_error("a file that is not a socket is in the way: " +
                                     path_.string());
        // A connection that succeeds shows a listener behind the file. bind() fails on a path that
        // exists, so a leftover file has to go before the new socket can take the name.
        int probe = ConnectTo(path_);
        if (probe >= 0) {
            ::close(probe);
            throw std::runtime_error("another app takes the deep links of this data directory");
        }
        ::unlink(path_.c_str());  // left by an app that has ended
    }
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd_ < 0) throw std::runtime_error(ErrnoText("socket"));
    // The socket file is made 0600 from the start: no moment in which others could connect.
    mode_t previous = ::umask(0177);
    // The umask belongs to the whole process, so it is put back right after this call. 0777
    // without 0177 leaves 0600.
    int bound = ::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof(address));
    int saved = errno;
    ::umask(previous);
    if (bound != 0 || ::listen(fd_, kMaxPending) != 0) {
        // Picks the errno of the call that failed: the saved one for bind, the present one for
        // listen.
        errno = bound != 0 ? saved : errno;
        std::string reason = ErrnoText("cannot listen at " + path_.string());
        ::close(fd_);
        // A constructor that throws gets no destructor call, so the descriptor is closed here.
        fd_ = -1;
        throw std::runtime_error(reason);
    }
    ::chmod(path_.c_str(), 0600);
}

// Requests still open are closed without an answer.
DeepLinkListener::~DeepLinkListener() {
    for (Pending& p : pending_) ::close(p.fd);
    if (fd_ >= 0) {
        ::close(fd_);
        ::unlink(path_.c_str());
    }
}

void DeepLinkListener::Answer(Pending& pending) {
    std::string url = pending.bytes;
    // The newline is optional here, since a request may also end with the end of the stream.
    if (!url.empty() && url.back() == '\n') url.pop_back();
    if (IsAcceptableDeepLink(url)) {
        // Sent before the listeners run, so the sender does not wait for their work: "ok" means
        // accepted, not handled.
        WriteAll(pending.fd, "ok\n");
        DeviceServices::Current().RaiseDeepLink(url);
    } else {
        Log::Warning("deep link refused: not a hollowfen:// address of at most " +
                     std::to_string(kMaxUrlBytes) + " printable characters");
        WriteAll(pending.fd, "refused: only hollowfen:// addresses of at most " +
                                 std::to_string(kMaxUrlBytes) + " printable characters\n");
    }
}

void DeepLinkListener::Poll() {
    if (fd_ < 0) return;
    // Limits the requests held at once; further connections wait in the socket's backlog until a
    // later Poll().
    while (static_cast<int>(pending_.size()) < kMaxPending) {
        int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        // Also the normal way out: with no connection waiting, the non-blocking accept fails at
        // once.
        if (client < 0) break;
        if (!SameUser(client)) {
            ::close(client);
            continue;
        }
        // The deadline runs from the moment of acceptance, and arriving bytes do not extend it.
        pending_.push_back({client, {}, std::chrono::steady_clock::now() + kRequestDeadline});
    }
    const auto now = std::chrono::steady_clock::now();
    std::vector<Pending> still;
    for (Pending& p : pending_) {
        bool finished = false;
        char buffer[512];
        for (;;) {
            ssize_t n = ::recv(p.fd, buffer, sizeof(buffer), 0);
            if (n > 0) {
                p.bytes.append(buffer, static_cast<std::size_t>(n));
                if (p.bytes.find('\n') != std::string::npos) {
                    // One request per connection: of "a\nb" only "a\n" is kept.
                    p.bytes.resize(p.bytes.find('\n') + 1);
                    finished = true;
                    break;
                }
                // Strictly greater, so a url of exactly kMaxUrlBytes whose newline has not arrived
                // yet can still finish.
                if (p.bytes.size() > kMaxUrlBytes) {
                    finished = true;  // too long: refused below without reading the rest
                    break;
                }
                continue;
            }
            if (n == 0)
                finished = true;  // the end of the stream ends the request
            else if (errno == EINTR)
                continue;
            else if (errno != EAGAIN && errno != EWOULDBLOCK) {
                p.bytes.clear();
                ::close(p.fd);
                // Marks a broken connection, which the check after the loop drops without an
                // answer.
                p.fd = -1;
            }
            break;
        }
        if (p.fd < 0) continue;
        // Tested before the deadline, so a request that is complete by a late Poll() is still
        // answered.
        if (finished) {
            Answer(p);
            ::close(p.fd);
        } else if (now >= p.deadline) {
            ::close(p.fd);
        } else {
            still.push_back(std::move(p));
        }
    }
    pending_ = std::move(still);
}

// Reports each failure as a reason text. The timeout covers sending and waiting for the answer,
// not the connect before them.
std::string SendDeepLink(const std::filesystem::path& dataDir, const std::string& url,
                         std::chrono::milliseconds timeout) {
    if (!IsAcceptableDeepLink(url))
        return "only hollowfen:// addresses of at most " +
               std::to_string(DeepLinkListener::kMaxUrlBytes) + " printable characters are sent";
    std::filesystem::path path = dataDir / DeepLinkListener::kSocketName;
    int fd = -1;
    try {
        // A path too long for a socket address throws in ConnectTo; here it becomes a returned
        // reason like the others.
        fd = ConnectTo(path);
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    if (fd < 0) return ErrnoText("no app takes deep links at " + path.string());
    SetNonBlocking(fd);
    // One deadline for all waits together: if sending uses 400 of 1000 ms, 600 remain for the
    // answer.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    auto waitFor = [&](short events) {
        for (;;) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            // Less than a whole millisecond truncates to 0 and counts as expired. A negative
            // timeout must not reach poll(), which would then wait without limit.
            if (left.count() <= 0) return false;
            pollfd p{fd, events, 0};
            int r = ::poll(&p, 1, static_cast<int>(left.count()));
            if (r < 0 && errno == EINTR) continue;
            // Also true when the connection has failed or hung up; the send or recv that follows
            // finds out which.
            return r > 0;
        }
    };
    const std::string request = url + "\n";
    std::size_t sent = 0;
    while (sent < request.size()) {
        if (!waitFor(POLLOUT)) {
            ::close(fd);
            return "the app did not take the deep link in time";
        }
        ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        // Readiness is only a hint, so the send may still find no room; the loop then waits again
        // under the same deadline.
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        if (n <= 0) {
            std::string reason = ErrnoText("sending the deep link");
            ::close(fd);
            return reason;
        }
        sent += static_cast<std::size_t>(n);
    }
    std::string answer;
    // The size limit ends the reading even if the other side never sends a newline.
    while (answer.find('\n') == std::string::npos && answer.size() < 512) {
        if (!waitFor(POLLIN)) {
            ::close(fd);
            return "the app did not answer in time";
        }
        char buffer[256];
        ssize_t n = ::recv(fd, buffer, sizeof(buffer), 0);
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        // The other side closed or failed; whatever arrived so far is judged below.
        if (n <= 0) break;
        answer.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    // Only the whole line counts as success. An "ok" cut off before its newline is returned as a
    // reason.
    if (answer == "ok\n") return "";
    if (answer.empty()) return "the app closed the connection without an answer";
    if (answer.back() == '\n') answer.pop_back();
    return answer;
}

}  // namespace engine
