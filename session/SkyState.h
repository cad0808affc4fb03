#pragma once
// The room's sky. The UI controller owns the type as TarnUIController::SkyState; it lives here so
// that the room session, which keeps the room's sky, needs nothing of the UI. Sent as an integer.

#include <string>

namespace TarnSystem {

enum class SkyState : int {
    Dawn = 0,
    Noon = 1,
    Cloudy = 2,
    Dusk = 3,
    Night = 4,
};

// The state's name ("Dawn" … "Night"), or its number when it is none of them.
inline std::string SkyStateName(SkyState state) {
    switch (state) {
        case SkyState::Dawn:
            return "Dawn";
        case SkyState::Noon:
            return "Noon";
        case SkyState::Cloudy:
            return "Cloudy";
        case SkyState::Dusk:
            return "Dusk";
        case SkyState::Night:
            return "Night";
    }
    return std::to_string(static_cast<int>(state));
}

}  // namespace TarnSystem
