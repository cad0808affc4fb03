/*
 * Turns samples into Opus packets and back, orders received packets for playout, reads and writes
 * sound files, and computes gains and levels. A sender's packets go through
 * VoiceJitterBuffer::Put, come out of Take one per 20 ms step and end in VoiceDecoder::Decode, or
 * in Conceal when none was due. Encoder, decoder and jitter buffer keep state from frame to frame,
 * so each belongs to a single voice. Failures to create, encode or use a file throw AudioError,
 * whereas a bad packet only costs its frame.
 */
#include "voice/sdk/VoiceAudio.h"

#include <opus/opus.h>
#include <sndfile.h>
#include <speex/speex_jitter.h>

#include <algorithm>
#include <cmath>

namespace VoiceSdk {
VoiceEncoder::VoiceEncoder(bool dtx) {
    int error = 0;
    encoder_ = opus_encoder_create(kSampleRate, 1, OPUS_APPLICATION_VOIP, &error);
    if (error != OPUS_OK || !encoder_)
        throw AudioError(std::string("Opus encoder: ") + opus_strerror(error));
    opus_encoder_ctl(encoder_, OPUS_SET_DTX(dtx ? 1 : 0));
    // Bits per second: a 20 ms frame gets about 640 bits, or 80 bytes.
    opus_encoder_ctl(encoder_, OPUS_SET_BITRATE(32000));
    // The receivers conceal lost frames; in-band FEC helps them over a lossy network.
    opus_encoder_ctl(encoder_, OPUS_SET_INBAND_FEC(1));
    opus_encoder_ctl(encoder_, OPUS_SET_PACKET_LOSS_PERC(5));
}

VoiceEncoder::~VoiceEncoder() { opus_encoder_destroy(encoder_); }

std::vector<std::uint8_t> VoiceEncoder::Encode(const Frame& pcm) {
    // The size is also the limit handed to Opus, and Take provides a buffer just as large. The
    // resize below cuts the packet to the n bytes written.
    std::vector<std::uint8_t> packet(1275);
    const int n = opus_encode_float(encoder_, pcm.data(), static_cast<int>(kFrameSamples),
                                    packet.data(), static_cast<opus_int32>(packet.size()));
    if (n < 0) throw AudioError(std::string("Opus encode: ") + opus_strerror(n));
    packet.resize(static_cast<std::size_t>(n));
    return packet;
}

VoiceDecoder::VoiceDecoder() {
    int error = 0;
    decoder_ = opus_decoder_create(kSampleRate, 1, &error);
    if (error != OPUS_OK || !decoder_)
        throw AudioError(std::string("Opus decoder: ") + opus_strerror(error));
}

VoiceDecoder::~VoiceDecoder() { opus_decoder_destroy(decoder_); }

// The length is read from the packet before decoding, so a packet of another duration never
// reaches the decoder's state. One of 10 ms counts 480 samples, not 960, and is concealed. Empty
// packets are sorted out first, because the length check reads the first byte.
bool VoiceDecoder::Decode(std::span<const std::uint8_t> packet, Frame& out) {
    // Only a packet of exactly one 20 ms frame fits the mix's step; anything else is lost.
    const int samples =
        packet.empty() ? OPUS_BAD_ARG
                       : opus_packet_get_nb_samples(
                             packet.data(), static_cast<opus_int32>(packet.size()), kSampleRate);
    if (samples == static_cast<int>(kFrameSamples)) {
        const int n =
            opus_decode_float(decoder_, packet.data(), static_cast<opus_int32>(packet.size()),
                              out.data(), static_cast<int>(kFrameSamples), 0);
        if (n == static_cast<int>(kFrameSamples)) return true;
    }
    Conceal(out);
    return false;
}

void VoiceDecoder::Conceal(Frame& out) {
    // A null packet makes Opus extrapolate from the frames decoded before, so the result depends
    // on this decoder's history. The frame size tells it how much sound is missing.
    const int n =
        opus_decode_float(decoder_, nullptr, 0, out.data(), static_cast<int>(kFrameSamples), 0);
    if (n != static_cast<int>(kFrameSamples)) out.fill(0.0f);
}

VoiceJitterBuffer::VoiceJitterBuffer() : jitter_(jitter_buffer_init(kFrameSamples)) {
    if (!jitter_) throw AudioError("jitter buffer");
}

VoiceJitterBuffer::~VoiceJitterBuffer() { jitter_buffer_destroy(jitter_); }

void VoiceJitterBuffer::Put(std::uint32_t sequence, std::span<const std::uint8_t> packet) {
    JitterBufferPacket p{};
    p.data = const_cast<char*>(reinterpret_cast<const char*>(packet.data()));
    p.len = static_cast<spx_uint32_t>(packet.size());
    // Playout time in samples: sequence 3 becomes 2880. The unsigned product wraps, yet
    // neighbouring sequences stay 960 apart even across the wrap.
    p.timestamp = sequence * static_cast<spx_uint32_t>(kFrameSamples);
    p.span = kFrameSamples;
    p.sequence = static_cast<spx_uint16_t>(sequence);
    jitter_buffer_put(jitter_, &p);  // copies the bytes
}

std::optional<std::vector<std::uint8_t>> VoiceJitterBuffer::Take() {
    std::vector<std::uint8_t> bytes(1275);
    JitterBufferPacket p{};
    p.data = reinterpret_cast<char*>(bytes.data());
    // On the way in len is the room in the buffer, on the way out the packet's size.
    p.len = static_cast<spx_uint32_t>(bytes.size());
    spx_int32_t offset = 0;
    const int result = jitter_buffer_get(jitter_, &p, kFrameSamples, &offset);
    // The clock must advance once per step whatever get returned, or a missing packet would hold
    // up those after it.
    jitter_buffer_tick(jitter_);
    // This also covers the buffer asking for an extra frame to lengthen its delay; the caller
    // fills either gap the same way.
    if (result != JITTER_BUFFER_OK) return std::nullopt;
    bytes.resize(std::min<std::size_t>(p.len, bytes.size()));
    return bytes;
}

std::vector<float> ReadSoundFile(const std::filesystem::path& path) {
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (!file) throw AudioError("cannot read the sound file " + path.string());
    // Checked before allocating, as the header's frame count sets the buffer size. The limit is
    // 172,800,000 frames, an hour at 48 kHz.
    if (info.channels < 1 || info.samplerate < 1000 || info.samplerate > 384000 ||
        info.frames > static_cast<sf_count_t>(kSampleRate) * 3600) {
        sf_close(file);
        throw AudioError("unusable sound file " + path.string());
    }
    std::vector<float> interleaved(static_cast<std::size_t>(info.frames) *
                                   static_cast<std::size_t>(info.channels));
    const sf_count_t read = sf_readf_float(file, interleaved.data(), info.frames);
    sf_close(file);
    // Sized by the frames really read, so a file shorter than its header says gets no invented
    // tail.
    std::vector<float> mono(static_cast<std::size_t>(std::max<sf_count_t>(read, 0)));
    for (std::size_t i = 0; i < mono.size(); ++i) {
        float sum = 0;
        for (int c = 0; c < info.channels; ++c)
            sum += interleaved[i * static_cast<std::size_t>(info.channels) +
                               static_cast<std::size_t>(c)];
        // The average, not the sum, keeps full-scale channels within full scale.
        mono[i] = sum / static_cast<float>(info.channels);
    }
    if (info.samplerate == kSampleRate) return mono;
    // Linear interpolation is plenty for test voices and a spoken file.
    const double ratio = static_cast<double>(info.samplerate) / kSampleRate;
    // A 24 kHz file has ratio 0.5, so 24000 samples become 48000; output 3 lies at 1.5, halfway
    // between inputs 1 and 2. An empty file gives count 0, so the loop never computes mono.size()
    // - 1.
    const std::size_t count = static_cast<std::size_t>(static_cast<double>(mono.size()) / ratio);
    std::vector<float> out(count);
    for (std::size_t i = 0; i < count; ++i) {
        const double at = static_cast<double>(i) * ratio;
        const std::size_t k = static_cast<std::size_t>(at);
        const float frac = static_cast<float>(at - static_cast<double>(k));
        const float a = mono[std::min(k, mono.size() - 1)];
        // Past the last sample there is no neighbour, so the last one is repeated.
        const float b = mono[std::min(k + 1, mono.size() - 1)];
        out[i] = a + (b - a) * frac;
    }
    return out;
}

void WriteWavFile(const std::filesystem::path& path, std::span<const float> samples) {
    SF_INFO info{};
    info.samplerate = kSampleRate;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!file) throw AudioError("cannot write the sound file " + path.string());
    const sf_count_t written =
        sf_writef_float(file, samples.data(), static_cast<sf_count_t>(samples.size()));
    sf_close(file);
    // A short write, such as on a full disk, is reported after the file is closed.
    if (written != static_cast<sf_count_t>(samples.size()))
        throw AudioError("cannot write the sound file " + path.string());
}

WavFileSource::WavFileSource(const std::filesystem::path& path, bool loop)
    : samples_(ReadSoundFile(path)), loop_(loop) {}

void WavFileSource::Read(Frame& out) {
    for (float& s : out) {
        // Tested per sample, so a loop restarts inside a frame: with 1000 samples the second frame
        // holds the last 40 and then the first 920. An empty file stays silent even when looping.
        if (position_ >= samples_.size() && loop_ && !samples_.empty()) position_ = 0;
        s = position_ < samples_.size() ? samples_[position_++] : 0.0f;
    }
}

float PositionalGain(const Channel3DProperties& p, float distance) {
    if (!std::isfinite(distance)) return 0.0f;
    const float audible = static_cast<float>(p.audibleDistance);
    const float near = static_cast<float>(std::max(p.conversationalDistance, 1));
    // Together with the next test this leaves near < distance <= audible for the models, so the
    // linear one never divides by zero.
    if (distance > audible) return 0.0f;
    if (distance <= near) return 1.0f;
    const float rolloff = std::max(p.audioFadeIntensity, 0.0f);
    switch (p.audioFadeModel) {
        case AudioFadeModel::None:
            return 1.0f;
        case AudioFadeModel::InverseByDistance:
            // With the default properties a distance of 5 gives 1 / (1 + 4) = 0.2. At the audible
            // distance of 32 the gain is still 1/32, and beyond it the sound cuts off.
            return near / (near + rolloff * (distance - near));
        case AudioFadeModel::LinearByDistance:
            // With near 2, audible 10 and rolloff 1, a distance of 6 gives 1 - 4/8 = 0.5. A
            // rolloff above 1 reaches silence before the audible distance, hence the clamp.
            return std::clamp(1.0f - rolloff * (distance - near) / (audible - near), 0.0f, 1.0f);
        case AudioFadeModel::ExponentialByDistance:
            // With near 1 and rolloff 2, a distance of 4 gives 1/16.
            return std::pow(distance / near, -rolloff);
    }
    return 0.0f;
}

float LevelGain(int level) {
    // -20 gives 0.1 and 0 gives 1, so a level can only attenuate.
    return std::pow(10.0f, static_cast<float>(std::min(level, 0)) / 20.0f);
}

double FrameEnergy(const Frame& pcm) {
    double sum = 0;
    for (float s : pcm) sum += static_cast<double>(s) * s;
    const double rms = std::sqrt(sum / kFrameSamples);
    // Written as a negation so that NaN is caught along with silence, whose logarithm would be
    // minus infinity.
    if (!(rms > 0)) return 0.0;
    const double db = 20.0 * std::log10(rms);
    // An RMS of 0.1 is -20 dB and maps to 30/50 = 0.6.
    return std::clamp((db + 50.0) / 50.0, 0.0, 1.0);
}

}  // namespace VoiceSdk
