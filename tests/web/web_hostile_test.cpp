// The web server against hostile clients, reached directly over plain HTTP on loopback as the
// front reaches it: ranges, the map folder's checks, body and head limits, slow senders, a flood
// of sign-in starts and what reaches its log.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "web_servers.h"

namespace {

namespace fs = std::filesystem;
using hollowfen::test::MakeWebTestCa;
using hollowfen::test::WebBinary;
using hollowfen::test::WebChildProcess;
using hollowfen::test::WebServerUnderTest;
using hollowfen::test::WebTempDir;
using hollowfen::test::WebTestCa;
using hollowfen::test::WebWriteFile;

// One TCP connection written and read by hand.
class RawConnection {
  public:
    explicit RawConnection(int port) {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    ~RawConnection() { close(fd_); }
    bool connected() const { return connected_; }
    bool Send(const std::string& bytes) {
        return send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
               static_cast<ssize_t>(bytes.size());
    }
    // Everything until the server closes, or until the wait runs out.
    std::string ReadUntilClosed(std::chrono::milliseconds limit = std::chrono::seconds(30)) {
        std::string out;
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, 100) <= 0) continue;
            char buffer[4096];
            const ssize_t got = recv(fd_, buffer, sizeof buffer, 0);
            if (got <= 0) {
                closed_ = true;
                break;
            }
            out.append(buffer, static_cast<std::size_t>(got));
        }
        return out;
    }
    bool closed() const { return closed_; }

  private:
    int fd_ = -1;
    bool connected_ = false;
    bool closed_ = false;
};

class WebHostileTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ca_ = MakeWebTestCa(dir_.path());
        WebServerUnderTest::Options options;
        options.tls = false;
        server_ = std::make_unique<WebServerUnderTest>(dir_.path(), ca_, options);
    }
    httplib::Client Client() {
        httplib::Client client("127.0.0.1", server_->port());
        client.set_read_timeout(20, 0);
        client.set_connection_timeout(5, 0);
        return client;
    }
    std::string StatusLineOf(const std::string& raw) { return raw.substr(0, raw.find("\r\n")); }

    WebTempDir dir_;
    WebTestCa ca_;
    std::unique_ptr<WebServerUnderTest> server_;
};

TEST_F(WebHostileTest, RangesAreOnePartOr416AndNeverMultiplied) {
    std::string bytes(300000, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>('a' + i % 26);
    WebWriteFile(server_->content() / "avatars" / "big.vrm", bytes);
    WebWriteFile(server_->content() / "avatars" / "empty.vrm", "");
    WebWriteFile(server_->content() / "map" / "chunk.bin", bytes);
    std::string thousand = "bytes=0-";
    for (int i = 0; i < 999; ++i) thousand += ",0-";

    const std::string size = std::to_string(bytes.size());
    struct Case {
        const char* path;
        std::string range;
        int status;
        std::string body;
        std::string contentRange;
    };
    const Case cases[] = {
        {"/api/v1.0/avatars/download/big.vrm", "", 200, bytes, ""},
        {"/api/v1.0/avatars/download/big.vrm", "bytes=0-9", 206, bytes.substr(0, 10),
         "bytes 0-9/" + size},
        {"/api/v1.0/avatars/download/big.vrm", "bytes=-5", 206, bytes.substr(bytes.size() - 5),
         "bytes 299995-299999/" + size},
        {"/api/v1.0/avatars/download/big.vrm", "bytes=299990-", 206, bytes.substr(299990),
         "bytes 299990-299999/" + size},
        {"/api/v1.0/avatars/download/big.vrm", "bytes=299990-400000", 206, bytes.substr(299990),
         "bytes 299990-299999/" + size},
        {"/api/v1.0/avatars/download/big.vrm", "bytes=300000-", 416, "", "bytes */" + size},
        {"/api/v1.0/avatars/download/big.vrm", thousand, 200, bytes, ""},
        {"/api/v1.0/avatars/download/big.vrm", "bytes=0-1,5-6", 200, bytes, ""},
        {"/api/v1.0/avatars/download/empty.vrm", "", 200, "", ""},
        {"/api/v1.0/avatars/download/empty.vrm", "bytes=0-9", 416, "", "bytes */0"},
        {"/api/v1.0/avatars/download/empty.vrm", "bytes=-1", 416, "", "bytes */0"},
        {"/map/chunk.bin", "bytes=100-199", 206, bytes.substr(100, 100), "bytes 100-199/" + size},
    };
    auto client = Client();
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.path) + " " + c.range.substr(0, 40));
        httplib::Headers headers;
        if (!c.range.empty()) headers.emplace("Range", c.range);
        auto result = client.Get(c.path, headers);
        ASSERT_TRUE(result) << httplib::to_string(result.error());
        EXPECT_EQ(result->status, c.status);
        EXPECT_EQ(result->body.size(), c.body.size());
        EXPECT_TRUE(result->body == c.body);
        EXPECT_EQ(result->get_header_value("Content-Range"), c.contentRange);
    }
}

TEST_F(WebHostileTest, MapFilesGoThroughTheCheckedLookup) {
    const fs::path map = server_->content() / "map";
    WebWriteFile(map / "catalog.json", R"({"chunks":[]})");
    WebWriteFile(map / "chunks" / "a.bin", "chunk-a");
    WebWriteFile(map / ".secret", "hidden");
    WebWriteFile(map / "chunks" / ".hidden.bin", "hidden");
    WebWriteFile(dir_.path() / "outside.txt", "outside");
    fs::create_symlink(dir_.path() / "outside.txt", map / "link.txt");
    fs::create_directory_symlink(dir_.path(), map / "up");
    fs::create_symlink(map / "catalog.json", map / "inside.json");

    struct Case {
        const char* path;
        int status;
        const char* body;
    };
    const Case cases[] = {
        {"/map/catalog.json", 200, R"({"chunks":[]})"},
        {"/map/chunks/a.bin", 200, "chunk-a"},
        {"/map/inside.json", 200, R"({"chunks":[]})"},  // a link that stays inside
        {"/map/.secret", 404, nullptr},
        {"/map/chunks/.hidden.bin", 404, nullptr},
        {"/map/link.txt", 404, nullptr},
        {"/map/up/outside.txt", 404, nullptr},
        {"/map/../outside.txt", 404, nullptr},
        {"/map/chunks/../../outside.txt", 404, nullptr},
        {"/map/chunks", 404, nullptr},
    };
    auto client = Client();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        auto result = client.Get(c.path);
        ASSERT_TRUE(result);
        EXPECT_EQ(result->status, c.status);
        if (c.body) {
            EXPECT_EQ(result->body, c.body);
        }
        if (c.status == 200) {
            EXPECT_EQ(
                result->get_header_value("Content-Type")
                    .rfind(std::string(c.path).ends_with(".json") ? "application/json"
                                                                  : "application/octet-stream",
                           0),
                0u);
        }
    }
}

TEST_F(WebHostileTest, BodiesAndHeadsPastTheLimitsAreRefusedUnread) {
    const std::string form = "fromUserUri=u&playerId=p";
    struct Case {
        const char* what;
        std::string request;
        const char* status;
    };
    std::string manyLines = "GET /api/v1.0/version HTTP/1.1\r\nHost: x\r\n";
    for (int i = 0; i < 200; ++i) manyLines += "X-Filler-" + std::to_string(i) + ": y\r\n";
    std::string longHead = "GET /api/v1.0/version HTTP/1.1\r\nHost: x\r\n";
    for (int i = 0; i < 4; ++i)
        longHead += "X-Long-" + std::to_string(i) + ": " + std::string(7000, 'z') + "\r\n";
    const Case cases[] = {
        {"a huge declared body",
         "POST /api/v1.0/vivox/token/login HTTP/1.1\r\nHost: x\r\nContent-Type: "
         "application/x-www-form-urlencoded\r\nContent-Length: 1500000000\r\n\r\n",
         "HTTP/1.1 413"},
        {"a form over its route's limit",
         "POST /api/v1.0/vivox/token/login HTTP/1.1\r\nHost: x\r\nContent-Type: "
         "application/x-www-form-urlencoded\r\nContent-Length: 6000\r\n\r\n" +
             std::string(6000, 'a'),
         "HTTP/1.1 413"},
        {"a body on a route that takes none",
         "GET /api/v1.0/version HTTP/1.1\r\nHost: x\r\nContent-Length: 10\r\n\r\n0123456789",
         "HTTP/1.1 413"},
        {"a chunked body",
         "POST /api/v1.0/vivox/token/login HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: "
         "chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n",
         "HTTP/1.1 411"},
        {"too many header lines", manyLines + "\r\n", "HTTP/1.1 431"},
        {"too many header lines, unfinished", manyLines, "HTTP/1.1 431"},
        {"a head too long", longHead + "\r\n", "HTTP/1.1 431"},
        // Read and answered by the route: "u" is no voice user address.
        {"a form within the limits",
         "POST /api/v1.0/vivox/token/login HTTP/1.1\r\nHost: x\r\nContent-Type: "
         "application/x-www-form-urlencoded\r\nContent-Length: " +
             std::to_string(form.size()) + "\r\n\r\n" + form,
         "HTTP/1.1 403"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RawConnection connection(server_->port());
        ASSERT_TRUE(connection.connected());
        connection.Send(c.request);
        const std::string answer = connection.ReadUntilClosed();
        EXPECT_EQ(StatusLineOf(answer).substr(0, 12), c.status) << StatusLineOf(answer);
        EXPECT_TRUE(connection.closed());
    }
    auto result = Client().Get("/api/v1.0/version");
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 200);
}

TEST_F(WebHostileTest, SlowSendersHoldNoWorkerAndAreCutOff) {
    // More trickling connections than the server has workers.
    constexpr int kSlow = 40;
    std::vector<std::unique_ptr<RawConnection>> slow;
    for (int i = 0; i < kSlow; ++i) {
        slow.push_back(std::make_unique<RawConnection>(server_->port()));
        ASSERT_TRUE(slow.back()->connected());
        slow.back()->Send("GET /api/v1.0/version HTTP/1.1\r\nHost: x\r\n");
    }
    std::atomic<bool> stop{false};
    std::thread trickle([&] {
        for (int line = 0; !stop; ++line) {
            for (auto& c : slow) c->Send("X-Line-" + std::to_string(line) + ": 1\r\n");
            for (int i = 0; i < 10 && !stop; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    {
        auto client = Client();
        client.set_read_timeout(5, 0);
        auto result = client.Get("/api/v1.0/version");
        EXPECT_TRUE(result) << "a normal request waited behind the slow senders";
        if (result) {
            EXPECT_EQ(result->status, 200);
        }
    }
    // The slow senders are cut off at the head deadline, with 408.
    int timedOut = 0;
    for (auto& c : slow) {
        const std::string answer = c->ReadUntilClosed(std::chrono::seconds(30));
        if (StatusLineOf(answer).rfind("HTTP/1.1 408", 0) == 0 && c->closed()) ++timedOut;
    }
    stop = true;
    trickle.join();
    EXPECT_EQ(timedOut, kSlow);
}

TEST_F(WebHostileTest, AFloodOfSignInStartsLocksNobodyOut) {
    auto client = Client();
    std::string first;
    for (int i = 0; i < 10050; ++i) {
        auto result = client.Get("/api/v1.0/unity/token");
        ASSERT_TRUE(result);
        ASSERT_EQ(result->status, 200) << "start " << i;
        if (i == 0) first = nlohmann::json::parse(result->body).at("token");
    }
    // The next person signs in as usual; the oldest pending sign-in made room.
    auto start = client.Get("/api/v1.0/unity/token");
    ASSERT_TRUE(start);
    ASSERT_EQ(start->status, 200);
    auto pair = nlohmann::json::parse(start->body);
    const std::string token = pair.at("token"), secret = pair.at("secret");
    EXPECT_EQ(client.Get("/api/v1.0/unity/line?token=" + token)->status, 200);
    auto info = client.Get("/api/v1.0/unity/authinfo?token=" + token + "&secret=" + secret);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->status, 200);
    EXPECT_EQ(info->body.rfind("line-", 0), 0u);
    EXPECT_EQ(client.Get("/api/v1.0/unity/line?token=" + first)->status, 404);
}

TEST_F(WebHostileTest, ControlCharactersAreEscapedInTheLog) {
    RawConnection connection(server_->port());
    ASSERT_TRUE(connection.connected());
    connection.Send("GET /api/v1.0/version\rFORGED\x1b[2J HTTP/1.1\r\nHost: x\r\n\r\n");
    connection.ReadUntilClosed(std::chrono::seconds(5));
    // The line is written once the answer went out, on the worker's own time.
    const std::string expected = "GET /api/v1.0/version\\x0DFORGED\\x1B[2J 404";
    // A loaded machine (or the sanitizer build) can take a while to get there: a minute at most.
    const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (server_->process().Stderr().find(expected) == std::string::npos &&
           std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const std::string log = server_->process().Stderr();
    EXPECT_EQ(log.find('\r'), std::string::npos);
    EXPECT_EQ(log.find('\x1b'), std::string::npos);
    EXPECT_NE(log.find(expected), std::string::npos) << log;
}

TEST(WebServerListen, LoopbackUnlessToldOtherwise) {
    WebTempDir dir;
    fs::create_directories(dir.path() / "content");
    WebChildProcess process({WebBinary("hollowfen-web-server").string(), "--content",
                             (dir.path() / "content").string()},
                            dir.path() / "web");
    EXPECT_GT(process.WaitForListening(), 0);
    EXPECT_EQ(process.Stdout().rfind("listening on 127.0.0.1:", 0), 0u) << process.Stdout();
}

}  // namespace
