// The engine context: one reset puts every module back as it was at start-up.
#include <gtest/gtest.h>

#include "engine/Camera.h"
#include "engine/EngineContext.h"
#include "engine/FrameLoop.h"
#include "engine/GameObject.h"
#include "engine/Input.h"
#include "engine/Resources.h"
#include "engine/Scene.h"
#include "engine/Task.h"
#include "engine/physics/Physics.h"

namespace {

using namespace engine;

// A module of its own, as a new one hangs off the context: its state and its frame system.
struct CountingModule {
    int steps = 0;
    FrameLoopHook hook;
};
void HookCountingModule() {
    EngineContext::Current().State<CountingModule>().hook.Ensure(
        FramePhase::Early, [] { ++EngineContext::Current().State<CountingModule>().steps; });
}

Task<void> WaitThenSet(bool& flag) {
    co_await Delay(0.5);
    flag = true;
}

TEST(EngineContextTest, OneResetStartsEveryModuleAfresh) {
    EngineContext& context = EngineContext::Current();
    context.Reset();
    FrameLoop loop;
    GameObject* object = GameObject::Create("Thing");
    object->tag = "MainCamera";
    object->AddComponent<Camera>();
    object->AddComponent<BoxCollider>();
    Resources::Register("Thing", std::make_shared<int>(1));
    Input::AddMouse();
    bool resumed = false;
    WaitThenSet(resumed).Forget();
    HookCountingModule();
    loop.RunFrame(0.02f);
    ASSERT_NE(Camera::main(), nullptr);
    ASSERT_EQ(Physics::ColliderCount(), 1u);
    ASSERT_EQ(TaskTimers::Pending(), 1u);
    ASSERT_EQ(context.State<CountingModule>().steps, 1);

    context.Reset();
    EXPECT_EQ(Scene::Active().ObjectCount(), 0u);
    EXPECT_EQ(Camera::main(), nullptr);
    EXPECT_EQ(Physics::ColliderCount(), 0u);
    EXPECT_EQ(Resources::Load<int>("Thing"), nullptr);
    EXPECT_EQ(Input::mouse(), nullptr);
    EXPECT_EQ(TaskTimers::Pending(), 0u);
    loop.RunFrames(60, 0.02f);
    // The wait begun before the reset is never resumed, and the old module's system is gone
    // from the loop rather than stepping the new state.
    EXPECT_FALSE(resumed);
    EXPECT_EQ(context.State<CountingModule>().steps, 0);
    HookCountingModule();
    loop.RunFrame(0.02f);
    EXPECT_EQ(context.State<CountingModule>().steps, 1);
}

}  // namespace
