#pragma once
// Audio sources and the listener, as components. Sources here are not positional: what they play
// reaches the output through their mixer group at their volume, whatever their position.
//
// A source is heard while it plays, is enabled on an active object, is not muted, and some
// listener is enabled on an active object. Muting keeps the source playing silently, so a muted
// loop stays in step. Disabling a source stops it; enabling it again with `playOnAwake` starts it
// from the beginning.
#include <memory>

#include "engine/GameObject.h"
#include "engine/audio/AudioClip.h"
#include "engine/audio/AudioMixer.h"

namespace engine {

class AudioSource : public Component {
  public:
    ~AudioSource() override;

    std::shared_ptr<const AudioClip> clip;
    std::shared_ptr<AudioMixerGroup> outputAudioMixerGroup;  // nullptr: straight to the output
    bool loop = false;
    bool mute = false;
    bool playOnAwake = true;
    float volume = 1.0f;  // linear, 0..1

    void Play();  // from the start of the clip
    void Stop();
    bool isPlaying() const { return playing_; }
    // Playback position in seconds.
    double time() const;

  protected:
    void OnEnable() override;
    void OnDisable() override;
    bool HasUpdate() const override { return false; }

  private:
    friend class AudioSystem;
    bool playing_ = false;
    double position_ = 0.0;  // in clip frames
};

// The ears of the scene. Without an enabled listener the output is silent.
class AudioListener : public Component {
  public:
    ~AudioListener() override;

  protected:
    void OnEnable() override;
    void OnDisable() override;
    bool HasUpdate() const override { return false; }
};

}  // namespace engine
