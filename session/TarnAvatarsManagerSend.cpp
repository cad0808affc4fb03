// Everything the local client changes in the shared room, sent to the room server. Only the
// location report is throttled and waited for; every other send is one call nobody waits for,
// and the room's broadcast of it (which reaches this client too) is what changes the scene.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <stdexcept>

#include "actors/TarnAvatarLocal.h"
#include "actors/TarnItem.h"
#include "actors/TarnItemBonfire.h"
#include "engine/Log.h"
#include "engine/Time.h"
#include "protocol/HubErrors.h"
#include "session/TarnAvatarsManager.h"
#include "session/TarnAvatarsManagerDetail.h"

namespace TarnSystem {

using TarnShared::Location::ItemLocation;
using TarnShared::Location::ItemState;
using TarnShared::Location::Location;

namespace SessionDetail {

// Action changes that may wait behind a report in flight; beyond, the newest replaces the last.
constexpr std::size_t kMaxWaitingReports = 8;

std::string ItemStateName(std::int32_t state) {
    switch (static_cast<ItemState>(state)) {
        case ItemState::Pickup:
            return "Pickup";
        case ItemState::Release:
            return "Release";
        case ItemState::Stoke:
            return "Stoke";
        case ItemState::Repop:
            return "Repop";
        case ItemState::OFF:
            return "OFF";
        case ItemState::ON:
            return "ON";
    }
    return std::to_string(state);
}

std::string FormatNumber(float value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value > 0 ? "Infinity" : "-Infinity";
    char buffer[64];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
    if (result.ec != std::errc()) return std::to_string(value);
    return std::string(buffer, result.ptr);
}

bool IsFinite(const Location& l) {
    return std::isfinite(l.PositionX) && std::isfinite(l.PositionY) && std::isfinite(l.PositionZ) &&
           std::isfinite(l.RotationX) && std::isfinite(l.RotationY) && std::isfinite(l.RotationZ) &&
           std::isfinite(l.MoveSpeed);
}

bool IsFinite(const ItemLocation& i) {
    return std::isfinite(i.PositionX) && std::isfinite(i.PositionY) && std::isfinite(i.PositionZ) &&
           std::isfinite(i.RotationX) && std::isfinite(i.RotationY) && std::isfinite(i.RotationZ);
}

std::optional<TarnAnimController::ActionDef> ActionFromMoveSpeed(float moveSpeed) {
    if (!std::isfinite(moveSpeed)) return std::nullopt;
    float truncated = std::trunc(moveSpeed);
    constexpr auto kLast = static_cast<float>(TarnAnimController::ActionDef::STOKE);
    if (truncated < 0.0f || truncated > kLast) return std::nullopt;
    return static_cast<TarnAnimController::ActionDef>(static_cast<std::int32_t>(truncated));
}

engine::Vector3 PositionOf(const Location& l) { return {l.PositionX, l.PositionY, l.PositionZ}; }

engine::Quaternion RotationOf(const Location& l) {
    return engine::FromEuler(l.RotationX, l.RotationY, l.RotationZ);
}

namespace {
engine::Task<void> Swallow(engine::Task<void> call, const char* name) {
    try {
        co_await call;
    } catch (const StreamingHub::SendQueueFullException&) {
        // A slow link: the queue made room for newer sends. Said, since the user's action is
        // lost.
        if (name) engine::Log::Warning(std::string(kDroppedPrefix) + name);
    } catch (const StreamingHub::RpcException& e) {
        // The connection was gone before the loss was seen: refused, and said so.
        if (name && e.what() == std::string_view(StreamingHub::kDisconnectedText))
            engine::Log::Warning(std::string(kRefusedPrefix) + name);
    } catch (...) {
        // Not observed by design: the room's broadcast, or its absence, is the only answer.
    }
}
}  // namespace

void LetGo(engine::Task<void> call, const char* name) { Swallow(std::move(call), name).Forget(); }

}  // namespace SessionDetail

using namespace SessionDetail;

bool TarnAvatarsManager::RefusedAfterLoss(const char* call, bool frequent) {
    if (!_connectionLost) return false;
    if (frequent) {
        if (std::find(_refusedOnce.begin(), _refusedOnce.end(), call) != _refusedOnce.end())
            return true;
        _refusedOnce.push_back(call);
    }
    engine::Log::Warning(std::string(kRefusedPrefix) + call);
    return true;
}

bool TarnAvatarsManager::RepeatsAcknowledged(const Location& report) const {
    if (!_beforeLocation) return false;
    const Location& last = *_beforeLocation;
    bool samePlace = glm::length(PositionOf(report) - PositionOf(last)) < 0.1f;
    bool sameTurn = engine::AngleBetween(RotationOf(report), RotationOf(last)) < 1.0f;
    return samePlace && sameTurn && last.MoveSpeed == report.MoveSpeed &&
           _timeSinceLastSend < 60.0f;
}

engine::Task<void> TarnAvatarsManager::SendMyLocation(engine::Vector3 position,
                                                      engine::Quaternion rotation,
                                                      TarnAnimController::ActionDef action) {
    if (!_isConnected || !_hub) {
        if (_hub) RefusedAfterLoss("UpdateLocationAsync", true);
        co_return;
    }
    _timeSinceLastSend += engine::Time::deltaTime();

    const float moveSpeed = static_cast<float>(static_cast<std::int32_t>(action));
    if (_beforeLocation) {
        const Location& last = *_beforeLocation;
        bool samePlace = glm::length(position - PositionOf(last)) < 0.1f;
        bool sameTurn = engine::AngleBetween(rotation, RotationOf(last)) < 1.0f;
        if (samePlace && sameTurn && last.MoveSpeed == moveSpeed && _timeSinceLastSend < 60.0f)
            co_return;
    }

    Location report;
    report.PlayerId = _playerId;
    report.PositionX = position.x;
    report.PositionY = position.y;
    report.PositionZ = position.z;
    engine::Vector3 euler = engine::ToEuler(rotation);
    report.RotationX = euler.x;
    report.RotationY = euler.y;
    report.RotationZ = euler.z;
    report.MoveSpeed = moveSpeed;
    report.Name = _playerName;
    report.Avatar = _avatorPrefab;

    // One report in flight: while its reply is out, the newest report waits in place of an
    // older one of the same action and goes when the reply comes, so a slow link carries one
    // report per round trip instead of one per frame. A change of action waits behind, so that
    // a short action (a pick-up, a stoke) still reaches the room.
    const std::uint64_t visit = _visit;
    if (_reportVisit == visit) {
        if (!_waitingReports.empty() && _waitingReports.back().MoveSpeed == report.MoveSpeed)
            _waitingReports.back() = std::move(report);
        else if (_waitingReports.size() < kMaxWaitingReports)
            _waitingReports.push_back(std::move(report));
        else
            _waitingReports.back() = std::move(report);
        co_return;
    }
    _reportVisit = visit;
    _waitingReports.clear();
    // The hub of this report, kept alive while its reply is on the way.
    std::shared_ptr<TarnShared::Location::ILocationHub> hub = _hub;
    for (;;) {
        bool sent = false;
        try {
            engine::Task<void> sending = hub->UpdateLocationAsync(report);
            co_await sending;
            sent = true;
            if (_visit == visit) {
                _beforeLocation = report;
                _timeSinceLastSend = 0.0f;
            }
        } catch (const std::exception& e) {
            engine::Log::Error(std::string("SendMyLocation: サーバーへの位置送信に失敗しました: ") +
                               e.what());
        }
        if (_reportVisit != visit) co_return;  // another visit's reports took over
        // After a failure the waiting reports are dropped: the next frame's call sends afresh.
        if (!sent || _visit != visit || !_isConnected || !_hub) break;
        // Compared with the report just acknowledged: standing still since, it is not sent.
        while (!_waitingReports.empty() && RepeatsAcknowledged(_waitingReports.front()))
            _waitingReports.pop_front();
        if (_waitingReports.empty()) break;
        hub = _hub;
        report = std::move(_waitingReports.front());
        _waitingReports.pop_front();
    }
    _reportVisit = 0;
    _waitingReports.clear();
}

void TarnAvatarsManager::SendStoke(float flameSize) {
    if (!_hub || RefusedAfterLoss("StokeAsync")) return;
    LetGo(_hub->StokeAsync(flameSize), "StokeAsync");
}

void TarnAvatarsManager::SendSkyState(SkyState state) {
    if (!_hub || RefusedAfterLoss("SkyStateAsync")) return;
    LetGo(_hub->SkyStateAsync(static_cast<std::int32_t>(state)), "SkyStateAsync");
    _skyState = state;
    engine::Log::Info("★SkyStateAsync: " + SkyStateName(state));
}

void TarnAvatarsManager::SendFireWoodState(TarnItem* item, ItemState state) {
    if (!_hub || !item || RefusedAfterLoss("ItemLocationAsync")) return;
    engine::Transform* transform = item->transform();
    ItemLocation change;
    change.PlayerId = _playerId;
    engine::Vector3 position = transform->position();
    change.PositionX = position.x;
    change.PositionY = position.y;
    change.PositionZ = position.z;
    engine::Vector3 euler = transform->eulerAngles();
    change.RotationX = euler.x;
    change.RotationY = euler.y;
    change.RotationZ = euler.z;
    change.Name = item->gameObject()->name;
    change.State = static_cast<std::int32_t>(state);
    LetGo(_hub->ItemLocationAsync(std::move(change)), "ItemLocationAsync");
}

void TarnAvatarsManager::SendFaceAngle(std::optional<std::string> playerId, float yaw,
                                       float pitch) {
    // Sent every frame the head moves: refused with one line, not one a frame.
    if (!_hub || RefusedAfterLoss("FaceAngleAsync", true)) return;
    TarnShared::Location::FaceAngle angle;
    angle.PlayerId = std::move(playerId);
    angle.Yaw = yaw;
    angle.Pitch = pitch;
    LetGo(_hub->FaceAngleAsync(std::move(angle)), "FaceAngleAsync");
}

void TarnAvatarsManager::SendMessage(std::optional<std::string> message) {
    if (!_hub || RefusedAfterLoss("SendMessageAsync")) return;
    LetGo(_hub->SendMessageAsync(std::move(message)), "SendMessageAsync");
}

void TarnAvatarsManager::Light(int mode) {
    if (!_hub || RefusedAfterLoss("LightAsync")) return;
    LetGo(_hub->LightAsync(mode), "LightAsync");
}

engine::Task<std::optional<std::string>> TarnAvatarsManager::GetForceEjectionPlayerId() {
    // Outside a room there is nobody to eject, and one question at a time is enough: an answer
    // that is still out reaches the step that asked it.
    if (!_roomId || _ejectionQueryPending) co_return std::nullopt;
    std::shared_ptr<TarnShared::Location::ILocationHub> hub = _hub;
    if (!hub) throw std::logic_error("GetForceEjectionPlayerId: no hub connection");
    _ejectionQueryPending = true;
    struct Done {
        bool& pending;
        ~Done() { pending = false; }
    } done{_ejectionQueryPending};
    co_return co_await hub->GetForceEjectPlayerId(_roomId);
}

void TarnAvatarsManager::SetAction(TarnAnimController::ActionDef action) {
    engine::GameObject* local = GetPlayer(_playerId);
    if (!local) return;
    if (auto* avatar = local->GetComponent<TarnAvatarLocal>()) avatar->SetAction(action);
}

void TarnAvatarsManager::SendEnvInfo() {
    SendSkyState(_skyState);
    engine::GameObject* bonfireObject = engine::GameObject::Find("Bonfire");
    if (!bonfireObject) return;
    if (auto* bonfire = bonfireObject->GetComponent<TarnItemBonfire>())
        SendStoke(bonfire->GetFlameSize());
}

}  // namespace TarnSystem
