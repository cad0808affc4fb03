#pragma once
// Particle effects as far as the client drives them: whether an effect plays (emits), and its
// size, which is its transform's scale. Nothing is simulated headless.
#include "engine/GameObject.h"

namespace engine {

class ParticleSystem : public Component {
  public:
    // Starts playing each time the effect is enabled on an active object.
    bool playOnAwake = true;

    void Play() { playing_ = true; }
    void Stop() { playing_ = false; }  // stops emitting
    bool isPlaying() const { return playing_; }

  protected:
    void OnEnable() override {
        if (playOnAwake) playing_ = true;
    }
    void OnDisable() override { playing_ = false; }
    bool HasUpdate() const override { return false; }

  private:
    bool playing_ = false;
};

}  // namespace engine
