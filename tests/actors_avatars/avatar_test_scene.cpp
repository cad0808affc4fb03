/*
 * Builds what the avatar tests stand on: humanoid rigs, an animator controller, the named
 * resources, a joined session, and a floor with ground and camera. The controller carries the real
 * drink behaviours, so running frames on an animator that uses it calls the hooks under test.
 * RecordingHub takes the server's place: it keeps the locations, flames, items and light modes
 * sent to it in order and answers other tasks with empty results. The session helpers go through
 * the test access of the avatars manager, so what they set lasts until ResetSession. The floor's
 * navigation data is built once and kept for the rest of the process.
 */
#include "avatar_test_scene.h"

#include <stdexcept>

#include "actors/TarnAnimController.h"
#include "engine/Camera.h"
#include "engine/Humanoid.h"
#include "engine/Light.h"
#include "engine/Rendering.h"
#include "engine/Resources.h"
#include "engine/Scene.h"
#include "engine/navigation/Navigation.h"
#include "engine/navigation/NavigationBuild.h"
#include "engine/physics/Physics.h"
#include "session/TarnAvatarsManager.h"
#include "session_access.h"

namespace hollowfen::test {

using namespace engine;
using TarnShared::Location::FaceAngle;
using TarnShared::Location::ItemLocation;
using TarnShared::Location::JoinResult;
using TarnShared::Location::Location;

// Leaves out the optional bones that the spec switches off and joins the rest into an unbroken
// chain. With neither upper chest nor neck, the head hangs directly under the chest; with a neck
// only, it is chest, neck, head.
GameObject* MakeHumanoid(const std::string& name, const RigSpec& spec) {
    GameObject* root = GameObject::Create(name);
    auto* map = root->AddComponent<HumanoidBoneMap>();
    // Positions are given in world space and set after parenting, so they read as heights above
    // the root's origin: the spine at 1.0 sits 0.1 above the hips at 0.9.
    auto bone = [&](HumanBodyBones which, const char* boneName, Transform* parent, Vector3 world) {
        GameObject* o = GameObject::Create(boneName, parent);
        o->transform()->SetPosition(world);
        map->SetBone(which, o->transform());
        return o->transform();
    };
    Transform* hips = bone(HumanBodyBones::Hips, "Hips", root->transform(), {0, 0.9f, 0});
    Transform* spine = bone(HumanBodyBones::Spine, "Spine", hips, {0, 1.0f, 0});
    Transform* chest = bone(HumanBodyBones::Chest, "Chest", spine, {0, 1.1f, 0});
    // The last bone of the chain so far, and the parent of whatever comes next.
    Transform* top = chest;
    if (spec.upperChest) top = bone(HumanBodyBones::UpperChest, "UpperChest", chest, {0, 1.2f, 0});
    if (spec.neck) top = bone(HumanBodyBones::Neck, "Neck", top, {0, 1.4f, 0});
    Transform* head = bone(HumanBodyBones::Head, "Head", top, {0, 1.5f, 0});
    if (spec.eyes) {
        // The eyes lie 0.03 to either side, so their midpoint is (0, 1.6, 0.08), which is 0.1
        // above the head bone and in front of it.
        bone(HumanBodyBones::LeftEye, "LeftEye", head, {-0.03f, 1.6f, 0.08f});
        bone(HumanBodyBones::RightEye, "RightEye", head, {0.03f, 1.6f, 0.08f});
    }
    // The feet differ in height, 0.08 on the left and 0.10 on the right, so a result shows which
    // foot it was taken from.
    if (spec.leftFoot) bone(HumanBodyBones::LeftFoot, "LeftFoot", hips, {-0.1f, 0.08f, 0});
    bone(HumanBodyBones::RightFoot, "RightFoot", hips, {0.1f, 0.10f, 0});
    return root;
}

std::shared_ptr<AnimatorController> MakeAvatarController(float walkSpeed, float runSpeed) {
    using Mode = AnimatorConditionMode;
    using Type = AnimatorControllerParameterType;
    auto c = std::make_shared<AnimatorController>();
    c->name = "DorvAnimController";
    c->parameters = {{"Move", Type::Int},
                     {"Swim", Type::Int},
                     {"IsSitting", Type::Bool},
                     {"IsGroundSitting", Type::Bool},
                     {"IsStoke", Type::Bool},
                     {"Drink", Type::Trigger},
                     {"SittingDrink", Type::Trigger},
                     {"PickUp", Type::Trigger}};
    // Shared by Idle, Walk and Run: not in water and none of the three posture bools up. Without
    // these, a Move value left over from walking would pull a sitting avatar back into Walk.
    const std::vector<AnimatorCondition> onLand = {{"Swim", Mode::Equals, 0},
                                                   {"IsSitting", Mode::IfNot},
                                                   {"IsGroundSitting", Mode::IfNot},
                                                   {"IsStoke", Mode::IfNot}};
    // Works on a copy, so onLand stays as it is for the next state. Move selects the state: 0
    // Idle, 3 Walk, 5 Run; another value matches none of them.
    auto land = [&](int move) {
        auto conditions = onLand;
        conditions.push_back({"Move", Mode::Equals, move});
        return conditions;
    };
    // The states that follow the parameters, each reachable from every other one.
    struct Target {
        const char* name;
        float speed;
        // The conditions for entering this state, the same from each of the other states in the
        // list.
        std::vector<AnimatorCondition> when;
    };
    std::vector<Target> targets = {
        {"Idle", 0.0f, land(0)},
        {"Walk", walkSpeed, land(3)},
        {"Run", runSpeed, land(5)},
        {"Float", 0.0f, {{"Swim", Mode::Equals, 3}}},
        {"Swim", 1.0f, {{"Swim", Mode::Equals, 5}}},
        {"Sit", 1.0f, {{"IsSitting", Mode::If}}},
        {"GroundSit", 0.0f, {{"IsGroundSitting", Mode::If}}},
        {"Stoke", 1.0f, {{"IsStoke", Mode::If}}},
    };
    for (const Target& state : targets) {
        AnimatorState s{state.name, state.speed, {}, {}};
        // The name is a plain character pointer, so it is wrapped in a string to compare the text
        // and not the address.
        if (std::string(state.name) == "Idle") {
            // Drink and PickUp start from Idle alone, so firing their triggers in Walk or Sit does
            // not enter them. The empty last field means that no exit time has to pass.
            s.transitions.push_back({"Drink", {{"Drink", Mode::If}}, std::nullopt});
            s.transitions.push_back({"PickUp", {{"PickUp", Mode::If}}, std::nullopt});
        }
        if (std::string(state.name) == "Sit")
            s.transitions.push_back({"SittingDrink", {{"SittingDrink", Mode::If}}, std::nullopt});
        // Skips the state itself, told apart by its address in the list. Idle's own conditions
        // hold for as long as it is resting, so a transition to itself would be met again and
        // again.
        for (const Target& other : targets)
            if (&other != &state) s.transitions.push_back({other.name, other.when, std::nullopt});
        c->states.push_back(std::move(s));
    }
    // A one-shot state: its only way out has no condition and an exit time of 1.0, so it returns
    // to Idle by itself. Parameters changed meanwhile take effect only after that return.
    AnimatorState drink{"Drink", 0.0f, {{"Idle", {}, 1.0f}}, {}};
    drink.behaviours.push_back(std::make_shared<TarnSystem::AnimTriggerEventDrinking>());
    // Returns to Sit instead of Idle, so the avatar is still seated after the drink.
    AnimatorState sittingDrink{"SittingDrink", 1.0f, {{"Sit", {}, 1.0f}}, {}};
    sittingDrink.behaviours.push_back(std::make_shared<TarnSystem::AnimTriggerEventSittingDrink>());
    c->states.push_back(std::move(drink));
    c->states.push_back(std::move(sittingDrink));
    c->states.push_back({"PickUp", 0.0f, {{"Idle", {}, 0.5f}}, {}});
    c->defaultState = "Idle";
    // Transitions name their targets as text, and Idle's lead to Drink and PickUp, which are added
    // last, so the check has to wait for the complete list.
    c->Validate();
    return c;
}

// A null controller selects the default one; a test passes its own to change the walking and
// running speeds.
void RegisterAvatarResources(std::shared_ptr<AnimatorController> controller) {
    Resources::Register("DorvAnimController", controller ? controller : MakeAvatarController());
    Resources::Register("TouchEffect",
                        std::make_shared<Prefab>(Prefab{"TouchEffect", [](GameObject&) {}}));
    Resources::Register("HeadLight", std::make_shared<Prefab>(Prefab{
                                         "HeadLight", [](GameObject& root) {
                                             root.AddComponent<Light>()->type = LightType::Spot;
                                             GameObject* spare =
                                                 GameObject::Create("Spare", root.transform());
                                             // A second light on an inactive child. A search that
                                             // includes inactive children finds two lights here,
                                             // and only the one on the root is a spot.
                                             spare->AddComponent<Light>();
                                             spare->SetActive(false);
                                         }}));
}

// --- The recording hub ---

Task<std::shared_ptr<JoinResult>> RecordingHub::JoinAsync(std::optional<std::string>,
                                                          std::optional<std::string>,
                                                          std::optional<std::string>) {
    // A default result but not a null pointer, so a caller may read its fields.
    co_return std::make_shared<JoinResult>();
}
Task<void> RecordingHub::LeaveAsync() { co_return; }
Task<void> RecordingHub::UpdateLocationAsync(Location location) {
    locations.push_back(std::move(location));
    co_return;
}
Task<void> RecordingHub::StokeAsync(float flameSize) {
    stokes.push_back(flameSize);
    co_return;
}
Task<void> RecordingHub::SkyStateAsync(std::int32_t) { co_return; }
Task<void> RecordingHub::ItemLocationAsync(ItemLocation item) {
    items.push_back(std::move(item));
    co_return;
}
Task<void> RecordingHub::FaceAngleAsync(FaceAngle) { co_return; }
Task<void> RecordingHub::SendMessageAsync(std::optional<std::string>) { co_return; }
Task<std::optional<std::string>> RecordingHub::GetForceEjectPlayerId(std::optional<std::string>) {
    co_return std::nullopt;
}
Task<void> RecordingHub::LightAsync(std::int32_t mode) {
    lights.push_back(mode);
    co_return;
}
std::shared_ptr<TarnShared::Location::ILocationHub> RecordingHub::FireAndForget() {
    // This method is no coroutine, so the exception reaches the caller directly and not through a
    // task.
    throw std::logic_error("not used by the avatars");
}
Task<void> RecordingHub::DisposeAsync() { co_return; }
Task<StreamingHub::DisconnectionReason> RecordingHub::WaitForDisconnect() {
    // Completes without waiting, so code that awaits the disconnection would be told of one
    // straight away.
    co_return StreamingHub::DisconnectionReason{};
}

void JoinSession(std::shared_ptr<RecordingHub> hub, const std::string& playerId,
                 GameObject* localAvatar) {
    // Joining comes first and sets the player's id; the avatar is then registered under that same
    // id. With a null avatar the player is in the room but has no body yet.
    TarnSystem::TarnAvatarsManagerTestAccess::Join(std::move(hub), playerId);
    if (localAvatar) RegisterAvatar(playerId, localAvatar);
}

void RegisterAvatar(const std::string& playerId, GameObject* avatar) {
    TarnSystem::TarnAvatarsManagerTestAccess::Register(playerId, avatar);
}

void ResetSession() { TarnSystem::TarnAvatarsManagerTestAccess::Reset(); }

// --- Floor, ground and camera ---

void EnsureFloorNavMesh(FrameLoop& loop) {
    static std::shared_ptr<NavMeshData> data;
    // A finished build is only added to the navigation mesh again. If an earlier build left the
    // data empty, the function goes on and builds anew.
    if (data && !data->empty()) {
        NavMesh::AddNavMeshData(data);
        return;
    }
    data = std::make_shared<NavMeshData>();
    NavMesh::AddNavMeshData(data);
    auto floor = std::make_shared<Mesh>();
    // A square of 60 by 60 units at height 0, centred on the origin. Both triangles are wound so
    // that their normals point up.
    floor->vertices = {{-30, 0, -30}, {-30, 0, 30}, {30, 0, 30}, {30, 0, -30}};
    floor->submeshes = {{0, 1, 2, 0, 2, 3}};
    NavMeshBuildSource source;
    source.mesh = floor;
    NavMeshBuildSettings s;
    s.agentRadius = 0.3f;
    s.agentHeight = 1.6f;
    s.agentClimb = 0.1f;
    s.agentSlope = 45.0f;
    s.overrideVoxelSize = true;
    // At 0.1 a voxel, the agent's radius of 0.3 is three voxels and its climb of 0.1 is one.
    s.voxelSize = 0.1f;
    s.overrideTileSize = true;
    s.tileSize = 256;
    auto op = NavMeshBuilder::UpdateNavMeshDataAsync(data, s, {source},
                                                     Bounds(Vector3(0), Vector3(62, 10, 62)));
    // The build is asynchronous and needs the loop to run. Running out of the 120 seconds of real
    // time and a reported error both end in the exception; after a time-out the error text may be
    // empty.
    if (!loop.RunRealTimeUntil([&] { return op->done(); }, 120.0) || !op->error().empty())
        throw std::runtime_error("the floor's navigation mesh did not build: " + op->error());
}

// A collider for physics only. Walking needs the navigation mesh from EnsureFloorNavMesh as well,
// as neither function sets up the other's part.
GameObject* MakeGround() {
    GameObject* ground = GameObject::Create("Ground");
    ground->AddComponent<PlaneCollider>();
    return ground;
}

GameObject* MakeMainCamera(const Vector3& position, const Vector3& target) {
    GameObject* o = GameObject::Create("Main Camera");
    o->tag = "MainCamera";
    o->transform()->SetPosition(position);
    // Must follow SetPosition, since the direction to the target depends on where the camera
    // stands.
    o->transform()->LookAt(target);
    o->AddComponent<Camera>();
    return o;
}

}  // namespace hollowfen::test
