#pragma once
// Switches among the three ambient loops by the room's sky: mutes all three, then unmutes the one
// the sky calls for. The sources, clips and playback are scene data. On the first-person camera.
#include "engine/GameObject.h"
#include "engine/audio/AudioSource.h"
#include "session/SkyState.h"

namespace TarnSystem {

class TarnSoundController : public engine::Component {
  public:
    engine::Ref<engine::AudioSource> SoundNoon;
    engine::Ref<engine::AudioSource> SoundEvening;
    engine::Ref<engine::AudioSource> SoundNight;

    // Throws std::runtime_error when a source is unset.
    void EnableSound(SkyState state);

  protected:
    bool HasUpdate() const override { return false; }
};

}  // namespace TarnSystem
