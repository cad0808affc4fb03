// The local avatar walking where a tap lands, and in the water, as the room server sees it.
#include <gtest/gtest.h>

#include <cmath>

#include "actors/TarnCameraFps.h"
#include "app/scene/CampScene.h"
#include "scenario_support.h"

namespace {

using namespace hollowfen::test;
using hollowfen::scene::CampLayout;
using TarnShared::Location::Location;

using ScenarioWalk = Scenario;

// Whether a pose repeats the last acknowledged report closely enough to stay home.
bool Repeats(const Pose& pose, const Location& last) {
    engine::Vector3 at(last.PositionX, last.PositionY, last.PositionZ);
    engine::Quaternion turned = engine::FromEuler(last.RotationX, last.RotationY, last.RotationZ);
    return glm::length(pose.position - at) < 0.1f &&
           engine::AngleBetween(pose.rotation, turned) < 1.0f &&
           last.MoveSpeed == static_cast<float>(static_cast<int>(pose.action));
}

TEST_F(ScenarioWalk, ATapRunsFromTenMetresWalksUnderTwoAndStops) {
    // Each frame's report has its reply before the next frame, so that every report is compared
    // with the one before it, as on a quick connection.
    env.SettledFrame(*hub);
    ASSERT_TRUE(Access::LastLocation().has_value());
    const std::size_t reportsBefore = Reports().size();
    EXPECT_EQ(Reports().back(), *Access::LastLocation());

    // 12 m along the open side: a run, a walk for the last 2 m, then standing.
    const engine::Vector3 target = CampLayout::kStartPoint + engine::Vector3(-12, 0, 0);
    const std::size_t from = actions.size();
    float remainingAtWalk = -1.0f;
    Tap(env, target, [&] { env.SettledFrame(*hub); });
    for (int frame = 0; frame < 1200; ++frame) {
        env.SettledFrame(*hub);
        if (remainingAtWalk < 0 && local->GetAction() == Action::WALK)
            remainingAtWalk = local->_agent->remainingDistance();
        if (ActionChanges(from).size() >= 3 && local->GetAction() == Action::IDLE) break;
    }
    EXPECT_EQ(ActionChanges(from),
              (std::vector<Action>{Action::IDLE, Action::RUN, Action::WALK, Action::IDLE}));
    EXPECT_GT(remainingAtWalk, 1.5f);
    EXPECT_LT(remainingAtWalk, 2.0f);
    EXPECT_LT(glm::length(Position() - target), 0.45f);
    EXPECT_FALSE(local->_touchEffectPrefab->activeSelf());
    env.SettledFrame(*hub);

    // The server got exactly the frames' poses that did not repeat the report before them: a
    // move of 0.1 m, a turn of 1 degree or a new action.
    std::vector<Location> sent = Reports();
    sent.erase(sent.begin(), sent.begin() + static_cast<long>(reportsBefore));
    std::vector<Pose> expected;
    Location last = Reports()[reportsBefore - 1];
    for (std::size_t i = from; i < poses.size(); ++i) {
        if (Repeats(poses[i], last)) continue;
        expected.push_back(poses[i]);
        engine::Vector3 euler = engine::ToEuler(poses[i].rotation);
        last.PositionX = poses[i].position.x;
        last.PositionY = poses[i].position.y;
        last.PositionZ = poses[i].position.z;
        last.RotationX = euler.x;
        last.RotationY = euler.y;
        last.RotationZ = euler.z;
        last.MoveSpeed = static_cast<float>(static_cast<int>(poses[i].action));
    }
    ASSERT_EQ(sent.size(), expected.size());
    for (std::size_t i = 0; i < sent.size(); ++i) {
        EXPECT_NEAR(sent[i].PositionX, expected[i].position.x, 1e-4f) << i;
        EXPECT_NEAR(sent[i].PositionZ, expected[i].position.z, 1e-4f) << i;
        EXPECT_EQ(sent[i].MoveSpeed, static_cast<float>(static_cast<int>(expected[i].action)));
    }
    EXPECT_LT(sent.size(), (poses.size() - from) / 2);
    auto walked = ActionsOf(sent);
    if (!walked.empty() && walked.front() == Action::IDLE) walked.erase(walked.begin());
    EXPECT_EQ(walked, (std::vector<Action>{Action::RUN, Action::WALK, Action::IDLE}));

    // A shorter way is walked all along.
    const std::size_t second = actions.size();
    Tap(env, target + engine::Vector3(0, 0, 5));
    ASSERT_TRUE(env.RunUntil(
        [&] { return ActionChanges(second).size() >= 3 && local->GetAction() == Action::IDLE; }));
    EXPECT_EQ(ActionChanges(second),
              (std::vector<Action>{Action::IDLE, Action::WALK, Action::IDLE}));

    // Standing still: nothing until the keep-alive a minute after the last acknowledgement.
    ASSERT_TRUE(env.RunUntil([&] { return hub->inFlight == 0 && Access::SinceLastSend() < 0.5f; }));
    env.RunFor(1.0);
    const std::size_t standing = Reports().size();
    env.RunFor(55.0);
    EXPECT_EQ(Reports().size(), standing);
    ASSERT_TRUE(env.RunUntil([&] { return Reports().size() > standing; }));
    EXPECT_EQ(static_cast<Action>(static_cast<int>(Reports().back().MoveSpeed)), Action::IDLE);
    EXPECT_NEAR(Reports().back().PositionX, Position().x, 1e-4f);
}

TEST_F(ScenarioWalk, ATapCloserThanTheStopDistanceEndsItsPathSoFirstPersonDragsTurnTheBody) {
    // 0.2 m to the right of the avatar: too close to walk to. The path ends, and the body does
    // not go on turning toward the point.
    const engine::Vector3 start = Position();
    Tap(env, start + avatar->transform()->right() * 0.2f, [&] { env.SettledFrame(*hub); });
    for (int i = 0; i < 5; ++i) env.SettledFrame(*hub);
    const float heading = avatar->transform()->eulerAngles().y;
    for (int i = 0; i < 60; ++i) env.SettledFrame(*hub);
    EXPECT_EQ(local->GetAction(), Action::IDLE);
    EXPECT_FALSE(local->_agent->pathPending());
    EXPECT_FALSE(local->_agent->hasPath());
    EXPECT_FALSE(local->_touchEffectPrefab->activeSelf());
    EXPECT_LT(std::fabs(engine::DeltaAngle(heading, avatar->transform()->eulerAngles().y)), 0.01f);

    // In the first-person view a drag to the left turns the body 20 degrees right, and the
    // body keeps that heading.
    auto* fps = engine::GameObject::Create("FpsCamera")->AddComponent<TarnSystem::TarnCameraFps>();
    fps->SetTarget(avatar);
    fps->SetActive(true);
    engine::Pointer* pointer = engine::Input::pointer();
    pointer->position = {600, 400};
    pointer->isPressed = true;
    env.SettledFrame(*hub);
    for (int i = 0; i < 5; ++i) {
        pointer->position.x -= 20.0f;
        env.SettledFrame(*hub);
    }
    pointer->isPressed = false;
    const float turned = avatar->transform()->eulerAngles().y;
    EXPECT_NEAR(engine::DeltaAngle(heading, turned), 20.0f, 0.5f);
    for (int i = 0; i < 120; ++i) env.SettledFrame(*hub);
    EXPECT_LT(std::fabs(engine::DeltaAngle(turned, avatar->transform()->eulerAngles().y)), 0.01f);
    EXPECT_EQ(local->GetAction(), Action::IDLE);
    EXPECT_LT(glm::length(Position() - start), 0.05f);
    // The room sees the new heading.
    EXPECT_NEAR(engine::DeltaAngle(Reports().back().RotationY, turned), 0.0f, 1.0f);
}

TEST_F(ScenarioWalk, AnActionInPlaceIsReportedOnceAndGivesWay) {
    for (int i = 0; i < 30; ++i) env.SettledFrame(*hub);
    const std::size_t before = Reports().size();
    // The play screen's drink button, standing.
    Access::M().SetAction(Action::DRINK);
    for (int i = 0; i < 10; ++i) env.SettledFrame(*hub);
    std::vector<Location> after = Reports();
    after.erase(after.begin(), after.begin() + static_cast<long>(before));
    ASSERT_EQ(after.size(), 2u);
    EXPECT_EQ(ActionsOf(after), (std::vector<Action>{Action::DRINK, Action::IDLE}));
    EXPECT_EQ(local->GetAction(), Action::IDLE);
}

TEST_F(ScenarioWalk, DeepWaterTurnsWalkingIntoSwimmingAndStoppingIntoFloating) {
    // A tap on the basin floor: the avatar heads for the water surface above it.
    const engine::Vector3 floor{CampLayout::kWater.x, CampLayout::kBasinFloor, 0.0f};
    const std::size_t from = actions.size();
    Tap(env, floor);
    EXPECT_NEAR(local->_touchEffectPrefab->transform()->position().y, CampLayout::kWater.y + 0.1f,
                0.05f);
    ASSERT_TRUE(env.RunUntil([&] { return local->GetAction() == Action::FLOAT; }, 120));
    std::vector<Action> changes = ActionChanges(from);
    ASSERT_GE(changes.size(), 3u);
    EXPECT_EQ(changes.back(), Action::FLOAT);
    EXPECT_EQ(changes[changes.size() - 2], Action::SWIM);
    EXPECT_TRUE(std::find(changes.begin(), changes.end(), Action::RUN) != changes.end());
    // Floating: the body is lifted by the depth less 0.67 of its height.
    const float depth = CampLayout::kWater.y - CampLayout::kBasinFloor;
    EXPECT_NEAR(local->_agent->baseOffset, depth - local->_swimHeight, 0.05f);
    ASSERT_TRUE(env.RunUntil([&] { return ActionsOf(Reports()).back() == Action::FLOAT; }));
    auto seen = ActionsOf(Reports());
    EXPECT_TRUE(std::find(seen.begin(), seen.end(), Action::SWIM) != seen.end());

    // Back on land the tap logic's walk returns.
    const std::size_t back = actions.size();
    Tap(env, CampLayout::kStartPoint);
    ASSERT_TRUE(env.RunUntil(
        [&] { return ActionChanges(back).size() >= 3 && local->GetAction() == Action::IDLE; },
        120));
    changes = ActionChanges(back);
    EXPECT_EQ(changes[1], Action::SWIM);
    EXPECT_TRUE(std::find(changes.begin(), changes.end(), Action::RUN) != changes.end());
    EXPECT_EQ(local->_agent->baseOffset, 0.0f);
}

}  // namespace
