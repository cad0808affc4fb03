// Sign-in, sign-out and the own-avatar lookup against the real web server over HTTPS; the
// sign-in is completed by the test opening the page the client handed to the device.
#include <gtest/gtest.h>
#include <httplib.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>

#include "accounts/TarnLoginManager.h"
#include "avatar_test_env.h"
#include "engine/Http.h"
#include "engine/Log.h"
#include "engine/Time.h"
#include "login_access.h"
#include "session/TarnAvatarsManager.h"
#include "web_servers.h"

namespace {

namespace fs = std::filesystem;
using engine::LogCapture;
using engine::LogLevel;
using hollowfen::test::CountRequests;
using hollowfen::test::CountRequestsReaching;
using hollowfen::test::InProcessHttps;
using hollowfen::test::WebServerUnderTest;
using TarnSystem::TarnAvatarsManager;
using TarnSystem::TarnLoginManager;
using Federation = TarnLoginManager::FederationType;

TarnLoginManager* Login() { return TarnLoginManager::getInstance(); }

// Test fixture around one AvatarTestEnv, which supplies the frame loop, the device record and the
// certificate authority. The login manager and the avatars manager are reached through getInstance
// and are shared between the tests, so each test begins by clearing the sign-in and sets its own
// server address.
class LoginTest : public ::testing::Test {
  protected:
    // A sign-in can outlast its test: the test of the ninetieth check ends signed in, while the
    // one after it expects IsLoggedIn to be false at its end.
    void SetUp() override { TarnSystem::TarnLoginManagerTestAccess::SignOutHere(); }

    // May be called again in one test. The content directory stays the same, and SetServerUrl runs
    // on each start so that the client's next requests go to the new server.
    void StartServer(std::vector<std::string> extraArgs = {}) {
        fs::create_directories(env_.dir() / "web");
        WebServerUnderTest::Options options;
        options.extraArgs = std::move(extraArgs);
        server_ = std::make_unique<WebServerUnderTest>(env_.dir() / "web", env_.ca(), options);
        TarnAvatarsManager::getInstance()->SetServerUrl(server_->BaseUrl());
    }
    // The expected count goes into the helper as well as into the caller's assertion, so both
    // numbers have to agree.
    int StatusChecks(int expected) {
        return CountRequestsReaching(server_->process(), "/api/v1.0/unity/authinfo", expected);
    }

    // Runs frames until the client has opened the browser; answers the address.
    std::string BrowserAddress() {
        // Returns without running on if an address is already recorded, so a test that signs in
        // twice must clear openedUrls in between.
        EXPECT_TRUE(env_.RunUntil([&] { return !env_.device().openedUrls.empty(); }, 30));
        // A time-out above is a non-fatal failure, so the list can still be empty here, and back()
        // on an empty list would be undefined.
        return env_.device().openedUrls.empty() ? "" : env_.device().openedUrls.back();
    }

    // Runs frames until `checks` status requests have been answered (each one is seen running
    // between two frames, so none is missed).
    void RunChecks(int checks, float frameSeconds = 0.25f) {
        // Counts rising edges of "a request is running". With Running() seen as 0, 1, 1, 0 over
        // four frames, started becomes 1 in the second frame and a wait for one check ends in the
        // fourth. Ending on the falling edge means that the last request has been answered, not
        // merely sent.
        int started = 0;
        bool running = false;
        EXPECT_TRUE(env_.RunUntil(
            [&] {
                bool now = engine::Http::Running() > 0;
                if (now && !running) started++;
                running = now;
                return started == checks && !running;
            },
            120, frameSeconds));
    }

    // Looks for the given values and also for any run of 32 lowercase hex digits, the form the
    // sign-in address gives its token. The pattern covers values that the test itself has no copy
    // of.
    static void ExpectNoSecretsIn(const LogCapture& log, const std::vector<std::string>& secrets) {
        const std::regex hexRun("[0-9a-f]{32}");
        for (const auto& entry : log.Entries()) {
            // Empty entries are skipped because find with an empty string matches at position 0
            // and would fail on every message.
            for (const std::string& secret : secrets)
                if (!secret.empty()) {
                    EXPECT_EQ(entry.message.find(secret), std::string::npos) << entry.message;
                }
            EXPECT_FALSE(std::regex_search(entry.message, hexRun)) << entry.message;
        }
    }

    // Declared before server_, so it is destroyed after it; the server was started with this
    // environment's directory and certificate authority.
    hollowfen::test::AvatarTestEnv env_;
    std::unique_ptr<WebServerUnderTest> server_;
};

TEST_F(LoginTest, SignInThroughTheBrowserThenSignOut) {
    StartServer();
    LogCapture log;
    // Both providers run against one server and one log, so request counts add up over the rounds
    // and the search for secrets in the second round covers the first round's lines as well.
    for (Federation type : {Federation::Google, Federation::Line}) {
        const std::string provider = type == Federation::Google ? "google" : "line";
        SCOPED_TRACE(provider);
        // Without this the second round would take Google's address, since BrowserAddress is
        // satisfied by any recorded one.
        env_.device().openedUrls.clear();
        auto login = Login()->LoginAsync(type);
        std::string address = BrowserAddress();
        std::smatch match;
        // Fatal on a mismatch because group 1 is read next. The match results point into address,
        // which therefore has to be a named string that outlives them.
        ASSERT_TRUE(std::regex_match(address, match,
                                     std::regex(server_->BaseUrl() + "/api/v1.0/unity/" + provider +
                                                R"(\?token=([0-9a-f]{32}))")))
            << address;
        std::string token = match[1];
        // Opening the page completes the sign-in on the server; only then can a status check of
        // the waiting login succeed.
        EXPECT_EQ(env_.OpenInBrowser(address), 200);
        EXPECT_TRUE(env_.Await(login, 60, 0.25f));
        ASSERT_TRUE(Login()->IsLoggedIn());
        std::string loginId = Login()->GetLoginId().value();
        EXPECT_TRUE(loginId.starts_with(provider + "-")) << "the server's id for the provider";
        EXPECT_TRUE(log.Contains(LogLevel::Info, "認証成功: "));

        // No own avatar for this user yet: an empty name, not an absent one.
        auto own = Login()->GetMyAvatarFileName();
        EXPECT_EQ(env_.Await(own), std::optional<std::string>(""));
        // The temporary stream is destroyed at the end of the statement, which closes the file
        // before the lookup below. The braces make an object with the login id as key, and each
        // round replaces the file.
        std::ofstream(server_->content() / "myavatars" / "owners.json")
            << nlohmann::json{{loginId, "MyAvatar_mine.dat"}}.dump();
        std::ofstream(server_->content() / "myavatars" / "MyAvatar_mine.dat") << "x";
        auto mine = Login()->GetMyAvatarFileName();
        EXPECT_EQ(env_.Await(mine), std::optional<std::string>("MyAvatar_mine.dat"));
        EXPECT_TRUE(log.Contains(LogLevel::Info, "マイアバター取得成功 : MyAvatar_mine.dat"));

        Login()->LogoutAsync();  // returns at once
        // No frame has run since the call, so the reply cannot have been handled and the user
        // still counts as signed in.
        EXPECT_TRUE(Login()->IsLoggedIn());
        EXPECT_TRUE(env_.RunUntil([] { return !Login()->IsLoggedIn(); }, 30));
        EXPECT_TRUE(log.Contains(LogLevel::Info, "ログアウト成功 : "));
        // The server's count spans both rounds: 1 after Google, 2 after Line.
        int logouts = type == Federation::Google ? 1 : 2;
        EXPECT_EQ(CountRequestsReaching(server_->process(), "/api/v1.0/unity/logout", logouts),
                  logouts);

        // Signed out: no lookup leaves the client.
        int lookups = CountRequests(server_->process(), "/api/v1.0/unity/myavatar");
        auto none = Login()->GetMyAvatarFileName();
        // Completed without a frame being run, which shows that the answer did not wait for a
        // server.
        ASSERT_TRUE(none.IsCompleted());
        EXPECT_EQ(none.GetResult(), std::nullopt);
        EXPECT_EQ(CountRequests(server_->process(), "/api/v1.0/unity/myavatar"), lookups);
        Login()->LogoutAsync();  // signed out: nothing
        EXPECT_EQ(engine::Http::Running(), 0u);

        ExpectNoSecretsIn(log, {loginId, token});
    }
}

// Upper edge of the allowed number of checks: 89 fail, the page is opened, and the 90th succeeds.
// The next test covers the case where the 90th fails too.
TEST_F(LoginTest, TheNinetiethStatusCheckStillSignsIn) {
    StartServer();
    LogCapture log;
    auto login = Login()->LoginAsync(Federation::Line);
    std::string address = BrowserAddress();
    double opened = engine::Time::time();
    RunChecks(89);
    EXPECT_FALSE(login.IsCompleted());
    EXPECT_EQ(StatusChecks(89), 89);
    // Has to come after the 89th answer and before the 90th check, or the test would no longer hit
    // the last permitted one.
    EXPECT_EQ(env_.OpenInBrowser(address), 200);
    EXPECT_TRUE(env_.Await(login, 60, 0.25f));
    EXPECT_EQ(StatusChecks(90), 90);
    // 180 seconds over 90 checks is two seconds for each. At 0.25 seconds a frame, that is eight
    // frames between checks.
    EXPECT_GE(engine::Time::time() - opened, 180.0);
    EXPECT_TRUE(Login()->IsLoggedIn());
    // The failed checks log nothing.
    EXPECT_FALSE(log.ContainsSubstring(LogLevel::Info, "サーバー接続エラー"));
    ExpectNoSecretsIn(log, {Login()->GetLoginId().value_or("")});
}

TEST_F(LoginTest, NinetyFailedChecksEndTheSignIn) {
    StartServer();
    LogCapture log;
    auto login = Login()->LoginAsync(Federation::Google);
    // Called only to run frames until the page is opened. The address is dropped, so nobody
    // completes the sign-in.
    BrowserAddress();
    double opened = engine::Time::time();
    // The limit of 120 cannot be engine time, because at least 180 seconds of that must pass
    // before the login gives up.
    bool signedIn = env_.Await(login, 120, 0.5f);
    EXPECT_FALSE(signedIn);
    EXPECT_EQ(StatusChecks(90), 90);
    EXPECT_GE(engine::Time::time() - opened, 180.0);
    EXPECT_FALSE(Login()->IsLoggedIn());
    EXPECT_TRUE(log.Entries().empty());
}

TEST_F(LoginTest, TokenFailuresOpenNoPage) {
    std::string tokenBody;
    std::string statusBody = "";
    // The handlers hold references to the two bodies declared above, which outlive the server. The
    // test changes tokenBody only between sign-ins, when no request is reading it.
    InProcessHttps odd(env_.ca(), {{"/api/v1.0/unity/token",
                                    [&](const httplib::Request&, httplib::Response& res) {
                                        res.set_content(tokenBody, "application/json");
                                    }},
                                   {"/api/v1.0/unity/authinfo",
                                    [&](const httplib::Request&, httplib::Response& res) {
                                        res.set_content(statusBody, "text/plain");
                                    }}});
    // The extra slashes are there for the exact address comparison at the end of the test.
    TarnAvatarsManager::getInstance()->SetServerUrl(odd.BaseUrl() + "//");
    struct Case {
        std::string body;
        const char* logged;  // nullptr: nothing
    };
    // Text that is not JSON, or has the wrong shape or type, gives one log line; an empty body or
    // an absent field ends the sign-in silently.
    const Case cases[] = {
        {"", nullptr},
        {"not json {\"secret\": \"s3cr3t\"", "JSON解析エラー: "},
        {"[\"token\", \"secret\"]", "JSON解析エラー: "},
        {"{\"token\": 5, \"secret\": \"s\"}", "JSON解析エラー: "},
        // A number past a double's range is no syntax error, but its text must not be quoted.
        {"{\"token\": \"t\", \"secret\": 73217e99999}", "JSON解析エラー: "},
        {"{\"token\": \"t\"}", nullptr},
        {"{\"secret\": \"s\"}", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        tokenBody = c.body;
        LogCapture log;
        auto login = Login()->LoginAsync(Federation::Google);
        EXPECT_FALSE(env_.Await(login));
        EXPECT_TRUE(env_.device().openedUrls.empty());
        if (c.logged) {
            ASSERT_EQ(log.Entries().size(), 1u);
            EXPECT_TRUE(log.Entries()[0].message.starts_with(c.logged));
            // The parser's own message could quote the input, so parts of the body are searched
            // for in the line.
            EXPECT_EQ(log.Entries()[0].message.find("s3cr3t"), std::string::npos);
            EXPECT_EQ(log.Entries()[0].message.find("73217"), std::string::npos);
        } else {
            EXPECT_TRUE(log.Entries().empty());
        }
    }

    // A federation type the client does not know: the token is asked for, no page is opened.
    tokenBody = R"({"token": "tok", "secret": "sec"})";
    auto unknown = Login()->LoginAsync(static_cast<Federation>(7));
    EXPECT_FALSE(env_.Await(unknown));
    EXPECT_TRUE(env_.device().openedUrls.empty());

    // A status reply with a success status and an empty body signs in with an empty id; the
    // base address loses its trailing slashes.
    auto empty = Login()->LoginAsync(Federation::Line);
    EXPECT_TRUE(env_.Await(empty, 60, 0.25f));
    // Exactly one page in the whole test: the list is not cleared, so this also confirms that the
    // earlier cases opened none.
    ASSERT_EQ(env_.device().openedUrls.size(), 1u);
    EXPECT_EQ(env_.device().openedUrls[0], odd.BaseUrl() + "/api/v1.0/unity/line?token=tok");
    EXPECT_TRUE(Login()->IsLoggedIn());
    EXPECT_EQ(Login()->GetLoginId(), std::optional<std::string>(""));
}

TEST_F(LoginTest, UnreachableServerLeavesTheUserSignedIn) {
    StartServer({"--fail", "/api/v1.0/unity/token=503"});
    {
        LogCapture log;
        auto login = Login()->LoginAsync(Federation::Google);
        EXPECT_FALSE(env_.Await(login));
        EXPECT_TRUE(log.ContainsSubstring(LogLevel::Info, "サーバー接続エラー: "));
        EXPECT_TRUE(env_.device().openedUrls.empty());
    }
    // Destroys the old server first; the assignment in StartServer alone would start the new one
    // while the old one still ran on the same directory.
    server_.reset();
    StartServer();
    auto login = Login()->LoginAsync(Federation::Google);
    EXPECT_EQ(env_.OpenInBrowser(BrowserAddress()), 200);
    ASSERT_TRUE(env_.Await(login, 60, 0.25f));
    std::string loginId = *Login()->GetLoginId();

    server_->process().Stop();
    // A fresh capture, so the failure line waited for below comes from the logout and not from the
    // 503 earlier.
    LogCapture log;
    Login()->LogoutAsync();
    EXPECT_TRUE(env_.RunUntil(
        [&] { return log.ContainsSubstring(LogLevel::Info, "サーバー接続エラー: "); }, 30));
    // A logout the server did not confirm changes nothing here: the user and the id stay, so a
    // later logout can still name them.
    EXPECT_TRUE(Login()->IsLoggedIn());
    EXPECT_EQ(Login()->GetLoginId(), loginId);
    auto own = Login()->GetMyAvatarFileName();
    // An absent name means that the lookup failed; a user without an avatar gets an empty one
    // instead.
    EXPECT_EQ(env_.Await(own), std::nullopt);
    ExpectNoSecretsIn(log, {loginId});
}

}  // namespace
