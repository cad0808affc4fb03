#pragma once
// The room's sky. The UI controller owns the type as TarnUIController::SkyState; it lives here so
// that the room session, which keeps the room's sky, needs nothing of the UI. Sent as an integer.

namespace TarnSystem {

enum class SkyState : int {
    Dawn = 0,
    Noon = 1,
    Cloudy = 2,
    Dusk = 3,
    Night = 4,
};

}  // namespace TarnSystem
