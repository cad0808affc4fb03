// The room session on a bad network: a TCP proxy between the client and the real room server
// stalls, drops or slows the link, and the client must notice, tell, refuse and end in time.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "app/scene/CampScene.h"
#include "avatar_builder.h"
#include "engine/Settings.h"
#include "room_test_env.h"
#include "tcp_proxy.h"
#include "ui/TarnUI.h"
#include "web_servers.h"

namespace {

using namespace hollowfen::test;
using Access = TarnSystem::TarnAvatarsManagerTestAccess;
using engine::LogLevel;
using Clock = std::chrono::steady_clock;
namespace Ids = TarnShared::Location::MethodIds;

constexpr const char* kLostPrefix = "LocationClient: サーバーとの接続が切れました: ";
constexpr const char* kRefusedPrefix =
    "LocationClient: サーバーとの接続が切れているため送信しません: ";
constexpr const char* kLeaveFailedPrefix = "LocationClient: サーバーからの切断に失敗しました: ";

// Log lines of `level` that start with `prefix`.
std::size_t LinesOf(RoomTestEnv& env, LogLevel level, const std::string& prefix) {
    std::size_t n = 0;
    for (const auto& entry : env.log().Entries())
        if (entry.level == level && entry.message.rfind(prefix, 0) == 0) ++n;
    return n;
}

// Leaves as the play screen does and answers the wall-clock seconds it took.
double TimedLeaveOf(RoomTestEnv& env) {
    const auto start = Clock::now();
    env.Leave();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The room test environment with the client's link through a proxy, and the bounds of the
// room connection shortened so that a stall is noticed within seconds.
struct ProxiedRoom {
    RoomTestEnv env;
    TcpProxy proxy{"127.0.0.1", env.server().Port()};

    explicit ProxiedRoom(std::size_t keepaliveMs = 1000) {
        engine::Settings settings = engine::Settings::Current();
        settings.SetValue("hub_keepalive_ms", std::to_string(keepaliveMs));
        settings.SetValue("hub_keepalive_timeout_ms", "1000");
        settings.SetValue("hub_leave_timeout_ms", "1500");
        settings.SetValue("hub_close_timeout_ms", "1000");
        engine::Settings::Set(settings);
        Access::M().SetServerUrl(proxy.Url());
    }

    std::size_t Lines(LogLevel level, const std::string& prefix) {
        return LinesOf(env, level, prefix);
    }
    double TimedLeave() { return TimedLeaveOf(env); }
};

double Since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// A link that stops forwarding without closing, during the visit: the keepalive notices it, the
// loss is told once (log line and listener), every send from then on is refused with a line, and
// the leave ends at once.
TEST(SessionNetwork, StalledLinkIsNoticedAndSendsAreRefused) {
    ProxiedRoom room;
    auto& session = Access::M();
    ASSERT_NE(room.env.Connect(), nullptr);
    ASSERT_TRUE(Access::Connected());
    int told = 0;
    std::string reason;
    const int token = session.AddConnectionLostListener([&](const std::string& why) {
        ++told;
        reason = why;
    });

    room.proxy.Stall();
    const auto stalled = Clock::now();
    ASSERT_TRUE(room.env.RunUntil([&] { return session.IsConnectionLost(); }, 30));
    const double noticed = Since(stalled);
    // A ping a second, answered within a second: noticed within a few seconds of the stall.
    EXPECT_LT(noticed, 10.0);
    std::printf("stall noticed after %.1f s\n", noticed);
    EXPECT_FALSE(Access::Connected());
    EXPECT_EQ(told, 1);
    EXPECT_FALSE(reason.empty());
    EXPECT_EQ(room.Lines(LogLevel::Error, kLostPrefix), 1u);

    // Refused with a line each; a send made every frame only once.
    const std::size_t chatsBefore = room.env.SentCount(Ids::SendMessageAsync);
    session.SendMessage(std::string("hello?"));
    session.Light(1);
    session.SendSkyState(TarnSystem::SkyState::Dusk);
    for (int i = 0; i < 3; ++i) session.SendFaceAngle(session.GetPlayerId(), 10.0f * i, 0.0f);
    room.env.RunFor(0.5);
    for (const char* call : {"SendMessageAsync", "LightAsync", "SkyStateAsync", "FaceAngleAsync"})
        EXPECT_EQ(room.Lines(LogLevel::Warning, std::string(kRefusedPrefix) + call), 1u) << call;
    EXPECT_EQ(Access::Sky(), TarnSystem::SkyState::Noon);
    room.proxy.Resume();
    room.env.RunFor(0.5);
    EXPECT_EQ(room.env.SentCount(Ids::SendMessageAsync), chatsBefore);

    // Nothing is left to leave: the leave ends at once, and nothing is told twice.
    const double leaving = room.TimedLeave();
    EXPECT_LT(leaving, 3.0);
    EXPECT_EQ(room.Lines(LogLevel::Error, kLeaveFailedPrefix), 0u);
    EXPECT_FALSE(Access::HasHub());
    EXPECT_EQ(room.Lines(LogLevel::Error, kLostPrefix), 1u);
    EXPECT_EQ(told, 1);
    session.RemoveConnectionLostListener(token);

    // The next visit starts afresh, and works.
    ASSERT_NE(room.env.Connect(), nullptr);
    EXPECT_FALSE(session.IsConnectionLost());
    EXPECT_TRUE(Access::Connected());
    room.env.Leave();
}

// The room server goes away mid-visit (its stream ended, the link closed with FIN or RST): the
// same loss, told once, and a leave afterwards is no second loss.
TEST(SessionNetwork, LostServerIsToldOnce) {
    enum class How { ServerStops, Fin, Reset };
    for (How how : {How::ServerStops, How::Fin, How::Reset}) {
        SCOPED_TRACE(static_cast<int>(how));
        ProxiedRoom room(10000);
        auto& session = Access::M();
        ASSERT_NE(room.env.Connect(), nullptr);
        if (how == How::ServerStops)
            room.env.server().Stop();
        else
            room.proxy.Drop(how == How::Fin ? TcpProxy::Close::Fin : TcpProxy::Close::Reset);
        const auto dropped = Clock::now();
        ASSERT_TRUE(room.env.RunUntil([&] { return session.IsConnectionLost(); }, 30));
        EXPECT_LT(Since(dropped), 5.0);
        EXPECT_FALSE(Access::Connected());
        session.SendStoke(0.5f);
        // A report every frame: refused with one line.
        for (int i = 0; i < 5; ++i) {
            auto report = session.SendMyLocation({static_cast<float>(i), 0, 0}, engine::Identity(),
                                                 TarnSystem::TarnAnimController::ActionDef::WALK);
            room.env.RunFor(kFrame);
        }
        EXPECT_EQ(room.Lines(LogLevel::Warning, std::string(kRefusedPrefix) + "StokeAsync"), 1u);
        EXPECT_EQ(
            room.Lines(LogLevel::Warning, std::string(kRefusedPrefix) + "UpdateLocationAsync"), 1u);
        // At most the report that was on its way when the link went.
        EXPECT_LE(room.Lines(LogLevel::Error, "SendMyLocation: "), 1u);
        EXPECT_LT(room.TimedLeave(), 3.0);
        // The loss is the one error line (and at most the report that was on its way).
        EXPECT_EQ(room.Lines(LogLevel::Error, kLostPrefix), 1u);
        EXPECT_EQ(room.Lines(LogLevel::Error, kLeaveFailedPrefix), 0u);
    }
}

// A leave over a link that stalled a moment ago (not noticed yet): the reply never comes, so
// the leave's deadline closes the connection and logs the failure line. Leaving is no loss.
TEST(SessionNetwork, LeaveOverAStalledLinkEndsAtItsDeadline) {
    ProxiedRoom room(10000);
    auto& session = Access::M();
    ASSERT_NE(room.env.Connect(), nullptr);
    room.proxy.Stall();
    const double took = room.TimedLeave();
    EXPECT_GE(took, 1.4);
    EXPECT_LT(took, 5.0);
    std::printf("leave over a stalled link ended after %.1f s\n", took);
    EXPECT_EQ(room.Lines(LogLevel::Error, kLeaveFailedPrefix), 1u);
    EXPECT_FALSE(Access::HasHub());
    room.env.RunFor(0.5);
    EXPECT_FALSE(session.IsConnectionLost());
    EXPECT_EQ(room.Lines(LogLevel::Error, kLostPrefix), 0u);
}

// A quit while the connect is stuck on a stalled link: the leave gives the connect up, both end
// within their bounds, and the connect's failure line is at the normal level.
TEST(SessionNetwork, LeaveDuringAStalledConnectGivesItUp) {
    ProxiedRoom room(10000);
    auto& session = Access::M();
    room.env.PutAvatar(kAvatar);
    room.proxy.Stall();
    session.SetPlayerName(std::string("Ann"));
    auto connect = session.ConnectHubServer(std::string("Camp"), kAvatar, std::string("Ann"),
                                            hollowfen::scene::CampLayout::kStartPoint);
    room.env.RunFor(0.5);
    ASSERT_FALSE(connect.IsCompleted());
    const auto quit = Clock::now();
    auto leave = session.DisconnectServer();
    session.RemoveLocalPlayer();
    ASSERT_TRUE(
        room.env.RunUntil([&] { return connect.IsCompleted() && leave.IsCompleted(); }, 30));
    EXPECT_LT(Since(quit), 3.0);
    EXPECT_EQ(connect.GetResult(), nullptr);
    EXPECT_TRUE(room.env.log().ContainsSubstring(
        LogLevel::Info, "LocationClient Start: サーバーへの接続またはルーム参加に失敗しました: "));
    EXPECT_FALSE(Access::Connected());
    EXPECT_FALSE(session.IsConnectionLost());
}

// About 1 KB/s each way: one location report in flight however fast the avatar moves, the
// newest one sent when the reply comes (and a short change of action not lost); the own chat
// line comes back and the leave completes.
TEST(SessionNetwork, SlowLinkKeepsOneReportInFlight) {
    ProxiedRoom room(10000);
    auto& session = Access::M();
    engine::GameObject* avatar = room.env.Connect();
    ASSERT_NE(avatar, nullptr);
    // The test walks in its place: the avatar's own reports would compete with its.
    avatar->SetActive(false);
    room.proxy.LimitRate(1000);
    auto counting = Access::CountReports();
    std::vector<std::string> chat;
    const int listener = TarnSystem::TarnUI::getInstance()->AddMessageListener(
        [&](engine::GameObject*, const std::string& message) { chat.push_back(message); });

    const std::size_t reportsBefore = room.env.SentCount(Ids::UpdateLocationAsync);
    int most = 0;
    float x = 0;
    // Three seconds of walking at the frame rate of the wall clock, a report due every frame.
    for (int frame = 0; frame < 180; ++frame) {
        x += 0.2f;
        auto report = session.SendMyLocation({x, 0, 0}, engine::Identity(),
                                             TarnSystem::TarnAnimController::ActionDef::WALK);
        most = std::max(most, counting->inFlight);
        room.env.RunFor(kFrame);
        most = std::max(most, counting->inFlight);
        std::this_thread::sleep_for(std::chrono::milliseconds(16));
        // Two frames of a pick-up on the way, much shorter than a round trip: still sent.
        if (frame == 120 || frame == 121) {
            auto pickup = session.SendMyLocation({x, 0, 0}, engine::Identity(),
                                                 TarnSystem::TarnAnimController::ActionDef::PICKUP);
        }
    }
    session.SendMessage(std::string("slow hello"));
    ASSERT_TRUE(room.env.RunUntil(
        [&] { return std::find(chat.begin(), chat.end(), "slow hello") != chat.end(); }, 60));
    EXPECT_EQ(most, 1);
    const std::size_t reports = room.env.SentCount(Ids::UpdateLocationAsync) - reportsBefore;
    EXPECT_GE(reports, 2u);
    EXPECT_LT(reports, 180u);
    // The newest position went out last.
    ASSERT_TRUE(room.env.RunUntil([&] { return counting->inFlight == 0; }, 30));
    auto sent = room.env.Sent<TarnShared::Location::Location>(Ids::UpdateLocationAsync);
    ASSERT_FALSE(sent.empty());
    EXPECT_FLOAT_EQ(sent.back().PositionX, x);
    const float pickup =
        static_cast<float>(static_cast<int>(TarnSystem::TarnAnimController::ActionDef::PICKUP));
    EXPECT_TRUE(std::any_of(sent.begin(), sent.end(),
                            [&](const auto& l) { return l.MoveSpeed == pickup; }));

    TarnSystem::TarnUI::getInstance()->RemoveMessageListener(listener);
    room.env.Leave();
    EXPECT_TRUE(
        room.env.log().Contains(LogLevel::Info, "LocationClient: サーバーから切断しました"));
}

// A link too slow for what is sent: the send queue stays within its bound by dropping the oldest
// sends nobody waits for (each said in a warning line), never a call whose answer is awaited.
TEST(SessionNetwork, FullSendQueueDropsTheOldestUnawaitedSends) {
    // No keepalive within the test's time: its ping would find the stalled link and end the
    // connection, and the sends after that are refused, not queued (a sanitized build on a busy
    // machine takes seconds to fill the link).
    ProxiedRoom room(3600 * 1000);
    engine::Settings settings = engine::Settings::Current();
    settings.SetValue("hub_send_queue_frames", "4");
    engine::Settings::Set(settings);
    auto& session = Access::M();
    ASSERT_NE(room.env.Connect(), nullptr);
    room.proxy.Stall();
    // Chat lines until the link holds no more and the queue is full (how much the transport and
    // the sockets take first varies); from then on each further send drops the oldest one. A
    // batch whose every send drops only shows that no write completed meanwhile, which on a
    // busy machine may be the transport's thread running late: full is when that lasts.
    const std::string dropped = "LocationClient: 回線が遅いため送信待ちを破棄しました: ";
    const std::string line(8 * 1024, 'x');
    using Clock = std::chrono::steady_clock;
    const auto giveUp = Clock::now() + std::chrono::seconds(120);
    Clock::time_point fullSince = Clock::now();
    bool fullBefore = false;
    bool full = false;
    while (!full && Clock::now() < giveUp) {
        const std::size_t before = room.Lines(LogLevel::Warning, dropped);
        for (int i = 0; i < 20; ++i) session.SendMessage(line);
        room.env.RunFor(kFrame);
        if (room.Lines(LogLevel::Warning, dropped) - before == 20) {
            if (!fullBefore) fullSince = Clock::now();
            fullBefore = true;
            full = Clock::now() - fullSince >= std::chrono::milliseconds(500);
        } else {
            fullBefore = false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(full);
    const std::size_t before = room.Lines(LogLevel::Warning, dropped);
    auto ejection = session.GetForceEjectionPlayerId();
    for (int i = 0; i < 50; ++i) session.SendMessage(line);
    room.env.RunFor(0.2);
    // Most of them: the transport may still take a few meanwhile.
    EXPECT_GE(room.Lines(LogLevel::Warning, dropped + "SendMessageAsync") - before, 10u);
    // Still waiting for its answer: not dropped.
    EXPECT_FALSE(ejection.IsCompleted());
    room.env.Leave();
    ASSERT_TRUE(room.env.RunUntil([&] { return ejection.IsCompleted(); }, 30));
    EXPECT_NE(ErrorText(ejection).find("canceled"), std::string::npos) << ErrorText(ejection);
}

// The room server and the web server behind the nginx front, as the client meets them, with
// the proxy in front of it all: the hub and every web request share the bad link.
struct FrontedRoom {
    RoomTestEnv env;
    WebFrontUnderTest front{env.dir(), env.ca(), /*withRoomServer=*/true};
    TcpProxy proxy{"127.0.0.1", front.port()};

    FrontedRoom() {
        engine::Settings settings = engine::Settings::Current();
        settings.SetValue("hub_keepalive_ms", "1000");
        settings.SetValue("hub_keepalive_timeout_ms", "1000");
        settings.SetValue("hub_leave_timeout_ms", "1500");
        settings.SetValue("hub_close_timeout_ms", "1000");
        settings.SetValue("avatar_download_stall_seconds", "2");
        settings.SetValue("web_connect_timeout_seconds", "2");
        engine::Settings::Set(settings);
        Access::M().SetServerUrl(proxy.Url());
        // Large enough that its download is still running when the test stalls the link.
        AvatarSpec spec;
        spec.paddingBytes = 4u * 1024u * 1024u;
        WriteBytes(front.web().content() / "avatars" / (std::string(kAvatar) + ".vrm"),
                   BuildAvatar(spec));
    }
    engine::Task<engine::GameObject*> StartConnect() {
        auto& session = Access::M();
        session.SetPlayerName(std::string("Ann"));
        return session.ConnectHubServer(std::string("Camp"), kAvatar, std::string("Ann"),
                                        hollowfen::scene::CampLayout::kStartPoint);
    }
    std::size_t Lines(LogLevel level, const std::string& prefix) {
        return LinesOf(env, level, prefix);
    }
    double TimedLeave() { return TimedLeaveOf(env); }
    bool Downloading() {
        return env.log().ContainsSubstring(LogLevel::Info,
                                           "新着アバターを発見。ダウンロードします: ");
    }
};

// The link stalls for good while the join downloads the avatar: the stalled hub is noticed, the
// download ends at its stall limit, the connect ends unconnected, and the leave ends at once.
TEST(SessionNetwork, StallDuringTheJoinsDownloadEndsTheVisitInTime) {
    FrontedRoom room;
    auto& session = Access::M();
    room.proxy.LimitRate(256 * 1024);
    auto connect = room.StartConnect();
    ASSERT_TRUE(room.env.RunUntil([&] { return room.Downloading() || connect.IsCompleted(); }, 60));
    ASSERT_FALSE(connect.IsCompleted());
    room.proxy.Stall();
    const auto stalled = Clock::now();
    // Either ends first: the download at its stall limit, the hub at its keepalive.
    ASSERT_TRUE(
        room.env.RunUntil([&] { return connect.IsCompleted() && session.IsConnectionLost(); }, 30));
    const double ended = Since(stalled);
    std::printf("connect ended and the loss was noticed %.1f s after the stall\n", ended);
    EXPECT_LT(ended, 10.0);
    EXPECT_EQ(connect.GetResult(), nullptr);
    EXPECT_FALSE(Access::Connected());
    EXPECT_TRUE(room.env.log().ContainsSubstring(LogLevel::Error, "ダウンロード失敗 ("));
    EXPECT_EQ(room.Lines(LogLevel::Error, kLostPrefix), 1u);
    EXPECT_LT(room.TimedLeave(), 3.0);
    // Nothing half-written stays in the cache.
    EXPECT_FALSE(std::filesystem::exists(room.env.cache() / (std::string(kAvatar) + ".vrm")));
}

// Visit after visit through one data directory, each one's link failing another way while the
// avatar downloads or in the room: nothing but whole cache files is ever left behind.
TEST(SessionNetwork, VisitsOnFailingLinksLeaveNoStrayFiles) {
    FrontedRoom room;
    auto& session = Access::M();
    enum class Fault { None, ResetInDownload, FinInDownload, StallInDownload, ResetInRoom };
    const std::vector<Fault> faults = {
        Fault::None,        Fault::ResetInDownload, Fault::FinInDownload, Fault::StallInDownload,
        Fault::ResetInRoom, Fault::ResetInDownload, Fault::None};
    const auto vrm = room.env.cache() / (std::string(kAvatar) + ".vrm");
    room.proxy.LimitRate(2 * 1024 * 1024);
    for (std::size_t i = 0; i < faults.size(); ++i) {
        SCOPED_TRACE(i);
        std::filesystem::remove(vrm);
        room.env.log().Clear();
        auto connect = room.StartConnect();
        if (faults[i] != Fault::None && faults[i] != Fault::ResetInRoom) {
            ASSERT_TRUE(
                room.env.RunUntil([&] { return room.Downloading() || connect.IsCompleted(); }, 60));
            if (faults[i] == Fault::StallInDownload)
                room.proxy.StallFor(std::chrono::seconds(3));
            else
                room.proxy.DropAfter(std::chrono::milliseconds(100 * (i % 3)),
                                     faults[i] == Fault::FinInDownload ? TcpProxy::Close::Fin
                                                                       : TcpProxy::Close::Reset);
        }
        ASSERT_TRUE(room.env.RunUntil([&] { return connect.IsCompleted(); }, 60));
        if (faults[i] == Fault::ResetInRoom) {
            room.proxy.Drop(TcpProxy::Close::Reset);
            ASSERT_TRUE(room.env.RunUntil([&] { return session.IsConnectionLost(); }, 30));
        }
        if (faults[i] == Fault::None) {
            EXPECT_NE(connect.GetResult(), nullptr);
        }
        EXPECT_LT(room.TimedLeave(), 3.0);
        room.proxy.Resume();
    }
    // Whole files only: the model and its thumbnail, under their own names.
    for (const auto& entry :
         std::filesystem::recursive_directory_iterator(room.env.dir() / "data")) {
        if (!entry.is_regular_file()) continue;
        const std::string name = entry.path().filename().string();
        EXPECT_TRUE(
            entry.path().parent_path() == room.env.cache() &&
            (name == std::string(kAvatar) + ".vrm" || name == std::string(kAvatar) + ".png"))
            << entry.path();
    }
    EXPECT_TRUE(std::filesystem::exists(vrm));
}

}  // namespace
