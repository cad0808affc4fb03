#pragma once
// The process-wide room session: the web server's base address (which also serves the hub), the
// hub connection, the ids the room server assigned at join, the local player's name and avatar,
// the avatar registry, the last acknowledged location report and the room's sky.
//
// One object, made on the first getInstance() and never destroyed, so its fields carry over
// from one room to the next. Everything runs on the main thread; only the registry is locked.
// The members are defined across the folders of the subsystems that use them.
#include <cstdint>
#include <deque>
#include <functional>
#include <glm/glm.hpp>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "actors/TarnAnimController.h"
#include "engine/GameObject.h"
#include "engine/MathUtil.h"
#include "engine/Object.h"
#include "engine/Task.h"
#include "protocol/ILocationHub.h"
#include "session/SkyState.h"

namespace grpc {
class Channel;
}

namespace TarnSystem {

class TarnItem;

class TarnAvatarsManager : public TarnShared::Location::ILocationHubReceiver {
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

    // --- Connecting, joining and leaving a room ---
    // Opens the hub, joins the room, creates the local avatar at `firstPosition` and brings in
    // the room's sky, fire, players and moved items. The task always completes normally: the
    // local avatar's object, or null (failures show in the log).
    engine::Task<engine::GameObject*> ConnectHubServer(std::optional<std::string> roomName,
                                                       std::string vrmName,
                                                       std::optional<std::string> playerName,
                                                       engine::Vector3 firstPosition);
    // Leaves the room. Returns at its first wait; the task ends once the leave reply has come
    // (or failed) and the room's hub and channel have been closed. Nobody needs to wait for it.
    // Every wait in it is bounded: a leave unanswered after hub_leave_timeout_ms (default 5 s)
    // closes the connection and logs the failure line, and closing waits at most
    // hub_close_timeout_ms (default 2 s). Called while a connect is still under way, it gives
    // that connect up (a quit during a stalled join).
    engine::Task<void> DisconnectServer();

    // --- A lost room connection ---
    // True from the moment the room's stream ended without a leave (the server went away, the
    // link dropped or stalled) until the next connect. The loss is logged once at error level;
    // sends from then on are refused with a warning line instead of vanishing. Nothing
    // reconnects.
    bool IsConnectionLost() const { return _connectionLost; }
    // `listener` is called on the main thread once per lost connection, with the reason; answers
    // a token for RemoveConnectionLostListener.
    int AddConnectionLostListener(std::function<void(const std::string& reason)> listener);
    void RemoveConnectionLostListener(int token);

    // --- The avatar registry ---
    // The local avatar, loaded and registered under `playerId`; the object already registered
    // under that id when there is one; null when the model cannot be loaded.
    engine::Task<engine::GameObject*> AddLocalPlayer(std::optional<std::string> playerName,
                                                     std::optional<std::string> playerId,
                                                     std::string vrmName, engine::Vector3 position,
                                                     engine::Quaternion rotation);
    // Loads and registers another player's avatar; a placeholder holds the id while it loads.
    // Callers do not wait for it.
    engine::Task<void> AddRemotePlayer(std::optional<std::string> playerName,
                                       std::optional<std::string> playerId,
                                       std::optional<std::string> vrmName, engine::Vector3 position,
                                       engine::Quaternion rotation,
                                       TarnAnimController::ActionDef action);
    void RemovePlayer(const std::optional<std::string>& playerId);
    // Removes every avatar, the local one included, and forgets the player and room ids.
    void RemoveLocalPlayer();

    // --- Sending local state ---
    // The local avatar's location report, sent unless it repeats the last acknowledged one.
    // Returns at its first wait; callers do not wait for it.
    engine::Task<void> SendMyLocation(engine::Vector3 position, engine::Quaternion rotation,
                                      TarnAnimController::ActionDef action);
    void SendStoke(float flameSize);
    void SendSkyState(SkyState state);
    void SendFireWoodState(TarnItem* item, TarnShared::Location::ItemState state);
    void SendFaceAngle(std::optional<std::string> playerId, float yaw, float pitch);
    void SendMessage(std::optional<std::string> message);
    void Light(int mode);
    // The player the room server names for the bonfire ending's ejection, or none. Without a
    // joined room nothing is asked and the answer is none.
    engine::Task<std::optional<std::string>> GetForceEjectionPlayerId();
    // Hands a button's action to the local avatar.
    void SetAction(TarnAnimController::ActionDef action);
    // Shares the room's sky state and the bonfire's flame size again.
    void SendEnvInfo();

    // --- Room events (called on the main thread by the hub client) ---
    void OnPlayerJoined(TarnShared::Location::Location location) override;
    void OnUpdateLocation(TarnShared::Location::Location location) override;
    void OnPlayerLeft(std::optional<std::string> playerId) override;
    void OnStoke(float flameSize) override;
    void OnSkyState(std::int32_t state) override;
    void OnItemLocation(TarnShared::Location::ItemLocation itemLocation) override;
    void OnFaceAngle(TarnShared::Location::FaceAngle angle) override;
    void OnRecieveMessage(std::optional<std::string> playerId,
                          std::optional<std::string> message) override;
    void OnLight(std::optional<std::string> playerId, std::int32_t mode) override;

  private:
    friend class TarnAvatarsManagerTestAccess;

    TarnAvatarsManager();

    // Waits for the end of this visit's hub connection; marks the connection lost when it ended
    // without a leave.
    engine::Task<void> WatchConnection(std::shared_ptr<TarnShared::Location::ILocationHub> hub,
                                       std::uint64_t visit);
    // After a loss: logs the refusal of `call` and answers true. A call sent every frame
    // (`frequent`) is logged only the first time.
    bool RefusedAfterLoss(const char* call, bool frequent = false);
    // The report repeats the last acknowledged one (the send is suppressed).
    bool RepeatsAcknowledged(const TarnShared::Location::Location& report) const;

    // The join result's players and items, brought into the scene.
    void RestoreExistingPlayers(const std::vector<TarnShared::Location::Location>& players);
    void RestoreExistingItems(const std::vector<TarnShared::Location::ItemLocation>& items);

    static TarnAvatarsManager* _instance;

    std::shared_ptr<grpc::Channel> _channel;
    std::shared_ptr<TarnShared::Location::ILocationHub> _hub;
    // The hub of a connect that has not opened yet: a leave (a quit) gives it up.
    std::shared_ptr<TarnShared::Location::ILocationHub> _connectingHub;
    bool _isConnected = false;
    // Each connect starts a visit; a leave records the visit it leaves, so that the end of the
    // stream it asked for is not taken for a loss.
    std::uint64_t _visit = 1;
    std::uint64_t _leftVisit = 0;
    bool _connectionLost = false;
    std::vector<const char*> _refusedOnce;
    std::map<int, std::function<void(const std::string&)>> _lostListeners;
    int _nextListener = 1;
    // The visit whose location report is on its way (0: none), and the reports made meanwhile,
    // sent one at a time as the replies come: the newest of each action in a row, so one report
    // in flight however slow the link, and no change of action lost.
    std::uint64_t _reportVisit = 0;
    std::deque<TarnShared::Location::Location> _waitingReports;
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

    // The load under way for each placeholder of _players: a load registers its avatar only
    // while its own ticket is still the id's, so a player who left (or left and came back)
    // while the model loaded gets no stale avatar.
    std::map<std::string, std::uint64_t> _loading;
    std::uint64_t _nextLoadTicket = 1;
    // An ejection query is out; further ones wait for its answer instead of piling up.
    bool _ejectionQueryPending = false;
    // From the start of a connect until the room's avatars are removed, location reports place
    // avatars: the room server may relay the others' reports before it answers the join.
    bool _takesReports = false;
    // This client's id in the room it left last: its own reports still on their way back must
    // not come back as a stranger, also not while the next connect waits for its join reply.
    std::optional<std::string> _leftPlayerId;
};

}  // namespace TarnSystem
