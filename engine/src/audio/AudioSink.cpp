#include "engine/audio/AudioSink.h"

#include <sndfile.h>

#include <stdexcept>

namespace engine {

WavFileSink::WavFileSink(std::string path) : path_(std::move(path)) {
    // Created at once so that a bad path is reported where the sink is chosen, not mid-run.
    Open(2, 48000);
}

WavFileSink::~WavFileSink() {
    if (file_) sf_close(static_cast<SNDFILE*>(file_));
}

void WavFileSink::Open(int channels, int sampleRate) {
    SF_INFO info{};
    info.samplerate = sampleRate;
    info.channels = channels;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* file = sf_open(path_.c_str(), SFM_WRITE, &info);
    if (!file) throw std::runtime_error("cannot write " + path_ + ": " + sf_strerror(nullptr));
    if (file_) sf_close(static_cast<SNDFILE*>(file_));
    file_ = file;
    channels_ = channels;
    sampleRate_ = sampleRate;
}

void WavFileSink::Write(std::span<const float> interleaved, int channels, int sampleRate) {
    if (channels != channels_ || sampleRate != sampleRate_) {
        // The header is written for one format; reopen only while nothing has been written.
        if (frames_ != 0) throw std::runtime_error(path_ + ": output format changed");
        Open(channels, sampleRate);
    }
    const auto frames =
        static_cast<sf_count_t>(interleaved.size() / static_cast<std::size_t>(channels));
    if (sf_writef_float(static_cast<SNDFILE*>(file_), interleaved.data(), frames) != frames)
        throw std::runtime_error("cannot write " + path_);
    frames_ += static_cast<std::size_t>(frames);
}

}  // namespace engine
