#pragma once
// Deep links on the desktop. A phone hands a "hollowfen://" address to the running app; here a
// second invocation does (`hollowfen --deep-link URL`), over a unix socket in the private data
// directory that only the user can reach (the directory 0700, the socket 0600, and the peer's
// user checked). The app's listener raises each accepted address through the device services'
// deep-link event on the main thread.
//
// One request a connection: the address and a line feed (or the end of the stream); the answer
// is "ok\n" or "refused: <reason>\n". Only "hollowfen://" addresses of printable ASCII, at most
// kMaxUrlBytes long, are accepted: anything else is refused and never raised. Nothing is logged
// of an address (it can carry a sign-in token).
#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace engine {

class DeepLinkListener {
  public:
    static constexpr std::size_t kMaxUrlBytes = 2048;
    static constexpr const char* kSocketName = "deeplink.sock";
    static constexpr int kMaxPending = 8;
    // A sender that has not finished its request by then is dropped.
    static constexpr std::chrono::milliseconds kRequestDeadline{2000};

    // Listens at `dataDir`/kSocketName (the directory is made 0700 when missing). A socket file
    // left by an app that has ended is replaced. Throws std::runtime_error naming the reason: the
    // path is too long for a socket, another app listens there, a non-socket file is in the way.
    explicit DeepLinkListener(const std::filesystem::path& dataDir);
    ~DeepLinkListener();  // closes and removes the socket file
    DeepLinkListener(const DeepLinkListener&) = delete;
    DeepLinkListener& operator=(const DeepLinkListener&) = delete;

    // Accepts and reads what has arrived, without blocking; raises each accepted address through
    // DeviceServices::Current().RaiseDeepLink. Main thread (a frame system).
    void Poll();

    const std::filesystem::path& path() const { return path_; }

  private:
    struct Pending {
        int fd;
        std::string bytes;
        std::chrono::steady_clock::time_point deadline;
    };
    void Answer(Pending& pending);
    std::filesystem::path path_;
    int fd_ = -1;
    std::vector<Pending> pending_;
};

// Whether a deep link may reach the app: "hollowfen://", printable ASCII, not too long.
bool IsAcceptableDeepLink(std::string_view url);

// Hands `url` to the app listening in `dataDir`. Answers "" when the app accepted it, else the
// reason (no app runs there, it refused the address, no answer within `timeout`).
std::string SendDeepLink(const std::filesystem::path& dataDir, const std::string& url,
                         std::chrono::milliseconds timeout = std::chrono::seconds(5));

}  // namespace engine
