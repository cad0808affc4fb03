#pragma once
// What the item tests share: a fixture with a frame loop, a floor and the outline material;
// avatar stand-ins with a humanoid right hand and an animator; logs, chairs and the flame
// effect as scene data gives them; the room session as a joined room leaves it; and a room on
// the real room server over loopback, whose broadcasts a recording receiver keeps.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "actors/TarnItemChair.h"
#include "actors/TarnItemWoods.h"
#include "engine/Animator.h"
#include "engine/FrameLoop.h"
#include "engine/GameObject.h"
#include "engine/Log.h"
#include "engine/Rendering.h"
#include "hub_test_support.h"
#include "protocol/ILocationHub.h"
#include "servers/room_server/RoomServer.h"

namespace hollowfen::test {

inline constexpr float kFrame = 1.0f / 60.0f;

class ItemsTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    // Runs fixed frames until `seconds` of frame time have passed (plus at most one frame).
    void RunSeconds(double seconds, float frameTime = kFrame);

    engine::FrameLoop loop_;
    engine::LogCapture log_;
    std::shared_ptr<engine::Material> outline_;
};

// An avatar stand-in: a humanoid animator (the avatars' parameters, one state) with a right-hand
// bone at (0.3, 1, 0) from its root, unless `withHand` is false.
engine::GameObject* MakeHolder(const std::string& name, const engine::Vector3& position,
                               bool withHand = true);
engine::Transform* RightHand(engine::GameObject* holder);

// A log lying on the floor: mesh renderer with `materials` materials, capsule collider and a
// rigid body, as scene data gives it.
TarnSystem::TarnItemWoods* MakeLog(const std::string& name, const engine::Vector3& position,
                                   int materials = 1, engine::Transform* parent = nullptr);
TarnSystem::TarnItemChair* MakeChair(const std::string& name, const engine::Vector3& position,
                                     const engine::Quaternion& rotation);

// The room session as a connect leaves it: hub, ids, and the avatars registered.
void JoinSession(std::shared_ptr<TarnShared::Location::ILocationHub> hub,
                 const std::optional<std::string>& playerId,
                 const std::optional<std::string>& roomId);
void RegisterAvatar(const std::string& playerId, engine::GameObject* avatar);
// Back to a session that has never connected.
void ResetSession();

// One client in a room of the real room server (plaintext loopback). Its receiver records what
// the room sends back.
class RealRoom {
  public:
    explicit RealRoom(engine::FrameLoop& loop);
    ~RealRoom();

    // Connects and joins the room; hands the hub and the ids to the room session.
    void JoinAsSession();
    // Requests of one method the server has received.
    int RequestCount(std::int32_t methodId) const;

    std::string playerId;
    std::string roomId;
    RecordingReceiver receiver;
    std::shared_ptr<TarnShared::Location::ILocationHub> hub;

  private:
    engine::FrameLoop& loop_;
    mutable std::mutex mutex_;
    std::vector<MessagePack::Bytes> received_;
    std::unique_ptr<RoomServer::RoomServer> server_;
};

}  // namespace hollowfen::test
