#pragma once
// The records that the room server and every client exchange, the wire enumerations, and the hub
// contract: the calls a client makes (ILocationHub) and the room events the server pushes back
// (ILocationHubReceiver). Each record travels as a MessagePack array whose element i is the field
// with key i; absent and empty strings differ on the wire.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/Task.h"
#include "protocol/HubErrors.h"
#include "protocol/MethodId.h"

namespace TarnShared::Location {

enum class ItemState : std::int32_t {
    Pickup = 0,
    Release = 1,
    Stoke = 2,
    Repop = 3,
    OFF = 4,
    ON = 5
};
enum class ItemType : std::int32_t { Wood = 0, HeadLight = 1 };

// One player's location report. MoveSpeed carries the player's avatar action as a float.
struct Location {
    std::optional<std::string> PlayerId;  // key 0
    float PositionX = 0;                  // key 1
    float PositionY = 0;                  // key 2
    float PositionZ = 0;                  // key 3
    float RotationX = 0;                  // key 4, Euler degrees
    float RotationY = 0;                  // key 5
    float RotationZ = 0;                  // key 6
    float MoveSpeed = 0;                  // key 7
    std::optional<std::string> Name;      // key 8
    std::optional<std::string> Avatar;    // key 9
    bool operator==(const Location&) const = default;
};

// One player's head angle, in degrees.
struct FaceAngle {
    std::optional<std::string> PlayerId;  // key 0
    float Yaw = 0;                        // key 1
    float Pitch = 0;                      // key 2
    bool operator==(const FaceAngle&) const = default;
};

// One item change: who acted, where the item is, its scene object name and its ItemState.
struct ItemLocation {
    std::optional<std::string> PlayerId;  // key 0
    float PositionX = 0;                  // key 1
    float PositionY = 0;                  // key 2
    float PositionZ = 0;                  // key 3
    float RotationX = 0;                  // key 4
    float RotationY = 0;                  // key 5
    float RotationZ = 0;                  // key 6
    std::optional<std::string> Name;      // key 7
    std::int32_t State = 0;               // key 8, an ItemState value
    bool operator==(const ItemLocation&) const = default;
};

// The answer to joining a room. A whole result may be absent (std::shared_ptr null), and so may
// each list.
struct JoinResult {
    std::optional<std::vector<Location>> ExistingPlayers = std::vector<Location>{};        // key 0
    std::optional<std::vector<ItemLocation>> ExistingItems = std::vector<ItemLocation>{};  // key 1
    std::optional<std::string> PlayerId = std::string();                                   // key 2
    std::optional<std::string> RoomId = std::string();                                     // key 3
    std::int32_t SkyState = 1;  // key 4, noon
    float FlameSize = 0.3f;     // key 5
    bool operator==(const JoinResult&) const = default;
};

// The calls a client makes on the room server. Each returns at once; its task completes when the
// server's response arrives (no call has a time-out of its own).
class ILocationHub {
  public:
    virtual ~ILocationHub() = default;

    virtual engine::Task<std::shared_ptr<JoinResult>> JoinAsync(
        std::optional<std::string> roomName, std::optional<std::string> playerName,
        std::optional<std::string> loginUserId) = 0;
    virtual engine::Task<void> LeaveAsync() = 0;
    virtual engine::Task<void> UpdateLocationAsync(Location location) = 0;
    virtual engine::Task<void> StokeAsync(float flameSize) = 0;
    virtual engine::Task<void> SkyStateAsync(std::int32_t state) = 0;
    virtual engine::Task<void> ItemLocationAsync(ItemLocation itemLocation) = 0;
    virtual engine::Task<void> FaceAngleAsync(FaceAngle angle) = 0;
    virtual engine::Task<void> SendMessageAsync(std::optional<std::string> message) = 0;
    virtual engine::Task<std::optional<std::string>> GetForceEjectPlayerId(
        std::optional<std::string> roomId) = 0;
    virtual engine::Task<void> LightAsync(std::int32_t mode) = 0;

    // What every streaming hub has: a view of the same calls that sends without waiting for a
    // response, ending the connection, and waiting until it has ended.
    virtual std::shared_ptr<ILocationHub> FireAndForget() = 0;
    virtual engine::Task<void> DisposeAsync() = 0;
    virtual engine::Task<StreamingHub::DisconnectionReason> WaitForDisconnect() = 0;
};

// The room events the server pushes to every client of the room. Called on the main thread.
class ILocationHubReceiver {
  public:
    virtual ~ILocationHubReceiver() = default;

    virtual void OnPlayerJoined(Location location) = 0;
    virtual void OnUpdateLocation(Location location) = 0;
    virtual void OnPlayerLeft(std::optional<std::string> playerId) = 0;
    virtual void OnStoke(float flameSize) = 0;
    virtual void OnSkyState(std::int32_t state) = 0;
    virtual void OnItemLocation(ItemLocation itemLocation) = 0;
    virtual void OnFaceAngle(FaceAngle angle) = 0;
    virtual void OnRecieveMessage(std::optional<std::string> playerId,
                                  std::optional<std::string> message) = 0;
    virtual void OnLight(std::optional<std::string> playerId, std::int32_t mode) = 0;
};

// Method ids of the calls and callbacks, from their names (the callback name keeps its spelling).
namespace MethodIds {
using StreamingHub::MethodId;
inline constexpr std::int32_t JoinAsync = MethodId("JoinAsync");
inline constexpr std::int32_t LeaveAsync = MethodId("LeaveAsync");
inline constexpr std::int32_t UpdateLocationAsync = MethodId("UpdateLocationAsync");
inline constexpr std::int32_t StokeAsync = MethodId("StokeAsync");
inline constexpr std::int32_t SkyStateAsync = MethodId("SkyStateAsync");
inline constexpr std::int32_t ItemLocationAsync = MethodId("ItemLocationAsync");
inline constexpr std::int32_t FaceAngleAsync = MethodId("FaceAngleAsync");
inline constexpr std::int32_t SendMessageAsync = MethodId("SendMessageAsync");
inline constexpr std::int32_t GetForceEjectPlayerId = MethodId("GetForceEjectPlayerId");
inline constexpr std::int32_t LightAsync = MethodId("LightAsync");

inline constexpr std::int32_t OnPlayerJoined = MethodId("OnPlayerJoined");
inline constexpr std::int32_t OnUpdateLocation = MethodId("OnUpdateLocation");
inline constexpr std::int32_t OnPlayerLeft = MethodId("OnPlayerLeft");
inline constexpr std::int32_t OnStoke = MethodId("OnStoke");
inline constexpr std::int32_t OnSkyState = MethodId("OnSkyState");
inline constexpr std::int32_t OnItemLocation = MethodId("OnItemLocation");
inline constexpr std::int32_t OnFaceAngle = MethodId("OnFaceAngle");
inline constexpr std::int32_t OnRecieveMessage = MethodId("OnRecieveMessage");
inline constexpr std::int32_t OnLight = MethodId("OnLight");
}  // namespace MethodIds

// The hub's name, which is also its gRPC service name.
inline constexpr const char* kHubName = "ILocationHub";

}  // namespace TarnShared::Location
