#pragma once
// The voice audio path's building blocks: Opus at 48 kHz in 20 ms mono frames, speexdsp's
// jitter buffer, capture sources and the pure helpers of the mix (positional gain, levels,
// speaking energy). No threads here; VoiceClient runs them.
#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

struct OpusEncoder;
struct OpusDecoder;
struct JitterBuffer_;  // speexdsp's

namespace VoiceSdk {

constexpr int kSampleRate = 48000;
constexpr std::size_t kFrameSamples = 960;  // 20 ms
using Frame = std::array<float, kFrameSamples>;

struct AudioError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// One Opus encoder (voice application, mono); RAII over the library's handle.
class VoiceEncoder {
  public:
    explicit VoiceEncoder(bool dtx);
    ~VoiceEncoder();
    VoiceEncoder(const VoiceEncoder&) = delete;
    VoiceEncoder& operator=(const VoiceEncoder&) = delete;
    std::vector<std::uint8_t> Encode(const Frame& pcm);

  private:
    OpusEncoder* encoder_ = nullptr;
};

// One Opus decoder; a frame that does not decode counts as lost and is concealed.
class VoiceDecoder {
  public:
    VoiceDecoder();
    ~VoiceDecoder();
    VoiceDecoder(const VoiceDecoder&) = delete;
    VoiceDecoder& operator=(const VoiceDecoder&) = delete;
    // False (and `out` concealed) when the packet is not a decodable 20 ms Opus frame.
    bool Decode(std::span<const std::uint8_t> packet, Frame& out);
    // Packet-loss concealment for one missing frame.
    void Conceal(Frame& out);

  private:
    OpusDecoder* decoder_ = nullptr;
};

// speexdsp's adaptive jitter buffer over the frames of one sender, in 20 ms steps.
class VoiceJitterBuffer {
  public:
    VoiceJitterBuffer();
    ~VoiceJitterBuffer();
    VoiceJitterBuffer(const VoiceJitterBuffer&) = delete;
    VoiceJitterBuffer& operator=(const VoiceJitterBuffer&) = delete;
    void Put(std::uint32_t sequence, std::span<const std::uint8_t> packet);
    // The packet due now (advances the buffer's clock by one frame); nullopt when it is missing.
    std::optional<std::vector<std::uint8_t>> Take();

  private:
    JitterBuffer_* jitter_ = nullptr;
};

// Where the microphone's samples come from: 48 kHz mono, one frame per call.
class CaptureSource {
  public:
    virtual ~CaptureSource() = default;
    virtual void Read(Frame& out) = 0;
};

class SilenceSource final : public CaptureSource {
  public:
    void Read(Frame& out) override { out.fill(0.0f); }
};

// A sound file (any rate and channel count libsndfile reads), mixed down to mono and resampled
// to 48 kHz up front; silence after its end, or from the start again when looping.
class WavFileSource final : public CaptureSource {
  public:
    explicit WavFileSource(const std::filesystem::path& path, bool loop = false);
    void Read(Frame& out) override;
    std::size_t Samples() const { return samples_.size(); }

  private:
    std::vector<float> samples_;
    std::size_t position_ = 0;
    bool loop_;
};

// Reads a sound file as 48 kHz mono (throws AudioError).
std::vector<float> ReadSoundFile(const std::filesystem::path& path);
// Writes 48 kHz mono samples as a 16-bit WAV file (throws AudioError).
void WriteWavFile(const std::filesystem::path& path, std::span<const float> samples);

enum class AudioFadeModel { None, InverseByDistance, LinearByDistance, ExponentialByDistance };

struct Channel3DProperties {
    int audibleDistance = 32;
    int conversationalDistance = 1;
    float audioFadeIntensity = 1.0f;
    AudioFadeModel audioFadeModel = AudioFadeModel::InverseByDistance;
};

// The gain of a voice at `distance` in a positional channel: full up to the conversational
// distance, fading by the model out to the audible distance, silent beyond it.
float PositionalGain(const Channel3DProperties& properties, float distance);
// A device level in decibels (-50..0 here; anything above 0 is taken as 0) as a linear gain.
float LevelGain(int level);
// The speaking energy of a frame, 0..1: its RMS level mapped from -50 dBFS (0) to 0 dBFS (1).
double FrameEnergy(const Frame& pcm);

}  // namespace VoiceSdk
