#pragma once
// What the room session's source files share and nobody else needs: the names its log lines
// print, the number format of those lines, the checks on values that other players send, and
// the way a send whose reply nobody waits for is let go.
#include <cstdint>
#include <optional>
#include <string>

#include "actors/TarnAnimController.h"
#include "engine/MathUtil.h"
#include "engine/Task.h"
#include "protocol/ILocationHub.h"
#include "session/SkyState.h"

namespace TarnSystem::SessionDetail {

// "Pickup" ... "ON"; other values print as their number.
std::string ItemStateName(std::int32_t state);
// The shortest text that reads back as the same float, without an exponent ("0.3", "0.0001").
std::string FormatNumber(float value);

bool IsFinite(const TarnShared::Location::Location& location);
bool IsFinite(const TarnShared::Location::ItemLocation& item);
// The action a report's MoveSpeed carries, truncated as the sender's float was made; none when it
// is not finite or names no action.
std::optional<TarnAnimController::ActionDef> ActionFromMoveSpeed(float moveSpeed);

engine::Vector3 PositionOf(const TarnShared::Location::Location& location);
engine::Quaternion RotationOf(const TarnShared::Location::Location& location);

// Lets a hub call run on by itself: its reply is not waited for and its failure not observed,
// except that a call `name`d here that was dropped by a full send queue, or refused by a
// connection already gone, logs a warning.
void LetGo(engine::Task<void> call, const char* name = nullptr);

// Warning lines of sends that did not go.
inline constexpr const char* kRefusedPrefix =
    "LocationClient: サーバーとの接続が切れているため送信しません: ";
inline constexpr const char* kDroppedPrefix =
    "LocationClient: 回線が遅いため送信待ちを破棄しました: ";

}  // namespace TarnSystem::SessionDetail
