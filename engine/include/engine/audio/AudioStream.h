#pragma once
// A stream of PCM that another producer (voice chat) adds to the output beside the mixer: it is
// mixed after the master group, so no mixer parameter touches it, at the stream's own gain.
//
//   auto stream = std::make_shared<AudioStream>(48000 / 2);   // half a second of room
//   audio.AddStream(stream);                                  // on the main thread
//   stream->Write(decoded.data(), decoded.size());            // from any one producer thread
//   stream->SetGain(0.5f);                                    // from any thread
//   audio.RemoveStream(stream);                               // on the main thread
//
// Samples are mono at the output's sample rate (AudioSystem::kSampleRate) and feed every output
// channel. The stream is a bounded single-producer single-consumer ring: the only place where the
// producer's thread and the main thread meet. What does not fit is dropped (Write answers how
// much it took); a stream that runs dry plays silence until more arrives.
#include <atomic>
#include <cstddef>
#include <memory>
#include <vector>

namespace engine {

class AudioStream {
  public:
    explicit AudioStream(std::size_t capacityFrames);

    // Producer side (one thread at a time). Answers the frames taken.
    std::size_t Write(const float* samples, std::size_t frames);
    // Consumer side (the audio system). Answers the frames read.
    std::size_t Read(float* out, std::size_t frames);
    std::size_t Available() const;
    std::size_t capacity() const { return buffer_.size() - 1; }

    void SetGain(float gain) { gain_.store(gain, std::memory_order_relaxed); }
    float gain() const { return gain_.load(std::memory_order_relaxed); }

  private:
    std::vector<float> buffer_;
    std::atomic<std::size_t> head_{0};  // next write
    std::atomic<std::size_t> tail_{0};  // next read
    std::atomic<float> gain_{1.0f};
};

}  // namespace engine
