// Avatar body measurements and the approach move and turn routines.
#include <gtest/gtest.h>

#include <cmath>

#include "avatar_files/TarnUtil.h"
#include "avatar_test_scene.h"
#include "engine/Animator.h"
#include "engine/EngineContext.h"
#include "engine/Humanoid.h"
#include "engine/Log.h"
#include "engine/Scene.h"
#include "engine/Time.h"
#include "engine/navigation/NavigationAgent.h"

namespace {

using namespace hollowfen::test;
using engine::HumanBodyBones;
using engine::Vector3;
using TarnSystem::TarnUtil;

// Fixture for the body measurements and the approach routines. The engine context is reset before
// and after a test, so the scene, clock and routines a test leaves behind cannot change what the
// next one counts through Scene::Active().
class GeometryTest : public ::testing::Test {
  protected:
    void SetUp() override { engine::EngineContext::Current().Reset(); }
    void TearDown() override { engine::EngineContext::Current().Reset(); }

    // Adds the Animator to the finished rig, because Bone() and the measurements look bones up
    // through that component. A bone left out by the spec is simply absent from the rig.
    engine::GameObject* Humanoid(const RigSpec& spec = {}) {
        engine::GameObject* o = MakeHumanoid("Avatar", spec);
        o->AddComponent<engine::Animator>();
        return o;
    }
    static engine::Transform* Bone(engine::GameObject* o, HumanBodyBones b) {
        return o->GetComponent<engine::Animator>()->GetBoneTransform(b);
    }

    engine::FrameLoop loop;
};

// An owner for the routines.
class RoutineOwner : public engine::Component {};

TEST_F(GeometryTest, WithoutAHumanoidAnimatorEachMeasurementWarnsAndFallsBack) {
    engine::GameObject* bare = engine::GameObject::Create("NoAnimator");
    engine::GameObject* plain = engine::GameObject::Create("NotHumanoid");
    plain->AddComponent<engine::Animator>();
    // The two objects fail for different reasons: one has no Animator at all, the other has one
    // without a humanoid rig. The capture is opened inside the loop, so the expected three
    // warnings, one per measurement, are counted for each object separately.
    for (engine::GameObject* o : {bare, plain}) {
        SCOPED_TRACE(o->name);
        engine::LogCapture log;
        EXPECT_EQ(TarnUtil::GetHeadPosition(o), Vector3(0.0f));
        // The fallback is the all-zero quaternion, not the identity, so a caller can tell it from
        // a real head rotation but must not apply it as one.
        EXPECT_EQ(TarnUtil::GetHeadRotation(o), engine::Quaternion(0, 0, 0, 0));
        EXPECT_EQ(TarnUtil::GetAvatarHeight(o), 0.0f);
        EXPECT_EQ(log.Count(engine::LogLevel::Warning,
                            "Animatorが見つからないか、Humanoidとしてセットアップされていません。"),
                  3u);
    }
}

TEST_F(GeometryTest, HeightRunsFromTheFeetToAboveTheEyesOrTheHead) {
    engine::GameObject* o = Humanoid();
    // The eyes get different heights so that only their mean passes: (1.50 + 1.52) / 2 = 1.51. The
    // height then adds 0.10 to the eye level, subtracts the mean foot height (0.08 + 0.10) / 2 =
    // 0.09, and adds 0.4.
    Bone(o, HumanBodyBones::LeftEye)->SetPosition({-0.03f, 1.50f, 0.08f});
    Bone(o, HumanBodyBones::RightEye)->SetPosition({0.03f, 1.52f, 0.08f});
    EXPECT_NEAR(TarnUtil::GetAvatarHeight(o), 1.92f, 1e-5f);  // |1.61 - 0.09| + 0.4
    EXPECT_TRUE(engine::Approximately(TarnUtil::GetHeadPosition(o), Vector3(0, 1.51f, 0.08f)));

    // Without eye bones the head bone stands in, for the height and for the head position.
    engine::GameObject* eyeless = Humanoid({.eyes = false});
    // The head bone has its own offset, 0.12 instead of the 0.10 used for the eyes, so this rig
    // measures 1.53 + 0.4 = 1.93.
    EXPECT_NEAR(TarnUtil::GetAvatarHeight(eyeless), std::abs(1.5f + 0.12f - 0.09f) + 0.4f, 1e-5f);
    EXPECT_TRUE(engine::Approximately(TarnUtil::GetHeadPosition(eyeless), Vector3(0, 1.5f, 0)));

    engine::LogCapture log;
    // One absent foot is enough to give up the whole measurement: the result is 0 with a warning,
    // not an estimate from the other foot.
    EXPECT_EQ(TarnUtil::GetAvatarHeight(Humanoid({.leftFoot = false})), 0.0f);
    EXPECT_TRUE(log.Contains(engine::LogLevel::Warning,
                             "必要なボーン（Head/Feet）が取得できませんでした。"));
}

TEST_F(GeometryTest, ApproachMoveSlidesAlongAnArcAndLandsExactlyInItsHundredAndFirstStep) {
    engine::GameObject* o = Humanoid();
    auto* agent = o->AddComponent<engine::NavMeshAgent>();
    // With updatePosition off the agent does not write its own position to the transform, so the
    // positions read below come from the routine.
    agent->updatePosition = false;
    auto* owner = o->AddComponent<RoutineOwner>();
    auto* animator = o->GetComponent<engine::Animator>();
    o->transform()->SetPosition({10, 0, 0});
    engine::Time::SetFrame(0.0, 0.5f, 0);  // fraction 0.5 with speed 1 in the first step

    owner->StartRoutine(TarnUtil::TargetPosition(animator, agent, {0, 0, 10}, 1.0f));
    // Half way along the arc about the origin, not along the chord.
    Vector3 half = o->transform()->position();
    // The arc's midpoint is about (7.07, 0, 7.07), still 10 m from the origin. The chord's
    // midpoint (5, 0, 5) would be only 7.07 m away and fail here.
    EXPECT_NEAR(glm::length(half), 10.0f, 1e-3f);
    EXPECT_NEAR(half.x, half.z, 1e-3f);

    // StartRoutine already ran the first step, so 100 more frames make 101 steps. The routine
    // count of zero shows that it has ended by then.
    loop.RunFrames(100, kFrame);
    EXPECT_EQ(engine::Scene::Active().RoutineCount(), 0u);
    EXPECT_TRUE(engine::Approximately(o->transform()->position(), Vector3(0, 0, 10)));

    // Toward the present position the avatar stays where it is for all the routine's frames.
    half = o->transform()->position();
    owner->StartRoutine(TarnUtil::TargetPosition(animator, agent, half, 5.0f));
    // The count is checked before each frame, so a routine that ended early for lack of distance
    // would fail here and name the frame.
    for (int frame = 1; frame <= 100; ++frame) {
        ASSERT_EQ(engine::Scene::Active().RoutineCount(), 1u) << frame;
        EXPECT_TRUE(engine::Approximately(o->transform()->position(), half));
        loop.RunFrame(kFrame);
    }
    EXPECT_EQ(engine::Scene::Active().RoutineCount(), 0u);
}

TEST_F(GeometryTest, FastApproachLandsAtOnceButStillRunsAllItsSteps) {
    engine::GameObject* o = Humanoid();
    auto* agent = o->AddComponent<engine::NavMeshAgent>();
    agent->updatePosition = false;
    auto* owner = o->AddComponent<RoutineOwner>();
    auto* animator = o->GetComponent<engine::Animator>();
    // One frame at speed 100 gives 1/60 x 100 = 1.67, which is more than the whole way. The
    // routine must stop at the target and not overshoot.
    engine::Time::SetFrame(0.0, kFrame, 0);
    const Vector3 target(3, 0, 4);
    const engine::Quaternion turned = engine::FromEuler(0, 90, 0);
    // Frame time x speed >= 1: the first step already lands.
    owner->StartRoutine(TarnUtil::TargetPosition(animator, agent, target, 100.0f));
    owner->StartRoutine(TarnUtil::TargetRotate(animator, agent, turned, 100.0f));
    EXPECT_TRUE(engine::Approximately(o->transform()->position(), target));
    EXPECT_LT(engine::AngleBetween(o->transform()->rotation(), turned), 1e-3f);

    // Pushed away in between, it is pulled back on every step up to the exact pose at the end.
    loop.RunFrames(50, kFrame);
    o->transform()->SetPositionAndRotation({0, 0, 0}, engine::Identity());
    // This is the 51st frame after the start. Both routines are still counted although they landed
    // in their first step, and the remaining 49 frames bring them to the 100 after which they end.
    loop.RunFrame(kFrame);
    EXPECT_TRUE(engine::Approximately(o->transform()->position(), target));
    EXPECT_LT(engine::AngleBetween(o->transform()->rotation(), turned), 1e-3f);
    EXPECT_EQ(engine::Scene::Active().RoutineCount(), 2u);
    loop.RunFrames(49, kFrame);
    EXPECT_EQ(engine::Scene::Active().RoutineCount(), 0u);
}

TEST_F(GeometryTest, ApproachTurnEasesByTheFrameFraction) {
    engine::GameObject* o = Humanoid();
    auto* owner = o->AddComponent<RoutineOwner>();
    engine::Time::SetFrame(0.0, 0.1f, 0);
    // The turn is started without an agent, so TargetRotate has to accept null there. The fraction
    // is 0.1 s x 5 = 0.5, which gives 45 of the 90 degrees in the step that runs inside
    // StartRoutine.
    owner->StartRoutine(TarnUtil::TargetRotate(o->GetComponent<engine::Animator>(), nullptr,
                                               engine::FromEuler(0, 90, 0), 5.0f));
    EXPECT_NEAR(o->transform()->eulerAngles().y, 45.0f, 1e-3f);
}

}  // namespace
