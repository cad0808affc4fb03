// The token provider's two requests, the web server's voice tokens and the voice server's checks
// of them, against the real servers over TLS.
#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "servers/voice_server/VoiceToken.h"
#include "session/TarnWebRequest.h"
#include "voice/VivoxTokenProvider.h"
#include "voice/wire/VoiceAddress.h"
#include "voice_env.h"

namespace {

using namespace hollowfen::test;
using Access = TarnSystem::TarnAvatarsManagerTestAccess;
using TarnSystem::TarnWebRequest;
using TarnSystem::VivoxTokenProvider;

// An HTTPS server that records each request and answers with a set status and body.
class Recorder {
  public:
    // The route is bound to a port before the thread starts, so Url() is valid as soon as the
    // constructor returns and an early connection waits instead of being refused.
    explicit Recorder(const WebTestCa& ca) : server_(ca.serverCert.c_str(), ca.serverKey.c_str()) {
        // The pattern matches lower-case login and join alone. A request to another path gets the
        // library's own 404 and leaves no entry in paths or bodies.
        server_.Post(R"(/api/v1\.0/vivox/token/(login|join))",
                     [this](const httplib::Request& req, httplib::Response& res) {
                         // The handler runs on a thread of the server, so the two lists are filled
                         // under the mutex that the test also takes when it reads them.
                         std::lock_guard lock(mutex_);
                         paths.push_back(req.path);
                         bodies.push_back(req.body);
                         res.status = status;
                         res.set_content(body, "text/plain");
                     });
        // An idle kept connection would otherwise hold a worker for longer and delay the join in
        // the destructor.
        server_.set_keep_alive_timeout(1);
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        // A stop reaches only a listen loop that has begun: wait for it, or a stop sent before
        // the thread got there would be lost and the join would wait for good.
        while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~Recorder() {
        // The listening thread returns only once the server is stopped, so the stop has to come
        // before the join.
        server_.stop();
        thread_.join();
    }
    std::string Url() const { return "https://127.0.0.1:" + std::to_string(port_); }

    // Public because the test locks it too. It must not be held while a request is awaited, as the
    // handler needs it to answer.
    std::mutex mutex_;
    std::vector<std::string> paths;
    std::vector<std::string> bodies;
    int status = 200;
    std::string body = "the-token";

  private:
    httplib::SSLServer server_;
    int port_ = 0;
    std::thread thread_;
};

TEST(VoiceTokenProvider, TwoRequestsWithTheirFieldsInOrderAndTheReplyPassedOnUnchanged) {
    VoiceTestEnv env;
    // The player id is dereferenced on the next line, so a room has to be entered first.
    env.Enter("Camp", "Ann");
    const std::string id = *Access::M().GetPlayerId();
    Recorder recorder(env.room().ca());
    // The address moves to the recorder only after the room was entered, since the recorder
    // answers nothing but the token requests.
    Access::M().SetServerUrl(recorder.Url());
    VivoxTokenProvider provider;

    // Of the seven arguments only the action and the user address have an effect here: the action
    // picks the path and the user becomes fromUserUri. Issuer, lifetime, target, channel and realm
    // must not turn up in the recorded body. The space in "from user" is sent as a plus sign.
    auto login = provider.GetTokenAsync("iss", std::chrono::seconds(90), "target", "login",
                                        "ignored-channel", "from user", "realm");
    EXPECT_EQ(env.Await(login), std::optional<std::string>("the-token"));
    // A join also sends the channel, ahead of the user. The & in "chan&1" has to arrive as %26, or
    // the server would read "1" as a field of its own.
    auto join = provider.GetTokenAsync("iss", std::nullopt, "", "join", "chan&1", "from", "");
    EXPECT_EQ(env.Await(join), std::optional<std::string>("the-token"));
    {
        // The lock ends with this block, because the requests further down need the same mutex in
        // the handler.
        std::lock_guard lock(recorder.mutex_);
        ASSERT_EQ(recorder.paths.size(), 2u);
        EXPECT_EQ(recorder.paths[0], "/api/v1.0/vivox/token/login");
        EXPECT_EQ(recorder.bodies[0], "fromUserUri=from+user&playerId=" + id);
        EXPECT_EQ(recorder.paths[1], "/api/v1.0/vivox/token/join");
        EXPECT_EQ(recorder.bodies[1], "channelUri=chan%261&fromUserUri=from&playerId=" + id);
    }

    // Unknown actions, a capital letter included, fail at once without a request.
    for (const char* action : {"Login", "JOIN", "kick", ""}) {
        auto unknown = provider.GetTokenAsync("", std::nullopt, "", action, "", "", "");
        // No frame has run since the call, so a completed task shows that the action was refused
        // before anything was sent.
        ASSERT_TRUE(unknown.IsCompleted());
        EXPECT_EQ(ErrorText(unknown), std::string("Unknown Vivox action: ") + action);
    }

    recorder.body = "";
    auto empty = provider.GetTokenLogin("u");
    EXPECT_EQ(env.Await(empty), std::optional<std::string>(""));  // an empty token, not null

    recorder.status = 500;
    recorder.body = "broken";
    // Cleared so that the message found below can only come from the failed request.
    env.log().Clear();
    auto failed = provider.GetTokenJoin("c", "u");
    // An error status gives null, which callers can tell from the empty token above. The failure
    // is logged and not thrown.
    EXPECT_EQ(env.Await(failed), std::nullopt);
    EXPECT_TRUE(env.log().ContainsSubstring(engine::LogLevel::Info, "サーバー接続エラー: "));
    std::lock_guard lock(recorder.mutex_);
    // Login, join, the empty reply and the failed reply make four. The four unknown actions added
    // nothing.
    EXPECT_EQ(recorder.paths.size(), 4u);
}

TEST(VoiceTokens, SignedOnlyForPlayersInTheRoomOfTheChannelAndFreshEachTime) {
    VoiceTestEnv env;
    // Two players in two rooms, so that the refusals below can use a user and a channel that exist
    // but belong to somebody else.
    std::unique_ptr<Peer> ann = env.room().JoinPeer("Camp", "Ann");
    std::unique_ptr<Peer> bob = env.room().JoinPeer("Lake", "Bob");
    auto user = [](const std::string& id) {
        return VoiceWire::UserAddress(kVoiceIssuer, kVoiceDomain, id);
    };
    auto channel = [](const std::string& name) {
        return VoiceWire::ChannelAddress(kVoiceIssuer, kVoiceDomain, name);
    };
    auto run = [&](TarnSystem::WebEndpoint endpoint) {
        auto task = TarnWebRequest::Run(std::move(endpoint));
        return env.Await(task);
    };

    TarnSystem::WebReply first =
        run(TarnWebRequest::VivoxTokenLogin(user(ann->playerId), ann->playerId));
    // The same request as before. A token is good for one use at the voice server, so a second one
    // with equal text would be worthless to the player.
    TarnSystem::WebReply second =
        run(TarnWebRequest::VivoxTokenLogin(user(ann->playerId), ann->playerId));
    ASSERT_TRUE(first.passed) << first.body;
    EXPECT_NE(first.body, second.body);
    // Checking with kVoiceSecret shows that the web server signs with the secret the voice server
    // tests use.
    const auto claims = VoiceToken::Verify(kVoiceSecret, first.body);
    ASSERT_TRUE(claims);
    EXPECT_EQ(claims->action, "login");
    EXPECT_EQ(claims->user, user(ann->playerId));
    EXPECT_EQ(claims->channel, "");
    // The lifetime is 60 seconds. The margin covers the time between signing and this check: a
    // token looked at two seconds later has 58 left.
    EXPECT_NEAR(static_cast<double>(claims->expiresAt - VoiceToken::NowSeconds()), 60.0, 5.0);

    // A channel name is the room id with a suffix, and the web server must find the player in that
    // room.
    TarnSystem::WebReply join = run(TarnWebRequest::VivoxTokenJoin(
        channel(ann->roomId + "_3D"), user(ann->playerId), ann->playerId));
    ASSERT_TRUE(join.passed) << join.body;
    EXPECT_EQ(VoiceToken::Verify(kVoiceSecret, join.body)->channel, channel(ann->roomId + "_3D"));

    struct Refused {
        const char* what;
        TarnSystem::WebEndpoint endpoint;
    };
    // The rows stay close to the accepted requests above, so a refusal points at the player,
    // address or channel that was changed. The plain room id without a suffix is refused even for
    // a player in that room.
    const Refused refused[] = {
        {"a player in no room", TarnWebRequest::VivoxTokenLogin(user("nobody"), "nobody")},
        {"another player's address",
         TarnWebRequest::VivoxTokenLogin(user(bob->playerId), ann->playerId)},
        {"no player id", TarnWebRequest::VivoxTokenLogin(user(""), std::nullopt)},
        {"another room's channel",
         TarnWebRequest::VivoxTokenJoin(channel(bob->roomId + "_2D"), user(ann->playerId),
                                        ann->playerId)},
        {"not a room channel",
         TarnWebRequest::VivoxTokenJoin(channel(ann->roomId), user(ann->playerId), ann->playerId)},
        {"not an address", TarnWebRequest::VivoxTokenLogin("sip:x@y", ann->playerId)},
    };
    for (const Refused& r : refused) {
        SCOPED_TRACE(r.what);
        TarnSystem::WebReply reply = run(r.endpoint);
        EXPECT_FALSE(reply.passed);
        // A malformed address gets the same status as a forbidden one.
        EXPECT_EQ(reply.status, 403);
    }
}

// Hands out whatever token the test sets; null when it is unset.
class FixedTokens : public VoiceSdk::ITokenProvider {
  public:
    // The unnamed arguments are dropped. The coroutine awaits nothing, so the token is there as
    // soon as the client asks for it.
    engine::Task<std::optional<std::string>> GetTokenAsync(
        std::string, std::optional<std::chrono::seconds>, std::string, std::string action,
        std::string channelUri, std::string fromUserUri, std::string) override {
        asked.push_back(action + " " + channelUri + " " + fromUserUri);
        co_return next;
    }
    // Stays set until the test changes it, so asking twice gives the same token twice.
    std::optional<std::string> next;
    std::vector<std::string> asked;
};

TEST(VoiceServerChecks, RefusesForgedExpiredReusedAndMisdirectedTokens) {
    VoiceTestEnv env;
    // The test keeps its own handle on the provider to change the next token while the client is
    // using it.
    auto tokens = std::make_shared<FixedTokens>();
    auto client = env.NewClient(tokens);
    const std::string me = client->UserAddress("p1");
    const std::string camp3D = client->ChannelAddress("r1_3D");
    const std::int64_t later = VoiceToken::NowSeconds() + 60;
    // Signs with the server's secret unless told otherwise; another secret makes a forgery with
    // well-formed claims.
    auto sign = [](VoiceToken::Claims c, const std::string& secret = kVoiceSecret) {
        return VoiceToken::Sign(secret, c);
    };
    // Returns the error text of one sign-in attempt, or "(no error)". The same client is used
    // throughout, so a refused attempt must leave it able to try again.
    auto login = [&](std::optional<std::string> token) {
        tokens->next = std::move(token);
        auto task = client->LoginAsync(std::string("p1"), "Player");
        env.RunUntil([&] { return task.IsCompleted(); });
        return ErrorText(task);
    };

    EXPECT_EQ(login(std::nullopt), "the token provider gave no login token");
    // Two spaces, because a login passes an empty channel between action and user.
    EXPECT_EQ(tokens->asked.back(), "login  " + me);
    // From here each refused token is wrong in one respect and has a nonce of its own, so the
    // error can't come from an earlier use.
    EXPECT_EQ(login(sign({"login", me, "", later, "n1"}, "wrong secret")), "invalid token");
    EXPECT_EQ(login(sign({"login", me, "", VoiceToken::NowSeconds() - 1, "n2"})), "token expired");
    EXPECT_EQ(login(sign({"join", me, "", later, "n3"})), "token for another action");
    EXPECT_EQ(login(sign({"login", client->UserAddress("p2"), "", later, "n4"})),
              "token for another user");
    EXPECT_EQ(login(""), "invalid token");  // an empty text is sent as a token and refused there
    // Kept for later: its nonce n5 comes back in a join, and the token itself after the logout.
    const std::string good = sign({"login", me, "", later, "n5"});
    EXPECT_EQ(login(good), "(no error)");
    EXPECT_TRUE(client->IsLoggedIn());

    // One live sign-in per player id.
    auto other = env.NewClient(tokens);
    // A valid token with a fresh nonce, so only the sign-in that is still live can be the reason
    // for the refusal.
    tokens->next = sign({"login", me, "", later, "n6"});
    auto second = other->LoginAsync(std::string("p1"), "Player");
    env.RunUntil([&] { return second.IsCompleted(); });
    EXPECT_EQ(ErrorText(second), "this user is signed in elsewhere");

    auto join = [&](const std::string& token) {
        tokens->next = token;
        auto task =
            client->JoinPositionalChannelAsync("r1_3D", VoiceSdk::ChatCapability::AudioOnly, {});
        env.RunUntil([&] { return task.IsCompleted(); });
        return ErrorText(task);
    };
    // The token is for the 2D channel of the same room, while the client asks for the 3D one.
    EXPECT_EQ(join(sign({"join", me, client->ChannelAddress("r1_2D"), later, "n7"})),
              "token for another channel");
    EXPECT_EQ(join(sign({"login", me, camp3D, later, "n8"})), "token for another action");
    // The text differs from the login token that used n5, so it is the nonce that counts as used,
    // across actions.
    EXPECT_EQ(join(sign({"join", me, camp3D, later, "n5"})), "token already used");
    // The three refused joins must not leave the channel listed.
    EXPECT_TRUE(client->JoinedChannels().empty());
    EXPECT_EQ(join(sign({"join", me, camp3D, later, "n9"})), "(no error)");
    EXPECT_EQ(client->JoinedChannels(), std::vector<std::string>{"r1_3D"});

    // Logging out frees the player id but not the nonce. The token has not expired yet, so the
    // last refusal is down to its reuse alone.
    auto out = client->LogoutAsync();
    env.Await(out);
    EXPECT_EQ(login(good), "token already used");
}

}  // namespace
