/*
 * Builds the camp in code: first the resources that are loaded by name, then the scene objects,
 * placed from the constants in CampLayout. Objects are joined by name, so the starting point, sun
 * and cameras must exist before CreateUIController looks them up. Sound, the streamer and the
 * local ground come from CampWorld, the UI controller from CampUi. GroundHeight gives the basin's
 * shape from the same constants as the water's size.
 */
#include "app/scene/CampScene.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "actors/TarnCamera.h"
#include "actors/TarnCameraFps.h"
#include "actors/TarnItemBonfire.h"
#include "actors/TarnItemChair.h"
#include "actors/TarnItemWoods.h"
#include "app/scene/AvatarAnimatorController.h"
#include "app/scene/CampUi.h"
#include "app/scene/CampWorld.h"
#include "engine/Camera.h"
#include "engine/Light.h"
#include "engine/MeshPrimitives.h"
#include "engine/Particles.h"
#include "engine/Rendering.h"
#include "engine/Resources.h"
#include "engine/Scene.h"
#include "engine/audio/AudioSource.h"
#include "engine/physics/Physics.h"

namespace hollowfen::scene {

using engine::BoxMesh;
using engine::GameObject;
using engine::Mesh;
using engine::QuadMesh;
using engine::Vector3;
using L = CampLayout;

namespace {

// 0 outside [outerMin, outerMax], 1 inside [innerMin, innerMax], linear in between.
float Ramp(float v, float outerMin, float innerMin, float innerMax, float outerMax) {
    // Returning here first also keeps the divisions below valid: a value that passes and is still
    // below innerMin proves innerMin is greater than outerMin, and likewise at the upper end.
    if (v <= outerMin || v >= outerMax) return 0.0f;
    if (v < innerMin) return (v - outerMin) / (innerMin - outerMin);
    if (v > innerMax) return (outerMax - v) / (outerMax - innerMax);
    return 1.0f;
}

// Makes a new material on each call. Objects share one only when the caller passes the same
// pointer on, as the logs do.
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

// The position and yaw are the object's world pose even with a parent, which is why Flame is given
// the bonfire's position plus 0.2 rather than 0.2 alone.
GameObject* Create(const std::string& name, const Vector3& position, float yaw = 0.0f,
                   engine::Transform* parent = nullptr) {
    GameObject* object = GameObject::Create(name, parent);
    object->transform()->SetPositionAndRotation(position, engine::FromEuler(0.0f, yaw, 0.0f));
    return object;
}

}  // namespace

float GroundHeight(float x, float z) {
    float rx =
        Ramp(x, L::kBasinOuterMinX, L::kBasinInnerMinX, L::kBasinInnerMaxX, L::kBasinOuterMaxX);
    float rz =
        Ramp(z, L::kBasinOuterMinZ, L::kBasinInnerMinZ, L::kBasinInnerMaxZ, L::kBasinOuterMaxZ);
    // The smaller ramp wins, so the sides slope evenly and meet along the corners' diagonals. At
    // (17.5, 0) the ramps are 0.5 and 1, giving -1; at (17.5, -5) they are 0.5 and 0.33, giving
    // about -0.67. Outside the outer box on either axis the smaller ramp is 0, so the ground is
    // level.
    return L::kBasinFloor * std::min(rx, rz);
}

void RegisterResources() {
    engine::Resources::Register<engine::AnimatorController>("DorvAnimController",
                                                            MakeAvatarAnimatorController());

    // Made once and captured by value, because the prefab's function runs long after this one
    // returns. All markers made from the prefab share this material and mesh.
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
                             // The light sits on a child, so code that wants it must look below
                             // the prefab's root.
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

void BuildCampScene(CampGround ground) {
    // Goes before the build so that a component which loads a resource by name as it is created
    // finds it.
    RegisterResources();

    engine::Scene::Active().Build([ground] {
        // Water: a surface only; taps go through it to the ground below.
        GameObject* water = Create("WaterBlock_50m", L::kWater);
        water->layer = engine::LayerMask::kWater;
        // The 12 by 12 m quad covers the basin's whole outer box. The slope falls 2 m over 3 m, so
        // it passes the surface height of -0.2 about 0.3 m in from the edge, and the quad's rim
        // lies hidden under the ground.
        AddMesh(*water,
                QuadMesh("Water", L::kBasinOuterMaxX - L::kBasinOuterMinX,
                         L::kBasinOuterMaxZ - L::kBasinOuterMinZ),
                ColourMaterial("Water", {0.2f, 0.4f, 0.8f, 0.6f}));

        // The bonfire: its collider takes the taps, its child's particle effect is the flame.
        GameObject* bonfire = Create("Bonfire", L::kBonfire, L::kBonfireYaw);
        auto* bonfireCollider = bonfire->AddComponent<engine::SphereCollider>();
        bonfireCollider->center = {0.0f, 0.3f, 0.0f};
        bonfireCollider->radius = 0.4f;
        AddMesh(*bonfire, BoxMesh("Stones", {0.8f, 0.2f, 0.8f}),
                ColourMaterial("Stones", {0.4f, 0.4f, 0.4f, 1.0f}));
        GameObject* flame =
            Create("Flame", L::kBonfire + Vector3(0.0f, 0.2f, 0.0f), 0.0f, bonfire->transform());
        // The flame child is complete before TarnItemBonfire is attached, so a search for it
        // succeeds however early the component makes it.
        flame->AddComponent<engine::ParticleSystem>();
        bonfire->AddComponent<TarnSystem::TarnItemBonfire>();

        // Names, seats and yaws are parallel arrays; a new chair needs an entry in each, as the
        // loop counts only the names.
        for (std::size_t i = 0; i < L::kChairs.size(); ++i) {
            GameObject* chair = Create(L::kChairs[i], L::kChairSeats[i], L::kChairYaws[i]);
            // The seat and its legs down to the ground: the box's top is the seat.
            auto* box = chair->AddComponent<engine::BoxCollider>();
            // The object stands at the seat's height of 0.45, so the box reaches from 0.45 below
            // it, the ground, to 0.05 above it, 0.5 m up.
            box->center = {0.0f, -0.2f, 0.0f};
            box->size = {0.5f, 0.5f, 0.5f};
            AddMesh(*chair, BoxMesh("Seat", {0.5f, 0.05f, 0.5f}),
                    ColourMaterial("Chair", {0.6f, 0.4f, 0.2f, 1.0f}));
            chair->AddComponent<TarnSystem::TarnItemChair>();
        }

        auto bark = ColourMaterial("Bark", {0.45f, 0.3f, 0.15f, 1.0f});
        for (std::size_t i = 0; i < L::kFirewood.size(); ++i) {
            GameObject* log = Create(L::kFirewood[i], L::kLogs[i]);
            // The box is 0.12 m thick, matching the capsule's diameter, and the logs' starting
            // height equals the radius, so they begin resting on the ground instead of dropping or
            // being pushed out of it.
            AddMesh(*log, BoxMesh("Log", {0.5f, 2 * L::kLogRadius, 2 * L::kLogRadius}), bark);
            auto* capsule = log->AddComponent<engine::CapsuleCollider>();
            capsule->radius = L::kLogRadius;
            capsule->height = 0.5f;
            // Axis 0 is x, the long side of the box mesh; another axis would turn the collider
            // across the visible log.
            capsule->direction = 0;
            log->AddComponent<engine::Rigidbody>();
            log->AddComponent<TarnSystem::TarnItemWoods>();
        }

        // An empty object that only marks a position. CreateUIController finds it by this name and
        // keeps its transform.
        Create("StartPoint", L::kStartPoint);

        GameObject* sun = Create("Directional Light", Vector3(0.0f, 20.0f, 0.0f));
        // Only the rotation affects a directional light; its height of 20 m has no effect on the
        // lighting.
        sun->transform()->SetEulerAngles({50.0f, -30.0f, 0.0f});
        sun->AddComponent<engine::Light>()->type = engine::LightType::Directional;

        // The two views: the orbit camera and the first-person one, each with its listener;
        // the controller's creation step turns the orbit one on and the other off.
        GameObject* camera = Create("Main Camera", L::kCamera);
        camera->tag = "MainCamera";
        camera->transform()->LookAt(L::kCameraTarget);
        camera->AddComponent<engine::Camera>();
        camera->AddComponent<TarnSystem::TarnCamera>();
        // This listener starts enabled, while AddAmbientSound adds the one on FpsCamera switched
        // off, so a single listener is active at the start.
        camera->AddComponent<engine::AudioListener>();
        GameObject* fps = Create("FpsCamera", L::kStartPoint);
        // Both views carry the same tag, so a lookup by tag alone does not tell them apart;
        // CreateUIController uses the names.
        fps->tag = "MainCamera";
        fps->AddComponent<engine::Camera>();
        fps->AddComponent<TarnSystem::TarnCameraFps>();
        AddAmbientSound(*fps);

        // The ground, the wall and the vehicle come with the map's chunks.
        CreateStreamingController();
        // Must follow the objects above: a reference whose object is not found is simply left
        // unset, with no error.
        CreateUIController();
        // Streamed mode adds no ground here and leaves it to the map streamer. Local mode has the
        // ground and its walkable mesh in place before the build step ends.
        if (ground == CampGround::Local) LoadLocalCampGround();
    });
}

}  // namespace hollowfen::scene
