/*
 * Passes float samples from one writer thread to one reader thread through a lock-free ring
 * buffer. Write alone advances the head and Read alone advances the tail, so a second writer or
 * reader would break it. Neither waits: each transfers what it can and returns that count.
 */
#include "engine/audio/AudioStream.h"

#include <algorithm>

namespace engine {

// One slot stays empty so that a full ring and an empty one differ.
AudioStream::AudioStream(std::size_t capacityFrames)
    : buffer_(std::max<std::size_t>(capacityFrames, 1) + 1) {}

std::size_t AudioStream::Available() const {
    const std::size_t head = head_.load(std::memory_order_acquire);
    const std::size_t tail = tail_.load(std::memory_order_acquire);
    // Once the head has wrapped, the used part spans the end: size 5, tail 3 and head 1 give 5 - 3
    // + 1 = 3.
    return head >= tail ? head - tail : buffer_.size() - tail + head;
}

std::size_t AudioStream::Write(const float* samples, std::size_t frames) {
    const std::size_t size = buffer_.size();
    std::size_t head = head_.load(std::memory_order_relaxed);
    const std::size_t tail = tail_.load(std::memory_order_acquire);
    const std::size_t used = head >= tail ? head - tail : size - tail + head;
    // The slot kept empty is not offered: size 5 with 3 used leaves room for 1.
    const std::size_t n = std::min(frames, size - 1 - used);
    for (std::size_t i = 0; i < n; ++i) {
        buffer_[head] = samples[i];
        head = head + 1 == size ? 0 : head + 1;
    }
    // Release publishes the samples before the new head, so a reader that sees this head also sees
    // the data.
    head_.store(head, std::memory_order_release);
    return n;
}

std::size_t AudioStream::Read(float* out, std::size_t frames) {
    const std::size_t size = buffer_.size();
    const std::size_t head = head_.load(std::memory_order_acquire);
    std::size_t tail = tail_.load(std::memory_order_relaxed);
    const std::size_t used = head >= tail ? head - tail : size - tail + head;
    const std::size_t n = std::min(frames, used);
    for (std::size_t i = 0; i < n; ++i) {
        out[i] = buffer_[tail];
        tail = tail + 1 == size ? 0 : tail + 1;
    }
    // Stored after the copying, so the writer cannot reuse slots that are still being read.
    tail_.store(tail, std::memory_order_release);
    return n;
}

}  // namespace engine
