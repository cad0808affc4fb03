// Connecting to the room server, joining a room and bringing its state into the scene; leaving
// it again. Failures end up in the log and in a null result, never in an exception to the caller.
#include <algorithm>
#include <cctype>
#include <stdexcept>

#include "accounts/TarnLoginManager.h"
#include "actors/TarnItem.h"
#include "actors/TarnItemWoods.h"
#include "engine/DeviceServices.h"
#include "engine/Log.h"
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
    try {
        engine::Log::Info("LocationClient Start: サーバーに接続します");
        // Dropping the previous room's references closes whatever of it was still open. Until
        // this hub has joined, nothing is connected: a leave of the previous room still under
        // way no longer clears the flag, since the hub it left is no longer this one.
        _channel = StreamingHub::GrpcChannel::ForAddress(_serverUrl)->Channel();
        _hub = nullptr;
        _isConnected = false;
        _takesReports = true;
        // Made in a statement of its own: a temporary inside the awaited expression does not
        // survive the compiler's coroutine lowering intact.
        engine::Task<std::shared_ptr<ILocationHub>> connecting =
            StreamingHub::StreamingHubClient::ConnectAsync<ILocationHub, ILocationHubReceiver>(
                std::make_shared<StreamingHub::CallInvoker>(_channel),
                static_cast<ILocationHubReceiver*>(this),
                StreamingHub::StreamingHubClientOptions{});
        _hub = co_await connecting;

        std::shared_ptr<TarnShared::Location::JoinResult> result =
            co_await _hub->JoinAsync(roomName, playerName, loginId);
        if (!result) throw std::runtime_error("the join result is absent");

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

        _isConnected = true;
        engine::Log::Info("LocationClient Start: サーバーへの接続とルーム参加が完了しました");
    } catch (const std::exception& e) {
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
    if (hub) {
        try {
            co_await hub->LeaveAsync();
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
        try {
            co_await hub->DisposeAsync();
        } catch (const std::exception& e) {
            engine::Log::Warning(std::string("LocationClient: ") + e.what());
        }
    }
    if (_hub == hub) _hub = nullptr;
    if (_channel == channel) _channel = nullptr;
}

}  // namespace TarnSystem
