#pragma once
// What the avatar tests share: a humanoid rig made by hand, the animator controller and the
// resources the avatars load by name, a walkable floor with its navigation mesh, a main camera
// and pointer, and a hub that stands in for the room server so that the reports the avatars hand
// to the room session can be read back.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/Animator.h"
#include "engine/FrameLoop.h"
#include "engine/GameObject.h"
#include "engine/Log.h"
#include "protocol/ILocationHub.h"

namespace hollowfen::test {

inline constexpr float kFrame = 1.0f / 60.0f;

// Which optional bones the rig has. Bone world heights: feet 0.08 and 0.10, hips 0.9, spine 1.0,
// chest 1.1, upper chest 1.2, neck 1.4, head 1.5, eyes 1.6.
struct RigSpec {
    bool eyes = true;
    bool neck = true;
    bool upperChest = true;
    bool leftFoot = true;
};
engine::GameObject* MakeHumanoid(const std::string& name, const RigSpec& spec = {});

// The avatars' controller: the parameters the avatars write, walking and running states that
// move by root motion (1.5 and 4 m/s), a sitting state that also carries root motion (so that a
// test sees when root motion is skipped) and the two drink states with their hooks.
std::shared_ptr<engine::AnimatorController> MakeAvatarController(float walkSpeed = 1.5f,
                                                                 float runSpeed = 4.0f);
// "DorvAnimController", "TouchEffect" and "HeadLight" (one light on the instance and one on an
// inactive child).
void RegisterAvatarResources(std::shared_ptr<engine::AnimatorController> controller = nullptr);

// A room server stand-in: every call completes at once; what was sent is kept.
class RecordingHub : public TarnShared::Location::ILocationHub {
  public:
    std::vector<TarnShared::Location::Location> locations;
    std::vector<TarnShared::Location::ItemLocation> items;
    std::vector<int> lights;
    std::vector<float> stokes;

    engine::Task<std::shared_ptr<TarnShared::Location::JoinResult>> JoinAsync(
        std::optional<std::string>, std::optional<std::string>,
        std::optional<std::string>) override;
    engine::Task<void> LeaveAsync() override;
    engine::Task<void> UpdateLocationAsync(TarnShared::Location::Location location) override;
    engine::Task<void> StokeAsync(float flameSize) override;
    engine::Task<void> SkyStateAsync(std::int32_t) override;
    engine::Task<void> ItemLocationAsync(TarnShared::Location::ItemLocation item) override;
    engine::Task<void> FaceAngleAsync(TarnShared::Location::FaceAngle) override;
    engine::Task<void> SendMessageAsync(std::optional<std::string>) override;
    engine::Task<std::optional<std::string>> GetForceEjectPlayerId(
        std::optional<std::string>) override;
    engine::Task<void> LightAsync(std::int32_t mode) override;
    std::shared_ptr<ILocationHub> FireAndForget() override;
    engine::Task<void> DisposeAsync() override;
    engine::Task<StreamingHub::DisconnectionReason> WaitForDisconnect() override;
};

// The room session as a joined room leaves it: the hub, the ids and the local avatar registered.
void JoinSession(std::shared_ptr<RecordingHub> hub, const std::string& playerId,
                 engine::GameObject* localAvatar);
void RegisterAvatar(const std::string& playerId, engine::GameObject* avatar);
// Back to a session that has never connected.
void ResetSession();

// The floor: a 60 m square at y = 0 with its navigation mesh, built once per process and kept in
// use; a ground plane collider on the "Default" layer is added to the scene by MakeGround().
void EnsureFloorNavMesh(engine::FrameLoop& loop);
engine::GameObject* MakeGround();
// A camera tagged "MainCamera" at `position` looking at `target`.
engine::GameObject* MakeMainCamera(const engine::Vector3& position, const engine::Vector3& target);

}  // namespace hollowfen::test
