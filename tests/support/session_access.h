#pragma once
// The tests' one way into the room session's state: fill in what a connect and the registry
// would set, read what the session keeps, and put it back as it was before any connect.
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/GameObject.h"
#include "engine/Task.h"
#include "protocol/ILocationHub.h"
#include "session/TarnAvatarsManager.h"

namespace TarnSystem {

class CountingHub;

class TarnAvatarsManagerTestAccess {
  public:
    static TarnAvatarsManager& M() { return *TarnAvatarsManager::getInstance(); }
    // Back to the state before any connect, every field of the session (the server address
    // aside); the registered avatars' objects stay in the scene.
    static void Reset();

    // What a connect would have set: the hub, a joined room, no report sent yet.
    static void Join(std::shared_ptr<TarnShared::Location::ILocationHub> hub,
                     std::optional<std::string> playerId,
                     std::optional<std::string> roomId = std::string("room-1"));
    static void SetIds(std::optional<std::string> playerId, std::optional<std::string> roomId,
                       std::optional<std::string> roomName);
    static void Register(const std::string& id, engine::GameObject* avatar);
    static void ClearRegistry();

    static bool Connected() { return M()._isConnected; }
    static bool HasHub() { return M()._hub != nullptr; }
    static bool HasChannel() { return M()._channel != nullptr; }
    static SkyState Sky() { return M()._skyState; }
    static bool HasLastLocation() { return M()._beforeLocation.has_value(); }
    static std::optional<TarnShared::Location::Location> LastLocation() {
        return M()._beforeLocation;
    }
    static float SinceLastSend() { return M()._timeSinceLastSend; }
    // A location report is on its way (its reply has not come); a newer one may wait behind it.
    static bool ReportInFlight() { return M()._reportVisit != 0; }
    static std::size_t Registered();
    // Every registered id; a placeholder reads as a null object.
    static std::vector<std::pair<std::string, engine::GameObject*>> Registry();
    static bool IsPlaceholder(const std::string& id);
    // Puts a hub in front of the session's hub that counts the location reports whose reply has
    // not come yet; answers it.
    static std::shared_ptr<CountingHub> CountReports();
};

// Forwards every call to the session's real hub, counting the location reports in flight; can
// hold the room server's ejection answers until a test lets them through.
class CountingHub : public TarnShared::Location::ILocationHub {
  public:
    explicit CountingHub(std::shared_ptr<TarnShared::Location::ILocationHub> inner)
        : inner_(std::move(inner)) {}
    int inFlight = 0;
    // While set, an ejection query asked now reaches the session only once this completes.
    std::optional<engine::CompletionSource<void>> holdEjection;

    engine::Task<std::shared_ptr<TarnShared::Location::JoinResult>> JoinAsync(
        std::optional<std::string> roomName, std::optional<std::string> playerName,
        std::optional<std::string> loginUserId) override {
        return inner_->JoinAsync(roomName, playerName, loginUserId);
    }
    engine::Task<void> LeaveAsync() override { return inner_->LeaveAsync(); }
    engine::Task<void> UpdateLocationAsync(TarnShared::Location::Location location) override;
    engine::Task<void> StokeAsync(float flameSize) override {
        return inner_->StokeAsync(flameSize);
    }
    engine::Task<void> SkyStateAsync(std::int32_t state) override {
        return inner_->SkyStateAsync(state);
    }
    engine::Task<void> ItemLocationAsync(TarnShared::Location::ItemLocation item) override {
        return inner_->ItemLocationAsync(std::move(item));
    }
    engine::Task<void> FaceAngleAsync(TarnShared::Location::FaceAngle angle) override {
        return inner_->FaceAngleAsync(std::move(angle));
    }
    engine::Task<void> SendMessageAsync(std::optional<std::string> message) override {
        return inner_->SendMessageAsync(std::move(message));
    }
    engine::Task<std::optional<std::string>> GetForceEjectPlayerId(
        std::optional<std::string> roomId) override;
    engine::Task<void> LightAsync(std::int32_t mode) override { return inner_->LightAsync(mode); }
    std::shared_ptr<ILocationHub> FireAndForget() override { return inner_->FireAndForget(); }
    engine::Task<void> DisposeAsync() override { return inner_->DisposeAsync(); }
    engine::Task<StreamingHub::DisconnectionReason> WaitForDisconnect() override {
        return inner_->WaitForDisconnect();
    }

  private:
    std::shared_ptr<TarnShared::Location::ILocationHub> inner_;
};

}  // namespace TarnSystem
