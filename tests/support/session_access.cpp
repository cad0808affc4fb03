#include "session_access.h"

#include <mutex>

namespace TarnSystem {

void TarnAvatarsManagerTestAccess::Reset() {
    TarnAvatarsManager& m = M();
    std::lock_guard lock(m._lockObject);
    // The registry is forgotten, its objects left to the scene (a test may go on using them).
    m._players.clear();
    m._hub = nullptr;
    m._channel = nullptr;
    m._isConnected = false;
    m._playerId.reset();
    m._roomId.reset();
    m._playerName.reset();
    m._roomName.reset();
    m._avatorPrefab.reset();
    m._beforeLocation.reset();
    m._timeSinceLastSend = 0.0f;
    m._skyState = SkyState::Noon;
    m._loading.clear();
    m._ejectionQueryPending = false;
    m._takesReports = false;
    m._leftPlayerId.reset();
    // A new visit: whatever the previous test's connections still do is no longer this one's.
    m._visit++;
    m._connectingHub = nullptr;
    m._connectionLost = false;
    m._refusedOnce.clear();
    m._reportVisit = 0;
    m._waitingReports.clear();
}

void TarnAvatarsManagerTestAccess::Join(std::shared_ptr<TarnShared::Location::ILocationHub> hub,
                                        std::optional<std::string> playerId,
                                        std::optional<std::string> roomId) {
    TarnAvatarsManager& m = M();
    m._hub = std::move(hub);
    m._isConnected = true;
    m._connectionLost = false;
    m._playerId = std::move(playerId);
    m._roomId = std::move(roomId);
    m._beforeLocation.reset();
    m._timeSinceLastSend = 0.0f;
}

void TarnAvatarsManagerTestAccess::SetIds(std::optional<std::string> playerId,
                                          std::optional<std::string> roomId,
                                          std::optional<std::string> roomName) {
    M()._playerId = std::move(playerId);
    M()._roomId = std::move(roomId);
    M()._roomName = std::move(roomName);
}

void TarnAvatarsManagerTestAccess::Register(const std::string& id, engine::GameObject* avatar) {
    std::lock_guard lock(M()._lockObject);
    M()._players[id] = avatar;
}

void TarnAvatarsManagerTestAccess::ClearRegistry() {
    std::lock_guard lock(M()._lockObject);
    M()._players.clear();
}

std::size_t TarnAvatarsManagerTestAccess::Registered() {
    std::lock_guard lock(M()._lockObject);
    return M()._players.size();
}

std::vector<std::pair<std::string, engine::GameObject*>> TarnAvatarsManagerTestAccess::Registry() {
    std::vector<std::pair<std::string, engine::GameObject*>> out;
    std::lock_guard lock(M()._lockObject);
    for (auto& [id, object] : M()._players) out.emplace_back(id, object.get());
    return out;
}

bool TarnAvatarsManagerTestAccess::IsPlaceholder(const std::string& id) {
    std::lock_guard lock(M()._lockObject);
    return M()._players.count(id) && M()._loading.count(id);
}

std::shared_ptr<CountingHub> TarnAvatarsManagerTestAccess::CountReports() {
    auto hub = std::make_shared<CountingHub>(M()._hub);
    M()._hub = hub;
    return hub;
}

engine::Task<void> CountingHub::UpdateLocationAsync(TarnShared::Location::Location location) {
    ++inFlight;
    struct Done {
        int& count;
        ~Done() { --count; }
    } done{inFlight};
    co_await inner_->UpdateLocationAsync(std::move(location));
}

engine::Task<std::optional<std::string>> CountingHub::GetForceEjectPlayerId(
    std::optional<std::string> roomId) {
    std::optional<engine::CompletionSource<void>> gate = holdEjection;
    engine::Task<std::optional<std::string>> asking = inner_->GetForceEjectPlayerId(roomId);
    std::optional<std::string> chosen = co_await asking;
    if (gate) co_await *gate;
    co_return chosen;
}

}  // namespace TarnSystem
