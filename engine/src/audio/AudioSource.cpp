/*
 * Ties sources and listeners to the current AudioSystem: enabling registers them, disabling or
 * destroying unregisters them, and each step is skipped when no system exists. A source also keeps
 * its playing flag and position here.
 */
#include "engine/audio/AudioSource.h"

#include "engine/audio/AudioSystem.h"

namespace engine {

AudioSource::~AudioSource() {
    if (AudioSystem* audio = AudioSystem::Current()) audio->Unregister(this);
}

// Also restarts a source that is already playing.
void AudioSource::Play() {
    playing_ = true;
    position_ = 0.0;
}

void AudioSource::Stop() {
    playing_ = false;
    position_ = 0.0;
}

double AudioSource::time() const {
    // The position counts clip frames, so 22050 at 44100 Hz is 0.5 seconds.
    return clip && clip->sampleRate > 0 ? position_ / clip->sampleRate : 0.0;
}

void AudioSource::OnEnable() {
    if (AudioSystem* audio = AudioSystem::Current()) audio->Register(this);
    // Runs on every enable, and OnDisable has rewound the source, so playback starts over.
    if (playOnAwake) Play();
}

void AudioSource::OnDisable() {
    Stop();
    if (AudioSystem* audio = AudioSystem::Current()) audio->Unregister(this);
}

AudioListener::~AudioListener() {
    if (AudioSystem* audio = AudioSystem::Current()) audio->Unregister(this);
}

void AudioListener::OnEnable() {
    if (AudioSystem* audio = AudioSystem::Current()) audio->Register(this);
}

void AudioListener::OnDisable() {
    if (AudioSystem* audio = AudioSystem::Current()) audio->Unregister(this);
}

}  // namespace engine
