#pragma once
// The engine's audio output: collects the playing sources each frame, mixes them through their
// mixers' groups (AudioMix.h) together with the added streams, and hands the block to the sink.
//
// - One system at a time is current (the last one made, like the frame loop; kept in the engine
//   context); sources and
//   listeners enabled while it lives register with it, and it picks up those already enabled
//   when it is made.
// - Made with a frame loop, it renders in the loop's late phase as many frames as the frame clock
//   advanced since the last block, so a test's virtual clock yields exact sample counts.
// - Output format: kSampleRate, kChannels interleaved float. Main thread only, except the
//   streams' producer side (AudioStream.h).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/audio/AudioSink.h"
#include "engine/audio/AudioStream.h"

namespace engine {

class AudioListener;
class AudioSource;
class FrameLoop;

class AudioSystem {
  public:
    static constexpr int kSampleRate = 48000;
    static constexpr int kChannels = 2;

    explicit AudioSystem(FrameLoop* loop = nullptr);
    ~AudioSystem();
    AudioSystem(const AudioSystem&) = delete;
    AudioSystem& operator=(const AudioSystem&) = delete;

    static AudioSystem* Current();

    // A null sink restores silence.
    void SetSink(std::shared_ptr<AudioSink> sink);
    void AddStream(std::shared_ptr<AudioStream> stream);
    void RemoveStream(const std::shared_ptr<AudioStream>& stream);

    // Mixes `frames` frames into the sink now.
    void Render(std::size_t frames);
    std::uint64_t framesRendered() const { return rendered_; }

    // Used by the components.
    void Register(AudioSource* source);
    void Unregister(AudioSource* source);
    void Register(AudioListener* listener);
    void Unregister(AudioListener* listener);

  private:
    void RenderToClock();

    FrameLoop* loop_ = nullptr;
    int systemId_ = 0;
    double startTime_ = 0.0;
    std::uint64_t rendered_ = 0;
    std::shared_ptr<AudioSink> sink_;
    std::vector<std::shared_ptr<AudioStream>> streams_;
    std::vector<AudioSource*> sources_;
    std::vector<AudioListener*> listeners_;
    std::vector<float> block_;
    std::vector<float> streamBlock_;
    AudioSystem* previous_ = nullptr;
};

}  // namespace engine
