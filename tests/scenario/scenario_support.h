#pragma once
// Helpers of the scenario tests: the client joined to the camp's room, taps on the screen where a
// world point shows, the local avatar's action in every frame, and the location reports the
// room server received from the client.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <vector>

#include "actors/TarnAvatarLocal.h"
#include "engine/Camera.h"
#include "engine/Input.h"
#include "engine/MathUtil.h"
#include "room_test_env.h"

namespace hollowfen::test {

using Action = TarnSystem::TarnAnimController::ActionDef;
using Access = TarnSystem::TarnAvatarsManagerTestAccess;

// The screen point of a world point through the main camera.
inline engine::Vector2 ScreenPointOf(const engine::Vector3& world) {
    engine::Camera* camera = engine::Camera::main();
    if (!camera) throw std::runtime_error("no main camera");
    engine::Vector3 p = camera->WorldToScreenPoint(world);
    return {p.x, p.y};
}

// A press and a release on the same pixel, one frame each (run by `frame`, a plain frame unless
// given).
inline void Tap(RoomTestEnv& env, const engine::Vector3& world,
                const std::function<void()>& frame = {}) {
    auto step = [&] {
        if (frame)
            frame();
        else
            env.loop().RunFrame(kFrame);
    };
    engine::Pointer& pointer = engine::Input::AddPointer();
    pointer.position = ScreenPointOf(world);
    pointer.isPressed = true;
    step();
    pointer.isPressed = false;
    step();
}

// The local avatar's pose and action in one frame, as it reported them.
struct Pose {
    engine::Vector3 position;
    engine::Quaternion rotation;
    Action action;
};

// The client in the camp's room with its local avatar started, and a recorder of what it does.
class Scenario : public ::testing::Test {
  protected:
    void SetUp() override {
        avatar = env.Connect();
        ASSERT_NE(avatar, nullptr);
        local = avatar->GetComponent<TarnSystem::TarnAvatarLocal>();
        id = *Access::M().GetPlayerId();
        // Before the first frame in the room, so that every report is counted.
        hub = Access::CountReports();
        // Once per frame, after the animation step: the action the avatar reported.
        recorder = env.loop().AddSystem(engine::FramePhase::Late, [this] {
            if (!local || !local->isActiveAndEnabled()) return;
            actions.push_back(local->GetAction());
            poses.push_back({avatar->transform()->position(), avatar->transform()->rotation(),
                             local->GetAction()});
        });
        for (int i = 0; i < 12; ++i) env.SettledFrame(*hub);
    }
    void TearDown() override { env.loop().RemoveSystem(recorder); }

    // The distinct actions in the order they came, from frame `from` on.
    std::vector<Action> ActionChanges(std::size_t from = 0) const {
        std::vector<Action> changes;
        for (std::size_t i = from; i < actions.size(); ++i)
            if (changes.empty() || changes.back() != actions[i]) changes.push_back(actions[i]);
        return changes;
    }
    // The client's own location reports as the server received them.
    std::vector<TarnShared::Location::Location> Reports() const {
        std::vector<TarnShared::Location::Location> own;
        for (auto& l : env.Sent<TarnShared::Location::Location>(
                 TarnShared::Location::MethodIds::UpdateLocationAsync))
            if (l.PlayerId == id) own.push_back(l);
        return own;
    }
    static std::vector<Action> ActionsOf(
        const std::vector<TarnShared::Location::Location>& reports) {
        std::vector<Action> changes;
        for (const auto& l : reports) {
            auto a = static_cast<Action>(static_cast<int>(l.MoveSpeed));
            if (changes.empty() || changes.back() != a) changes.push_back(a);
        }
        return changes;
    }
    engine::Vector3 Position() const { return avatar->transform()->position(); }
    // Runs until the avatar has stood still (IDLE or another resting action) for a moment.
    bool RunUntilAction(Action action, double wallSeconds = 60) {
        return env.RunUntil([&] { return local->GetAction() == action; }, wallSeconds);
    }

    RoomTestEnv env;
    engine::GameObject* avatar = nullptr;
    TarnSystem::TarnAvatarLocal* local = nullptr;
    std::string id;
    std::shared_ptr<TarnSystem::CountingHub> hub;
    std::vector<Action> actions;
    std::vector<Pose> poses;  // one per frame, as the avatar reported it
    int recorder = 0;
};

}  // namespace hollowfen::test
