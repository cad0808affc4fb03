#include "app/scene/CampScene.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "actors/TarnAnimController.h"
#include "actors/TarnItemBonfire.h"
#include "actors/TarnItemChair.h"
#include "actors/TarnItemWoods.h"
#include "app/scene/SceneNavigation.h"
#include "engine/Camera.h"
#include "engine/Light.h"
#include "engine/Particles.h"
#include "engine/Rendering.h"
#include "engine/Resources.h"
#include "engine/Scene.h"
#include "engine/physics/Physics.h"
#include "protocol/ProtocolStartup.h"

namespace hollowfen::scene {

using engine::AnimatorCondition;
using engine::AnimatorConditionMode;
using engine::AnimatorControllerParameterType;
using engine::AnimatorState;
using engine::AnimatorTransition;
using engine::GameObject;
using engine::Mesh;
using engine::Vector3;
using L = CampLayout;

namespace {

// 0 outside [outerMin, outerMax], 1 inside [innerMin, innerMax], linear in between.
float Ramp(float v, float outerMin, float innerMin, float innerMax, float outerMax) {
    if (v <= outerMin || v >= outerMax) return 0.0f;
    if (v < innerMin) return (v - outerMin) / (innerMin - outerMin);
    if (v > innerMax) return (outerMax - v) / (outerMax - innerMax);
    return 1.0f;
}

// The ground as a grid of 1 m cells over the layout's box, with the basin pressed in. The cell
// corners lie on the basin's edges, so its floor and slopes are exact.
std::shared_ptr<Mesh> GroundMesh() {
    auto mesh = std::make_shared<Mesh>();
    mesh->name = "Ground";
    const int nx = static_cast<int>(L::kGroundMaxX - L::kGroundMinX);
    const int nz = static_cast<int>(L::kGroundMaxZ - L::kGroundMinZ);
    for (int iz = 0; iz <= nz; ++iz)
        for (int ix = 0; ix <= nx; ++ix) {
            float x = L::kGroundMinX + static_cast<float>(ix);
            float z = L::kGroundMinZ + static_cast<float>(iz);
            mesh->vertices.emplace_back(x, GroundHeight(x, z), z);
            mesh->normals.emplace_back(0.0f, 1.0f, 0.0f);
        }
    std::vector<std::uint32_t> triangles;
    auto at = [&](int ix, int iz) { return static_cast<std::uint32_t>(iz * (nx + 1) + ix); };
    for (int iz = 0; iz < nz; ++iz)
        for (int ix = 0; ix < nx; ++ix) {
            // Wound so that the top is the walkable side.
            triangles.insert(triangles.end(), {at(ix, iz), at(ix, iz + 1), at(ix + 1, iz + 1),
                                               at(ix, iz), at(ix + 1, iz + 1), at(ix + 1, iz)});
        }
    mesh->submeshes.push_back(std::move(triangles));
    return mesh;
}

// A closed box centred on the origin, every face facing outward.
std::shared_ptr<Mesh> BoxMesh(const std::string& name, const Vector3& size) {
    auto mesh = std::make_shared<Mesh>();
    mesh->name = name;
    Vector3 lo = -size * 0.5f, hi = size * 0.5f;
    for (int i = 0; i < 8; ++i)
        mesh->vertices.emplace_back((i & 1) ? hi.x : lo.x, (i & 2) ? hi.y : lo.y,
                                    (i & 4) ? hi.z : lo.z);
    mesh->submeshes = {{2, 6, 7, 2, 7, 3, 0, 1, 5, 0, 5, 4, 0, 4, 6, 0, 6, 2,
                        1, 3, 7, 1, 7, 5, 0, 2, 3, 0, 3, 1, 4, 5, 7, 4, 7, 6}};
    return mesh;
}

// A flat square on y = 0 facing up.
std::shared_ptr<Mesh> QuadMesh(const std::string& name, float width, float depth) {
    auto mesh = std::make_shared<Mesh>();
    mesh->name = name;
    float w = width * 0.5f, d = depth * 0.5f;
    mesh->vertices = {{-w, 0, -d}, {-w, 0, d}, {w, 0, d}, {w, 0, -d}};
    mesh->normals.assign(4, Vector3(0.0f, 1.0f, 0.0f));
    mesh->submeshes = {{0, 1, 2, 0, 2, 3}};
    return mesh;
}

std::shared_ptr<engine::Material> ColourMaterial(const std::string& name, glm::vec4 colour) {
    auto material = std::make_shared<engine::Material>("Standard");
    material->name = name;
    material->SetColor("_Color", colour);
    return material;
}

void AddMesh(GameObject& object, std::shared_ptr<Mesh> mesh,
             std::shared_ptr<engine::Material> material) {
    object.AddComponent<engine::MeshFilter>()->sharedMesh = std::move(mesh);
    object.AddComponent<engine::MeshRenderer>()->SetSharedMaterials({std::move(material)});
}

GameObject* Create(const std::string& name, const Vector3& position, float yaw = 0.0f,
                   engine::Transform* parent = nullptr) {
    GameObject* object = GameObject::Create(name, parent);
    object->transform()->SetPositionAndRotation(position, engine::FromEuler(0.0f, yaw, 0.0f));
    return object;
}

// --- the animator controller ---

AnimatorCondition If(const char* p) { return {p, AnimatorConditionMode::If, 0}; }
AnimatorCondition IfNot(const char* p) { return {p, AnimatorConditionMode::IfNot, 0}; }
AnimatorCondition Equals(const char* p, int v) { return {p, AnimatorConditionMode::Equals, v}; }

struct Resting {
    const char* name;
    float rootMotionSpeed;
    std::vector<AnimatorCondition> when;  // what the parameters read while it plays
};

// The states an avatar stays in, each with the parameter values that select it. The conditions
// exclude one another, so from any state at most one of them holds.
std::vector<Resting> RestingStates() {
    const std::vector<AnimatorCondition> onFoot = {IfNot("IsStoke"), IfNot("IsSitting"),
                                                   IfNot("IsGroundSitting")};
    auto with = [&](std::initializer_list<AnimatorCondition> more) {
        std::vector<AnimatorCondition> all = onFoot;
        all.insert(all.end(), more);
        return all;
    };
    return {
        {"Idle", 0.0f, with({Equals("Swim", 0), Equals("Move", 0)})},
        {"Walk", 1.4f, with({Equals("Swim", 0), Equals("Move", 3)})},
        {"Run", 4.0f, with({Equals("Swim", 0), Equals("Move", 5)})},
        {"Float", 0.0f, with({Equals("Swim", 3)})},
        {"Swim", 1.2f, with({Equals("Swim", 5)})},
        {"Sit", 0.0f, {IfNot("IsStoke"), If("IsSitting")}},
        {"GroundSit", 0.0f, {IfNot("IsStoke"), IfNot("IsSitting"), If("IsGroundSitting")}},
        {"Stoke", 0.0f, {If("IsStoke")}},
    };
}

}  // namespace

float GroundHeight(float x, float z) {
    float rx =
        Ramp(x, L::kBasinOuterMinX, L::kBasinInnerMinX, L::kBasinInnerMaxX, L::kBasinOuterMaxX);
    float rz =
        Ramp(z, L::kBasinOuterMinZ, L::kBasinInnerMinZ, L::kBasinInnerMaxZ, L::kBasinOuterMaxZ);
    return L::kBasinFloor * std::min(rx, rz);
}

std::shared_ptr<engine::AnimatorController> MakeAvatarAnimatorController() {
    auto controller = std::make_shared<engine::AnimatorController>();
    controller->name = "DorvAnimController";
    using T = AnimatorControllerParameterType;
    controller->parameters = {
        {"Move", T::Int, 0, false},
        {"Swim", T::Int, 0, false},
        {"IsSitting", T::Bool, 0, false},
        {"IsGroundSitting", T::Bool, 0, false},
        {"IsStoke", T::Bool, 0, false},
        {"Drink", T::Trigger, 0, false},
        {"SittingDrink", T::Trigger, 0, false},
        {"PickUp", T::Trigger, 0, false},
    };

    const std::vector<Resting> resting = RestingStates();
    // From a state that has finished its one-off animation back to whichever resting state the
    // parameters now select.
    auto backToRest = [&](float after) {
        std::vector<AnimatorTransition> out;
        for (const Resting& r : resting) out.push_back({r.name, r.when, after});
        return out;
    };
    // The one-off animations come first, so a trigger wins over a resting state's change.
    const std::vector<AnimatorTransition> oneOffs = {
        {"PickUp", {If("PickUp")}, std::nullopt},
        {"SittingDrink", {If("SittingDrink")}, std::nullopt},
        {"Drink", {If("Drink")}, std::nullopt},
    };
    for (const Resting& r : resting) {
        AnimatorState state;
        state.name = r.name;
        state.rootMotionSpeed = r.rootMotionSpeed;
        state.transitions = oneOffs;
        for (const Resting& other : resting)
            if (std::string(other.name) != r.name)
                state.transitions.push_back({other.name, other.when, std::nullopt});
        controller->states.push_back(std::move(state));
    }

    AnimatorState pickUp{"PickUp", 0.0f, backToRest(1.0f), {}};
    AnimatorState drink{"Drink",
                        0.0f,
                        backToRest(2.0f),
                        {std::make_shared<TarnSystem::AnimTriggerEventDrinking>()}};
    AnimatorState sittingDrink{"SittingDrink",
                               0.0f,
                               backToRest(2.0f),
                               {std::make_shared<TarnSystem::AnimTriggerEventSittingDrink>()}};
    controller->states.push_back(std::move(pickUp));
    controller->states.push_back(std::move(drink));
    controller->states.push_back(std::move(sittingDrink));
    controller->defaultState = "Idle";
    controller->Validate();
    return controller;
}

void RegisterResources() {
    engine::Resources::Register<engine::AnimatorController>("DorvAnimController",
                                                            MakeAvatarAnimatorController());

    auto marker = ColourMaterial("TouchEffect", {1.0f, 1.0f, 1.0f, 0.8f});
    auto touchMesh = QuadMesh("TouchEffect", 0.5f, 0.5f);
    engine::Resources::Register<engine::Prefab>(
        "TouchEffect", std::make_shared<engine::Prefab>(
                           engine::Prefab{"TouchEffect", [marker, touchMesh](GameObject& root) {
                                              AddMesh(root, touchMesh, marker);
                                          }}));

    engine::Resources::Register<engine::Prefab>(
        "HeadLight", std::make_shared<engine::Prefab>(engine::Prefab{
                         "HeadLight", [](GameObject& root) {
                             GameObject* lamp = GameObject::Create("Spot", root.transform());
                             auto* light = lamp->AddComponent<engine::Light>();
                             light->type = engine::LightType::Spot;
                             light->intensity = 2.0f;
                             light->color = {1.0f, 1.0f, 1.0f, 1.0f};
                         }}));

    auto outline = std::make_shared<engine::Material>("Tarn/Outline");
    outline->name = "TarnOutline";
    outline->SetColor("_OutlineColor", {1.0f, 0.9f, 0.3f, 1.0f});
    engine::Resources::Register<engine::Material>("TarnOutline", outline);
}

void BuildCampScene() {
    TarnShared::Location::InitializeProtocol();
    RegisterResources();

    engine::Scene::Active().Build([] {
        // Ground: drawn, hit by taps and ground probes, walked on.
        std::shared_ptr<Mesh> groundMesh = GroundMesh();
        GameObject* ground = Create("Ground", Vector3(0.0f));
        AddMesh(*ground, groundMesh, ColourMaterial("Grass", {0.3f, 0.5f, 0.25f, 1.0f}));
        ground->AddComponent<engine::MeshCollider>()->SetSharedMesh(groundMesh);

        // Water: a surface only; taps go through it to the ground below.
        GameObject* water = Create("WaterBlock_50m", L::kWater);
        water->layer = engine::LayerMask::kWater;
        AddMesh(*water,
                QuadMesh("Water", L::kBasinOuterMaxX - L::kBasinOuterMinX,
                         L::kBasinOuterMaxZ - L::kBasinOuterMinZ),
                ColourMaterial("Water", {0.2f, 0.4f, 0.8f, 0.6f}));

        std::shared_ptr<Mesh> wallMesh = BoxMesh("Wall", L::kWallSize);
        GameObject* wall = Create("Wall", L::kWallCentre);
        AddMesh(*wall, wallMesh, ColourMaterial("Stone", {0.5f, 0.5f, 0.5f, 1.0f}));
        wall->AddComponent<engine::BoxCollider>()->size = L::kWallSize;

        // The bonfire: its collider takes the taps, its child's particle effect is the flame.
        GameObject* bonfire = Create("Bonfire", L::kBonfire, L::kBonfireYaw);
        auto* bonfireCollider = bonfire->AddComponent<engine::SphereCollider>();
        bonfireCollider->center = {0.0f, 0.3f, 0.0f};
        bonfireCollider->radius = 0.4f;
        AddMesh(*bonfire, BoxMesh("Stones", {0.8f, 0.2f, 0.8f}),
                ColourMaterial("Stones", {0.4f, 0.4f, 0.4f, 1.0f}));
        GameObject* flame =
            Create("Flame", L::kBonfire + Vector3(0.0f, 0.2f, 0.0f), 0.0f, bonfire->transform());
        flame->AddComponent<engine::ParticleSystem>();
        bonfire->AddComponent<TarnSystem::TarnItemBonfire>();

        for (std::size_t i = 0; i < L::kChairs.size(); ++i) {
            GameObject* chair = Create(L::kChairs[i], L::kChairSeats[i], L::kChairYaws[i]);
            // The seat and its legs down to the ground: the box's top is the seat.
            auto* box = chair->AddComponent<engine::BoxCollider>();
            box->center = {0.0f, -0.2f, 0.0f};
            box->size = {0.5f, 0.5f, 0.5f};
            AddMesh(*chair, BoxMesh("Seat", {0.5f, 0.05f, 0.5f}),
                    ColourMaterial("Chair", {0.6f, 0.4f, 0.2f, 1.0f}));
            chair->AddComponent<TarnSystem::TarnItemChair>();
        }

        auto bark = ColourMaterial("Bark", {0.45f, 0.3f, 0.15f, 1.0f});
        for (std::size_t i = 0; i < L::kFirewood.size(); ++i) {
            GameObject* log = Create(L::kFirewood[i], L::kLogs[i]);
            AddMesh(*log, BoxMesh("Log", {0.5f, 2 * L::kLogRadius, 2 * L::kLogRadius}), bark);
            auto* capsule = log->AddComponent<engine::CapsuleCollider>();
            capsule->radius = L::kLogRadius;
            capsule->height = 0.5f;
            capsule->direction = 0;
            log->AddComponent<engine::Rigidbody>();
            log->AddComponent<TarnSystem::TarnItemWoods>();
        }

        Create("StartPoint", L::kStartPoint);

        GameObject* sun = Create("Directional Light", Vector3(0.0f, 20.0f, 0.0f));
        sun->transform()->SetEulerAngles({50.0f, -30.0f, 0.0f});
        sun->AddComponent<engine::Light>()->type = engine::LightType::Directional;

        GameObject* camera = Create("Main Camera", L::kCamera);
        camera->tag = "MainCamera";
        camera->transform()->LookAt(L::kCameraTarget);
        camera->AddComponent<engine::Camera>();

        // Built at once, so that avatars placed in the first frame stand on it.
        GameObject* navigation = Create("Navigation", Vector3(0.0f));
        navigation->AddComponent<SceneNavigation>()->Build(
            {{groundMesh, glm::mat4(1.0f)}, {wallMesh, wall->transform()->localToWorldMatrix()}});
    });
}

}  // namespace hollowfen::scene
