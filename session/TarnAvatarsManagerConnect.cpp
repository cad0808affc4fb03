// Connecting to the room server, joining a room and bringing its state into the scene; leaving
// it again. Failures end up in the log and in a null result, never in an exception to the caller.
#include <algorithm>
#include <cctype>
#include <chrono>
#include <stdexcept>

#include "accounts/TarnLoginManager.h"
#include "actors/TarnItem.h"
#include "actors/TarnItemWoods.h"
#include "engine/DeviceServices.h"
#include "engine/Log.h"
#include "engine/Settings.h"
#include "protocol/GrpcChannel.h"
#include "protocol/LocationHubClient.h"
#include "protocol/StreamingHubClient.h"
#include "session/TarnAvatarsManager.h"
#include "session/TarnAvatarsManagerDetail.h"

namespace TarnSystem {

using namespace SessionDetail;
using TarnShared::Location::ILocationHub;
using TarnShared::Location::ILocationHubReceiver;
using TarnShared::Location::ItemLocation;
using TarnShared::Location::ItemState;
using TarnShared::Location::Location;

namespace {

bool IsBlank(const std::string& text) {
    return std::all_of(text.begin(), text.end(),
                       [](unsigned char c) { return std::isspace(c) != 0; });
}

// Settings of the room connection's bounds, in milliseconds.
constexpr const char* kLeaveTimeoutSetting = "hub_leave_timeout_ms";
constexpr std::size_t kDefaultLeaveTimeoutMs = 5000;
constexpr const char* kCloseTimeoutSetting = "hub_close_timeout_ms";
constexpr std::size_t kDefaultCloseTimeoutMs = 2000;
constexpr const char* kSendQueueSetting = "hub_send_queue_frames";
constexpr std::size_t kDefaultSendQueueFrames = 64;
constexpr std::size_t kMaxWaitMs = 3600u * 1000u;

// The calls whose reply the session never awaits: what a full send queue may drop.
StreamingHub::StreamingHubClientOptions HubOptions() {
    namespace Ids = TarnShared::Location::MethodIds;
    StreamingHub::StreamingHubClientOptions options;
    options.SendQueueLimit =
        engine::Settings::Current().GetCount(kSendQueueSetting, kDefaultSendQueueFrames);
    options.SheddableMethods = {Ids::StokeAsync,     Ids::SkyStateAsync,    Ids::ItemLocationAsync,
                                Ids::FaceAngleAsync, Ids::SendMessageAsync, Ids::LightAsync};
    return options;
}

std::string ReasonText(const StreamingHub::DisconnectionReason& reason) {
    if (reason.type == StreamingHub::DisconnectionReason::Type::CompletedNormally)
        return "the server ended the connection";
    return StreamingHub::StatusText(reason.statusCode, reason.message);
}

// True once `task` has completed; false when `limit` of wall-clock time ran out first. Looks
// once a frame, so the frame loop must run meanwhile.
template <typename T>
engine::Task<bool> CompletesWithin(const engine::Task<T>& task, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!task.IsCompleted()) {
        if (std::chrono::steady_clock::now() >= end) co_return false;
        co_await engine::NextFrame();
    }
    co_return true;
}

}  // namespace

engine::Task<engine::GameObject*> TarnAvatarsManager::ConnectHubServer(
    std::optional<std::string> roomName, std::string vrmName, std::optional<std::string> playerName,
    engine::Vector3 firstPosition) {
    if (IsBlank(_serverUrl)) {
        engine::Log::Error("サーバーURL未設定");
        co_return nullptr;
    }
    engine::DeviceServices::Current().SetScreenNeverSleep(true);
    std::optional<std::string> loginId = TarnLoginManager::getInstance()->GetLoginId();

    engine::GameObject* localAvatar = nullptr;
    // A new visit: what the previous one's stream does from here on is no loss of this one.
    const std::uint64_t visit = ++_visit;
    _connectionLost = false;
    _refusedOnce.clear();
    std::shared_ptr<ILocationHub> opening;
    try {
        engine::Log::Info("LocationClient Start: サーバーに接続します");
        // Dropping the previous room's references closes whatever of it was still open. Until
        // this hub has joined, nothing is connected: a leave of the previous room still under
        // way no longer clears the flag, since the hub it left is no longer this one.
        _channel = StreamingHub::GrpcChannel::ForAddress(_serverUrl)->Channel();
        _hub = nullptr;
        _isConnected = false;
        _takesReports = true;
        opening =
            StreamingHub::StreamingHubClient::CreateClient<ILocationHub, ILocationHubReceiver>(
                std::make_shared<StreamingHub::CallInvoker>(_channel),
                static_cast<ILocationHubReceiver*>(this), HubOptions());
        _connectingHub = opening;
        // Made in a statement of its own: a temporary inside the awaited expression does not
        // survive the compiler's coroutine lowering intact.
        engine::Task<void> connecting = StreamingHub::StreamingHubClient::Connect(opening);
        co_await connecting;
        if (_connectingHub == opening) _connectingHub = nullptr;
        if (_leftVisit == visit || _visit != visit)
            throw std::runtime_error("the connect was given up");
        _hub = std::move(opening);
        WatchConnection(_hub, visit).Forget();

        std::shared_ptr<TarnShared::Location::JoinResult> result =
            co_await _hub->JoinAsync(roomName, playerName, loginId);
        if (!result) throw std::runtime_error("the join result is absent");
        if (_leftVisit == visit) throw std::runtime_error("the room was left while joining");

        _playerId = result->PlayerId;
        _roomId = result->RoomId;
        _roomName = roomName;
        _avatorPrefab = vrmName;
        // Each room starts without an acknowledged report: compared with the previous room's
        // last one, a player who rejoined standing still would not be seen by the others until
        // the keep-alive a minute later.
        _beforeLocation.reset();
        _timeSinceLastSend = 0.0f;

        localAvatar = co_await AddLocalPlayer(_playerName, _playerId, vrmName, firstPosition,
                                              engine::Identity());
        OnSkyState(result->SkyState);
        OnStoke(result->FlameSize);

        if (!result->ExistingPlayers) throw std::runtime_error("the join result has no players");
        RestoreExistingPlayers(*result->ExistingPlayers);
        if (!result->ExistingItems) throw std::runtime_error("the join result has no items");
        RestoreExistingItems(*result->ExistingItems);

        // A stream that ended while the avatar loaded was reported as lost: the visit goes on
        // in the scene, unconnected.
        if (_connectionLost) throw std::runtime_error("the connection was lost while joining");
        _isConnected = true;
        engine::Log::Info("LocationClient Start: サーバーへの接続とルーム参加が完了しました");
    } catch (const std::exception& e) {
        if (opening && _connectingHub == opening) _connectingHub = nullptr;
        engine::Log::Info(
            std::string("LocationClient Start: サーバーへの接続またはルーム参加に失敗しました: ") +
            e.what());
    }
    co_return localAvatar;
}

void TarnAvatarsManager::RestoreExistingPlayers(const std::vector<Location>& players) {
    for (const Location& player : players) {
        if (!player.PlayerId || player.PlayerId == _playerId) continue;
        std::optional<TarnAnimController::ActionDef> action;
        if (IsFinite(player)) action = ActionFromMoveSpeed(player.MoveSpeed);
        if (!action) {
            engine::Log::Warning("参加済プレイヤーの不正な位置情報を破棄します: " +
                                 engine::Log::Escaped(*player.PlayerId));
            continue;
        }
        engine::Log::Info("参加済プレイヤー : [" + engine::Log::Escaped(*player.PlayerId) + "] " +
                          engine::Log::Escaped(player.Name.value_or("")));
        // Not waited for: each call registers its placeholder and starts its load before the
        // next entry, so the loads run side by side.
        AddRemotePlayer(player.Name, player.PlayerId, player.Avatar, PositionOf(player),
                        RotationOf(player), *action)
            .Forget();
    }
}

void TarnAvatarsManager::RestoreExistingItems(const std::vector<ItemLocation>& items) {
    for (const ItemLocation& entry : items) {
        if (!entry.Name) continue;
        engine::GameObject* object = engine::GameObject::Find(*entry.Name);
        // Only the room's items move by this list; any other scene object a name could reach
        // stays where it is.
        if (!object || !object->GetComponent<TarnItem>()) continue;
        if (!IsFinite(entry)) {
            engine::Log::Warning("不正なアイテム位置を破棄します: " +
                                 engine::Log::Escaped(*entry.Name));
            continue;
        }
        auto state = static_cast<ItemState>(entry.State);
        auto* woods = object->GetComponent<TarnItemWoods>();
        if ((state == ItemState::Pickup || state == ItemState::Stoke) && !woods) {
            engine::Log::Warning("薪ではないアイテムの状態を破棄します: " +
                                 engine::Log::Escaped(*entry.Name));
            continue;
        }
        engine::Log::Info("■[" + engine::Log::Escaped(*entry.Name) + "]");
        object->transform()->SetPositionAndRotation(
            {entry.PositionX, entry.PositionY, entry.PositionZ},
            engine::FromEuler(entry.RotationX, entry.RotationY, entry.RotationZ));
        if (state == ItemState::Stoke)
            woods->SetVisible(false);
        else if (state == ItemState::Pickup)
            woods->Holding(entry.PlayerId);
    }
}

engine::Task<void> TarnAvatarsManager::DisconnectServer() {
    // This room's connection: a connect that starts while the leave is out makes new ones,
    // which the end of this leave must not touch.
    std::shared_ptr<grpc::Channel> channel = _channel;
    std::shared_ptr<ILocationHub> hub = _hub;
    const std::uint64_t visit = _visit;
    // Quitting in a room leaves twice (the controller's teardown and the play screen's exit):
    // the second finds this visit's leave under way and leaves the rest to the first, rather
    // than sending another leave into a connection the first is about to close.
    if (hub && _leftVisit == visit) co_return;
    _leftVisit = visit;
    const engine::Settings& settings = engine::Settings::Current();
    const auto leaveLimit = std::chrono::milliseconds(std::min<std::size_t>(
        settings.GetCount(kLeaveTimeoutSetting, kDefaultLeaveTimeoutMs), kMaxWaitMs));
    const auto closeLimit = std::chrono::milliseconds(std::min<std::size_t>(
        settings.GetCount(kCloseTimeoutSetting, kDefaultCloseTimeoutMs), kMaxWaitMs));

    // A connect still opening its hub is given up: nothing is joined that could be left.
    if (std::shared_ptr<ILocationHub> opening = std::move(_connectingHub))
        LetGo(opening->DisposeAsync());

    if (channel) {
        try {
            // Closes nothing: the hub call stays open for the leave below.
            co_await StreamingHub::GrpcChannel(channel).ShutdownAsync();
            engine::Log::Info("LocationClient: チャンネルをシャットダウンしました");
        } catch (const std::exception& e) {
            engine::Log::Error(
                std::string("LocationClient: チャンネルのシャットダウンに失敗しました: ") +
                e.what());
        }
    }
    if (hub && _connectionLost) {
        // The stream is gone and its loss was told: there is nothing to leave.
        engine::Log::Info("LocationClient: サーバーとの接続は既に切れています");
    } else if (hub) {
        // The reply is waited for a bounded time: over a link that stopped forwarding it would
        // never come. Then the connection is closed, which ends the call.
        engine::Task<void> leaving = hub->LeaveAsync();
        engine::Task<bool> answered = CompletesWithin(leaving, leaveLimit);
        const bool inTime = co_await answered;
        try {
            if (!inTime) {
                LetGo(hub->DisposeAsync());
                LetGo(std::move(leaving));
                throw std::runtime_error("the room server did not answer the leave within " +
                                         std::to_string(leaveLimit.count()) + " ms");
            }
            co_await leaving;
            if (_hub == hub) _isConnected = false;
            engine::Log::Info("LocationClient: サーバーから切断しました");
        } catch (const std::exception& e) {
            engine::Log::Error(std::string("LocationClient: サーバーからの切断に失敗しました: ") +
                               e.what());
        }
    }
    engine::DeviceServices::Current().SetScreenNeverSleep(false);

    // The room is left: close its connection, so that nothing sent from here on reaches it.
    if (hub) {
        engine::Task<void> closing = hub->DisposeAsync();
        engine::Task<bool> closed = CompletesWithin(closing, closeLimit);
        if (co_await closed) {
            try {
                co_await closing;
            } catch (const std::exception& e) {
                engine::Log::Warning(std::string("LocationClient: ") + e.what());
            }
        } else {
            engine::Log::Warning("LocationClient: the connection did not close within " +
                                 std::to_string(closeLimit.count()) + " ms");
            LetGo(std::move(closing));
        }
    }
    if (_hub == hub) _hub = nullptr;
    if (_channel == channel) _channel = nullptr;
}

engine::Task<void> TarnAvatarsManager::WatchConnection(std::shared_ptr<ILocationHub> hub,
                                                       std::uint64_t visit) {
    // Only the wait holds the connection, not the client: dropping the session's hub still
    // closes it.
    engine::Task<StreamingHub::DisconnectionReason> ended = hub->WaitForDisconnect();
    hub = nullptr;
    std::string reason;
    try {
        StreamingHub::DisconnectionReason why = co_await ended;
        reason = ReasonText(why);
    } catch (const std::exception& e) {
        reason = e.what();
    }
    if (_visit != visit || _leftVisit == visit) co_return;
    _isConnected = false;
    _connectionLost = true;
    engine::Log::Error("LocationClient: サーバーとの接続が切れました: " + reason);
    // Copied: a listener may remove itself.
    std::vector<std::function<void(const std::string&)>> listeners;
    for (const auto& [token, listener] : _lostListeners) listeners.push_back(listener);
    for (const auto& listener : listeners) listener(reason);
}

int TarnAvatarsManager::AddConnectionLostListener(
    std::function<void(const std::string& reason)> listener) {
    const int token = _nextListener++;
    _lostListeners.emplace(token, std::move(listener));
    return token;
}

void TarnAvatarsManager::RemoveConnectionLostListener(int token) { _lostListeners.erase(token); }

}  // namespace TarnSystem
