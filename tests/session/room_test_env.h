#pragma once
// What the room session and scenario tests share: the real room server inside the test process
// (TLS with a CA made for the test, full certificate validation), the room session pointed at it
// and reset between tests, the camp scene, avatar files in the cache, frames on a fixed frame
// time, the frames the server received from the client, and scripted peers: further hub
// connections to the same room server that join rooms and send what a test tells them to.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "engine/DeviceServices.h"
#include "engine/FrameLoop.h"
#include "engine/Log.h"
#include "engine/Task.h"
#include "hub_test_support.h"
#include "protocol/ILocationHub.h"
#include "protocol/MessagePack.h"
#include "servers/room_server/RoomServer.h"
#include "session/TarnAvatarsManager.h"
#include "session_access.h"
#include "web_process.h"
#include "web_test_ca.h"

namespace hollowfen::test {

inline constexpr float kFrame = 1.0f / 60.0f;
inline constexpr const char* kAvatar = "Avatar_01";

// A client of the same room server, driven by the test: a hub connection with a receiver that
// records every room event.
struct Peer {
    RecordingReceiver receiver;
    std::shared_ptr<TarnShared::Location::ILocationHub> hub;
    std::string playerId;
    std::string roomId;
    // Events of one callback, in order.
    std::vector<HubEvent> Of(const std::string& callback) const { return receiver.Of(callback); }
};

class RoomTestEnv {
  public:
    explicit RoomTestEnv(bool buildScene = true);
    ~RoomTestEnv();

    engine::FrameLoop& loop() { return loop_; }
    RoomServer::RoomServer& server() { return *server_; }
    engine::FakeDeviceServices& device() { return *device_; }
    const WebTestCa& ca() const { return ca_; }
    const std::filesystem::path& dir() const { return dir_.path(); }
    std::filesystem::path cache() const { return dir_.path() / "data" / "CacheAvatars"; }

    // Writes a test avatar and its thumbnail into the cache under the identifier.
    void PutAvatar(const std::string& id, bool thumbnail = true);

    // Frames of `frame` seconds on the virtual clock until `done` (test_waits.h).
    bool RunUntil(const std::function<bool()>& done, double wallSeconds = 60,
                  float frame = kFrame) {
        return RunFramesUntil(loop_, done, wallSeconds, frame);
    }
    // One frame, then, before the next, every location report it sent has its reply: each report
    // is then compared with the one just before it. Needs CountReports().
    void SettledFrame(TarnSystem::CountingHub& hub, float frame = kFrame);
    // Runs frames for `seconds` of virtual time.
    void RunFor(double seconds, float frame = kFrame);
    template <typename T>
    T Await(engine::Task<T>& task, double wallSeconds = 60) {
        return AwaitFrames(loop_, task, wallSeconds, kFrame);
    }

    // The client's connect to `room` as the local player `name` with the test avatar, at the
    // scene's starting point; waits for it and answers the local avatar.
    engine::GameObject* Connect(const std::string& room = "Camp", const std::string& name = "Ann");
    // The play screen's exit: leave, then remove every avatar; waits until the leave is done.
    void Leave();

    // A peer connected to the room server and joined to `room`.
    std::unique_ptr<Peer> JoinPeer(const std::string& room = "Camp",
                                   const std::string& name = "Bob");
    // Sends a call of the peer and waits for the server's reply.
    void Call(engine::Task<void> call);

    // The requests of one method the client sent, decoded as T, in order.
    template <typename T>
    std::vector<T> Sent(std::int32_t methodId) const {
        std::vector<T> out;
        for (const auto& body : SentBodies(methodId)) out.push_back(Decode<T>(body));
        return out;
    }
    std::size_t SentCount(std::int32_t methodId) const { return SentBodies(methodId).size(); }
    template <typename T>
    static T Decode(const MessagePack::Bytes& body);

    engine::LogCapture& log() { return log_; }
    // The first index of a log line of any level, or -1.
    int LogIndex(const std::string& line) const;

  private:
    std::vector<MessagePack::Bytes> SentBodies(std::int32_t methodId) const;

    WebTempDir dir_;
    WebTestCa ca_;
    std::shared_ptr<engine::FakeDeviceServices> device_;
    engine::FrameLoop loop_;
    engine::LogCapture log_;
    std::unique_ptr<RoomServer::RoomServer> server_;

    mutable std::mutex framesMutex_;
    std::vector<MessagePack::Bytes> frames_;
    std::vector<std::shared_ptr<TarnShared::Location::ILocationHub>> peerHubs_;
};

}  // namespace hollowfen::test
