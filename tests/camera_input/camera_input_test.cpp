#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <vector>

#include "engine/Camera.h"
#include "engine/EngineContext.h"
#include "engine/FrameLoop.h"
#include "engine/Input.h"
#include "engine/Scene.h"

using namespace engine;

namespace {

class CameraTest : public ::testing::Test {
  protected:
    void SetUp() override {
        EngineContext::Current().Reset();
        Screen::SetResolution(200, 100);
    }
    void TearDown() override {
        EngineContext::Current().Reset();
        Screen::SetResolution(1920, 1080);
    }
    Camera* MakeCamera(const char* name, const char* tag = "MainCamera") {
        GameObject* object = GameObject::Create(name);
        object->tag = tag;
        return object->AddComponent<Camera>();
    }
    FrameLoop loop;
};

TEST_F(CameraTest, WorldToScreenHasItsOriginBottomLeftAndDepthAlongForward) {
    Camera* camera = MakeCamera("Cam");
    camera->fieldOfView = 90.0f;  // tan 45 = 1: at depth 10 the view is 20 high, 40 wide
    struct Case {
        Vector3 world;
        Vector3 screen;
    };
    const std::vector<Case> cases = {
        {{0, 0, 10}, {100, 50, 10}},    // centre
        {{10, 0, 10}, {150, 50, 10}},   // right is +x
        {{0, 10, 10}, {100, 100, 10}},  // up is +y: the top edge
        {{-20, -10, 10}, {0, 0, 10}},   // the bottom left corner
        {{0, 0, -5}, {100, 50, -5}},    // behind: negative depth
        {{10, 0, -10}, {50, 50, -10}},  // behind, mirrored
    };
    for (const auto& c : cases) {
        Vector3 s = camera->WorldToScreenPoint(c.world);
        EXPECT_NEAR(s.x, c.screen.x, 1e-3f) << c.world.x << "," << c.world.y << "," << c.world.z;
        EXPECT_NEAR(s.y, c.screen.y, 1e-3f) << c.world.x << "," << c.world.y << "," << c.world.z;
        EXPECT_NEAR(s.z, c.screen.z, 1e-4f) << c.world.x << "," << c.world.y << "," << c.world.z;
    }
    // A point in the camera's own plane stays finite.
    Vector3 s = camera->WorldToScreenPoint({1, 0, 0});
    EXPECT_TRUE(std::isfinite(s.x) && std::isfinite(s.y));
}

TEST_F(CameraTest, ScreenRaysPassThroughTheWorldPointsThatProjectThere) {
    struct Pose {
        Vector3 position;
        Vector3 euler;
        float fov;
    };
    const std::vector<Pose> poses = {
        {{0, 0, 0}, {0, 0, 0}, 60},
        {{3, 2, -4}, {25, 160, 0}, 60},
        {{-7, 10, 1}, {80, -45, 0}, 40},
        {{0, 1.5f, 0}, {-30, 270, 10}, 100},
    };
    const std::vector<Vector3> offsets = {{0, 0, 5}, {1, -1, 8}, {-3, 2, 20}, {0.5f, 0.3f, 1}};
    for (const auto& pose : poses) {
        Camera* camera = MakeCamera("Cam");
        camera->transform()->SetPositionAndRotation(pose.position, FromEuler(pose.euler));
        camera->fieldOfView = pose.fov;
        for (const auto& offset : offsets) {
            // A point in front of the camera, placed in camera space.
            Vector3 world =
                camera->transform()->position() + camera->transform()->rotation() * offset;
            Vector3 screen = camera->WorldToScreenPoint(world);
            EXPECT_NEAR(screen.z, offset.z, 1e-3f);
            Ray ray = camera->ScreenPointToRay(screen);
            EXPECT_NEAR(glm::length(ray.direction), 1.0f, 1e-5f);
            EXPECT_LT(glm::length(ray.origin - pose.position), 1e-4f);
            float along = glm::dot(world - ray.origin, ray.direction);
            EXPECT_GT(along, 0.0f);
            EXPECT_LT(glm::length(ray.GetPoint(along) - world), 1e-3f * along)
                << "pose " << pose.euler.x << "," << pose.euler.y;
            // And back: the ray's points land on the same pixel at every depth.
            Vector3 again = camera->WorldToScreenPoint(ray.GetPoint(2.0f * along));
            EXPECT_NEAR(again.x, screen.x, 1e-2f);
            EXPECT_NEAR(again.y, screen.y, 1e-2f);
        }
        DestroyImmediate(camera->gameObject());
    }
}

TEST_F(CameraTest, MainIsTheFirstEnabledCameraTaggedMainCamera) {
    EXPECT_EQ(Camera::main(), nullptr);
    Camera* untagged = MakeCamera("Other", "Untagged");
    EXPECT_EQ(Camera::main(), nullptr);
    Camera* top = MakeCamera("TopCamera");
    Camera* fps = MakeCamera("FpsCamera");
    EXPECT_EQ(Camera::main(), top);
    top->SetEnabled(false);
    EXPECT_EQ(Camera::main(), fps);
    top->SetEnabled(true);  // enabled again: now after fps
    EXPECT_EQ(Camera::main(), fps);
    fps->gameObject()->SetActive(false);
    EXPECT_EQ(Camera::main(), top);
    top->gameObject()->tag = "Untagged";
    EXPECT_EQ(Camera::main(), nullptr);
    EXPECT_EQ(Camera::allCameras().size(), 2u);  // untagged and top
    DestroyImmediate(top->gameObject());
    EXPECT_EQ(Camera::allCameras(), std::vector<Camera*>{untagged});
}

TEST_F(CameraTest, ScreenResolutionMustBePositive) {
    EXPECT_THROW(Screen::SetResolution(0, 100), std::invalid_argument);
    EXPECT_THROW(Screen::SetResolution(100, -1), std::invalid_argument);
    EXPECT_EQ(Screen::width(), 200);
    EXPECT_EQ(Screen::height(), 100);
}

TEST(Input, DevicesArePresentOnlyOnceAddedAndKeepTheirState) {
    Input::RemoveAllDevices();
    EXPECT_EQ(Input::touchscreen(), nullptr);
    EXPECT_EQ(Input::pointer(), nullptr);
    EXPECT_EQ(Input::mouse(), nullptr);
    EXPECT_EQ(Input::gamepad(), nullptr);

    Touchscreen& touch = Input::AddTouchscreen();
    EXPECT_EQ(touch.PressedCount(), 0);
    touch.touches[0] = {true, {10, 20}};
    touch.touches[1] = {true, {300, 20}};
    touch.touches[4] = {false, {1, 1}};
    EXPECT_EQ(Input::touchscreen()->PressedCount(), 2);
    // Adding again keeps the state.
    EXPECT_EQ(&Input::AddTouchscreen(), &touch);
    EXPECT_EQ(Input::touchscreen()->touches[1].position, Vector2(300, 20));

    Input::AddGamepad().leftShoulder = true;
    Input::gamepad()->rightStick = {0.5f, -1.0f};
    Input::AddMouse().scroll = {0, 3};
    Input::AddPointer() = {true, {5, 6}};
    EXPECT_TRUE(Input::gamepad()->leftShoulder);
    EXPECT_FALSE(Input::gamepad()->rightShoulder);
    EXPECT_FLOAT_EQ(Input::mouse()->scroll.y, 3.0f);
    EXPECT_TRUE(Input::pointer()->isPressed);

    // A device that comes back after removal is at rest.
    Input::RemoveGamepad();
    EXPECT_EQ(Input::gamepad(), nullptr);
    EXPECT_FALSE(Input::AddGamepad().leftShoulder);
    Input::RemoveAllDevices();
    EXPECT_EQ(Input::touchscreen(), nullptr);
    EXPECT_EQ(Input::pointer(), nullptr);
}

}  // namespace
