// Sending local state: the location report's repeat suppression and Euler angles as the room
// server receives them, and the sends that nobody waits for as a peer in the room sees them.
#include <gtest/gtest.h>

#include "actors/TarnItemBonfire.h"
#include "actors/TarnItemWoods.h"
#include "app/scene/CampScene.h"
#include "room_test_env.h"

namespace {

using namespace hollowfen::test;
using hollowfen::scene::CampLayout;
using TarnShared::Location::ItemState;
using TarnShared::Location::Location;
using TarnSystem::SkyState;
using Action = TarnSystem::TarnAnimController::ActionDef;
using Access = TarnSystem::TarnAvatarsManagerTestAccess;
namespace Ids = TarnShared::Location::MethodIds;

// A session in the room without a local avatar, so that only the test sends location reports.
class SessionSend : public ::testing::Test {
  protected:
    void SetUp() override {
        peer = env.JoinPeer();
        auto& session = Access::M();
        session.SetPlayerName(std::string("Ann"));
        auto connect = session.ConnectHubServer(std::string("Camp"), "no/avatar",
                                                std::string("Ann"), CampLayout::kStartPoint);
        env.Await(connect);
        ASSERT_TRUE(Access::Connected());
        id = *session.GetPlayerId();
    }

    // The client's own location reports that reached the server.
    std::vector<Location> Reports() {
        std::vector<Location> own;
        for (auto& l : env.Sent<Location>(Ids::UpdateLocationAsync))
            if (l.PlayerId == id) own.push_back(l);
        return own;
    }
    // One report through the session, waiting for the server's acknowledgement when it is sent.
    bool Send(engine::Vector3 position, engine::Quaternion rotation, Action action) {
        std::size_t before = Reports().size();
        auto task = Access::M().SendMyLocation(position, rotation, action);
        env.Await(task);
        return Reports().size() > before;
    }

    RoomTestEnv env;
    std::unique_ptr<Peer> peer;
    std::string id;
};

TEST_F(SessionSend, ReportsRepeatingTheAcknowledgedOneAreSuppressed) {
    const engine::Quaternion facing = engine::FromEuler(0.0f, 30.0f, 0.0f);
    // The first report of a run always goes out.
    ASSERT_TRUE(Send({0, 0, 0}, facing, Action::IDLE));
    ASSERT_TRUE(Access::LastLocation().has_value());

    struct Case {
        const char* what;
        engine::Vector3 offset;
        float turn;  // degrees about the vertical
        Action action;
        bool sent;
    };
    const Case cases[] = {
        {"0.09 away", {0.09f, 0, 0}, 0, Action::IDLE, false},
        {"0.11 away", {0.11f, 0, 0}, 0, Action::IDLE, true},
        {"turned 0.9 degrees", {0, 0, 0}, 0.9f, Action::IDLE, false},
        {"turned 1.1 degrees", {0, 0, 0}, 1.1f, Action::IDLE, true},
        {"walking in place", {0, 0, 0}, 0, Action::WALK, true},
        {"same again", {0, 0, 0}, 0, Action::IDLE, false},
    };
    float x = 0.0f;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A base of its own for every case, far from the last: always sent.
        x += 10.0f;
        ASSERT_TRUE(Send({x, 0, 0}, facing, Action::IDLE));
        EXPECT_EQ(Send(engine::Vector3(x, 0, 0) + c.offset,
                       facing * engine::FromEuler(0.0f, c.turn, 0.0f), c.action),
                  c.sent);
    }
}

TEST_F(SessionSend, StandingStillSendsAKeepAliveAfterSixtySeconds) {
    const engine::Vector3 here{1, 0, 2};
    ASSERT_TRUE(Send(here, engine::Identity(), Action::SIT));
    // The local avatar's part: a report every animation frame.
    std::vector<engine::Task<void>> reports;
    int system = env.loop().AddSystem(engine::FramePhase::Animation, [&] {
        reports.push_back(Access::M().SendMyLocation(here, engine::Identity(), Action::SIT));
    });
    const std::size_t before = Reports().size();
    env.RunFor(59.5);
    EXPECT_EQ(Reports().size(), before);
    ASSERT_TRUE(env.RunUntil([&] { return Reports().size() > before; }));
    // The reply resets the timer, and the reports stop again once every reply is in.
    auto allReplied = [&] {
        for (auto& r : reports)
            if (!r.IsCompleted()) return false;
        return true;
    };
    ASSERT_TRUE(env.RunUntil([&] { return Access::SinceLastSend() < 1.0f && allReplied(); }));
    const std::size_t after = Reports().size();
    env.RunFor(10);
    EXPECT_EQ(Reports().size(), after);
    for (std::size_t i = before; i < after; ++i) EXPECT_EQ(Reports()[i].PositionX, here.x);
    env.loop().RemoveSystem(system);
}

TEST_F(SessionSend, RotationsTravelAsEulerAnglesZThenXThenY) {
    struct Case {
        const char* what;
        engine::Quaternion rotation;
        engine::Vector3 euler;
    };
    const Case cases[] = {
        {"identity", engine::Identity(), {0, 0, 0}},
        {"a quarter turn right", engine::AngleAxis(90, engine::kUp), {0, 90, 0}},
        {"a quarter turn left", engine::AngleAxis(-90, engine::kUp), {0, 270, 0}},
        {"looking down", engine::AngleAxis(30, engine::kRight), {30, 0, 0}},
        {"looking up", engine::AngleAxis(-30, engine::kRight), {330, 0, 0}},
        {"rolled", engine::AngleAxis(45, engine::kForward), {0, 0, 45}},
        {"pitch inside yaw",
         engine::AngleAxis(90, engine::kUp) * engine::AngleAxis(20, engine::kRight),
         {20, 90, 0}},
        {"roll, pitch, yaw",
         engine::AngleAxis(120, engine::kUp) * engine::AngleAxis(10, engine::kRight) *
             engine::AngleAxis(70, engine::kForward),
         {10, 120, 70}},
    };
    float x = 0.0f;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        x += 5.0f;
        ASSERT_TRUE(Send({x, 0.5f, -1}, c.rotation, Action::WALK));
        Location sent = Reports().back();
        EXPECT_NEAR(sent.RotationX, c.euler.x, 1e-3f);
        EXPECT_NEAR(sent.RotationY, c.euler.y, 1e-3f);
        EXPECT_NEAR(sent.RotationZ, c.euler.z, 1e-3f);
        EXPECT_EQ(sent.PositionX, x);
        EXPECT_EQ(sent.PositionY, 0.5f);
        EXPECT_EQ(sent.MoveSpeed, 1.0f);
        EXPECT_EQ(sent.Name, std::optional<std::string>("Ann"));
        EXPECT_EQ(sent.Avatar, std::optional<std::string>("no/avatar"));
    }
}

TEST_F(SessionSend, EverySendReachesTheRoom) {
    auto& session = Access::M();
    engine::GameObject* log = engine::GameObject::Find("Firewood_2");
    auto* wood = log->GetComponent<TarnSystem::TarnItemWoods>();

    session.SendStoke(0.4f);
    session.SendSkyState(SkyState::Dusk);
    session.SendFireWoodState(wood, ItemState::Pickup);
    session.SendFireWoodState(nullptr, ItemState::Release);
    session.SendFaceAngle(id, 40.0f, -12.0f);
    session.SendMessage(std::string("やあ"));
    session.Light(2);
    EXPECT_EQ(Access::Sky(), SkyState::Dusk);
    EXPECT_TRUE(env.log().Contains(engine::LogLevel::Info, "★SkyStateAsync: Dusk"));

    ASSERT_TRUE(env.RunUntil([&] { return !peer->Of("OnLight").empty(); }));
    ASSERT_EQ(peer->Of("OnStoke").size(), 1u);
    EXPECT_EQ(peer->Of("OnStoke")[0].number, 0.4f);
    ASSERT_EQ(peer->Of("OnSkyState").size(), 1u);
    EXPECT_EQ(peer->Of("OnSkyState")[0].integer, 3);
    ASSERT_EQ(peer->Of("OnItemLocation").size(), 1u);
    auto item = peer->Of("OnItemLocation")[0].item;
    EXPECT_EQ(item.PlayerId, std::optional<std::string>(id));
    EXPECT_EQ(item.Name, std::optional<std::string>("Firewood_2"));
    EXPECT_EQ(item.State, 0);
    EXPECT_EQ(item.PositionX, CampLayout::kLogs[1].x);
    EXPECT_EQ(item.PositionZ, CampLayout::kLogs[1].z);
    // A log at rest with no rotation.
    EXPECT_EQ(item.RotationX, 0.0f);
    EXPECT_EQ(item.RotationY, 0.0f);
    EXPECT_EQ(item.RotationZ, 0.0f);
    ASSERT_EQ(peer->Of("OnFaceAngle").size(), 1u);
    EXPECT_EQ(peer->Of("OnFaceAngle")[0].angle.Yaw, 40.0f);
    EXPECT_EQ(peer->Of("OnFaceAngle")[0].angle.Pitch, -12.0f);
    ASSERT_EQ(peer->Of("OnRecieveMessage").size(), 1u);
    EXPECT_EQ(peer->Of("OnRecieveMessage")[0].text, std::optional<std::string>("やあ"));
    EXPECT_EQ(peer->Of("OnRecieveMessage")[0].playerId, std::optional<std::string>(id));
    EXPECT_EQ(peer->Of("OnLight")[0].integer, 2);

    // The room environment again: the sky state and the bonfire's flame, once the client's own
    // stoke has come back to its bonfire.
    auto* bonfire =
        engine::GameObject::Find("Bonfire")->GetComponent<TarnSystem::TarnItemBonfire>();
    ASSERT_TRUE(env.RunUntil([&] { return bonfire->GetFlameSize() > 0.39f; }));
    const float flame = bonfire->GetFlameSize();
    session.SendEnvInfo();
    ASSERT_TRUE(env.RunUntil([&] { return peer->Of("OnStoke").size() == 2; }));
    EXPECT_EQ(peer->Of("OnSkyState").back().integer, 3);
    EXPECT_EQ(peer->Of("OnStoke").back().number, flame);
}

TEST_F(SessionSend, TheEjectionQueryAsksOnceAtATimeAndOnlyInARoom) {
    auto& session = Access::M();
    // The server's answer is held on its way to the session, so the first question is surely
    // still out when the second one comes.
    auto hub = Access::CountReports();
    engine::CompletionSource<void> gate;
    hub->holdEjection = gate;
    auto first = session.GetForceEjectionPlayerId();
    ASSERT_FALSE(first.IsCompleted());
    // The second finds the first one out and answers nothing without asking.
    auto second = session.GetForceEjectionPlayerId();
    ASSERT_TRUE(second.IsCompleted());
    EXPECT_FALSE(second.GetResult().has_value());
    ASSERT_TRUE(env.RunUntil([&] { return env.SentCount(Ids::GetForceEjectPlayerId) == 1u; }));
    env.RunFor(0.2);
    EXPECT_FALSE(first.IsCompleted());
    EXPECT_EQ(env.SentCount(Ids::GetForceEjectPlayerId), 1u);
    gate.SetResult();
    auto chosen = env.Await(first);
    ASSERT_TRUE(chosen.has_value());
    EXPECT_TRUE(*chosen == id || *chosen == peer->playerId);

    // Once answered, the next question is asked again.
    hub->holdEjection.reset();
    auto third = session.GetForceEjectionPlayerId();
    EXPECT_TRUE(env.Await(third).has_value());
    EXPECT_EQ(env.SentCount(Ids::GetForceEjectPlayerId), 2u);

    env.Leave();
    auto outside = session.GetForceEjectionPlayerId();
    ASSERT_TRUE(outside.IsCompleted());
    EXPECT_FALSE(outside.GetResult().has_value());
    EXPECT_EQ(env.SentCount(Ids::GetForceEjectPlayerId), 2u);
}

TEST(SessionSendUnconnected, SendsWithoutAHubDoNothing) {
    RoomTestEnv env(false);
    auto& session = Access::M();
    session.SendSkyState(SkyState::Night);
    session.Light(1);
    session.SendStoke(0.5f);
    auto report = session.SendMyLocation({1, 2, 3}, engine::Identity(), Action::WALK);
    EXPECT_TRUE(report.IsCompleted());
    session.SetAction(Action::DRINK);
    session.SendEnvInfo();
    EXPECT_EQ(Access::Sky(), SkyState::Noon);
    EXPECT_FALSE(env.log().ContainsSubstring(engine::LogLevel::Info, "★SkyStateAsync"));
    EXPECT_FALSE(Access::LastLocation().has_value());
    EXPECT_EQ(Access::SinceLastSend(), 0.0f);
}

}  // namespace
