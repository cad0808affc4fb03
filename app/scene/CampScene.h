#pragma once
// The camp the client runs in: the scene data that the engine's scene file would hold. The
// ground (with the water basin), the wall and the vehicle come with the map's chunks; here are
// the scene object "TarnUIController" with the map streamer and the UI controller (CampUi.h), the
// water body "WaterBlock_50m"; the shared "Bonfire"; two chairs; three firewood logs; the
// starting point; the sun; the orbit camera "Main Camera" and the first-person "FpsCamera". Also
// the resources that code loads by name: "TouchEffect", "HeadLight", "TarnOutline" and the avatars'
// animator controller "DorvAnimController".
//
// The app and the tests build the same camp. The positions below are what tests aim at.
#include <array>
#include <memory>
#include <string>

#include "app/scene/AvatarAnimatorController.h"
#include "engine/GameObject.h"
#include "engine/MathUtil.h"

namespace hollowfen::scene {

struct CampLayout {
    // Where the local avatar enters the room.
    static constexpr engine::Vector3 kStartPoint{0.0f, 0.0f, -3.0f};

    // The fire, facing the starting point (-z), so that a stoking avatar faces it from the south.
    static constexpr engine::Vector3 kBonfire{0.0f, 0.0f, 6.0f};
    static constexpr float kBonfireYaw = 180.0f;

    static constexpr std::array<const char*, 2> kChairs{"Chair_1", "Chair_2"};
    // Seat centres; each chair faces the fire.
    static constexpr std::array<engine::Vector3, 2> kChairSeats{engine::Vector3{-2.5f, 0.45f, 6.0f},
                                                                engine::Vector3{2.5f, 0.45f, 6.0f}};
    static constexpr std::array<float, 2> kChairYaws{90.0f, 270.0f};

    static constexpr std::array<const char*, 3> kFirewood{"Firewood_1", "Firewood_2", "Firewood_3"};
    static constexpr float kLogRadius = 0.06f;
    static constexpr std::array<engine::Vector3, 3> kLogs{engine::Vector3{-1.5f, 0.06f, 2.0f},
                                                          engine::Vector3{1.5f, 0.06f, 2.0f},
                                                          engine::Vector3{0.0f, 0.06f, 1.0f}};

    // The basin: flat floor in the inner box, sloping up to the ground at the outer box.
    static constexpr float kBasinInnerMinX = 19.0f, kBasinInnerMaxX = 25.0f;
    static constexpr float kBasinOuterMinX = 16.0f, kBasinOuterMaxX = 28.0f;
    static constexpr float kBasinInnerMinZ = -3.0f, kBasinInnerMaxZ = 3.0f;
    static constexpr float kBasinOuterMinZ = -6.0f, kBasinOuterMaxZ = 6.0f;
    static constexpr float kBasinFloor = -2.0f;
    // The water surface: its object's height.
    static constexpr engine::Vector3 kWater{22.0f, -0.2f, 0.0f};

    // A wall south of the starting point, 8 m wide, 3 m high.
    static constexpr engine::Vector3 kWallCentre{0.0f, 1.5f, -8.0f};
    static constexpr engine::Vector3 kWallSize{8.0f, 3.0f, 0.4f};

    // The ground covers this box of x and z.
    static constexpr float kGroundMinX = -20.0f, kGroundMaxX = 32.0f;
    static constexpr float kGroundMinZ = -20.0f, kGroundMaxZ = 20.0f;

    static constexpr engine::Vector3 kCamera{5.0f, 34.0f, -16.0f};
    static constexpr engine::Vector3 kCameraTarget{5.0f, 0.0f, 2.0f};
};

// The ground's height at (x, z): 0, or lower inside the basin.
float GroundHeight(float x, float z);

// Registers the resources loaded by name (again on every call, with the same content).
void RegisterResources();

// Where the ground comes from: streamed by "TarnUIController"'s map streamer from the server
// (the app), or the camp's four chunks loaded in-process with a walkable mesh built at once
// (code without a web server: the tests).
enum class CampGround { Streamed, Local };

// Registers the resources and builds the camp into the active scene. The start-up hooks that
// come before the first scene (the protocol's registration) are the caller's.
void BuildCampScene(CampGround ground = CampGround::Local);

}  // namespace hollowfen::scene
