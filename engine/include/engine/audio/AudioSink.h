#pragma once
// Where the mixed output goes: interleaved float PCM, block by block, on the main thread. The
// default is silence; tests and the app (--audio-out) write a WAV file; a device output would copy
// into its own ring for its callback thread.
#include <cstddef>
#include <memory>
#include <span>
#include <string>

namespace engine {

class AudioSink {
  public:
    virtual ~AudioSink() = default;
    virtual void Write(std::span<const float> interleaved, int channels, int sampleRate) = 0;
};

class NullAudioSink : public AudioSink {
  public:
    void Write(std::span<const float>, int, int) override {}
};

// A 32-bit float WAV file, written as blocks arrive and closed (header completed) when the sink
// is destroyed. Throws std::runtime_error when the file cannot be created, and from Write when
// the format changes or a write fails.
class WavFileSink : public AudioSink {
  public:
    explicit WavFileSink(std::string path);
    ~WavFileSink() override;
    void Write(std::span<const float> interleaved, int channels, int sampleRate) override;
    std::size_t framesWritten() const { return frames_; }

  private:
    void Open(int channels, int sampleRate);
    std::string path_;
    void* file_ = nullptr;  // SNDFILE*
    int channels_ = 0;
    int sampleRate_ = 0;
    std::size_t frames_ = 0;
};

}  // namespace engine
