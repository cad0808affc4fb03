// The room's broadcasts applied to the local scene. Every value here comes from another player's
// client through the room server, so each one is checked before it reaches an avatar or an item:
// a report with a non-finite number or an action outside the enumeration is dropped, and an
// absent player id names nobody.
#include <cmath>

#include "actors/TarnAvatarLocal.h"
#include "actors/TarnAvatarRemote.h"
#include "actors/TarnItemBonfire.h"
#include "actors/TarnItemWoods.h"
#include "engine/Animator.h"
#include "engine/Log.h"
#include "session/TarnAvatarsManager.h"
#include "session/TarnAvatarsManagerDetail.h"
#include "ui/TarnUI.h"

namespace TarnSystem {

using namespace SessionDetail;
using TarnShared::Location::FaceAngle;
using TarnShared::Location::ItemLocation;
using TarnShared::Location::ItemState;
using TarnShared::Location::Location;

void TarnAvatarsManager::OnPlayerJoined(Location location) {
    engine::Log::Info("player joined : [" + engine::Log::Escaped(location.PlayerId.value_or("")) +
                      "]");
}

void TarnAvatarsManager::OnUpdateLocation(Location location) {
    if (!location.PlayerId) return;
    if (location.PlayerId == _playerId) {
        engine::Log::Info("自分自身の位置更新通知を無視します: " +
                          engine::Log::Escaped(*location.PlayerId));
        return;
    }
    // Outside a room nobody is placed: reports still on their way when this client left would
    // otherwise bring back the room's avatars, its own one as a stranger.
    if (!_takesReports || location.PlayerId == _leftPlayerId) return;
    std::optional<TarnAnimController::ActionDef> action;
    if (IsFinite(location)) action = ActionFromMoveSpeed(location.MoveSpeed);
    if (!action) {
        engine::Log::Warning("OnUpdateLocation: 不正な位置情報を破棄します: " +
                             engine::Log::Escaped(*location.PlayerId));
        return;
    }
    engine::Vector3 position = PositionOf(location);
    engine::Quaternion rotation = RotationOf(location);

    engine::GameObject* avatar = GetPlayer(location.PlayerId);
    if (!avatar) {
        // Registers a placeholder before its first wait, so the reports that follow while the
        // model loads find the id taken and are dropped.
        AddRemotePlayer(location.Name, location.PlayerId, location.Avatar, position, rotation,
                        *action)
            .Forget();
        return;
    }
    if (auto* remote = avatar->GetComponent<TarnAvatarRemote>())
        remote->UpdateLocation(position, rotation, *action);
}

void TarnAvatarsManager::OnPlayerLeft(std::optional<std::string> playerId) {
    if (!playerId) return;
    engine::Log::Info("player Lefted : [" + engine::Log::Escaped(*playerId) + "]");
    RemovePlayer(playerId);
}

void TarnAvatarsManager::OnStoke(float flameSize) {
    if (!std::isfinite(flameSize)) {
        engine::Log::Warning("OnStoke: 不正な火の大きさを破棄します");
        return;
    }
    engine::Log::Info("fire size : " + FormatNumber(flameSize));
    engine::GameObject* bonfireObject = engine::GameObject::Find("Bonfire");
    if (!bonfireObject) return;
    if (auto* bonfire = bonfireObject->GetComponent<TarnItemBonfire>())
        bonfire->SetStoke(flameSize);
}

void TarnAvatarsManager::OnSkyState(std::int32_t state) {
    // The sky picks one of five skies by this number; any other value would pick none.
    if (state < static_cast<std::int32_t>(SkyState::Dawn) ||
        state > static_cast<std::int32_t>(SkyState::Night)) {
        engine::Log::Warning("OnSkyState: 不正な空の状態を破棄します: " + std::to_string(state));
        return;
    }
    _skyState = static_cast<SkyState>(state);
    engine::Log::Info("★OnSkyState: " + SkyStateName(_skyState));
    TarnUI::getInstance()->SetSkyState(_skyState, false);
}

void TarnAvatarsManager::OnItemLocation(ItemLocation itemLocation) {
    engine::Log::Info("★★★: " + engine::Log::Escaped(itemLocation.Name.value_or("")) + " : " +
                      ItemStateName(itemLocation.State));
    if (!itemLocation.PlayerId || itemLocation.PlayerId == _playerId) return;
    if (!itemLocation.Name) return;

    engine::GameObject* avatar = GetPlayer(itemLocation.PlayerId);
    if (!avatar) return;
    auto* animator = avatar->GetComponent<engine::Animator>();
    if (!animator) return;
    engine::GameObject* itemObject = engine::GameObject::Find(*itemLocation.Name);
    if (!itemObject) return;
    auto* woods = itemObject->GetComponent<TarnItemWoods>();
    if (!woods) return;

    // The report's pose is not applied: the firewood's own pick-up and put-down place it.
    switch (static_cast<ItemState>(itemLocation.State)) {
        case ItemState::Pickup:
            woods->ActionItem(animator);
            break;
        case ItemState::Release:
            woods->ReleaseItemRemote(animator, false);
            break;
        case ItemState::Stoke:
            woods->ReleaseItemRemote(animator, true);
            break;
        case ItemState::Repop:
            woods->SetVisible(true);
            break;
        default:
            break;
    }
}

void TarnAvatarsManager::OnFaceAngle(FaceAngle angle) {
    if (!angle.PlayerId || angle.PlayerId == _playerId) return;
    if (!std::isfinite(angle.Yaw) || !std::isfinite(angle.Pitch)) return;
    engine::GameObject* avatar = GetPlayer(angle.PlayerId);
    if (!avatar) return;
    if (auto* remote = avatar->GetComponent<TarnAvatarRemote>())
        remote->SetFaceAngle(angle.Yaw, angle.Pitch);
}

void TarnAvatarsManager::OnRecieveMessage(std::optional<std::string> playerId,
                                          std::optional<std::string> message) {
    engine::GameObject* sender = GetPlayer(playerId);
    TarnUI::getInstance()->OnRecieveMessage(sender, message.value_or(""));
}

void TarnAvatarsManager::OnLight(std::optional<std::string> playerId, std::int32_t mode) {
    engine::GameObject* avatar = GetPlayer(playerId);
    if (!avatar) return;
    if (playerId == _playerId) {
        if (auto* local = avatar->GetComponent<TarnAvatarLocal>()) local->Light(mode);
    } else if (auto* remote = avatar->GetComponent<TarnAvatarRemote>()) {
        remote->Light(mode);
    }
}

}  // namespace TarnSystem
