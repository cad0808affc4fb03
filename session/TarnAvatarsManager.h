#pragma once
// The process-wide room session: the web server's base address (which also serves the hub), the
// hub connection, the ids the room server assigned at join, the local player's name and avatar,
// the avatar registry, the last acknowledged location report and the room's sky.
//
// One object, made on the first getInstance() and never destroyed, so its fields carry over
// from one room to the next. Everything runs on the main thread; only the registry is locked.
// The members are defined across the folders of the subsystems that use them.
#include <glm/glm.hpp>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "engine/GameObject.h"
#include "engine/Object.h"
#include "engine/Task.h"
#include "protocol/ILocationHub.h"
#include "session/SkyState.h"

namespace grpc {
class Channel;
}

namespace TarnSystem {

class TarnAvatarsManager {
  public:
    static TarnAvatarsManager* getInstance();

    TarnAvatarsManager(const TarnAvatarsManager&) = delete;
    TarnAvatarsManager& operator=(const TarnAvatarsManager&) = delete;

    // Stored as given: no trimming, no checks.
    void SetServerUrl(std::string url);
    // The base address without its trailing "/" characters, followed by `path`.
    std::string GetServerUrl(const std::string& path) const;

    void SetPlayerName(std::optional<std::string> name);
    std::optional<std::string> GetPlayerName() const;
    std::optional<std::string> GetPlayerId() const;
    std::optional<std::string> GetRoomId() const;
    std::optional<std::string> GetRoomName() const;
    // The avatar registered under the id; null for an absent id, an id not registered and an
    // avatar that is still loading.
    engine::GameObject* GetPlayer(const std::optional<std::string>& playerId);
    engine::GameObject* GetLocalPlayer();

    // --- Avatar files: the cache, downloads and model loading (defined in avatar_files/) ---
    // The avatar cache directory, created with its parents when missing, on every call.
    std::string GetCachePath();
    // Makes sure the cache holds the server file `fileName`: true when it is there afterwards
    // (cached already or downloaded now), false when the name is not a plain file name or the
    // request failed. A download that cannot be checked or stored fails the task.
    engine::Task<bool> DownloadVrmFileAsync(std::string fileName);
    // The avatar identifier's model, loaded into the scene (downloaded first when missing), or
    // null when it cannot be loaded.
    engine::Task<engine::GameObject*> CreatePrefabAsync(std::string vrmFile);
    // Sets "_ShadeColor" on the toon materials under `root` (each renderer's own copies).
    void AdjustMToonShadeColor(engine::GameObject* root, const glm::vec4& shadeColor,
                               const glm::vec4& shadeColorFace);
    void EnableSkinnedMeshUpdateWhenOffscreen(engine::GameObject* root);
    // --- end of avatar files ---

  private:
    friend class TarnAvatarsManagerTestAccess;

    TarnAvatarsManager();

    static TarnAvatarsManager* _instance;

    std::shared_ptr<grpc::Channel> _channel;
    std::shared_ptr<TarnShared::Location::ILocationHub> _hub;
    bool _isConnected = false;
    std::optional<std::string> _playerId;
    std::string _serverUrl;
    std::optional<std::string> _playerName;
    std::optional<std::string> _roomId;
    std::optional<std::string> _roomName;
    std::optional<std::string> _avatorPrefab;
    std::optional<TarnShared::Location::Location> _beforeLocation;
    // Re-entrant, as the registry's users may call one another while holding it.
    std::recursive_mutex _lockObject;
    // Player id -> avatar object; a null entry is a remote avatar that is still loading.
    std::map<std::string, engine::Ref<engine::GameObject>> _players;
    float _timeSinceLastSend = 0.0f;
    SkyState _skyState = SkyState::Noon;
};

}  // namespace TarnSystem
