#pragma once
// Audio clips: decoded PCM in memory, shared read-only between the sources that play them.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace engine {

struct AudioClip {
    std::string name;
    int sampleRate = 48000;
    int channels = 1;
    std::vector<float> samples;  // interleaved, frames x channels

    std::size_t frames() const {
        return channels > 0 ? samples.size() / static_cast<std::size_t>(channels) : 0;
    }
    double length() const {
        return sampleRate > 0 ? static_cast<double>(frames()) / sampleRate : 0.0;
    }
};

// Largest clip a decoder accepts, in frames (ten minutes at 48 kHz): a header may claim more.
inline constexpr std::size_t kMaxClipFrames = 48000u * 600u;

// Decodes an audio file in any format libsndfile reads (WAV, FLAC, Ogg Vorbis, ...). Throws
// std::runtime_error with the decoder's reason on unreadable or oversized data.
std::shared_ptr<const AudioClip> DecodeAudioClip(std::span<const std::uint8_t> bytes,
                                                 std::string name);
std::shared_ptr<const AudioClip> LoadAudioClip(const std::string& path);

// Writes a clip as a 32-bit float WAV file. Throws std::runtime_error on failure.
void WriteWavFile(const std::string& path, const AudioClip& clip);

}  // namespace engine
