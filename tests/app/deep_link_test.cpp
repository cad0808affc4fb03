// Deep links on the desktop: a second invocation hands a hollowfen:// address to the running app
// over a socket in the private data directory that only the user reaches.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "engine/DeepLinkSocket.h"
#include "engine/DeviceServices.h"
#include "web_process.h"

namespace {

namespace fs = std::filesystem;
using hollowfen::test::WebTempDir;

// The sender and the listener meet through a socket in the same temporary directory. What the
// listener accepts comes back through the device services' deep-link event into `raised`, so a
// test sees both the sender's answer and what the app was told.
class DeepLinks : public ::testing::Test {
  protected:
    void SetUp() override {
        devices = std::make_shared<engine::FakeDeviceServices>(dir.path());
        // The listener is given nothing but a directory, so it reaches this fake through the
        // static device services; they have to be set before a link is polled.
        engine::DeviceServices::Set(devices);
        listenerId =
            devices->AddDeepLinkListener([this](const std::string& url) { raised.push_back(url); });
    }
    void TearDown() override { engine::DeviceServices::Set(nullptr); }

    // Sends from another thread while this one polls the listener, as the app's frames do.
    std::string Send(engine::DeepLinkListener& listener, const std::string& url) {
        // The sender waits for an answer that comes only from Poll, so it needs its own thread. It
        // may use the arguments by reference because this function does not return before the
        // future is ready.
        auto sent =
            std::async(std::launch::async, [&] { return engine::SendDeepLink(dir.path(), url); });
        while (sent.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready)
            listener.Poll();
        // Empty when the link was accepted, otherwise the reason.
        return sent.get();
    }

    // Declared first and so destroyed last, after the devices that were given its path.
    WebTempDir dir;
    std::shared_ptr<engine::FakeDeviceServices> devices;
    std::vector<std::string> raised;
    int listenerId = 0;
};

TEST_F(DeepLinks, ReachTheAppAsItsDeepLinkEventAndOnlyHollowfenAddressesDo) {
    engine::DeepLinkListener listener(dir.path());
    struct stat info {};
    ASSERT_EQ(::stat(listener.path().c_str(), &info), 0);
    EXPECT_TRUE(S_ISSOCK(info.st_mode));
    // The mask drops the file type bits; what remains is read and write for the owner and nothing
    // for group or others.
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    const std::string callback = "hollowfen://auth/callback?token=abc.DEF-123";
    EXPECT_EQ(Send(listener, callback), "");
    EXPECT_EQ(raised, std::vector<std::string>{callback});

    // Refused by the sender already, and by the app when a sender does not check.
    const std::vector<std::string> bad = {
        "https://example.test/", "HOLLOWFEN://auth", "hollowfen://auth/callback?token=a b",
        "hollowfen://x\x01y",
        "hollowfen://" + std::string(engine::DeepLinkListener::kMaxUrlBytes, 'a')};
    for (const std::string& url : bad) {
        // Cut to 40 characters because the last address is longer than kMaxUrlBytes.
        SCOPED_TRACE(url.substr(0, 40));
        EXPECT_FALSE(engine::IsAcceptableDeepLink(url));
        EXPECT_NE(Send(listener, url).find("only hollowfen:// addresses"), std::string::npos);
    }
    // The prefix has 12 characters, so this address is exactly kMaxUrlBytes long and still passes;
    // the one in the list above is 12 over.
    EXPECT_TRUE(engine::IsAcceptableDeepLink(
        "hollowfen://" + std::string(engine::DeepLinkListener::kMaxUrlBytes - 12, 'a')));
    // A raw sender that skips the check.
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof(address.sun_path), "%s", listener.path().c_str());
    // This succeeds before the listener has polled, because the kernel queues the connection on
    // the listening socket.
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    const std::string raw = "file:///etc/passwd\n";
    ASSERT_EQ(::write(fd, raw.data(), raw.size()), ssize_t(raw.size()));
    std::string answer;
    char buffer[256];
    // One thread plays both sides here, so each round polls the listener first and then reads
    // without blocking. A result of -1 means nothing has come yet and goes round again; 0, the
    // closed connection, or a line break in the answer ends the loop.
    for (ssize_t n; answer.find('\n') == std::string::npos &&
                    (listener.Poll(), (n = ::recv(fd, buffer, sizeof(buffer), MSG_DONTWAIT))) != 0;)
        if (n > 0) answer.append(buffer, size_t(n));
    ::close(fd);
    // Searching backwards from position 0 can match only at the start, so this checks the prefix.
    EXPECT_EQ(answer.rfind("refused: ", 0), 0u) << answer;
    // Still just the callback from the beginning: none of the refused addresses raised the event.
    EXPECT_EQ(raised.size(), 1u);
}

TEST_F(DeepLinks, OneAppTakesADataDirectorysLinksAndAStaleSocketIsReplaced) {
    EXPECT_NE(engine::SendDeepLink(dir.path(), "hollowfen://x").find("no app takes deep links"),
              std::string::npos);
    {
        engine::DeepLinkListener first(dir.path());
        try {
            engine::DeepLinkListener second(dir.path());
            ADD_FAILURE() << "a second listener took the socket";
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find("another app"), std::string::npos) << e.what();
        }
        // The failed second listener must leave the first one's socket in place, or this link
        // would not arrive.
        EXPECT_EQ(Send(first, "hollowfen://still/first"), "");
    }
    // Gone with its listener.
    EXPECT_FALSE(fs::exists(dir.path() / engine::DeepLinkListener::kSocketName));

    // A socket file left by an app that ended without removing it.
    {
        int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof(address.sun_path), "%s",
                      (dir.path() / engine::DeepLinkListener::kSocketName).c_str());
        // Binding creates the socket file and closing the descriptor does not remove it, so a path
        // stays behind on which nobody listens.
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
        ::close(fd);
    }
    engine::DeepLinkListener replaced(dir.path());
    EXPECT_EQ(Send(replaced, "hollowfen://after/stale"), "");
    EXPECT_EQ(raised.back(), "hollowfen://after/stale");

    // A file that is not a socket is never removed.
    WebTempDir other;
    hollowfen::test::WebWriteFile(other.path() / engine::DeepLinkListener::kSocketName, "mine");
    EXPECT_THROW(engine::DeepLinkListener in(other.path()), std::runtime_error);
    // The constructor has to throw before touching the file, so its content is compared and not
    // just its presence.
    EXPECT_EQ(hollowfen::test::WebReadFile(other.path() / engine::DeepLinkListener::kSocketName),
              "mine");
}

}  // namespace
