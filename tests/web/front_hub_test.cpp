// The one address: a hub connect to the room server and a web request to the web server, both
// through the nginx front at the same base address, over TLS with a CA made for the test.
#include <gtest/gtest.h>

#include <memory>

#include "engine/FrameLoop.h"
#include "engine/Settings.h"
#include "hub_test_support.h"
#include "protocol/GrpcChannel.h"
#include "protocol/ILocationHub.h"
#include "protocol/ProtocolStartup.h"
#include "protocol/StreamingHubClient.h"
#include "session/TarnAvatarsManager.h"
#include "session/TarnWebRequest.h"
#include "web_servers.h"

namespace {

using namespace TarnShared::Location;
using hollowfen::test::MakeWebTestCa;
using hollowfen::test::WebFrontUnderTest;
using hollowfen::test::WebTempDir;
using hollowfen::test::WebTestCa;
using TarnSystem::TarnAvatarsManager;
using TarnSystem::TarnWebRequest;

// A connect needs a receiver for the server's calls; this one only counts the joins.
class Receiver : public hollowfen::test::NullHubReceiver {
  public:
    void OnPlayerJoined(Location) override { joined++; }
    int joined = 0;
};

TEST(FrontTest, HubAndWebRequestsShareOneAddress) {
    WebTempDir dir;
    WebTestCa ca = MakeWebTestCa(dir.path());
    engine::Settings settings;
    // Neither client is handed a CA below, so the setting has to be in place before the first
    // connection is made.
    settings.SetValue(engine::Settings::kCaBundle, ca.caCert.string());
    engine::Settings::Set(settings);
    // The generated client and the serializers must be registered before ConnectAsync is asked for
    // the hub.
    GeneratedHubClientInitializer::Register();
    HubSerializerInitializer::Initialize();

    WebFrontUnderTest front(dir.path(), ca, /*withRoomServer=*/true);
    engine::FrameLoop loop;
    const std::string base = front.BaseUrl() + "/";
    TarnAvatarsManager::getInstance()->SetServerUrl(base);

    auto version = TarnWebRequest::Run(TarnWebRequest::Version());
    // Replies are delivered while frames run, so the test drives the loop instead of blocking on
    // the task.
    ASSERT_TRUE(loop.RunRealTimeUntil([&] { return version.IsCompleted(); }, 30));
    auto reply = version.GetResult();
    ASSERT_TRUE(reply.passed) << reply.error;
    EXPECT_EQ(reply.body, "1.2.3");

    // The hub gets a plain pointer. Declared before the channel and the hub, the receiver is
    // destroyed after them.
    Receiver receiver;
    // The same base address as the web request; the front has to tell the two apart by path.
    auto channel = StreamingHub::GrpcChannel::ForAddress(base);
    auto connect =
        StreamingHub::StreamingHubClient::ConnectAsync<ILocationHub, ILocationHubReceiver>(
            *channel, &receiver);
    ASSERT_TRUE(loop.RunRealTimeUntil([&] { return connect.IsCompleted(); }, 30));
    std::shared_ptr<ILocationHub> hub = connect.GetResult();
    ASSERT_NE(hub, nullptr);

    auto join = hub->JoinAsync(std::string("Free"), std::string("Ann"), std::nullopt);
    ASSERT_TRUE(loop.RunRealTimeUntil([&] { return join.IsCompleted(); }, 30));
    std::shared_ptr<JoinResult> joined = join.GetResult();
    ASSERT_NE(joined, nullptr);
    ASSERT_TRUE(joined->PlayerId.has_value());
    EXPECT_FALSE(joined->PlayerId->empty());

    auto leave = hub->LeaveAsync();
    ASSERT_TRUE(loop.RunRealTimeUntil([&] { return leave.IsCompleted(); }, 30));
    // Takes the result so that a failed leave fails the test.
    leave.GetResult();
    // nginx logs a request when it ends. The connect is one long stream, so its line appears only
    // after the hub is closed.
    auto dispose = hub->DisposeAsync();
    ASSERT_TRUE(loop.RunRealTimeUntil([&] { return dispose.IsCompleted(); }, 30));

    // Both went through the front.
    std::string access;
    // The line may come a little after the close, so the log is read again and again for up to ten
    // seconds. A time-out here isn't checked: the expectations below then fail and print the log.
    loop.RunRealTimeUntil(
        [&] {
            access = hollowfen::test::WebReadFile(front.prefix() / "access.log");
            return access.find("/ILocationHub/Connect") != std::string::npos;
        },
        10);
    EXPECT_NE(access.find("\"GET /api/v1.0/version HTTP/2.0\" 200"), std::string::npos) << access;
    // 200 is only the HTTP status of the stream; gRPC sends its own status in the trailers.
    EXPECT_NE(access.find("\"POST /ILocationHub/Connect HTTP/2.0\" 200"), std::string::npos)
        << access;
}

}  // namespace
