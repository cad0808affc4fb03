/*
 * Maps a sky state to one audible source using mute flags alone; nothing here starts or stops
 * playback.
 */
#include "world/TarnSoundController.h"

#include <stdexcept>

namespace TarnSystem {
namespace {
engine::AudioSource& Required(const engine::Ref<engine::AudioSource>& source, const char* name) {
    if (!source)
        throw std::runtime_error(std::string("TarnSoundController.") + name + " is not set.");
    return *source;
}
}  // namespace

void TarnSoundController::EnableSound(SkyState state) {
    // All three are resolved before any flag changes, so an unset source throws with the previous
    // mix intact, even if this state doesn't need it.
    engine::AudioSource& noon = Required(SoundNoon, "SoundNoon");
    engine::AudioSource& evening = Required(SoundEvening, "SoundEvening");
    engine::AudioSource& night = Required(SoundNight, "SoundNight");
    noon.mute = true;
    evening.mute = true;
    night.mute = true;
    // Five states share three loops; a value matching no case leaves all muted.
    switch (state) {
        case SkyState::Dawn:
        case SkyState::Night:
            night.mute = false;
            break;
        case SkyState::Noon:
        case SkyState::Cloudy:
            noon.mute = false;
            break;
        case SkyState::Dusk:
            evening.mute = false;
            break;
    }
}

}  // namespace TarnSystem
