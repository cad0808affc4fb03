/*
 * Creates the session object on first use and answers lookups from its state: addresses, names,
 * ids and registered avatars. The player and room ids are only read here; a successful join fills
 * them, so before the first one the local avatar lookup yields null.
 */
#include "session/TarnAvatarsManager.h"

#include "engine/Settings.h"

namespace TarnSystem {

TarnAvatarsManager* TarnAvatarsManager::_instance = nullptr;

TarnAvatarsManager* TarnAvatarsManager::getInstance() {
    // No lock: every caller runs on the main thread.
    if (_instance == nullptr) _instance = new TarnAvatarsManager();
    return _instance;
}

TarnAvatarsManager::TarnAvatarsManager()
    : _serverUrl(engine::Settings::Current().DefaultServerUrl()), _skyState(SkyState::Noon) {}

void TarnAvatarsManager::SetServerUrl(std::string url) { _serverUrl = std::move(url); }

std::string TarnAvatarsManager::GetServerUrl(const std::string& path) const {
    // Trims a copy, so the stored address keeps its slashes. No separator is added: "base//" with
    // "/x" gives "base/x", but with "x" gives "basex".
    std::string base = _serverUrl;
    while (!base.empty() && base.back() == '/') base.pop_back();
    return base + path;
}

void TarnAvatarsManager::SetPlayerName(std::optional<std::string> name) {
    _playerName = std::move(name);
}

std::optional<std::string> TarnAvatarsManager::GetPlayerName() const { return _playerName; }
std::optional<std::string> TarnAvatarsManager::GetPlayerId() const { return _playerId; }
std::optional<std::string> TarnAvatarsManager::GetRoomId() const { return _roomId; }
std::optional<std::string> TarnAvatarsManager::GetRoomName() const { return _roomName; }

engine::GameObject* TarnAvatarsManager::GetPlayer(const std::optional<std::string>& playerId) {
    if (!playerId) return nullptr;
    std::lock_guard lock(_lockObject);
    // Uses find because operator[] would insert a null entry for an unknown id, which the registry
    // reads as an avatar still loading.
    auto it = _players.find(*playerId);
    if (it == _players.end()) return nullptr;
    return it->second.get();
}

engine::GameObject* TarnAvatarsManager::GetLocalPlayer() { return GetPlayer(_playerId); }

}  // namespace TarnSystem
