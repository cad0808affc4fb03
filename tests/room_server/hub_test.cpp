// The hub client against the real room server over loopback, over TLS (a CA made for the test,
// full certificate validation) and plaintext.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "engine/FrameLoop.h"
#include "engine/Log.h"
#include "engine/Settings.h"
#include "hub_test_support.h"
#include "protocol/GrpcChannel.h"
#include "protocol/HubFrames.h"
#include "protocol/LocationHubClient.h"
#include "protocol/ProtocolStartup.h"
#include "protocol/StreamingHubClient.h"
#include "servers/room_server/RoomServer.h"
#include "web_process.h"
#include "web_test_ca.h"

namespace {

using namespace TarnShared::Location;
using namespace hollowfen::test;
using MessagePack::Bytes;
using MessagePack::FromHex;
using MessagePack::MessagePackSerializer;
using MessagePack::ToHex;
using RoomServer::Misbehaviour;
using RoomServer::RoomServerOptions;
using StreamingHub::GrpcChannel;
using StreamingHub::StreamingHubClient;
using StreamingHub::StreamingHubClientOptions;

const MessagePack::MessagePackSerializerOptions& Options() { return HubTestOptions(); }

template <typename T>
Bytes Body(const T& value) {
    return HubBody(value);
}

// Frames the server received, kept for the test thread.
class FrameLog {
  public:
    // The span does not own its bytes, so the frame is copied into a vector under the lock. The
    // log then stays valid whatever happens to the buffer behind the span.
    void Add(MessagePack::ByteSpan frame) {
        std::lock_guard lock(mutex_);
        frames_.emplace_back(frame.begin(), frame.end());
    }
    // Matches a whole frame, not a part of one, by comparing text. The argument must be spelled
    // exactly as ToHex prints it, with upper-case pairs and single spaces, as in "94 7F 05 CD 03
    // E8 C0".
    bool Contains(const std::string& hex) const {
        std::lock_guard lock(mutex_);
        for (const auto& f : frames_)
            if (ToHex(f) == hex) return true;
        return false;
    }
    // Returns a copy, so a test can walk the frames without holding the lock while more of them
    // arrive.
    std::vector<Bytes> Frames() const {
        std::lock_guard lock(mutex_);
        return frames_;
    }

  private:
    // Mutable, so that the const readers can lock it too.
    mutable std::mutex mutex_;
    std::vector<Bytes> frames_;
};

class HubTest : public ::testing::Test {
  protected:
    // Settings are global to the process. Each test starts from default ones, so that a CA bundle
    // or header name set by an earlier test does not carry over.
    void SetUp() override {
        // The returned reference is dropped; the call is made for what HubTestOptions does when it
        // runs.
        Options();
        engine::Settings::Set(engine::Settings());
    }
    // The clients go first, while their server still exists, and the server goes next, while the
    // frame log that its callback writes to is still alive.
    void TearDown() override {
        hubs_.clear();
        server_.reset();
    }

    // Prepares both ends: ca_ makes the next StartServer serve TLS, and the CA bundle setting
    // makes the client accept the certificate. Call it before StartServer, which looks at ca_
    // once, as it builds the options.
    void UseTls() {
        ca_ = MakeWebTestCa(dir_.path(), "hub");
        engine::Settings settings;
        settings.SetValue(engine::Settings::kCaBundle, ca_->caCert.string());
        engine::Settings::Set(settings);
    }

    // Takes the options by value because it completes them, with the certificate and key when
    // UseTls has run, and with the frame callback in every case. A server already in server_ is
    // replaced.
    RoomServer::RoomServer& StartServer(RoomServerOptions options = {}) {
        if (ca_) {
            options.tlsCertificatePem = WebReadFile(ca_->serverCert);
            options.tlsPrivateKeyPem = WebReadFile(ca_->serverKey);
        }
        // Overwrites an onClientFrame set by the caller. The lambda holds this fixture's pointer,
        // so the server must not outlive the fixture.
        options.onClientFrame = [this](MessagePack::ByteSpan frame) { received_.Add(frame); };
        server_ = std::make_unique<RoomServer::RoomServer>(std::move(options));
        server_->Start();
        return *server_;
    }

    // Starts a connect without waiting, for tests that expect it to fail or want to look at the
    // task. The receiver is passed as a plain pointer, so the caller must keep it alive while
    // frames of the loop can still deliver to it.
    engine::Task<std::shared_ptr<ILocationHub>> StartConnect(
        RecordingReceiver& receiver, StreamingHubClientOptions options = {}) {
        auto channel = GrpcChannel::ForAddress(server_->Url());
        return StreamingHubClient::ConnectAsync<ILocationHub, ILocationHubReceiver>(
            *channel, &receiver, std::move(options));
    }

    // Connects and runs the loop until the hub is there. If the connect failed, GetResult throws
    // and the test ends at that point. The copy kept in hubs_ holds the connection open until
    // TearDown, even when the test lets go of its own pointer.
    std::shared_ptr<ILocationHub> Connect(RecordingReceiver& receiver,
                                          StreamingHubClientOptions options = {}) {
        auto task = StartConnect(receiver, std::move(options));
        EXPECT_TRUE(Await(loop_, task));
        auto hub = task.GetResult();
        hubs_.push_back(hub);
        return hub;
    }

    // Turns the frame loop until the task is done, then returns its result. Responses and
    // broadcasts are delivered by frames of this loop, so blocking the thread in any other way
    // would leave the task pending. A failed task throws here.
    template <typename T>
    T Wait(engine::Task<T>& task) {
        EXPECT_TRUE(Await(loop_, task));
        return task.GetResult();
    }
    // A plain overload for tasks without a value; overload resolution prefers it to the template
    // for Task<void>.
    void Wait(engine::Task<void>& task) {
        EXPECT_TRUE(Await(loop_, task));
        task.GetResult();
    }
    // For calls that must fail: checks that the task is faulted and returns its error text instead
    // of letting it throw. T may be void as well, as for LightAsync.
    template <typename T>
    std::string WaitError(engine::Task<T>& task) {
        EXPECT_TRUE(Await(loop_, task));
        EXPECT_TRUE(task.IsFaulted());
        return ErrorText(task);
    }

    // The order of these members matters, because they are destroyed from last to first: hubs
    // before the server, the server before the frame log its callback fills, and the loop last.
    engine::FrameLoop loop_;
    WebTempDir dir_;
    std::optional<WebTestCa> ca_;
    FrameLog received_;
    std::unique_ptr<RoomServer::RoomServer> server_;
    std::vector<std::shared_ptr<ILocationHub>> hubs_;
};

// Runs a test once per transport. The parameter is true for TLS, which has to be prepared in SetUp
// because the test body starts the server straight away.
class HubBothTransports : public HubTest, public ::testing::WithParamInterface<bool> {
  protected:
    void SetUp() override {
        HubTest::SetUp();
        if (GetParam()) UseTls();
    }
};

// Builds a location in which just the given values vary, so that a test can recognise its own
// report. The action ends up in MoveSpeed: Report(1.5f, 1) gives PositionX 1.5 and MoveSpeed 1.
Location Report(float x, int action) {
    Location l;
    l.PlayerId = "someone-else";  // the server writes the sender's own id
    l.PositionX = x;
    l.PositionY = 0.5f;
    l.PositionZ = -2;
    l.RotationY = 90;
    l.MoveSpeed = static_cast<float>(action);
    l.Name = "Ann";
    l.Avatar = "Avatar_01";
    return l;
}

TEST_P(HubBothTransports, JoinEveryCallAndEveryBroadcastInOrder) {
    StartServer();
    RecordingReceiver a, b;
    auto hubA = Connect(a);
    auto hubB = Connect(b);

    auto joinA = hubA->JoinAsync(std::string("Free"), std::string("Ann"), std::nullopt);
    const JoinResultPtr joinedA = Wait(joinA);
    ASSERT_NE(joinedA, nullptr);
    ASSERT_TRUE(joinedA->PlayerId && !joinedA->PlayerId->empty());
    ASSERT_TRUE(joinedA->RoomId && !joinedA->RoomId->empty());
    EXPECT_TRUE(joinedA->ExistingPlayers && joinedA->ExistingPlayers->empty());
    EXPECT_TRUE(joinedA->ExistingItems && joinedA->ExistingItems->empty());
    EXPECT_EQ(joinedA->SkyState, 1);
    EXPECT_EQ(joinedA->FlameSize, 0.3f);
    const std::string idA = *joinedA->PlayerId;

    auto joinB = hubB->JoinAsync(std::string("Free"), std::string("Bob"), std::string("login-b"));
    const JoinResultPtr joinedB = Wait(joinB);
    ASSERT_NE(joinedB, nullptr);
    const std::string idB = *joinedB->PlayerId;
    EXPECT_NE(idA, idB);
    EXPECT_EQ(joinedB->RoomId, joinedA->RoomId);
    // A is told that B joined. B gets no such event for itself, which is why the counts further
    // down differ by one.
    ASSERT_TRUE(RunUntil(loop_, [&] { return a.Count() == 1; }));
    EXPECT_EQ(a.Events()[0].callback, "OnPlayerJoined");
    EXPECT_EQ(a.Events()[0].playerId, idB);
    EXPECT_EQ(a.Events()[0].location.Name, std::optional<std::string>("Bob"));

    // Every relayed call, unawaited, then awaited in one go: both clients see every broadcast,
    // in call order, with A's own id.
    ItemLocation wood;
    // A false sender id, to prove that the server puts the real one in its place; the checks on
    // events 3 and 4 look for idA.
    wood.PlayerId = "spoofed";
    wood.PositionX = 3;
    wood.Name = "Woods_1";
    wood.State = static_cast<std::int32_t>(ItemState::Pickup);
    std::vector<engine::Task<void>> calls;
    calls.push_back(hubA->UpdateLocationAsync(Report(1.5f, 1)));
    calls.push_back(hubA->StokeAsync(0.8f));
    calls.push_back(hubA->SkyStateAsync(3));
    calls.push_back(hubA->ItemLocationAsync(wood));
    calls.push_back(hubA->FaceAngleAsync(FaceAngle{"spoofed", 30, -10}));
    calls.push_back(hubA->SendMessageAsync(std::string("こんにちは")));
    calls.push_back(hubA->LightAsync(2));
    for (auto& call : calls) Wait(call);
    const std::vector<std::string> relayed = {"OnUpdateLocation", "OnStoke",     "OnSkyState",
                                              "OnItemLocation",   "OnFaceAngle", "OnRecieveMessage",
                                              "OnLight"};
    // A sender receives its own broadcasts too. A therefore has 8 events, OnPlayerJoined for B
    // plus the seven relayed ones, and B has 7.
    ASSERT_TRUE(RunUntil(loop_, [&] { return a.Count() == 8 && b.Count() == 7; }));
    for (RecordingReceiver* r : {&a, &b}) {
        auto names = r->Names();
        // Removes A's leading OnPlayerJoined, so that both lists can be compared with the same
        // seven names.
        if (r == &a) names.erase(names.begin());
        EXPECT_EQ(names, relayed);
        for (const auto& e : r->Events()) EXPECT_TRUE(e.onMainThread) << e.callback;
    }
    // The indices follow the order of the calls above: 0 is the location, 1 the stoke, 2 the sky,
    // 3 the item, 4 the angle, 5 the text and 6 the light.
    const auto events = b.Events();
    EXPECT_EQ(events[0].location.PlayerId, idA);
    EXPECT_EQ(events[0].location.PositionX, 1.5f);
    EXPECT_EQ(events[0].location.MoveSpeed, 1.0f);
    EXPECT_EQ(events[1].number, 0.8f);
    EXPECT_EQ(events[2].integer, 3);
    EXPECT_EQ(events[3].item.PlayerId, idA);
    EXPECT_EQ(events[3].item.Name, std::optional<std::string>("Woods_1"));
    EXPECT_EQ(events[4].angle.PlayerId, idA);
    EXPECT_EQ(events[4].angle.Pitch, -10.0f);
    EXPECT_EQ(events[5].playerId, idA);
    EXPECT_EQ(events[5].text, std::optional<std::string>("こんにちは"));
    EXPECT_EQ(events[6].playerId, idA);
    EXPECT_EQ(events[6].integer, 2);

    // The first request of a connection carries message id 1, then 2, whichever call it is.
    std::vector<std::int32_t> idsOfB;
    // The log mixes the frames of both connections and also holds frames that are not requests, so
    // each is classified before it is read. A and B have each sent one join by now, which gives
    // two ids. Both are 1 because each connection counts for itself.
    for (const auto& f : received_.Frames())
        if (StreamingHub::ClassifyClientFrame(f) == StreamingHub::ClientFrameKind::Request &&
            StreamingHub::ReadRequest(f).methodId == MethodIds::JoinAsync)
            idsOfB.push_back(StreamingHub::ReadRequest(f).messageId);
    EXPECT_EQ(idsOfB, (std::vector<std::int32_t>{1, 1}));

    // A later joiner sees the room as it is now.
    RecordingReceiver c;
    auto hubC = Connect(c);
    auto joinC = hubC->JoinAsync(std::string("Free"), std::string("Cat"), std::nullopt);
    const JoinResultPtr joinedC = Wait(joinC);
    ASSERT_NE(joinedC, nullptr);
    ASSERT_EQ(joinedC->ExistingPlayers->size(), 1u);  // B has not reported yet
    EXPECT_EQ(joinedC->ExistingPlayers->front().PlayerId, idA);
    EXPECT_EQ(joinedC->ExistingPlayers->front().PositionX, 1.5f);
    ASSERT_EQ(joinedC->ExistingItems->size(), 1u);
    EXPECT_EQ(joinedC->ExistingItems->front().Name, std::optional<std::string>("Woods_1"));
    // The room keeps the item with the id the server wrote, not with "spoofed", so a later joiner
    // gets the corrected owner as well.
    EXPECT_EQ(joinedC->ExistingItems->front().PlayerId, idA);
    EXPECT_EQ(joinedC->SkyState, 3);
    EXPECT_EQ(joinedC->FlameSize, 0.8f);

    // The ejection choice: one of the room's players, the same for every asker, until it leaves.
    auto askA = hubA->GetForceEjectPlayerId(joinedA->RoomId);
    auto askC = hubC->GetForceEjectPlayerId(joinedA->RoomId);
    const auto chosen = Wait(askA);
    ASSERT_TRUE(chosen.has_value());
    // The second asker must get the same answer as the first, since clients act on this choice
    // independently.
    EXPECT_EQ(Wait(askC), chosen);
    EXPECT_TRUE(*chosen == idA || *chosen == idB || *chosen == *joinedC->PlayerId);
    auto unknownRoom = hubA->GetForceEjectPlayerId(std::string("no-such-room"));
    EXPECT_EQ(Wait(unknownRoom), std::nullopt);

    // Which player is chosen is left to the server, so the test adapts to it. The stayer is A, or
    // B when A is the one leaving. It is never C, because C's connection is ended further down
    // while the stayer watches.
    std::shared_ptr<ILocationHub> leaver = *chosen == idA ? hubA : *chosen == idB ? hubB : hubC;
    std::shared_ptr<ILocationHub> stayer = leaver == hubA ? hubB : hubA;
    RecordingReceiver& stayerEvents = stayer == hubA ? a : b;
    // Counted beforehand, so that the wait below looks for one more departure rather than for a
    // fixed total.
    const std::size_t before = stayerEvents.Of("OnPlayerLeft").size();
    auto leave = leaver->LeaveAsync();
    Wait(leave);
    ASSERT_TRUE(
        RunUntil(loop_, [&] { return stayerEvents.Of("OnPlayerLeft").size() == before + 1; }));
    EXPECT_EQ(stayerEvents.Of("OnPlayerLeft").back().playerId, chosen);
    auto askAgain = stayer->GetForceEjectPlayerId(joinedA->RoomId);
    const auto next = Wait(askAgain);
    ASSERT_TRUE(next.has_value());
    EXPECT_NE(next, chosen);

    // A stream that ends without a leave counts as leaving.
    auto dispose = hubC->DisposeAsync();
    Wait(dispose);
    // If C was the chosen player, its departure was already checked above, so there is no second
    // one to wait for.
    if (leaver != hubC) {
        ASSERT_TRUE(RunUntil(loop_, [&] {
            for (const auto& e : stayerEvents.Of("OnPlayerLeft"))
                if (e.playerId == joinedC->PlayerId) return true;
            return false;
        }));
    }
}

// The last argument names the two runs, so they appear as Tls and Plaintext in the results instead
// of as 0 and 1.
INSTANTIATE_TEST_SUITE_P(Transports, HubBothTransports, ::testing::Values(true, false),
                         [](const auto& param) { return param.param ? "Tls" : "Plaintext"; });

// A connect that fails before the server's headers arrive: the connection error that names
// the hub, carrying the transport's status.
static void ExpectHubConnectionError(engine::Task<std::shared_ptr<ILocationHub>>& connect) {
    // An ASSERT in a helper returns from the helper alone, not from the test. The callers use it
    // as their last statement, so nothing runs on after a failure.
    ASSERT_TRUE(connect.IsFaulted());
    try {
        connect.GetResult();
        ADD_FAILURE() << "connected";
    } catch (const StreamingHub::HubConnectionException& e) {
        EXPECT_EQ(e.StatusCode(), grpc::StatusCode::UNAVAILABLE) << e.what();
        // rfind with position 0 tests for a prefix: it gives 0 when the text starts that way and
        // npos otherwise. The rest of the message is the transport's own wording, which can differ
        // between systems, so for the detail it is enough that it is not empty.
        EXPECT_EQ(std::string(e.what()).rfind(
                      "Failed to connect to the streaming hub 'ILocationHub' "
                      "(StatusCode=Unavailable): Status(StatusCode=\"Unavailable\", Detail=\"",
                      0),
                  0u)
            << e.what();
        EXPECT_FALSE(e.Detail().empty());
    } catch (const std::exception& e) {
        ADD_FAILURE() << "not a hub connection error: " << e.what();
    }
}

TEST_F(HubTest, TlsValidatesTheServerCertificate) {
    UseTls();
    // Has to come before the settings are reset. The server takes its certificate from ca_ and
    // goes on serving TLS, while the client looks for its roots afterwards.
    StartServer();
    engine::Settings::Set(engine::Settings());  // the system's roots do not know the test CA
    RecordingReceiver r;
    auto connect = StartConnect(r);
    ASSERT_TRUE(Await(loop_, connect));
    ExpectHubConnectionError(connect);
}

TEST_F(HubTest, ARefusedConnectionFailsAsAConnectionErrorOfTheHub) {
    StartServer();
    // The address is taken while the server still exists, since it cannot be asked for once the
    // server is gone.
    const std::string url = server_->Url();
    server_.reset();  // nobody listens on the port any more
    RecordingReceiver r;
    auto channel = GrpcChannel::ForAddress(url);
    auto connect =
        StreamingHubClient::ConnectAsync<ILocationHub, ILocationHubReceiver>(*channel, &r);
    ASSERT_TRUE(Await(loop_, connect));
    ExpectHubConnectionError(connect);
}

TEST_F(HubTest, HeartbeatsAreAnsweredWithTheExactBytesFromTheMainThread) {
    Misbehaviour m;
    // Sent ahead of the join's response. The expected answer repeats 7F 05 CD 03 E8 in an array of
    // four (94) where this frame has an array of five (95).
    m.framesBefore[MethodIds::JoinAsync] = {FromHex("95 7F 05 CD 03 E8 C0 C0")};
    RoomServerOptions options;
    // A short interval, so that the server's own heartbeats soon yield the three matching answers
    // awaited at the end.
    options.heartbeatMs = 20;
    options.misbehaviour = m;
    StartServer(options);
    RecordingReceiver r;
    auto hub = Connect(r);
    auto join = hub->JoinAsync(std::string("Free"), std::string("Ann"), std::nullopt);
    // The heartbeat waits in the main-thread queue until a frame drains it.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // Nothing has run the loop since the join was sent, so the heartbeat cannot have been
    // answered, however long ago it arrived. An answer found here would mean that it came from
    // another thread.
    EXPECT_FALSE(received_.Contains("94 7F 05 CD 03 E8 C0"));
    // Runs the frames that deliver the join's response, and with it the heartbeat that arrived
    // before it.
    Wait(join);
    ASSERT_TRUE(RunUntil(loop_, [&] { return received_.Contains("94 7F 05 CD 03 E8 C0"); }));
    // The server's own heartbeats come back byte for byte.
    ASSERT_TRUE(RunUntil(loop_, [&] { return server_->MatchingHeartbeatAnswers() >= 3; }));
}

TEST_F(HubTest, VersionHeaderMissingOrWrongFailsTheConnect) {
    // One case sends no version header at all, the other sends "3". Each has its own error text,
    // so a missing header cannot pass for a wrong one.
    struct Case {
        bool missing;
        std::optional<std::string> value;
        std::string expectedText;
    } cases[] = {
        {true, std::nullopt, "no streaming hub version"},
        {false, std::string("3"), "'3', but the client expects '2'"},
    };
    for (const auto& c : cases) {
        Misbehaviour m;
        m.noVersionHeader = c.missing;
        m.versionValue = c.value;
        RoomServerOptions options;
        options.heartbeatMs = 50;  // a normal first message
        options.misbehaviour = m;
        StartServer(options);
        RecordingReceiver r;
        auto connect = StartConnect(r);
        ASSERT_TRUE(Await(loop_, connect));
        ASSERT_TRUE(connect.IsFaulted());
        // A result that does not throw needs no check here, because IsFaulted was asserted just
        // above. An exception of another type leaves the test body and fails the test.
        try {
            connect.GetResult();
        } catch (const StreamingHub::RpcException& e) {
            EXPECT_EQ(e.StatusCode(), grpc::StatusCode::INTERNAL);
            EXPECT_NE(std::string(e.what()).find(c.expectedText), std::string::npos) << e.what();
        }
        // Each pass starts its own server with its own options, so the old one is taken down
        // first.
        server_.reset();
    }
}

TEST_F(HubTest, VersionHeaderNameIsASetting) {
    RoomServerOptions options;
    options.versionHeader = "x-hub-version";
    options.heartbeatMs = 50;
    StartServer(options);
    RecordingReceiver r;
    // The setting must be in place before Connect, as it decides which header the client looks
    // for. The server got its header name separately, through its options.
    engine::Settings settings;
    settings.SetValue(engine::Settings::kHubVersionHeader, "x-hub-version");
    engine::Settings::Set(settings);
    auto hub = Connect(r);
    auto join = hub->JoinAsync(std::string("Free"), std::string("Ann"), std::nullopt);
    EXPECT_NE(Wait(join), nullptr);

    // The same server still sends "x-hub-version", so what fails is the client's lookup, not the
    // connection.
    engine::Settings::Set(engine::Settings());  // looks for the default name: none there
    auto other = StartConnect(r);
    EXPECT_NE(WaitError(other).find("no streaming hub version"), std::string::npos);
}

TEST_F(HubTest, ErrorResponseFailsOnlyThatCall) {
    Misbehaviour m;
    // The number is a gRPC status code: 9 is FailedPrecondition and 5, in the next entry, is
    // NotFound. The third value is an extra message. With it what() is "bad\nworse"; without it
    // the text is the Status(...) form checked for the light call.
    m.errorOn[MethodIds::SendMessageAsync] = {9, std::string("bad"), std::string("worse")};
    m.errorOn[MethodIds::LightAsync] = {5, std::string("gone"), std::nullopt};
    RoomServerOptions options;
    options.misbehaviour = m;
    StartServer(options);
    RecordingReceiver r;
    auto hub = Connect(r);
    auto join = hub->JoinAsync(std::string("Free"), std::string("Ann"), std::nullopt);
    Wait(join);

    // All three are under way at the same time, so the two failures have a neighbour that they
    // must leave alone.
    auto send = hub->SendMessageAsync(std::string("hi"));
    auto light = hub->LightAsync(1);
    auto stoke = hub->StokeAsync(0.5f);
    ASSERT_TRUE(Await(loop_, send));
    try {
        send.GetResult();
        ADD_FAILURE() << "no error";
    } catch (const StreamingHub::RpcException& e) {
        EXPECT_EQ(e.StatusCode(), grpc::StatusCode::FAILED_PRECONDITION);
        EXPECT_EQ(e.Detail(), "bad");
        EXPECT_STREQ(e.what(), "bad\nworse");
    }
    EXPECT_EQ(WaitError(light), "Status(StatusCode=\"NotFound\", Detail=\"gone\")");
    Wait(stoke);
    ASSERT_TRUE(RunUntil(loop_, [&] { return r.Of("OnStoke").size() == 1; }));
    // The stoke was sent after the failing chat line and broadcasts keep call order. Since OnStoke
    // has arrived, a relayed chat line would be here by now.
    EXPECT_TRUE(r.Of("OnRecieveMessage").empty());
}

TEST_F(HubTest, MalformedFramesAreDroppedAndTheConnectionKept) {
    Misbehaviour m;
    // All seven frames go out just before the chat line is answered, so the client has to get past
    // each of them to complete that call.
    m.framesBefore[MethodIds::SendMessageAsync] = {
        FromHex("96 01 02 03 04 05 06"),                                    // six elements
        FromHex("95 01 C0 C0 C0 C0"),                                       // unknown type
        FromHex("C0"),                                                      // not an array
        StreamingHub::MakeBroadcast(MethodIds::OnStoke, FromHex("A1 78")),  // a string body
        FromHex("94 63 0D C0 C0"),                 // error for a call never sent
        FromHex("95 7E 01 02 C0 C0"),              // answer to a heartbeat never sent
        FromHex("95 00 C0 C0 CE 00 00 00 01 C0"),  // client-result request
    };
    RoomServerOptions options;
    options.misbehaviour = m;
    StartServer(options);
    std::vector<std::string> dropped;
    // The logger can be called on a thread other than the one running the test, hence the lock on
    // both sides.
    std::mutex droppedMutex;
    StreamingHubClientOptions clientOptions;
    clientOptions.Logger = [&](std::string_view text) {
        std::lock_guard lock(droppedMutex);
        dropped.emplace_back(text);
    };
    engine::LogCapture log;
    RecordingReceiver r;
    auto hub = Connect(r, clientOptions);
    auto join = hub->JoinAsync(std::string("Free"), std::string("Ann"), std::nullopt);
    Wait(join);
    auto send = hub->SendMessageAsync(std::string("still here"));
    Wait(send);
    // The chat line sent after the join still makes the full round trip, which shows that the
    // connection outlived the bad frames.
    ASSERT_TRUE(RunUntil(loop_, [&] { return r.Of("OnRecieveMessage").size() == 1; }));
    EXPECT_EQ(r.Of("OnRecieveMessage")[0].text, std::optional<std::string>("still here"));
    EXPECT_TRUE(r.Of("OnStoke").empty());
    {
        std::lock_guard lock(droppedMutex);
        EXPECT_NE(
            std::find(dropped.begin(), dropped.end(), "Unknown message format: ArrayLength = 6"),
            dropped.end());
        EXPECT_NE(std::find(dropped.begin(), dropped.end(), "Unknown Type: 1"), dropped.end());
        // Just the first three frames are reported through this logger. The undecodable broadcast
        // is reported through the engine's log instead, and the answers to things never sent and
        // the client-result request add no line here.
        EXPECT_EQ(dropped.size(), 3u)
            << ::testing::PrintToString(dropped);  // and the frame that is no array
    }
    // The broadcast that did not decode ended its own handler, reported by the queue.
    EXPECT_FALSE(log.Messages(engine::LogLevel::Error).empty());
    // One more call, to show that the handler's failure left the connection usable too.
    auto again = hub->LightAsync(1);
    Wait(again);
}

namespace {
// Joins, and notes how many sky changes the receiver had seen when the join's await resumed.
engine::Task<void> JoinAndCount(std::shared_ptr<ILocationHub> hub, const RecordingReceiver* r,
                                std::size_t* seenAtResume) {
    // The hub is taken by value, so the coroutine's frame keeps it alive across the await. The two
    // pointers are not kept alive that way and must outlast the returned task.
    auto join = hub->JoinAsync(std::string("Free"), std::string("Ann"), std::nullopt);
    // The count has to be read as the first thing after the await. Read after Wait in the test, it
    // could include broadcasts that were delivered later than the join's resumption.
    co_await join;
    *seenAtResume = r->Of("OnSkyState").size();
}
}  // namespace

// Broadcasts travel to the main thread in batches of what arrived together, yet in arrival order
// around the responses: those that came before the join's answer have reached the receiver when
// the code awaiting the join resumes, and one that does not decode is reported on its own.
TEST_F(HubTest, BroadcastsThatCameBeforeAResponseRunBeforeTheCodeThatAwaitsIt) {
    // Three broadcasts travel ahead of the join's response, the middle one with a string where a
    // number belongs. The first and third must still arrive, as 1 and 2, and the bad one must
    // leave a single error in the log.
    Misbehaviour m;
    m.framesBefore[MethodIds::JoinAsync] = {
        StreamingHub::MakeBroadcast(MethodIds::OnSkyState, HubBody(std::int32_t{1})),
        StreamingHub::MakeBroadcast(MethodIds::OnStoke, FromHex("A1 78")),  // a string body
        StreamingHub::MakeBroadcast(MethodIds::OnSkyState, HubBody(std::int32_t{2})),
    };
    RoomServerOptions options;
    options.misbehaviour = m;
    StartServer(options);
    engine::LogCapture log;
    RecordingReceiver r;
    auto hub = Connect(r);
    std::size_t seenAtResume = 0;
    engine::Task<void> joined = JoinAndCount(hub, &r, &seenAtResume);
    Wait(joined);
    // A 0 or 1 here would mean that the response overtook broadcasts that had arrived before it.
    EXPECT_EQ(seenAtResume, 2u);
    const auto sky = r.Of("OnSkyState");
    ASSERT_EQ(sky.size(), 2u);
    EXPECT_EQ(sky[0].integer, 1);
    EXPECT_EQ(sky[1].integer, 2);
    EXPECT_TRUE(sky[0].onMainThread);
    EXPECT_TRUE(r.Of("OnStoke").empty());
    EXPECT_EQ(log.Messages(engine::LogLevel::Error).size(), 1u);
}

TEST_F(HubTest, ResponsesThatDoNotFitTheirCall) {
    StartServer();
    RecordingReceiver r;
    auto hub = Connect(r);
    auto join = hub->JoinAsync(std::string("Free"), std::string("Ann"), std::nullopt);  // id 1
    const std::string me = *Wait(join)->PlayerId;

    Misbehaviour m;
    // For the leave (id 2): first a response with the join's method id, which fails it; the real
    // response then finds nothing waiting.
    m.framesBefore[MethodIds::LeaveAsync] = {FromHex("93 02 D2 D4 49 27 63 C0")};
    // Before the chat line (id 3): an OnLight of one element, a broadcast of the correctly
    // spelled name, and a response for an id never sent.
    m.framesBefore[MethodIds::SendMessageAsync] = {
        StreamingHub::MakeBroadcast(MethodIds::OnLight, FromHex("91 A2 70 39")),
        StreamingHub::MakeBroadcast(StreamingHub::MethodId("OnReceiveMessage"),
                                    FromHex("92 A2 70 39 A1 78")),
        FromHex("93 63 CE 51 8F 8C 84 C0"),
    };
    // Set after the join, so that the join itself is answered normally.
    server_->SetMisbehaviour(m);
    auto leave = hub->LeaveAsync();
    // The waiting call is found by its message id, 2, but the method id in the frame belongs to
    // the join. The call fails instead of taking a result of the wrong type.
    EXPECT_NE(WaitError(leave).find("result type"), std::string::npos);
    auto send = hub->SendMessageAsync(std::string("x"));
    Wait(send);
    ASSERT_TRUE(RunUntil(loop_, [&] { return r.Of("OnLight").size() == 1; }));
    // The body 91 A2 70 39 is an array of one element, the string "p9". The missing second element
    // leaves the number at 0, and the broadcast is still delivered.
    EXPECT_EQ(r.Of("OnLight")[0].playerId, std::optional<std::string>("p9"));
    EXPECT_EQ(r.Of("OnLight")[0].integer, 0);
    // A method id is derived from the name, so "OnReceiveMessage" gives a different id from the
    // "OnRecieveMessage" that the receiver handles, and that broadcast reaches no callback.
    EXPECT_TRUE(r.Of("OnRecieveMessage").empty());  // left the room: no relay of our own line
}

TEST_F(HubTest, ServerEndingTheStreamCancelsWaitingCalls) {
    Misbehaviour m;
    // The server ends the stream when the join arrives, so the join is still waiting when the
    // connection goes.
    m.endStreamOn = MethodIds::JoinAsync;
    RoomServerOptions options;
    options.misbehaviour = m;
    StartServer(options);
    RecordingReceiver r;
    auto hub = Connect(r);
    // Asked for before the connection ends, so the same task is pending through the whole event
    // and is checked last.
    auto disconnected = hub->WaitForDisconnect();
    auto join = hub->JoinAsync(std::string("Free"), std::string("Ann"), std::nullopt);
    EXPECT_EQ(WaitError(join), "A task was canceled because the client has disposed.");
    auto send = hub->SendMessageAsync(std::string("late"));
    ASSERT_TRUE(send.IsCompleted());  // at once, without a frame
    EXPECT_EQ(ErrorText(send), StreamingHub::kDisconnectedText);
    const auto reason = Wait(disconnected);
    // An end by the server counts as normal completion; DisposeEndsTheConnection shows that the
    // client's own dispose is reported as Faulted.
    EXPECT_EQ(reason.type, StreamingHub::DisconnectionReason::Type::CompletedNormally);
}

TEST_F(HubTest, DisposeEndsTheConnection) {
    StartServer();
    RecordingReceiver r;
    auto hub = Connect(r);
    auto dispose = hub->DisposeAsync();
    Wait(dispose);
    // After a dispose a call fails at once with ObjectDisposedException, a different error from
    // the disconnected text given when the server ended the stream.
    auto join = hub->JoinAsync(std::string("Free"), std::string("Ann"), std::nullopt);
    ASSERT_TRUE(join.IsCompleted());
    try {
        join.GetResult();
        ADD_FAILURE() << "no error";
    } catch (const StreamingHub::ObjectDisposedException&) {
    }
    // Asking after the connection has ended still gives a task that completes with the reason.
    auto reason = hub->WaitForDisconnect();
    EXPECT_EQ(Wait(reason).type, StreamingHub::DisconnectionReason::Type::Faulted);
}

// A hub the server does not have: the server refuses the call with a status and no headers, so
// the wait for the headers fails and the connect fails with the connection error of that hub.
class OtherHubClient final : public StreamingHub::StreamingHubClientBase {
  public:
    explicit OtherHubClient(std::shared_ptr<StreamingHub::CallInvoker> invoker)
        : StreamingHubClientBase("IOtherHub", std::move(invoker), {}) {}
    // Called here because, once this destructor has finished, virtual calls from the base class no
    // longer reach the overrides below.
    ~OtherHubClient() override { Shutdown(); }

  protected:
    // The handlers are empty because the connect is expected to fail, so no response or broadcast
    // has to be decoded.
    void OnClientResultEvent(std::int32_t, MessagePack::ByteSpan) override {}
    void OnResponseEvent(std::int32_t, ResponseSlot&, MessagePack::ByteSpan) override {}
    void OnBroadcastEvent(std::int32_t, MessagePack::ByteSpan) override {}
};

TEST_F(HubTest, UnknownHubFailsWithTheServersStatus) {
    StartServer();
    auto channel = GrpcChannel::ForAddress(server_->Url());
    // Built directly from a CallInvoker, without StreamingHubClient, so this hub needs no
    // registered factory.
    auto client =
        std::make_shared<OtherHubClient>(std::make_shared<StreamingHub::CallInvoker>(*channel));
    auto connect = client->ConnectAsync();
    ASSERT_TRUE(Await(loop_, connect));
    try {
        connect.GetResult();
        ADD_FAILURE() << "connected";
    } catch (const StreamingHub::HubConnectionException& e) {
        // Unimplemented is the server's own answer, unlike the Unavailable of a transport that
        // never got through, so ExpectHubConnectionError does not fit here.
        EXPECT_EQ(e.StatusCode(), grpc::StatusCode::UNIMPLEMENTED) << e.what();
        EXPECT_EQ(std::string(e.what()).rfind("Failed to connect to the streaming hub 'IOtherHub' "
                                              "(StatusCode=Unimplemented): Status(",
                                              0),
                  0u)
            << e.what();
    }
}

TEST_F(HubTest, ConnectWithoutARegisteredFactoryFails) {
    StartServer();
    class Unregistered : public hollowfen::test::NullHubReceiver {
    } receiver;
    auto channel = GrpcChannel::ForAddress(server_->Url());
    // The pair is (hub, the receiver's own type): only (ILocationHub, ILocationHubReceiver) is
    // registered.
    auto connect =
        StreamingHubClient::ConnectAsync<ILocationHub, Unregistered>(*channel, &receiver);
    // The missing factory is reported through the task and not thrown by ConnectAsync itself, so
    // the caller has one place to look for errors.
    EXPECT_NE(WaitError(connect).find("No StreamingHub client factory"), std::string::npos);
}

TEST_F(HubTest, FireAndForgetCallsAreRelayedWithoutResponses) {
    StartServer();
    RecordingReceiver r;
    auto hub = Connect(r);
    auto join = hub->JoinAsync(std::string("Free"), std::string("Ann"), std::nullopt);
    const std::string me = *Wait(join)->PlayerId;
    auto quiet = hub->FireAndForget();
    // Asking the quiet view for a quiet view gives the same object back.
    EXPECT_EQ(quiet->FireAndForget(), quiet);
    auto send = quiet->SendMessageAsync(std::string("quiet"));
    // Complete before the loop has run again, because there is no response to wait for.
    ASSERT_TRUE(send.IsCompleted());
    auto eject = quiet->GetForceEjectPlayerId(std::string("r"));
    ASSERT_TRUE(eject.IsCompleted());
    // A call with a result has to return something without hearing from the server, and what it
    // gives is an empty value.
    EXPECT_EQ(eject.GetResult(), std::nullopt);
    ASSERT_TRUE(RunUntil(loop_, [&] { return r.Of("OnRecieveMessage").size() == 1; }));
    // The relay works as for an ordinary call, including the copy to the sender under its own id.
    EXPECT_EQ(r.Of("OnRecieveMessage")[0].playerId, me);
    auto dispose = quiet->DisposeAsync();
    // The quiet view cannot be disposed; the task reports that as a fault. The connection belongs
    // to the ordinary hub, which is still held.
    EXPECT_TRUE(dispose.IsFaulted());
}

// --- the server on its own, through a raw stream -----------------------------------------------

std::shared_ptr<grpc::Channel> PlainChannel(const RoomServer::RoomServer& server) {
    // Uses no TLS, so it suits a server started without UseTls.
    return grpc::CreateChannel(server.Address(), grpc::InsecureChannelCredentials());
}

// The id is captured by value, so the predicate stays valid after this function has returned.
std::function<bool(const Bytes&)> ReplyTo(std::int32_t messageId) {
    return [messageId](const Bytes& frame) { return IsReplyTo(frame, messageId); };
}

// Frames of other kinds are ruled out before the broadcast is read. A frame that cannot be parsed
// counts as no match, so a search with this predicate moves on instead of throwing.
std::function<bool(const Bytes&)> BroadcastOf(std::int32_t methodId) {
    return [methodId](const Bytes& frame) {
        try {
            return StreamingHub::ClassifyServerFrame(frame) ==
                       StreamingHub::ServerFrameKind::Broadcast &&
                   StreamingHub::ReadBroadcast(frame).methodId == methodId;
        } catch (const std::exception&) {
            return false;
        }
    };
}

// Gives -1 when there is no frame or when it is not an error response. No gRPC status has that
// value, so a comparison with an expected status fails with a clear message.
int ErrorCode(const std::optional<Bytes>& frame) {
    if (!frame ||
        StreamingHub::ClassifyServerFrame(*frame) != StreamingHub::ServerFrameKind::ErrorResponse)
        return -1;
    return StreamingHub::ReadErrorResponse(*frame).statusCode;
}

TEST_F(HubTest, ServerAnswersBadInputWithErrorsAndNeverRelaysIt) {
    RoomServerOptions options;
    // Without heartbeats the frames to come are exactly the ones the test causes, so later reads
    // can rely on their position.
    options.heartbeatMs = 0;
    StartServer(options);
    RawHubStream raw(PlainChannel(*server_));
    ASSERT_TRUE(raw.Started());
    const auto metadata = raw.InitialMetadata();
    ASSERT_EQ(metadata.count("x-streaminghub-version"), 1u);
    EXPECT_EQ(metadata.find("x-streaminghub-version")->second, "2");

    // None of these is a valid request. The last one is a MessagePack array header that claims
    // 4294967295 elements and has none behind it, so its count must not be taken at its word. The
    // stream has to survive them all, as the requests that follow show.
    for (const char* junk :
         {"C1", "", "90", "96 01 02 03 04 05 06", "93 C0", "92 A1 78", "DD FF FF FF FF"})
        ASSERT_TRUE(raw.Write(FromHex(junk)));
    using StreamingHub::MakeRequest;
    ASSERT_TRUE(raw.Write(MakeRequest(1, 0x12345, FromHex("C0"))));
    EXPECT_EQ(ErrorCode(raw.ReadUntil(ReplyTo(1))),
              static_cast<int>(grpc::StatusCode::UNIMPLEMENTED));
    // A nil body where the join's three arguments belong. The next request has the right shape but
    // a nil first argument, and both are refused with the same status.
    ASSERT_TRUE(raw.Write(MakeRequest(2, MethodIds::JoinAsync, FromHex("C0"))));
    EXPECT_EQ(ErrorCode(raw.ReadUntil(ReplyTo(2))),
              static_cast<int>(grpc::StatusCode::INVALID_ARGUMENT));
    ASSERT_TRUE(raw.Write(MakeRequest(3, MethodIds::JoinAsync, FromHex("93 C0 A1 78 C0"))));
    EXPECT_EQ(ErrorCode(raw.ReadUntil(ReplyTo(3))),
              static_cast<int>(grpc::StatusCode::INVALID_ARGUMENT));

    ASSERT_TRUE(raw.Write(MakeRequest(
        4, MethodIds::JoinAsync,
        Body(StringStringStringTuple(std::string("R"), std::string("x"), std::nullopt)))));
    // A valid join on the same stream still succeeds, so the refused ones have not spoiled the
    // connection.
    const auto joined = raw.ReadUntil(ReplyTo(4));
    ASSERT_TRUE(joined.has_value());
    const auto result = MessagePackSerializer::Deserialize<JoinResultPtr>(
        StreamingHub::ReadResponse(*joined).body, Options());
    ASSERT_NE(result, nullptr);

    // NaN and infinity are well-formed MessagePack floats. They decode without trouble, so it
    // takes a check of the values to refuse them.
    Location bad = Report(std::numeric_limits<float>::quiet_NaN(), 0);
    ASSERT_TRUE(raw.Write(MakeRequest(5, MethodIds::UpdateLocationAsync, Body(bad))));
    ASSERT_TRUE(raw.Write(
        MakeRequest(6, MethodIds::StokeAsync, Body(std::numeric_limits<float>::infinity()))));
    ASSERT_TRUE(raw.Write(MakeRequest(7, MethodIds::UpdateLocationAsync, Body(Report(4, 2)))));
    // Replies come in order: the two refusals, then the good report's broadcast and response.
    std::vector<Bytes> frames;
    // Plain reads without a filter: if a bad value had been relayed, its broadcast would take one
    // of these four places and the checks below would fail.
    while (frames.size() < 4) {
        auto frame = raw.Read();
        ASSERT_TRUE(frame.has_value());
        frames.push_back(*frame);
    }
    EXPECT_EQ(ErrorCode(frames[0]), static_cast<int>(grpc::StatusCode::INVALID_ARGUMENT));
    EXPECT_EQ(ErrorCode(frames[1]), static_cast<int>(grpc::StatusCode::INVALID_ARGUMENT));
    ASSERT_TRUE(BroadcastOf(MethodIds::OnUpdateLocation)(frames[2]));
    const auto relayed = MessagePackSerializer::Deserialize<Location>(
        StreamingHub::ReadBroadcast(frames[2]).body, Options());
    EXPECT_EQ(relayed.PlayerId, result->PlayerId);  // not the id the client put there
    EXPECT_EQ(relayed.PositionX, 4.0f);
    // The sender sees its own broadcast first and the response to the call after it.
    EXPECT_TRUE(ReplyTo(7)(frames[3]));

    // A client heartbeat is answered; a fire-and-forget call is relayed without a response.
    ASSERT_TRUE(raw.Write(StreamingHub::MakeClientHeartbeat(9, 12345)));
    // The answer repeats the values that were sent: 09, and 12345, which is 0x3039 and so appears
    // as CD 30 39.
    EXPECT_EQ(ToHex(*raw.Read()), "95 7E 09 CD 30 39 C0 C0");
    ASSERT_TRUE(raw.Write(StreamingHub::MakeFireAndForget(MethodIds::SendMessageAsync,
                                                          Body(std::optional<std::string>("hi")))));
    const auto chat = raw.Read();
    // This is the very next frame on the stream, so no response was sent ahead of the broadcast.
    ASSERT_TRUE(chat && BroadcastOf(MethodIds::OnRecieveMessage)(*chat));
    EXPECT_EQ(MessagePackSerializer::Deserialize<StringStringTuple>(
                  StreamingHub::ReadBroadcast(*chat).body, Options()),
              StringStringTuple(result->PlayerId, std::string("hi")));

    // Closes the client's side, after which the server must end the call with an OK status.
    raw.WritesDone();
    EXPECT_TRUE(raw.Finish().ok());
}

TEST_F(HubTest, IncludesTheJoinersOwnIdWhenToldTo) {
    Misbehaviour m;
    m.includeSelfInExisting = true;
    RoomServerOptions options;
    options.misbehaviour = m;
    StartServer(options);
    RecordingReceiver r;
    auto hub = Connect(r);
    auto join = hub->JoinAsync(std::string("Free"), std::string("Ann"), std::nullopt);
    const auto result = Wait(join);
    // She is the first in the room, so the one entry can only be herself. Without this option the
    // first joiner's list is empty, as the joining test checks.
    ASSERT_EQ(result->ExistingPlayers->size(), 1u);
    EXPECT_EQ(result->ExistingPlayers->front().PlayerId, result->PlayerId);
}

TEST_F(HubTest, SlowClientStallsNeitherItsRoomNorOthers) {
    RoomServerOptions options;
    options.heartbeatMs = 0;
    // 4 MiB, which is 4194304 bytes, or 256 of the 16 KiB lines sent below.
    options.maxQueuedBytesPerClient = 4u << 20;
    StartServer(options);
    // A client that joins and then never reads.
    RawHubStream slow(PlainChannel(*server_));
    ASSERT_TRUE(slow.Write(StreamingHub::MakeRequest(
        1, MethodIds::JoinAsync,
        Body(StringStringStringTuple(std::string("Busy"), std::string("slow"), std::nullopt)))));
    // Waits for the join's reply, so the client is a member of the room before the lines start.
    // This is the last time the stream is read.
    ASSERT_TRUE(slow.ReadUntil(ReplyTo(1)).has_value());

    RecordingReceiver busy, other;
    auto hubBusy = Connect(busy);
    auto hubOther = Connect(other);
    auto j1 = hubBusy->JoinAsync(std::string("Busy"), std::string("Ann"), std::nullopt);
    Wait(j1);
    auto j2 = hubOther->JoinAsync(std::string("Other"), std::string("Bob"), std::nullopt);
    Wait(j2);

    const std::string line(16 * 1024, 'x');
    // 600 lines of 16384 bytes are 9830400 bytes, more than twice the bound. The surplus matters
    // because the transport's buffers take some of the data before the server's own queue begins
    // to grow.
    constexpr int kLines = 600;  // ~10 MB for the slow client, past its bound
    // One line at a time, so that only the slow client's queue grows.
    for (int i = 0; i < kLines; ++i) {
        auto send = hubBusy->SendMessageAsync(line);
        Wait(send);
        // By now 301 lines, about 4.9 MB, have gone to the busy room. A call in the other room
        // must still complete at this point, while the slow client is holding data up.
        if (i == kLines / 2) {
            auto elsewhere = hubOther->SendMessageAsync(std::string("elsewhere"));
            Wait(elsewhere);
        }
    }
    // Every line reached the reading client, in spite of its stalled neighbour. The last argument
    // replaces the default limit, as there is much more data here than in the other tests.
    ASSERT_TRUE(RunUntil(
        loop_, [&] { return busy.Of("OnRecieveMessage").size() == kLines; }, 60));
    ASSERT_TRUE(RunUntil(loop_, [&] { return other.Of("OnRecieveMessage").size() == 1; }));
    // Past its bound the slow client was dropped, and its room was told.
    ASSERT_TRUE(RunUntil(
        loop_, [&] { return busy.Of("OnPlayerLeft").size() == 1; }, 60));
}

// Does not use the fixture, so it initialises the protocol and resets the settings itself, and it
// runs the server as a separate process.
TEST(RoomServerProgram, ServesAClientFromTheCommandLine) {
    WebTempDir dir;
    InitializeProtocol();
    engine::Settings::Set(engine::Settings());
    WebChildProcess server({std::string(HOLLOWFEN_BIN_DIR) + "/hollowfen-room-server", "--listen",
                            "127.0.0.1:0", "--heartbeat-ms", "100"},
                           dir.path() / "room-server");
    // Port 0 on the command line lets the system pick a free port, so the real number has to come
    // from the running process.
    const int port = server.WaitForListening();
    engine::FrameLoop loop;
    RecordingReceiver r;
    {
        // The inner block releases the hub and its channel before the server is stopped, while the
        // receiver and the loop, declared outside, are still alive.
        auto channel = GrpcChannel::ForAddress("http://127.0.0.1:" + std::to_string(port) + "/");
        auto connect =
            StreamingHubClient::ConnectAsync<ILocationHub, ILocationHubReceiver>(*channel, &r);
        ASSERT_TRUE(Await(loop, connect));
        auto hub = connect.GetResult();
        auto join = hub->JoinAsync(std::string("Free"), std::string("Ann"), std::nullopt);
        ASSERT_TRUE(Await(loop, join));
        ASSERT_NE(join.GetResult(), nullptr);
        auto send = hub->SendMessageAsync(std::string("hello"));
        ASSERT_TRUE(Await(loop, send));
        ASSERT_TRUE(RunUntil(loop, [&] { return r.Of("OnRecieveMessage").size() == 1; }));
        auto dispose = hub->DisposeAsync();
        ASSERT_TRUE(Await(loop, dispose));
    }
    // Being stopped has to count as a normal end, with exit code 0. The server's error output is
    // added to the message if it does not.
    EXPECT_EQ(server.Stop(), 0) << server.Stderr();
}

}  // namespace
