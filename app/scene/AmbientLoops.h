#pragma once
// The ambient loops of the camp: a river, an evening (crickets over a breeze) and a night (a
// quieter breeze with an owl's call), synthesised so that no recording is committed. Each is a
// mono 48 kHz clip that loops without a click. hollowfen-make-sounds writes them as WAV files;
// the camp scene reads those files.
#include <memory>
#include <string>

#include "engine/audio/AudioClip.h"

namespace hollowfen::scene {

enum class AmbientLoop { River, Evening, Night };

// "river.wav", "evening.wav", "night.wav".
const char* AmbientLoopFile(AmbientLoop loop);
std::shared_ptr<engine::AudioClip> MakeAmbientLoop(AmbientLoop loop);

}  // namespace hollowfen::scene
