// The orbit camera on a small scene with injected input: its zoom controls and their limits,
// drags and the stick, the pitch limits, its placement in front of the avatar and the pull-in
// when a wall stands in the way.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "actors/TarnCamera.h"
#include "engine/EngineContext.h"
#include "engine/FrameLoop.h"
#include "engine/Input.h"
#include "engine/Scene.h"
#include "engine/physics/Physics.h"

namespace {

using engine::Input;
using engine::Vector2;
using engine::Vector3;
using TarnSystem::TarnCamera;

constexpr float kFrame = 1.0f / 60.0f;

class OrbitCameraTest : public ::testing::Test {
  protected:
    void SetUp() override {
        engine::EngineContext::Current().Reset();
        avatar = engine::GameObject::Create("player-1");
        camera = engine::GameObject::Create("TopCamera")->AddComponent<TarnCamera>();
    }
    void TearDown() override { engine::EngineContext::Current().Reset(); }
    // The pitch in its signed form.
    float Pitch() const {
        float p = camera->_beginPosCamera.y;
        return p > 270.0f ? p - 360.0f : p;
    }
    // Presses the pointer at `from` and moves it by `step` in each of `frames` frames.
    void Drag(Vector2 from, Vector2 step, int frames) {
        engine::Pointer& pointer = Input::AddPointer();
        pointer.isPressed = true;
        pointer.position = from;
        loop.RunFrame(kFrame);
        for (int i = 0; i < frames; ++i) {
            pointer.position += step;
            loop.RunFrame(kFrame);
        }
        pointer.isPressed = false;
        loop.RunFrame(kFrame);
    }

    engine::FrameLoop loop;
    engine::GameObject* avatar = nullptr;
    TarnCamera* camera = nullptr;
};

TEST_F(OrbitCameraTest, ResetPlacesTheCameraInFrontOfTheAvatarLookingBackAtIt) {
    avatar->transform()->SetPositionAndRotation({3, 0, 4}, engine::FromEuler(0, 90, 0));
    camera->SetTarget(avatar->transform());

    EXPECT_FLOAT_EQ(camera->_beginPosCamera.x, -90.0f);
    EXPECT_FLOAT_EQ(camera->_beginPosCamera.y, 25.0f);
    const Vector3 pivot(3, 1, 4);
    engine::Transform* t = camera->transform();
    EXPECT_NEAR(glm::distance(t->position(), pivot), 5.0f, 1e-4f);
    // The avatar faces +x: the camera stands on that side, above the pivot, and looks at it.
    EXPECT_GT(t->position().x, 3.0f + 4.0f);
    EXPECT_NEAR(t->position().y, 1.0f + 5.0f * std::sin(glm::radians(25.0f)), 1e-4f);
    EXPECT_NEAR(glm::dot(t->forward(), glm::normalize(pivot - t->position())), 1.0f, 1e-5f);
}

TEST_F(OrbitCameraTest, FrameStepDoesNothingWithoutATarget) {
    camera->transform()->SetPosition({1, 2, 3});
    Input::AddGamepad().rightStick = {1, 1};
    Input::AddGamepad().leftShoulder = true;
    loop.RunFrames(5, kFrame);
    EXPECT_EQ(camera->transform()->position(), Vector3(1, 2, 3));
    EXPECT_FLOAT_EQ(camera->_distance, 5.0f);
    EXPECT_EQ(camera->_beginPosCamera, Vector2(0.0f));
}

TEST_F(OrbitCameraTest, ZoomControlsMoveTheDistanceWithinItsLimits) {
    struct Case {
        std::string name;
        float start;
        std::function<void()> input;  // sets the devices; called before every frame
        int frames;
        float expected;
    };
    auto wheel = [](float value) { return [value] { Input::AddMouse().scroll = {0.0f, value}; }; };
    auto shoulders = [](bool left, bool right) {
        return [left, right] {
            engine::Gamepad& pad = Input::AddGamepad();
            pad.leftShoulder = left;
            pad.rightShoulder = right;
        };
    };
    const std::vector<Case> cases = {
        {"left shoulder stops at the largest radius", 14.95f, shoulders(true, false), 3, 15.0f},
        {"left shoulder, 0.1 m per frame", 5.0f, shoulders(true, false), 10, 6.0f},
        {"right shoulder stops at the smallest radius", 2.05f, shoulders(false, true), 3, 2.0f},
        {"both shoulders: the right one wins", 5.0f, shoulders(true, true), 10, 4.0f},
        {"wheel inside its dead zone", 5.0f, wheel(0.0005f), 10, 5.0f},
        {"wheel up zooms in, clamped", 4.0f, wheel(3.0f), 1, 2.0f},
        {"wheel down zooms out", 5.0f, wheel(-2.0f), 1, 7.0f},
        {"wheel down clamped", 14.0f, wheel(-2.0f), 1, 15.0f},
    };
    camera->SetTarget(avatar->transform());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Input::RemoveAllDevices();
        camera->_distance = c.start;
        for (int i = 0; i < c.frames; ++i) {
            c.input();
            loop.RunFrame(kFrame);
        }
        EXPECT_NEAR(camera->_distance, c.expected, 1e-4f);
        // The camera stands at that distance from the pivot (nothing is in the way).
        EXPECT_NEAR(glm::distance(camera->transform()->position(), Vector3(0, 1, 0)), c.expected,
                    1e-3f);
    }
}

TEST_F(OrbitCameraTest, PinchRecordsItsFirstSpacingThenZoomsByTheChange) {
    camera->SetTarget(avatar->transform());
    engine::Touchscreen& screen = Input::AddTouchscreen();
    auto fingers = [&](float spacing) {
        screen.touches[0] = {true, {500, 500}};
        screen.touches[1] = {true, {500 + spacing, 500}};
        loop.RunFrame(kFrame);
    };
    fingers(300);
    EXPECT_FLOAT_EQ(camera->_distance, 5.0f);  // the first two-finger frame only records
    EXPECT_FLOAT_EQ(camera->_lastPinchDistance, 300.0f);
    fingers(350);
    EXPECT_NEAR(camera->_distance, 4.5f, 1e-5f);
    fingers(250);
    EXPECT_NEAR(camera->_distance, 5.5f, 1e-5f);
    fingers(2000);  // far apart: clamped to the smallest radius
    EXPECT_FLOAT_EQ(camera->_distance, 2.0f);
    fingers(10);  // close together: clamped to the largest
    EXPECT_FLOAT_EQ(camera->_distance, 15.0f);

    // Lifting a finger ends the pinch; the next one starts by recording again.
    screen.touches[1].isPressed = false;
    loop.RunFrame(kFrame);
    EXPECT_FLOAT_EQ(camera->_lastPinchDistance, 0.0f);
    fingers(100);
    fingers(100);
    EXPECT_FLOAT_EQ(camera->_distance, 15.0f);

    // While two fingers are down, the pointer does not turn the view.
    engine::Pointer& pointer = Input::AddPointer();
    pointer.isPressed = true;
    float yaw = camera->_beginPosCamera.x;
    for (int i = 0; i < 5; ++i) {
        pointer.position += Vector2(50, 0);
        fingers(100);
    }
    EXPECT_FLOAT_EQ(camera->_beginPosCamera.x, yaw);
}

TEST_F(OrbitCameraTest, DragsTurnTheViewOnlyBeyondTwoPixelsPerFrame) {
    struct Case {
        Vector2 step;
        float yawPerFrame;
        float pitchPerFrame;
    };
    const std::vector<Case> cases = {
        {{1, 0}, 0.0f, 0.0f},         // one pixel per frame never turns the camera
        {{2, 0}, 0.0f, 0.0f},         // exactly two pixels neither
        {{1.5f, 1.5f}, 0.3f, -0.3f},  // just beyond: 4.5 squared
        {{3, 0}, 0.6f, 0.0f},        {{-3, 0}, -0.6f, 0.0f},
        {{0, 5}, 0.0f, -1.0f},  // upward: the pitch falls (the view looks up)
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "step " << c.step.x << "," << c.step.y);
        camera->SetTarget(avatar->transform());
        Vector2 start = camera->_beginPosCamera;
        Drag({400, 300}, c.step, 10);
        EXPECT_NEAR(camera->_beginPosCamera.x - start.x, 10 * c.yawPerFrame, 1e-3f);
        EXPECT_NEAR(Pitch() - start.y, 10 * c.pitchPerFrame, 1e-3f);
        EXPECT_EQ(camera->_pressPosition, Vector2(0.0f));  // released: no drag in progress
    }
}

TEST_F(OrbitCameraTest, StickTurnsTheViewAndADragReplacesIt) {
    camera->SetTarget(avatar->transform());
    engine::Gamepad& pad = Input::AddGamepad();
    pad.rightStick = {1.0f, 0.5f};
    loop.RunFrames(10, kFrame);
    EXPECT_NEAR(camera->_beginPosCamera.x, -180.0f + 10.0f, 1e-3f);
    EXPECT_NEAR(Pitch(), 25.0f - 5.0f, 1e-3f);

    // The same frames with a drag of 5 pixels: the drag's turn stands instead of the stick's.
    Vector2 before = camera->_beginPosCamera;
    Drag({100, 100}, {-5, 0}, 4);
    // The press frame and the release frame carry the stick; the four drag frames do not.
    EXPECT_NEAR(camera->_beginPosCamera.x - before.x, 2 * 1.0f + 4 * -1.0f, 1e-3f);
}

TEST_F(OrbitCameraTest, PitchStopsAtItsLimitsAndKeepsTheStoredForm) {
    camera->SetTarget(avatar->transform());
    Drag({400, 800}, {0, -10}, 60);  // down, 2 degrees per frame
    EXPECT_FLOAT_EQ(camera->_beginPosCamera.y, 80.0f);
    Drag({400, 100}, {0, 10}, 100);  // up
    EXPECT_FLOAT_EQ(camera->_beginPosCamera.y, 310.0f);
    EXPECT_NEAR(engine::ToEuler(camera->transform()->rotation()).x, 310.0f, 1e-2f);

    // A fast flick up from the upper limit stays there rather than snapping to look down.
    Drag({400, 100}, {0, 250}, 1);
    EXPECT_FLOAT_EQ(camera->_beginPosCamera.y, 310.0f);
    // So does one of 80 degrees from looking slightly up (-20, stored as 340).
    camera->_beginPosCamera.y = 340.0f;
    Drag({400, 100}, {0, 400}, 1);
    EXPECT_FLOAT_EQ(camera->_beginPosCamera.y, 310.0f);
    // A fast flick down from straight ahead stops at the lower limit.
    camera->_beginPosCamera.y = 0.0f;
    Drag({400, 1000}, {0, -600}, 1);
    EXPECT_FLOAT_EQ(camera->_beginPosCamera.y, 80.0f);
}

TEST(OrbitCameraClampAngle, KeepsThePitchInItsStoredForm) {
    struct Case {
        float angle, expected;
    };
    for (Case c : std::vector<Case>{{25, 25},
                                    {-20, 340},
                                    {340, 340},
                                    {90, 80},
                                    {271, 310},  // -89: below the lowest pitch
                                    {270, 80},   // not above 270: counts as positive
                                    {-60, 310}}) {
        EXPECT_FLOAT_EQ(TarnCamera::ClampAngle(c.angle, -50, 80), c.expected) << c.angle;
    }
}

TEST_F(OrbitCameraTest, WallBetweenPivotAndCameraPullsTheCameraIn) {
    // The avatar faces -z, so the camera wants to stand 5 m away on the -z side.
    avatar->transform()->SetRotation(engine::FromEuler(0, 180, 0));
    engine::GameObject* wall = engine::GameObject::Create("Wall");
    wall->transform()->SetPosition({0, 1, -3});
    wall->AddComponent<engine::BoxCollider>()->size = {10, 10, 0.2f};

    camera->SetTarget(avatar->transform());
    loop.RunFrame(kFrame);

    const Vector3 pivot(0, 1, 0);
    engine::Quaternion rotation = engine::FromEuler(25, 0, 0);
    Vector3 direction = rotation * Vector3(0, 0, -1);
    // The sphere of 0.1 m touches the wall's face at z = -2.9.
    float contact = (2.9f - 0.1f) / -direction.z;
    EXPECT_NEAR(glm::distance(camera->transform()->position(), pivot), contact, 1e-3f);
    EXPECT_NEAR(glm::dot(glm::normalize(camera->transform()->position() - pivot), direction), 1.0f,
                1e-5f);
    EXPECT_FLOAT_EQ(camera->_distance, 5.0f);  // the radius itself keeps its value

    // A wall on the "Ignore Raycast" layer does not count.
    wall->layer = engine::LayerMask::kIgnoreRaycast;
    loop.RunFrame(kFrame);
    EXPECT_NEAR(glm::distance(camera->transform()->position(), pivot), 5.0f, 1e-4f);
}

}  // namespace
