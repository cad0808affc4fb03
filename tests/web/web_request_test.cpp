// The web request procedure against the real web server over HTTPS, with a CA made for the test
// and full certificate validation.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "engine/FrameLoop.h"
#include "engine/Log.h"
#include "engine/Settings.h"
#include "session/TarnAvatarsManager.h"
#include "session/TarnWebRequest.h"
#include "tcp_proxy.h"
#include "web_servers.h"

namespace {

using engine::HttpOutcome;
using engine::LogCapture;
using engine::LogLevel;
using hollowfen::test::MakeWebTestCa;
using hollowfen::test::WebServerUnderTest;
using hollowfen::test::WebTempDir;
using hollowfen::test::WebTestCa;
using hollowfen::test::WebWriteFile;
using TarnSystem::TarnAvatarsManager;
using TarnSystem::TarnWebRequest;
using TarnSystem::WebEndpoint;
using TarnSystem::WebReply;
using TarnSystem::WebSuccessTest;

class WebRequestTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ca_ = MakeWebTestCa(dir_.path());
        TrustCa(ca_.caCert);
    }
    void TearDown() override { EXPECT_EQ(engine::Http::Running(), 0u); }

    static void TrustCa(const std::filesystem::path& ca) {
        engine::Settings settings;
        settings.SetValue(engine::Settings::kCaBundle, ca.string());
        engine::Settings::Set(settings);
    }

    void StartServer(std::vector<std::string> extraArgs = {}) {
        WebServerUnderTest::Options options;
        options.extraArgs = std::move(extraArgs);
        server_ = std::make_unique<WebServerUnderTest>(dir_.path(), ca_, options);
        TarnAvatarsManager::getInstance()->SetServerUrl(server_->BaseUrl());
    }

    // Runs the procedure and drives frames on the wall clock until it is done.
    WebReply Run(WebEndpoint endpoint, int* frames = nullptr) {
        auto task = TarnWebRequest::Run(std::move(endpoint));
        int count = 0;
        EXPECT_TRUE(loop_.RunRealTimeUntil(
            [&] {
                ++count;
                return task.IsCompleted();
            },
            30));
        if (frames) *frames = count;
        return task.GetResult();
    }

    WebTempDir dir_;
    WebTestCa ca_;
    std::unique_ptr<WebServerUnderTest> server_;
    engine::FrameLoop loop_;
};

TEST_F(WebRequestTest, EndpointsOfTheServer) {
    struct Case {
        WebEndpoint endpoint;
        const char* method;
        const char* path;
        int timeout;
        WebSuccessTest test;
        bool logs;
    };
    const Case cases[] = {
        {TarnWebRequest::Version(), "GET", "/api/v1.0/version", 5, WebSuccessTest::NotFailed, true},
        {TarnWebRequest::UnityToken(), "GET", "/api/v1.0/unity/token", 5, WebSuccessTest::NotFailed,
         true},
        {TarnWebRequest::UnityAuthInfo("t", "s"), "GET",
         "/api/v1.0/unity/authinfo?token=t&secret=s", 5, WebSuccessTest::NotFailed, false},
        {TarnWebRequest::UnityLogout("id"), "GET", "/api/v1.0/unity/logout?loginId=id", 5,
         WebSuccessTest::NotFailed, true},
        {TarnWebRequest::UnityMyAvatar("id"), "GET", "/api/v1.0/unity/myavatar?loginId=id", 5,
         WebSuccessTest::NotFailed, true},
        {TarnWebRequest::AvatarList(), "GET", "/api/v1.0/avatars/list", 5,
         WebSuccessTest::NotFailed, true},
        {TarnWebRequest::AvatarDownload("a.vrm"), "GET", "/api/v1.0/avatars/download/a.vrm", 0,
         WebSuccessTest::Success, false},
        {TarnWebRequest::VivoxTokenLogin("u", "p"), "POST", "/api/v1.0/vivox/token/login", 5,
         WebSuccessTest::Success, true},
        {TarnWebRequest::VivoxTokenJoin("c", "u", "p"), "POST", "/api/v1.0/vivox/token/join", 5,
         WebSuccessTest::Success, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(c.endpoint.method, c.method);
        EXPECT_EQ(c.endpoint.path, c.path);
        EXPECT_EQ(c.endpoint.timeoutSeconds, c.timeout);
        EXPECT_EQ(c.endpoint.test, c.test);
        EXPECT_EQ(c.endpoint.logFailure, c.logs);
    }
    EXPECT_EQ(TarnWebRequest::AvatarDownload("a.vrm").body, engine::HttpBody::Bytes);
    auto join = TarnWebRequest::VivoxTokenJoin("c", "u", std::nullopt).form;
    ASSERT_EQ(join.size(), 3u);
    EXPECT_EQ(join[0].first, "channelUri");
    EXPECT_EQ(join[1].first, "fromUserUri");
    EXPECT_EQ(join[2], (std::pair<std::string, std::string>{"playerId", ""}));
}

TEST_F(WebRequestTest, ErrorStatusLogsTheFailureLine) {
    StartServer({"--fail", "/api/v1.0/version=503"});
    LogCapture log;
    WebReply reply = Run(TarnWebRequest::Version());
    EXPECT_FALSE(reply.passed);
    EXPECT_EQ(reply.outcome, HttpOutcome::ProtocolError);
    EXPECT_EQ(reply.status, 503);
    EXPECT_EQ(log.Messages(LogLevel::Info),
              std::vector<std::string>{"サーバー接続エラー: HTTP/1.1 503 Service Unavailable"});
}

TEST_F(WebRequestTest, UnprocessableReplyPassesNotFailedButNotSuccess) {
    StartServer();
    for (WebSuccessTest test : {WebSuccessTest::NotFailed, WebSuccessTest::Success}) {
        LogCapture log;
        WebEndpoint endpoint = TarnWebRequest::Version();
        endpoint.test = test;
        endpoint.maxBodyBytes = 2;  // "1.2.3" does not fit
        WebReply reply = Run(endpoint);
        EXPECT_EQ(reply.outcome, HttpOutcome::DataProcessingError);
        EXPECT_EQ(reply.status, 200);
        bool notFailed = test == WebSuccessTest::NotFailed;
        EXPECT_EQ(reply.passed, notFailed);
        EXPECT_EQ(log.Count(LogLevel::Info, "サーバー接続エラー: The reply is larger than 2 bytes"),
                  notFailed ? 0u : 1u);
    }
}

TEST_F(WebRequestTest, AClientFetchingManyFilesKeepsItsConnection) {
    // Counted at a proxy: one connection for requests one after another, and as many as the
    // server's own limit asks for. The idle time is long so a slow frame cannot end one early.
    struct Case {
        std::vector<std::string> args;
        std::size_t connections;
    };
    const Case cases[] = {{{}, 1u}, {{"--keep-alive-requests", "4"}, 3u}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.connections);
        std::vector<std::string> args = {"--keep-alive-seconds", "60"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        StartServer(args);
        hollowfen::test::TcpProxy proxy("127.0.0.1", server_->port());
        for (int i = 0; i < 12; ++i) {
            engine::HttpRequest request;
            request.url = proxy.Url() + "/api/v1.0/version";
            request.timeoutSeconds = 10;
            auto sent = engine::Http::Send(request);
            ASSERT_TRUE(loop_.RunRealTimeUntil([&] { return sent.IsCompleted(); }, 30));
            EXPECT_EQ(sent.GetResult().outcome, HttpOutcome::Success) << i;
        }
        EXPECT_EQ(proxy.Accepted(), c.connections);
    }
}

TEST_F(WebRequestTest, StalledServerEndsAsConnectionErrorWhileFramesRun) {
    StartServer({"--stall", "/api/v1.0/version=6"});
    LogCapture log;
    int frames = 0;
    auto started = std::chrono::steady_clock::now();
    WebReply reply = Run(TarnWebRequest::Version(), &frames);
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    EXPECT_FALSE(reply.passed);
    EXPECT_EQ(reply.outcome, HttpOutcome::ConnectionError);
    EXPECT_EQ(reply.error, "Timeout was reached");
    EXPECT_TRUE(reply.body.empty());
    EXPECT_GE(seconds, 4.5);
    EXPECT_GT(frames, 50);  // the frame loop kept running while the request was out
    EXPECT_TRUE(log.Contains(LogLevel::Info, "サーバー接続エラー: Timeout was reached"));
}

TEST_F(WebRequestTest, BaseWithTrailingSlashesReachesThePath) {
    StartServer();
    TarnAvatarsManager::getInstance()->SetServerUrl(server_->BaseUrl() + "//");
    WebReply reply = Run(TarnWebRequest::Version());
    EXPECT_TRUE(reply.passed);
    EXPECT_EQ(reply.outcome, HttpOutcome::Success);
    EXPECT_EQ(reply.body, "1.2.3");
    EXPECT_EQ(reply.url, server_->BaseUrl() + "/api/v1.0/version");
}

TEST_F(WebRequestTest, QueryValuesAndFileNamesArriveIntact) {
    StartServer();
    WebWriteFile(server_->content() / "myavatars" / "owners.json",
                 R"({"a&b c#d?e": "MyAvatar_x y.dat"})");
    WebWriteFile(server_->content() / "myavatars" / "MyAvatar_x y.dat", "sealed");
    LogCapture log;
    WebReply own = Run(TarnWebRequest::UnityMyAvatar("a&b c#d?e"));
    EXPECT_TRUE(own.passed);
    EXPECT_EQ(own.body, "MyAvatar_x y.dat");

    WebReply file = Run(TarnWebRequest::AvatarDownload(own.body));
    EXPECT_TRUE(file.passed) << file.error;
    EXPECT_EQ(file.body, "sealed");
    // The login id is never written to the log, neither by the client nor by the server.
    for (const auto& entry : log.Entries()) EXPECT_EQ(entry.message.find("a&b"), std::string::npos);
    EXPECT_EQ(server_->process().Stderr().find("a%26b"), std::string::npos);
}

TEST_F(WebRequestTest, UntrustedCertificateIsAConnectionError) {
    StartServer();
    WebTestCa other = MakeWebTestCa(dir_.path(), "other");
    TrustCa(other.caCert);
    LogCapture log;
    bool handled = false;
    WebEndpoint endpoint = TarnWebRequest::Version();
    endpoint.process = [&](const std::string&) { handled = true; };
    WebReply reply = Run(endpoint);
    EXPECT_FALSE(reply.passed);
    EXPECT_EQ(reply.outcome, HttpOutcome::ConnectionError);
    EXPECT_FALSE(handled);
    auto lines = log.Messages(LogLevel::Info);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("サーバー接続エラー: ", 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find("certificate"), std::string::npos) << lines[0];
    EXPECT_EQ(lines[0].find("127.0.0.1"), std::string::npos) << lines[0];
}

TEST_F(WebRequestTest, QuietEndpointsLogNothingOnFailure) {
    StartServer();
    LogCapture log;
    WebReply status = Run(TarnWebRequest::UnityAuthInfo("no-such-token", "s"));
    EXPECT_FALSE(status.passed);
    EXPECT_EQ(status.status, 401);
    WebReply download = Run(TarnWebRequest::AvatarDownload("missing.vrm"));
    EXPECT_FALSE(download.passed);
    EXPECT_EQ(download.status, 404);
    EXPECT_TRUE(log.Entries().empty());
}

TEST_F(WebRequestTest, AddressThatCannotBeUsedFailsTheTask) {
    TarnAvatarsManager::getInstance()->SetServerUrl("no address at all");
    auto task = TarnWebRequest::Run(TarnWebRequest::Version());
    ASSERT_TRUE(task.IsCompleted());
    EXPECT_THROW(task.GetResult(), std::invalid_argument);
}

}  // namespace
