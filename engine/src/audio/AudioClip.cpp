/*
 * Decodes audio files, from memory or from disk, into AudioClip objects holding interleaved float
 * samples, and writes clips back out as WAV. Both loading paths open a libsndfile handle and pass
 * it to ReadAll, which checks the header, reads the frames and cleans the samples. The opener
 * keeps ownership of the handle and closes it on success and on failure alike. Failures surface as
 * std::runtime_error with the clip name or path in the message.
 */
#include "engine/audio/AudioClip.h"

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

namespace engine {
namespace {

// libsndfile reads from memory through these callbacks.
struct MemoryFile {
    // Only a view: the caller's buffer has to stay alive until the handle is closed.
    std::span<const std::uint8_t> bytes;
    sf_count_t offset = 0;
};

sf_count_t MemLength(void* user) {
    return static_cast<sf_count_t>(static_cast<MemoryFile*>(user)->bytes.size());
}
// Clamping keeps the offset within 0..size, which MemRead relies on when it subtracts it from the
// size. In a 100-byte file, seeking -10 from the end gives 90, and seeking to 150 gives 100.
sf_count_t MemSeek(sf_count_t offset, int whence, void* user) {
    auto* f = static_cast<MemoryFile*>(user);
    const auto size = static_cast<sf_count_t>(f->bytes.size());
    sf_count_t base = whence == SEEK_CUR ? f->offset : whence == SEEK_END ? size : 0;
    f->offset = std::clamp<sf_count_t>(base + offset, 0, size);
    return f->offset;
}
sf_count_t MemRead(void* ptr, sf_count_t count, void* user) {
    auto* f = static_cast<MemoryFile*>(user);
    const auto size = static_cast<sf_count_t>(f->bytes.size());
    // A read past the end is cut short: with 100 bytes and offset 90, a request for 64 returns 10,
    // and the next one returns 0.
    sf_count_t n = std::clamp<sf_count_t>(count, 0, size - f->offset);
    if (n > 0) std::memcpy(ptr, f->bytes.data() + f->offset, static_cast<std::size_t>(n));
    f->offset += n;
    return n;
}
sf_count_t MemWrite(const void*, sf_count_t, void*) { return 0; }
sf_count_t MemTell(void* user) { return static_cast<MemoryFile*>(user)->offset; }

// Borrows the handle and never closes it, even when it throws. The name is moved into the clip
// only after the checks whose messages use it.
std::shared_ptr<const AudioClip> ReadAll(SNDFILE* file, const SF_INFO& info, std::string name) {
    if (info.channels <= 0 || info.channels > 8 || info.samplerate <= 0 || info.samplerate > 384000)
        throw std::runtime_error("audio clip " + name + ": unsupported format");
    // Checked before the resize, so that a header claiming a huge length fails here and not as an
    // enormous allocation.
    if (info.frames < 0 || static_cast<std::uint64_t>(info.frames) > kMaxClipFrames)
        throw std::runtime_error("audio clip " + name + ": too long");
    auto clip = std::make_shared<AudioClip>();
    clip->name = std::move(name);
    clip->sampleRate = info.samplerate;
    clip->channels = info.channels;
    clip->samples.resize(static_cast<std::size_t>(info.frames) *
                         static_cast<std::size_t>(info.channels));
    sf_count_t got = sf_readf_float(file, clip->samples.data(), info.frames);
    if (got < 0) got = 0;
    // The header's frame count can exceed what decodes. If a stereo file declares 1000 frames and
    // yields 600, the buffer shrinks from 2000 floats to 1200, leaving no silent tail.
    clip->samples.resize(static_cast<std::size_t>(got) * static_cast<std::size_t>(info.channels));
    // A decoder can hand back non-finite values from a damaged float file; they would poison
    // every sample of the mix they join.
    for (float& s : clip->samples)
        if (!std::isfinite(s)) s = 0.0f;
    return clip;
}

}  // namespace

std::shared_ptr<const AudioClip> DecodeAudioClip(std::span<const std::uint8_t> bytes,
                                                 std::string name) {
    // Must outlive the handle, since the callbacks receive its address on each access, so both
    // exits close the file before returning.
    MemoryFile memory{bytes, 0};
    SF_VIRTUAL_IO io{MemLength, MemSeek, MemRead, MemWrite, MemTell};
    SF_INFO info{};
    SNDFILE* file = sf_open_virtual(&io, SFM_READ, &info, &memory);
    if (!file) throw std::runtime_error("audio clip " + name + ": " + sf_strerror(nullptr));
    try {
        auto clip = ReadAll(file, info, std::move(name));
        sf_close(file);
        return clip;
    } catch (...) {
        sf_close(file);
        throw;
    }
}

std::shared_ptr<const AudioClip> LoadAudioClip(const std::string& path) {
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (!file) throw std::runtime_error("audio clip " + path + ": " + sf_strerror(nullptr));
    try {
        auto clip = ReadAll(file, info, path);
        sf_close(file);
        return clip;
    } catch (...) {
        sf_close(file);
        throw;
    }
}

void WriteWavFile(const std::string& path, const AudioClip& clip) {
    SF_INFO info{};
    info.samplerate = clip.sampleRate;
    info.channels = clip.channels;
    // Float samples are stored as they are, so values beyond 1.0 are not clipped.
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!file) throw std::runtime_error("cannot write " + path + ": " + sf_strerror(nullptr));
    const auto frames = static_cast<sf_count_t>(clip.frames());
    const sf_count_t written = sf_writef_float(file, clip.samples.data(), frames);
    // Closing can fail too, so its result counts as part of the write; closing before the check
    // also releases the handle when the write fell short.
    const int closed = sf_close(file);
    if (written != frames || closed != 0) throw std::runtime_error("cannot write " + path);
}

}  // namespace engine
