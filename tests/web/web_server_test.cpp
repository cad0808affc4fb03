// The web server as a client sees it: sign-in round trip, voice tokens, the avatar catalogue and
// downloads, its request log and its stop; and the one-address front before it.
#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>

#include "engine/FrameLoop.h"
#include "engine/Http.h"
#include "engine/Settings.h"
#include "session/TarnAvatarsManager.h"
#include "session/TarnWebRequest.h"
#include "web_servers.h"

namespace {

using engine::Http;
using engine::HttpOutcome;
using engine::HttpRequest;
using engine::HttpResponse;
using hollowfen::test::MakeWebTestCa;
using hollowfen::test::WebFrontUnderTest;
using hollowfen::test::WebServerUnderTest;
using hollowfen::test::WebTempDir;
using hollowfen::test::WebTestCa;
using hollowfen::test::WebWriteFile;
using TarnSystem::TarnAvatarsManager;
using TarnSystem::TarnWebRequest;
using TarnSystem::WebEndpoint;
using TarnSystem::WebReply;

// Each test gets its own directory, certificate authority and loop, but no server until
// StartServer is called or the test makes its own front. Members are destroyed in reverse order of
// declaration, so server_ goes before dir_, the directory it was given; keep that order.
class WebServerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ca_ = MakeWebTestCa(dir_.path());
        engine::Settings settings;
        settings.SetValue(engine::Settings::kCaBundle, ca_.caCert.string());
        engine::Settings::Set(settings);
    }
    void StartServer() {
        server_ =
            std::make_unique<WebServerUnderTest>(dir_.path(), ca_, WebServerUnderTest::Options{});
        // The manager is a single shared instance, so the address outlives the test that set it.
        // Each test must set its own before its first request, and can do so only once the server
        // object exists to tell its BaseUrl.
        TarnAvatarsManager::getInstance()->SetServerUrl(server_->BaseUrl());
    }
    template <typename T>
    T Await(engine::Task<T> task) {
        EXPECT_TRUE(loop_.RunRealTimeUntil([&] { return task.IsCompleted(); }, 30));
        return task.GetResult();
    }
    WebReply Run(WebEndpoint endpoint) { return Await(TarnWebRequest::Run(std::move(endpoint))); }
    // Sends a plain GET without TarnWebRequest, for pages a browser would open and for odd paths.
    // The path is appended as it stands, with no escaping; server_ must be set, so StartServer
    // comes first.
    HttpResponse Get(const std::string& path) {
        HttpRequest r;
        r.url = server_->BaseUrl() + path;
        r.timeoutSeconds = 10;
        return Await(Http::Send(r));
    }

    WebTempDir dir_;
    WebTestCa ca_;
    std::unique_ptr<WebServerUnderTest> server_;
    engine::FrameLoop loop_;
};

TEST_F(WebServerTest, SignInRoundTripAndSignOut) {
    StartServer();
    WebReply tokenReply = Run(TarnWebRequest::UnityToken());
    ASSERT_TRUE(tokenReply.passed);
    auto pair = nlohmann::json::parse(tokenReply.body);
    std::string token = pair.at("token");
    std::string secret = pair.at("secret");
    EXPECT_FALSE(token.empty());
    EXPECT_FALSE(secret.empty());

    // Until the browser has visited the sign-in page: 401; a wrong secret: 403.
    EXPECT_EQ(Run(TarnWebRequest::UnityAuthInfo(token, secret)).status, 401);
    EXPECT_EQ(Run(TarnWebRequest::UnityAuthInfo(token, secret + "x")).status, 403);

    // Opening this page with the token is what completes the sign-in: the same token and secret
    // that gave 401 above give 200 below. The provider in the path, line or google, returns as the
    // prefix of the login id.
    HttpResponse page = Get("/api/v1.0/unity/line?token=" + token);
    ASSERT_EQ(page.outcome, HttpOutcome::Success) << page.error;
    EXPECT_NE(page.body.find("hollowfen://auth/callback?token=" + token), std::string::npos);
    EXPECT_EQ(Get("/api/v1.0/unity/google?token=unknown").status, 404);

    WebReply signedIn = Run(TarnWebRequest::UnityAuthInfo(token, secret));
    ASSERT_TRUE(signedIn.passed);
    ASSERT_EQ(signedIn.status, 200);
    std::string loginId = signedIn.body;
    EXPECT_EQ(loginId.rfind("line-", 0), 0u) << loginId;
    EXPECT_EQ(Run(TarnWebRequest::UnityAuthInfo(token, secret + "x")).status, 403);

    // Another sign-in with Google gets another login id.
    auto other = nlohmann::json::parse(Run(TarnWebRequest::UnityToken()).body);
    Get("/api/v1.0/unity/google?token=" + other["token"].get<std::string>());
    WebReply google = Run(TarnWebRequest::UnityAuthInfo(other["token"], other["secret"]));
    EXPECT_EQ(google.body.rfind("google-", 0), 0u) << google.body;
    EXPECT_NE(google.body, loginId);

    // Logout takes the login id, not the token. The first pair then falls back to 401, as before
    // the page was visited, while the Google pair keeps its 200: one logout leaves the other
    // sign-in alone.
    EXPECT_TRUE(Run(TarnWebRequest::UnityLogout(loginId)).passed);
    EXPECT_EQ(Run(TarnWebRequest::UnityAuthInfo(token, secret)).status, 401);
    EXPECT_EQ(Run(TarnWebRequest::UnityAuthInfo(other["token"], other["secret"])).status, 200);

    // The request log names method, path and status, never a query value.
    std::string requestLog = server_->process().Stderr();
    // The parameter names stay in the log and their values are cut out, so the early refused
    // request reads token=&secret= with its status.
    EXPECT_NE(requestLog.find("GET /api/v1.0/unity/authinfo?token=&secret= 401"), std::string::npos)
        << requestLog;
    EXPECT_EQ(requestLog.find(token), std::string::npos);
    // This also covers the wrong secret sent above, since secret + "x" contains the secret.
    EXPECT_EQ(requestLog.find(secret), std::string::npos);
    EXPECT_EQ(requestLog.find(loginId), std::string::npos);
}

TEST_F(WebServerTest, VoiceTokensNeedTheRoomServer) {
    // Without a room server to ask, no player can be shown to be in a room: nothing is signed.
    StartServer();
    WebReply login = Run(TarnWebRequest::VivoxTokenLogin("hvx:user/i/p@d", "p"));
    EXPECT_FALSE(login.passed);
    EXPECT_EQ(login.status, 503);

    // The server insists on the fields in their order.
    WebEndpoint swapped = TarnWebRequest::VivoxTokenLogin("u", "p");
    // Same fields, same values, other order. The answer is 400 and not the 503 above, so the form
    // is checked before the room server comes into it.
    std::swap(swapped.form[0], swapped.form[1]);
    WebReply refused = Run(swapped);
    EXPECT_FALSE(refused.passed);
    EXPECT_EQ(refused.status, 400);
}

TEST_F(WebServerTest, CatalogueListsAndServesOnlyAvatarFiles) {
    StartServer();
    auto avatars = server_->content() / "avatars";
    WebWriteFile(avatars / "b.vrm", "vrm-b");
    WebWriteFile(avatars / "a.v2.vrm", "vrm-a");
    WebWriteFile(avatars / "c.dat", "dat-c");
    WebWriteFile(avatars / "c.png", "png");
    WebWriteFile(avatars / ".hidden.vrm", "hidden");
    std::filesystem::create_directories(avatars / "folder.vrm");
    WebWriteFile(server_->content() / "secret.vrm", "outside");
    // The link has an avatar's name and lies in the avatars folder, but its target lies one level
    // above, so a check of the name alone would let it through.
    std::filesystem::create_symlink(server_->content() / "secret.vrm", avatars / "link.vrm");
    WebWriteFile(server_->content() / "myavatars" / "owners.json", "{}");
    WebWriteFile(server_->content() / "map" / "catalog.json", R"({"chunks":[]})");

    WebReply list = Run(TarnWebRequest::AvatarList());
    ASSERT_TRUE(list.passed);
    // Arrays compare element by element, so the order counts too: a.v2.vrm comes before b.vrm
    // although it was written later. The png, the hidden file, the folder and the link must be
    // absent.
    EXPECT_EQ(nlohmann::json::parse(list.body), nlohmann::json({"a.v2.vrm", "b.vrm", "c.dat"}));

    struct Case {
        const char* path;
        long status;
        const char* body;
    };
    const Case cases[] = {
        {"/api/v1.0/avatars/download/b.vrm", 200, "vrm-b"},
        {"/api/v1.0/avatars/download/c.png", 404, nullptr},
        {"/api/v1.0/avatars/download/owners.json", 404, nullptr},
        {"/api/v1.0/avatars/download/..%2Fsecret.vrm", 404, nullptr},
        {"/api/v1.0/avatars/download/../secret.vrm", 404, nullptr},
        {"/api/v1.0/avatars/download/link.vrm", 404, nullptr},  // leads out of the folder
        {"/api/v1.0/avatars/download/.hidden.vrm", 404, nullptr},
        {"/api/v1.0/avatars/download/folder.vrm", 404, nullptr},
        {"/map/catalog.json", 200, R"({"chunks":[]})"},
        {"/map/../secret.vrm", 404, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        HttpResponse r = Get(c.path);
        EXPECT_EQ(r.status, c.status);
        if (c.body) {
            EXPECT_EQ(r.body, c.body);
        }
    }
}

TEST_F(WebServerTest, StopsCleanlyOnTerm) {
    StartServer();
    EXPECT_TRUE(Run(TarnWebRequest::Version()).passed);
    EXPECT_EQ(server_->process().Stop(), 0);
}

TEST_F(WebServerTest, OneRequestThroughTheFront) {
    // server_ stays empty in this test, so Get can't be used. The front's address is set with an
    // extra slash at its end, unlike in StartServer, and the request must still find its path.
    WebFrontUnderTest front(dir_.path(), ca_, /*withRoomServer=*/false);
    TarnAvatarsManager::getInstance()->SetServerUrl(front.BaseUrl() + "/");
    WebReply version = Run(TarnWebRequest::Version());
    ASSERT_TRUE(version.passed) << version.error;
    EXPECT_EQ(version.body, "1.2.3");
    // A form POST reaches the web server too (which has no room server to ask here).
    WebReply login = Run(TarnWebRequest::VivoxTokenLogin("hvx:user/i/p@d", "p"));
    // 503 is the answer the web server gives when it has no room server to ask; fields reordered
    // on the way would give 400.
    EXPECT_EQ(login.status, 503) << login.error;
}

}  // namespace
