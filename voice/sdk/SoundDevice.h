#pragma once
// The machine's sound device through PortAudio, for the app's --audio-device: one full-duplex
// stream at 48 kHz whose input becomes the microphone (a capture source) and whose output plays
// the engine's mixed output (an audio sink). Without a usable device Open throws AudioError with
// the reason; nothing else in the client needs a sound card.
#include <memory>

#include "engine/audio/AudioSink.h"
#include "voice/sdk/VoiceAudio.h"

namespace VoiceSdk {

class SoundDevice : public std::enable_shared_from_this<SoundDevice> {
  public:
    static std::shared_ptr<SoundDevice> Open();
    ~SoundDevice();
    SoundDevice(const SoundDevice&) = delete;
    SoundDevice& operator=(const SoundDevice&) = delete;

    std::unique_ptr<CaptureSource> Microphone();
    std::shared_ptr<engine::AudioSink> Speaker();

    struct Rings;

  private:
    SoundDevice() = default;
    void* stream_ = nullptr;  // PaStream*
    bool initialized_ = false;
    std::shared_ptr<Rings> rings_;
};

}  // namespace VoiceSdk
