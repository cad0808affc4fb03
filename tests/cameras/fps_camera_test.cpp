// The first-person camera on a small scene with injected pointer input: drags in both views and
// their limits, the face angles handed to the room session, easing back to rest after a pause,
// an action change and while drinking, and the eye and head poses of the late-frame step.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "actors/TarnAvatarLocal.h"
#include "actors/TarnCameraFps.h"
#include "actors/TarnStateManager.h"
#include "avatar_test_scene.h"
#include "engine/Animator.h"
#include "engine/EngineContext.h"
#include "engine/Humanoid.h"
#include "engine/Input.h"
#include "engine/Scene.h"
#include "engine/navigation/NavigationAgent.h"

namespace {

using namespace hollowfen::test;
using engine::HumanBodyBones;
using engine::Input;
using engine::Quaternion;
using engine::Vector2;
using engine::Vector3;
using TarnShared::Location::FaceAngle;
using TarnSystem::TarnAvatarLocal;
using TarnSystem::TarnCameraFps;
using TarnSystem::TarnStateManager;
using Action = TarnSystem::TarnAnimController::ActionDef;

// Also keeps the face angles.
class FaceAngleHub : public RecordingHub {
  public:
    std::vector<FaceAngle> faces;
    engine::Task<void> FaceAngleAsync(FaceAngle angle) override {
        faces.push_back(std::move(angle));
        co_return;
    }
};

class FpsCameraTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ResetSession();
        engine::EngineContext::Current().Reset();
        pointer = &Input::AddPointer();
        hub = std::make_shared<FaceAngleHub>();
    }
    void TearDown() override {
        if (animator) TarnStateManager::getInstance(animator)->Drinking = false;
        ResetSession();
        engine::EngineContext::Current().Reset();
    }

    // The local avatar as the camera sees it: a humanoid with its animator and agent, and the
    // avatar component (kept disabled, so the test alone sets its action).
    void MakeAvatar(float heading = 0.0f, const RigSpec& spec = {},
                    Quaternion leftEyeTurn = engine::Identity()) {
        avatar = MakeHumanoid("player-1", spec);
        avatar->transform()->SetEulerAngles({0, heading, 0});
        if (spec.eyes) Bone(HumanBodyBones::LeftEye)->localRotation = leftEyeTurn;
        animator = avatar->AddComponent<engine::Animator>();
        animator->SetController(MakeAvatarController());
        auto* agent = avatar->AddComponent<engine::NavMeshAgent>();
        agent->updatePosition = false;
        agent->updateRotation = false;
        local = avatar->AddComponent<TarnAvatarLocal>();
        local->SetEnabled(false);
        local->_playerId = "player-1";
        JoinSession(hub, "player-1", avatar);
    }
    engine::Transform* Bone(HumanBodyBones which) {
        return avatar->GetComponent<engine::HumanoidBoneMap>()->GetBoneTransform(which);
    }
    void MakeCamera(bool firstPersonView = true) {
        camera = engine::GameObject::Create("FpsCamera")->AddComponent<TarnCameraFps>();
        camera->SetTarget(avatar);
        camera->SetActive(firstPersonView);
        loop.RunFrame(kFrame);
    }
    void SetAction(Action action) { local->_animCtrl.SetAction(animator, action); }
    float BodyYaw() const { return avatar->transform()->eulerAngles().y; }

    // Presses the pointer and moves it by `step` in each of `frames` frames; the pointer stays
    // down.
    void Drag(Vector2 step, int frames) {
        pointer->isPressed = true;
        pointer->position = {600, 400};
        loop.RunFrame(kFrame);
        for (int i = 0; i < frames; ++i) {
            pointer->position += step;
            loop.RunFrame(kFrame);
        }
    }
    void Release() {
        pointer->isPressed = false;
        loop.RunFrame(kFrame);
    }

    engine::FrameLoop loop;
    engine::Pointer* pointer = nullptr;
    std::shared_ptr<FaceAngleHub> hub;
    engine::GameObject* avatar = nullptr;
    engine::Animator* animator = nullptr;
    TarnAvatarLocal* local = nullptr;
    TarnCameraFps* camera = nullptr;
};

TEST_F(FpsCameraTest, SetTargetBindsToTheAvatarAndSitsBetweenItsEyes) {
    MakeAvatar(30.0f);
    SetAction(Action::GROUND_SIT);
    MakeCamera();
    EXPECT_TRUE(camera->bInitialized);
    EXPECT_EQ(camera->_playerId, std::optional<std::string>("player-1"));
    EXPECT_EQ(camera->_currentAction, Action::GROUND_SIT);
    EXPECT_NEAR(camera->_yaw, 30.0f, 1e-3f);
    EXPECT_NEAR(camera->_pitch, 0.0f, 1e-3f);
    Vector3 eyes =
        (Bone(HumanBodyBones::LeftEye)->position() + Bone(HumanBodyBones::RightEye)->position()) *
        0.5f;
    EXPECT_LT(glm::distance(camera->transform()->position(), eyes), 1e-4f);
    EXPECT_TRUE(hub->faces.empty());

    // A pitched body gives its pitch in the signed form.
    avatar->transform()->SetEulerAngles({-10, 30, 0});
    camera->ResetPosition();
    EXPECT_NEAR(camera->_pitch, -10.0f, 1e-3f);
}

TEST_F(FpsCameraTest, PartsTheAvatarGainsAfterTheSwitchAreTakenUp) {
    // As the session hands it over: the model and the avatar component, before the avatar's
    // start-up step has added its animator and agent.
    avatar = MakeHumanoid("player-1");
    avatar->transform()->SetPosition({2, 0, 0});
    local = avatar->AddComponent<TarnAvatarLocal>();
    local->SetEnabled(false);
    local->_playerId = "player-1";
    JoinSession(hub, "player-1", avatar);
    MakeCamera();
    EXPECT_EQ(camera->_animator, nullptr);

    animator = avatar->AddComponent<engine::Animator>();
    animator->SetController(MakeAvatarController());
    auto* agent = avatar->AddComponent<engine::NavMeshAgent>();
    agent->updatePosition = false;
    agent->updateRotation = false;
    loop.RunFrame(kFrame);
    Vector3 eyes =
        (Bone(HumanBodyBones::LeftEye)->position() + Bone(HumanBodyBones::RightEye)->position()) *
        0.5f;
    EXPECT_LT(glm::distance(camera->transform()->position(), eyes), 1e-4f);
    Drag({10, 0}, 2);
    EXPECT_NEAR(engine::DeltaAngle(0, BodyYaw()), -4.0f, 1e-3f);
    EXPECT_EQ(hub->faces.size(), 2u);
}

TEST_F(FpsCameraTest, WithoutEyeBonesTheHeadBoneGivesThePosition) {
    MakeAvatar(0.0f, RigSpec{.eyes = false});
    MakeCamera();
    EXPECT_LT(
        glm::distance(camera->transform()->position(), Bone(HumanBodyBones::Head)->position()),
        1e-4f);
}

TEST_F(FpsCameraTest, ResetLookBeforeAnyTargetIsAtRestAndChangesNothing) {
    MakeAvatar();
    camera = engine::GameObject::Create("FpsCamera")->AddComponent<TarnCameraFps>();
    camera->_yaw = 40.0f;
    camera->_pitch = 20.0f;
    camera->transform()->SetEulerAngles({0, 10, 0});
    EXPECT_TRUE(camera->ResetLookToTarget());
    EXPECT_FLOAT_EQ(camera->_yaw, 40.0f);
    EXPECT_FLOAT_EQ(camera->_pitch, 20.0f);
    EXPECT_NEAR(camera->transform()->eulerAngles().y, 10.0f, 1e-3f);
    EXPECT_TRUE(hub->faces.empty());
}

TEST_F(FpsCameraTest, DragsTurnTheLookAndTheBodyByViewAndPosture) {
    struct Case {
        std::string name;
        bool firstPersonView;
        Action action;
        Vector2 step;  // per frame, for 5 frames
        float lookYaw, bodyYaw, pitch;
    };
    const std::vector<Case> cases = {
        {"first person, standing: view and body turn left", true, Action::IDLE, {2, 0}, -2, -2, 0},
        {"orbit view: look turns right, body stays", false, Action::IDLE, {2, 0}, 2, 0, 0},
        {"first person, sitting: look stops 60 left", true, Action::SIT, {100, 0}, -60, 0, 0},
        {"first person, on the ground: 60 right", true, Action::GROUND_SIT, {-100, 0}, 60, 0, 0},
        {"orbit view, standing: 60 right at most", false, Action::IDLE, {100, 0}, 60, 0, 0},
        {"first person, standing: no 60 limit, the body turns along",
         true,
         Action::IDLE,
         {100, 0},
         -100,
         -100,
         0},
        {"first person: upward drag pitches down, to 45", true, Action::IDLE, {0, 100}, 0, 0, 45},
        {"first person: downward drag to -45", true, Action::IDLE, {0, -100}, 0, 0, -45},
        {"orbit view: upward drag to -45", false, Action::IDLE, {0, 100}, 0, 0, -45},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        engine::Scene::Active().Clear();
        hub->faces.clear();
        MakeAvatar();
        SetAction(c.action);
        MakeCamera(c.firstPersonView);

        Drag(c.step, 5);
        EXPECT_NEAR(engine::DeltaAngle(0, camera->_yaw), c.lookYaw, 1e-3f);
        EXPECT_NEAR(engine::DeltaAngle(0, BodyYaw()), c.bodyYaw, 1e-3f);
        EXPECT_NEAR(camera->_pitch, c.pitch, 1e-3f);
        // One face angle per frame of the drag; the press frame only records.
        ASSERT_EQ(hub->faces.size(), 5u);
        EXPECT_EQ(hub->faces.back().PlayerId, std::optional<std::string>("player-1"));
        EXPECT_FLOAT_EQ(hub->faces.back().Yaw, camera->_yaw);
        EXPECT_FLOAT_EQ(hub->faces.back().Pitch, camera->_pitch);
        Release();
    }
}

TEST_F(FpsCameraTest, AfterTenSecondsWithoutADragTheLookEasesBackThenFallsSilent) {
    MakeAvatar(90.0f);
    MakeCamera(false);   // the orbit view, where the body does not turn along
    Drag({-50, 30}, 4);  // 40 degrees left of the body, 24 up
    Release();
    ASSERT_NEAR(engine::DeltaAngle(90, camera->_yaw), -40.0f, 1e-3f);
    ASSERT_NEAR(camera->_pitch, -24.0f, 1e-3f);
    hub->faces.clear();

    // The hold: nothing moves and nothing is sent for 10 seconds.
    loop.RunFrames(590, kFrame);
    EXPECT_TRUE(hub->faces.empty());
    EXPECT_NEAR(engine::DeltaAngle(90, camera->_yaw), -40.0f, 1e-3f);

    // Then one face angle per easing frame until within 0.01 degrees, each closer than the last.
    ASSERT_TRUE(loop.RunUntil(
        [&] {
            return std::abs(engine::DeltaAngle(camera->_yaw, 90)) < 0.01f &&
                   std::abs(camera->_pitch) < 0.01f;
        },
        600, kFrame));
    ASSERT_GT(hub->faces.size(), 20u);
    for (std::size_t i = 1; i < hub->faces.size(); ++i)
        EXPECT_LT(std::abs(engine::DeltaAngle(hub->faces[i].Yaw, 90)),
                  std::abs(engine::DeltaAngle(hub->faces[i - 1].Yaw, 90)));
    EXPECT_NEAR(engine::DeltaAngle(90, BodyYaw()), 0.0f, 1e-3f);  // the body stays where it was

    std::size_t sent = hub->faces.size();
    loop.RunFrames(1200, kFrame);  // at rest through the next hold and the one after
    EXPECT_EQ(hub->faces.size(), sent);
}

TEST_F(FpsCameraTest, WhileDrinkingDragsAreIgnoredAndTheViewTiltsDownAlongTheLeftEye) {
    MakeAvatar(0.0f);
    MakeCamera();
    Drag({-10, 0}, 3);  // the look 6 degrees right of a body that turned with it
    Release();
    avatar->transform()->SetEulerAngles({0, 0, 0});  // the body turns back; the look stays
    hub->faces.clear();

    TarnStateManager::getInstance(animator)->Drinking = true;
    Drag({-40, 0}, 10);  // pressed and moving, but drinking
    EXPECT_LT(std::abs(engine::DeltaAngle(0, camera->_yaw)), 6.0f * 0.5f);  // eased, not dragged
    EXPECT_FALSE(camera->_dragging);
    EXPECT_EQ(hub->faces.size(), 11u);  // an easing step in every frame
    for (const FaceAngle& f : hub->faces) EXPECT_GT(engine::DeltaAngle(0, f.Yaw), 0.0f);

    Quaternion expected =
        Bone(HumanBodyBones::LeftEye)->rotation() * engine::FromEuler(20.0f, 0.0f, 0.0f);
    EXPECT_LT(engine::AngleBetween(camera->transform()->rotation(), expected), 0.05f);
}

TEST_F(FpsCameraTest, AnActionChangeWithoutADragPullsTheLookBackUntilTheNextDrag) {
    MakeAvatar(0.0f);
    MakeCamera();
    Drag({0, 50}, 3);  // 30 down
    Release();
    hub->faces.clear();

    SetAction(Action::SIT);
    loop.RunFrame(kFrame);
    EXPECT_LT(camera->_pitch, 30.0f);
    ASSERT_TRUE(loop.RunUntil([&] { return std::abs(camera->_pitch) < 0.01f; }, 600, kFrame));
    std::size_t sent = hub->faces.size();
    EXPECT_GT(sent, 10u);
    loop.RunFrames(60, kFrame);
    EXPECT_EQ(hub->faces.size(), sent);  // at rest: nothing more

    // A drag takes the new action as seen; after it the look holds again.
    Drag({0, 50}, 3);
    Release();
    EXPECT_EQ(camera->_currentAction, Action::SIT);
    loop.RunFrames(300, kFrame);
    EXPECT_NEAR(camera->_pitch, 30.0f, 1e-3f);
}

TEST_F(FpsCameraTest, WalkingTheViewFollowsTheLeftEyeAndDragsStillTurnTheBody) {
    const Quaternion tilt = engine::FromEuler(10.0f, 0.0f, 0.0f);
    MakeAvatar(0.0f, {}, tilt);
    SetAction(Action::WALK);
    MakeCamera();
    Drag({5, 0}, 4);  // 4 degrees left
    EXPECT_NEAR(engine::DeltaAngle(0, BodyYaw()), -4.0f, 1e-3f);
    Quaternion eye = Bone(HumanBodyBones::LeftEye)->rotation();
    EXPECT_LT(engine::AngleBetween(eye, engine::FromEuler(0, -4, 0) * tilt), 0.05f);
    EXPECT_LT(engine::AngleBetween(camera->transform()->rotation(), eye), 0.05f);
}

TEST_F(FpsCameraTest, LateStepTurnsNeckAndHeadWithTheLook) {
    struct Case {
        std::string name;
        Action action;
        Vector2 step;  // per frame, for 5 frames, in the orbit view (the body never turns)
        float boneYaw, bonePitch;
    };
    const std::vector<Case> cases = {
        {"standing: half the pitch each, no yaw", Action::IDLE, {-100, -20}, 0, 10},
        {"sitting, 60 right: 45 at most, halved", Action::SIT, {100, 0}, 22.5f, 0},
        {"on the ground, 30 left: 15 each", Action::GROUND_SIT, {-30, -10}, -15, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        engine::Scene::Active().Clear();
        MakeAvatar();
        SetAction(c.action);
        MakeCamera(false);
        Quaternion neckRest = Bone(HumanBodyBones::Neck)->localRotation;
        Quaternion headRest = Bone(HumanBodyBones::Head)->localRotation;
        Drag(c.step, 5);
        Quaternion turn = engine::FromEuler(c.bonePitch, c.boneYaw, 0.0f);
        EXPECT_LT(engine::AngleBetween(Bone(HumanBodyBones::Neck)->localRotation, neckRest * turn),
                  0.05f);
        EXPECT_LT(engine::AngleBetween(Bone(HumanBodyBones::Head)->localRotation, headRest * turn),
                  0.05f);
        // The turn does not build up from frame to frame.
        loop.RunFrames(3, kFrame);
        EXPECT_LT(engine::AngleBetween(Bone(HumanBodyBones::Head)->localRotation, headRest * turn),
                  0.05f);
        Release();
    }
}

}  // namespace
