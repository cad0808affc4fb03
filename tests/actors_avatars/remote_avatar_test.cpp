// The remote avatar: placement by reports, body height in water, chair occupancy, head turns and
// their return to rest.
#include <gtest/gtest.h>

#include <cmath>

#include "actors/ITarnAvatarBase.h"
#include "actors/TarnAvatarRemote.h"
#include "actors/TarnItemChair.h"
#include "avatar_test_scene.h"
#include "engine/EngineContext.h"
#include "engine/Light.h"
#include "engine/Log.h"
#include "engine/Resources.h"
#include "engine/Scene.h"
#include "engine/physics/Physics.h"

namespace {

using namespace hollowfen::test;
using engine::Vector3;
using TarnSystem::TarnAvatarRemote;
using TarnSystem::TarnItem;
using Action = TarnSystem::TarnAnimController::ActionDef;

// Any item that is not a chair.
class FakeLog : public TarnItem {
  public:
    // Any type other than a chair's would do: the sitting test needs an item that can be found
    // under the avatar but must not be taken as a seat.
    ItemType GetItemType() override { return ItemType::WOODS; }
    Vector3 GetPosition() override { return transform()->position(); }
    engine::Quaternion GetRotation() override { return engine::Identity(); }
    Action GetAction() override { return Action::PICKUP; }
};

// Owns one remote avatar at a time. Spawn overwrites avatar and remote, so a test that destroys
// its avatar has to spawn again before using either pointer.
class RemoteAvatarTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ResetSession();
        // The reset comes before the resources, nav mesh and ground are made, so that they belong
        // to the fresh context.
        engine::EngineContext::Current().Reset();
        RegisterAvatarResources();
        EnsureFloorNavMesh(loop);
        MakeGround();
    }
    void TearDown() override {
        ResetSession();
        engine::EngineContext::Current().Reset();
    }
    // Fills in the first report before the first frame runs, since the start-up step in that frame
    // reads it. The body always starts at a heading of 30 degrees, so tests that depend on the
    // heading set their own afterwards. With humanoid false the object is bare and spec is
    // ignored.
    TarnAvatarRemote* Spawn(Vector3 at = Vector3(0.0f), Action first = Action::IDLE,
                            const RigSpec& spec = {}, bool humanoid = true) {
        avatar = humanoid ? MakeHumanoid("player-7", spec) : engine::GameObject::Create("player-7");
        remote = avatar->AddComponent<TarnAvatarRemote>();
        remote->_playerName = "となり";
        remote->_playerId = "player-7";
        remote->_firstPosition = at;
        remote->_firstRotation = engine::FromEuler(0, 30, 0);
        remote->_firstAction = first;
        loop.RunFrame(kFrame);
        return remote;
    }
    TarnSystem::TarnItemChair* MakeChair(Vector3 at) {
        engine::GameObject* o = engine::GameObject::Create("Chair");
        o->transform()->SetPosition(at);
        auto* box = o->AddComponent<engine::BoxCollider>();
        // Centre 0.25 and height 0.5 make the box span 0 to 0.5 above the chair's position, so a
        // sit reported at height 0.1 lies inside it.
        box->center = {0, 0.25f, 0};
        box->size = {0.6f, 0.5f, 0.6f};
        return o->AddComponent<TarnSystem::TarnItemChair>();
    }
    // Head bone's turn on top of its rest pose after this frame's late step.
    engine::Quaternion HeadTurn() {
        // This is the whole local rotation, so it equals the turn alone only while the rig's head
        // rests at identity.
        return remote->_animator->GetBoneTransform(engine::HumanBodyBones::Head)->localRotation;
    }

    engine::FrameLoop loop;
    engine::GameObject* avatar = nullptr;
    TarnAvatarRemote* remote = nullptr;
};

TEST_F(RemoteAvatarTest, StartsAtItsFirstReportAndJumpsToEachNextOne) {
    Spawn({1, 0, 2}, Action::WALK);
    EXPECT_LT(glm::distance(avatar->transform()->position(), Vector3(1, 0, 2)), 0.06f);
    EXPECT_NEAR(avatar->transform()->eulerAngles().y, 30.0f, 1e-3f);
    EXPECT_EQ(remote->_animCtrl._action, Action::WALK);
    EXPECT_EQ(remote->_animator->GetInteger("Move"), 3);
    // With both flags off the agent does not write the transform, which leaves position and
    // heading to the reports.
    EXPECT_FALSE(remote->_agent->updatePosition);
    EXPECT_FALSE(remote->_agent->updateRotation);
    EXPECT_FALSE(avatar->GetComponent<TarnSystem::ITarnAvatarBase>()->IsLocalPlayer());

    // A jump of 5 along x, checked before any frame runs: the report is applied within the call
    // and not eased in over later frames.
    remote->UpdateLocation({6, 0, 2}, engine::FromEuler(0, 90, 0), Action::WALK);
    EXPECT_TRUE(engine::Approximately(avatar->transform()->position(), Vector3(6, 0, 2)));
    loop.RunFrame(kFrame);
    // The agent never moves it between reports.
    EXPECT_TRUE(engine::Approximately(avatar->transform()->position(), Vector3(6, 0, 2)));
    EXPECT_NEAR(avatar->transform()->eulerAngles().y, 90.0f, 1e-3f);
}

TEST_F(RemoteAvatarTest, BodyHeightInWaterFollowsTheReportedAction) {
    engine::GameObject* water = engine::GameObject::Create("WaterBlock_50m");
    water->transform()->SetPosition({0, -10, 0});
    Spawn();
    struct Case {
        float extraDepth;  // over the swim height
        Action action;
        float offset;  // expected, from the depth d
    };
    const float swim = remote->_swimHeight, floatH = remote->_floatHeight;
    // The depth d is swim + extraDepth, as the avatar is reported at height 0. Over the swim
    // height a swimmer is lifted by d - floatH, other actions by d - swim, here 0.5. At exactly
    // the swim height SWIM already expects 0, so the lift needs a depth strictly greater than it.
    for (Case c : {Case{0.5f, Action::SWIM, swim + 0.5f - floatH}, Case{0.5f, Action::FLOAT, 0.5f},
                   Case{0.5f, Action::IDLE, 0.5f}, Case{0.0f, Action::SWIM, 0.0f},
                   Case{-0.5f, Action::FLOAT, 0.0f}}) {
        SCOPED_TRACE(c.extraDepth);
        water->transform()->SetPosition({0, swim + c.extraDepth, 0});
        loop.RunFrame(kFrame);  // the water is looked up in the frame step
        remote->UpdateLocation({0, 0, 0}, engine::Identity(), c.action);
        EXPECT_NEAR(remote->_agent->baseOffset, c.offset, 1e-4f);
        // Neither IDLE in deep water nor SWIM in shallow water is replaced by an action that would
        // suit the depth.
        EXPECT_EQ(remote->_animCtrl._action, c.action);  // the owner chose it
    }
}

TEST_F(RemoteAvatarTest, SittingOccupiesOnlyAChairAndFreesItOnStandingOrLeaving) {
    auto* chair = MakeChair({0, 0, 0});
    Spawn({3, 0, 3});
    remote->UpdateLocation({0, 0.1f, 0}, engine::Identity(), Action::SIT);
    EXPECT_TRUE(chair->IsOccupied());
    EXPECT_EQ(remote->_sittingChair.get(), chair);
    int sitWrites = remote->_animator->ParameterWriteCount("IsSitting");
    remote->UpdateLocation({0, 0.1f, 0}, engine::Identity(), Action::SIT);
    EXPECT_EQ(remote->_animator->ParameterWriteCount("IsSitting"), sitWrites);  // set once

    // A drink on the chair frees it for that report; the next sit takes it again.
    remote->UpdateLocation({0, 0.1f, 0}, engine::Identity(), Action::DRINK);
    EXPECT_FALSE(chair->IsOccupied());
    remote->UpdateLocation({0, 0.1f, 0}, engine::Identity(), Action::SIT);
    EXPECT_TRUE(chair->IsOccupied());
    remote->UpdateLocation({0, 0.1f, 0}, engine::Identity(), Action::IDLE);
    EXPECT_FALSE(chair->IsOccupied());
    EXPECT_FALSE(remote->_sittingChair);

    // Open ground, and a log: nothing is occupied.
    remote->UpdateLocation({5, 0, 5}, engine::Identity(), Action::SIT);
    EXPECT_FALSE(remote->_sittingChair);
    // Standing up first makes the next SIT a change of action again. A repeated SIT does not write
    // the parameter anew, so without this the log check could pass with no new sit at all.
    remote->UpdateLocation({5, 0, 5}, engine::Identity(), Action::IDLE);
    engine::GameObject* log = engine::GameObject::Create("Wood");
    log->transform()->SetPosition({-4, 0, 0});
    log->AddComponent<engine::BoxCollider>()->size = {1, 0.3f, 0.3f};
    auto* wood = log->AddComponent<FakeLog>();
    remote->UpdateLocation({-4, 0.1f, 0}, engine::Identity(), Action::SIT);
    EXPECT_FALSE(wood->IsOccupied());
    EXPECT_FALSE(remote->_sittingChair);
    remote->UpdateLocation({-4, 0.1f, 0}, engine::Identity(), Action::IDLE);

    // Leaving while seated gives the chair back.
    remote->UpdateLocation({0, 0.1f, 0}, engine::Identity(), Action::SIT);
    ASSERT_TRUE(chair->IsOccupied());
    // Destroy takes effect in the frame that follows, so the chair is checked only after it. From
    // then on avatar and remote must not be used.
    engine::Destroy(avatar);
    loop.RunFrame(kFrame);
    EXPECT_FALSE(chair->IsOccupied());
}

TEST_F(RemoteAvatarTest, FaceAnglesTurnASeatedHeadWithinTheNeckAndOnlyPitchAStandingOne) {
    Spawn({0, 0, 0}, Action::SIT);
    avatar->transform()->SetRotation(engine::Identity());
    struct Case {
        Action action;
        float yaw, pitch;
        float turn;  // expected yaw on neck and head each
    };
    // A seated yaw is limited to 45 degrees and split evenly between neck and head: 90 becomes 45,
    // then 22.5 each, while 30 is within the limit and gives 15 each. Standing drops the yaw but
    // keeps the pitch, so 20 gives 10 on each bone.
    for (Case c : {Case{Action::SIT, 90, 0, 22.5f}, Case{Action::SIT, 30, 0, 15},
                   Case{Action::GROUND_SIT, -30, 20, -15}, Case{Action::IDLE, 90, 20, 0}}) {
        SCOPED_TRACE(c.yaw);
        remote->UpdateLocation({0, 0, 0}, engine::Identity(), c.action);
        remote->SetFaceAngle(c.yaw, c.pitch);
        // The bones are turned in the frame's late step, so the angle set above shows only after a
        // frame.
        loop.RunFrame(kFrame);
        engine::Quaternion expected = engine::FromEuler(c.pitch / 2, c.turn, 0);
        EXPECT_LT(engine::AngleBetween(HeadTurn(), expected), 0.01f);
        auto* neck = remote->_animator->GetBoneTransform(engine::HumanBodyBones::Neck);
        EXPECT_LT(engine::AngleBetween(neck->localRotation, expected), 0.01f);
    }
}

TEST_F(RemoteAvatarTest, HeadHoldsTenSecondsThenEasesBackAndANewAngleRestartsTheHold) {
    Spawn({0, 0, 0}, Action::SIT);
    // A heading other than 0 tells easing back to the body apart from easing back to zero.
    avatar->transform()->SetRotation(engine::FromEuler(0, 40, 0));
    remote->SetFaceAngle(100, 30);
    // These 590 frames and the 20 after them bracket the end of the hold. The exact comparisons
    // also show that the angles do not drift while held.
    loop.RunFrames(590, kFrame);  // just under 10 s
    EXPECT_EQ(remote->_yaw, 100.0f);
    EXPECT_EQ(remote->_pitch, 30.0f);
    loop.RunFrames(20, kFrame);
    EXPECT_LT(remote->_yaw, 100.0f);
    EXPECT_LT(remote->_pitch, 30.0f);

    remote->SetFaceAngle(-20, 10);  // during the easing
    // Well inside a new hold: had the clock not restarted, the easing would have gone on and moved
    // both angles.
    loop.RunFrames(300, kFrame);
    EXPECT_EQ(remote->_yaw, -20.0f);
    EXPECT_EQ(remote->_pitch, 10.0f);
    // Eased all the way back to the body's heading and level, then held again.
    ASSERT_TRUE(loop.RunUntil([&] { return remote->_idleTime < 1.0f && remote->_pitch != 10.0f; },
                              2000, kFrame));
    // The wait above ends once the idle clock has started over with the pitch off 10, which marks
    // a finished easing. DeltaAngle accepts a yaw that is a full turn away from 40.
    EXPECT_NEAR(engine::DeltaAngle(remote->_yaw, 40.0f), 0.0f, 0.01f);
    EXPECT_NEAR(remote->_pitch, 0.0f, 0.01f);
}

TEST_F(RemoteAvatarTest, AModelWithoutAHumanoidRigOrNeckGetsWhatItCan) {
    Spawn({0, 0, 0}, Action::SIT, {}, false);
    remote->SetFaceAngle(45, 10);
    loop.RunFrames(30, kFrame);
    // The clock runs even with no bones to turn. It holds just these 30 frames, not the one run by
    // Spawn.
    EXPECT_NEAR(remote->_idleTime, 30 * kFrame, 1e-3f);
    // Without a head bone the light hangs on the avatar's root.
    EXPECT_EQ(remote->_headLight->transform()->parent(), avatar->transform());
    engine::DestroyImmediate(avatar);

    Spawn({0, 0, 0}, Action::SIT, {.eyes = false, .neck = false});
    avatar->transform()->SetRotation(engine::Identity());
    remote->SetFaceAngle(30, 0);
    loop.RunFrame(kFrame);
    // The head keeps its half of the 30 degrees; the missing neck's share is not added to it.
    EXPECT_LT(engine::AngleBetween(HeadTurn(), engine::FromEuler(0, 15, 0)), 0.01f);
}

TEST_F(RemoteAvatarTest, HeadLightFollowsTheRoomsModes) {
    Spawn();
    auto lights = remote->_headLight->GetComponentsInChildren<engine::Light>(true);
    ASSERT_EQ(lights.size(), 2u);
    remote->Light(2);
    for (auto* l : lights) EXPECT_EQ(l->color, glm::vec4(1, 1, 1, 1));
    remote->Light(1);
    // Coming after white, mode 1 and then the unlisted 7 must end lit and warm, so 7 neither
    // switches the lights off nor whitens them.
    remote->Light(7);
    for (auto* l : lights) {
        EXPECT_TRUE(l->enabled());
        EXPECT_EQ(l->color, glm::vec4(1, 0.8f, 0.6f, 1));
    }
    remote->Light(0);
    // Mode 0 disables the same two components that were collected at the start; it does not remove
    // them.
    for (auto* l : lights) EXPECT_FALSE(l->enabled());
}

}  // namespace
