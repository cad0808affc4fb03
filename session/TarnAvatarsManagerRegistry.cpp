// The avatar registry: player id -> avatar object, with a placeholder (a null entry) while a
// remote avatar's model loads over several frames. The lock guards only the map accesses; the
// real hazard is re-entrancy across the load's wait, when receivers and other registrations run.
#include <filesystem>
#include <stdexcept>

#include "actors/TarnAvatarLocal.h"
#include "actors/TarnAvatarRemote.h"
#include "avatar_files/VrmThumbnailFixedExtractor.h"
#include "engine/Log.h"
#include "session/TarnAvatarsManager.h"

namespace TarnSystem {

namespace {

std::string NotFoundLine(const std::string& vrmName) {
    return engine::Log::Escaped(vrmName) +
           " が見つかりません。Resources フォルダに配置してください。";
}

// The cached thumbnail of an avatar, or null when it is missing or unreadable.
std::shared_ptr<engine::Texture2D> LoadThumbnail(TarnAvatarsManager& session,
                                                 const std::string& vrmName) {
    try {
        return VrmThumbnailFixedExtractor::LoadTextureFromPng(
            std::filesystem::path(session.GetCachePath()) / (vrmName + ".png"));
    } catch (const std::exception& e) {
        engine::Log::Warning(std::string("サムネイルを読み込めません: ") +
                             engine::Log::Escaped(e.what()));
        return nullptr;
    }
}

}  // namespace

engine::Task<engine::GameObject*> TarnAvatarsManager::AddLocalPlayer(
    std::optional<std::string> playerName, std::optional<std::string> playerId, std::string vrmName,
    engine::Vector3 position, engine::Quaternion rotation) {
    if (!playerId) throw std::invalid_argument("AddLocalPlayer: the player id is absent");
    {
        std::lock_guard lock(_lockObject);
        if (auto it = _players.find(*playerId); it != _players.end()) co_return it->second.get();
    }

    engine::GameObject* avatar = co_await CreatePrefabAsync(vrmName);
    if (!avatar) {
        engine::Log::Error(NotFoundLine(vrmName));
        co_return nullptr;
    }
    auto* local = avatar->AddComponent<TarnAvatarLocal>();
    local->_playerName = playerName;
    local->_playerId = playerId;
    local->_image = LoadThumbnail(*this, vrmName);
    local->_firstPosition = position;
    local->_firstRotation = rotation;
    avatar->name = *playerId;
    {
        std::lock_guard lock(_lockObject);
        _players[*playerId] = avatar;
    }
    co_return avatar;
}

engine::Task<void> TarnAvatarsManager::AddRemotePlayer(std::optional<std::string> playerName,
                                                       std::optional<std::string> playerId,
                                                       std::optional<std::string> vrmName,
                                                       engine::Vector3 position,
                                                       engine::Quaternion rotation,
                                                       TarnAnimController::ActionDef action) {
    if (!playerId) co_return;
    const std::string id = *playerId;
    std::uint64_t ticket = 0;
    {
        std::lock_guard lock(_lockObject);
        if (_players.count(id)) co_return;
        _players[id] = nullptr;
        ticket = _nextLoadTicket++;
        _loading[id] = ticket;
    }
    // True while this load still holds the id's placeholder; false once the player has left,
    // the room has been left, or a newer load has taken the id.
    auto stillOurs = [this, &id, ticket] {
        auto it = _loading.find(id);
        return it != _loading.end() && it->second == ticket;
    };

    engine::GameObject* avatar = nullptr;
    try {
        avatar = co_await CreatePrefabAsync(vrmName.value_or(""));
    } catch (const std::exception& e) {
        // A failed load must not leave the placeholder behind, or the player stays invisible
        // for the rest of the visit.
        engine::Log::Error(std::string("AddRemotePlayer: ") + engine::Log::Escaped(e.what()));
        avatar = nullptr;
    }
    if (!avatar) {
        {
            std::lock_guard lock(_lockObject);
            if (stillOurs()) {
                _players.erase(id);
                _loading.erase(id);
            }
        }
        engine::Log::Error(NotFoundLine(vrmName.value_or("")));
        co_return;
    }
    {
        std::lock_guard lock(_lockObject);
        if (!stillOurs()) {
            // The player left while the model loaded: no avatar for somebody who is gone.
            engine::Destroy(avatar);
            co_return;
        }
    }

    auto* remote = avatar->AddComponent<TarnAvatarRemote>();
    remote->_playerName = playerName;
    remote->_playerId = playerId;
    remote->_image = LoadThumbnail(*this, vrmName.value_or(""));
    remote->_firstPosition = position;
    remote->_firstRotation = rotation;
    remote->_firstAction = action;
    avatar->name = id;
    {
        std::lock_guard lock(_lockObject);
        _loading.erase(id);
        _players.erase(id);
        _players[id] = avatar;
        engine::Log::Info("プレイヤー参加 : [" + engine::Log::Escaped(id) + "] " +
                          engine::Log::Escaped(playerName.value_or("")));
    }
    SendEnvInfo();
}

void TarnAvatarsManager::RemovePlayer(const std::optional<std::string>& playerId) {
    if (!playerId) return;
    std::lock_guard lock(_lockObject);
    auto it = _players.find(*playerId);
    if (it == _players.end()) return;
    if (_loading.count(*playerId)) {
        // Still loading: dropping the placeholder tells the load to discard its model.
        _loading.erase(*playerId);
        _players.erase(it);
        engine::Log::Info("プレイヤー切断 : [" + engine::Log::Escaped(*playerId) + "] ");
        return;
    }
    // The own avatar goes only when this client leaves the room, never on a room notice.
    if (playerId == _playerId) return;

    engine::GameObject* avatar = it->second.get();
    std::string name;
    if (avatar) {
        if (auto* remote = avatar->GetComponent<TarnAvatarRemote>())
            name = remote->_playerName.value_or("");
        engine::Destroy(avatar);
    }
    _players.erase(it);
    engine::Log::Info("プレイヤー切断 : [" + engine::Log::Escaped(*playerId) + "] " +
                      engine::Log::Escaped(name));
}

void TarnAvatarsManager::RemoveLocalPlayer() {
    std::lock_guard lock(_lockObject);
    for (auto& [id, avatar] : _players)
        if (engine::GameObject* object = avatar.get()) engine::Destroy(object);
    _players.clear();
    // Loads still under way find their ticket gone and discard their models.
    _loading.clear();
    _takesReports = false;
    if (_playerId) _leftPlayerId = _playerId;
    _roomId.reset();
    _playerId.reset();
}

}  // namespace TarnSystem
