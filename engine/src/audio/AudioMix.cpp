/*
 * Converts between decibels and linear gain, and mixes voices into an interleaved output buffer.
 * For each voice, MixVoices multiplies its own gain by the gains along its chain of groups, then
 * steps through the clip at the ratio of the two sample rates, interpolating between neighbouring
 * frames. Position and finished state are written back to the voice, so consecutive calls continue
 * the same playback. Output is added to what the buffer already holds, so the caller decides when
 * to clear it.
 */
#include "engine/audio/AudioMix.h"

#include <cmath>

#include "engine/audio/AudioClip.h"

namespace engine {

// Amplitude scale: 20 dB gives 10 and 0 dB gives 1. At or below kSilenceDb the result is exactly
// 0, which lets MixVoices skip the sample work.
float DbToGain(float decibels) {
    if (!(decibels > kSilenceDb)) return 0.0f;  // NaN too
    return std::pow(10.0f, decibels / 20.0f);
}

float GainToDb(float gain) {
    const float floor = std::pow(10.0f, kSilenceDb / 20.0f);
    if (!(gain > floor)) return kSilenceDb;
    return 20.0f * std::log10(gain);
}

// Walks from the group up through its parents; a negative index ends the walk, so a voice without
// a group gets 1.
float EffectiveGroupGain(std::span<const MixGroup> groups, int index) {
    float gain = 1.0f;
    std::size_t steps = 0;
    while (index >= 0) {
        // A chain without a cycle visits at most groups.size() entries, so exceeding that count
        // means the parents loop. That case and an out-of-range index both mute the voice.
        if (static_cast<std::size_t>(index) >= groups.size() || steps++ > groups.size())
            return 0.0f;
        gain *= groups[static_cast<std::size_t>(index)].gain;
        index = groups[static_cast<std::size_t>(index)].parent;
    }
    return gain;
}

void MixVoices(std::span<MixVoice> voices, std::span<const MixGroup> groups, std::span<float> out,
               int outChannels, int outSampleRate) {
    if (outChannels <= 0 || outSampleRate <= 0) return;
    const std::size_t outFrames = out.size() / static_cast<std::size_t>(outChannels);
    for (MixVoice& v : voices) {
        if (v.finished || !v.clip) continue;
        const AudioClip& clip = *v.clip;
        const std::size_t frames = clip.frames();
        if (frames == 0 || clip.sampleRate <= 0) {
            // Nothing to play: a one-shot ends at once, while a looping voice stays unfinished.
            v.finished = !v.loop;
            continue;
        }
        const int channels = clip.channels;
        const float gain = v.gain * EffectiveGroupGain(groups, v.group);
        // Clip frames advanced per output frame: a 24000 Hz clip in a 48000 Hz output moves 0.5 at
        // a time.
        const double step = static_cast<double>(clip.sampleRate) / outSampleRate;
        const auto length = static_cast<double>(frames);
        double pos = v.position;
        if (!(pos >= 0.0) || pos >= length)
            pos = v.loop ? std::fmod(std::fabs(pos), length) : length;
        for (std::size_t i = 0; i < outFrames; ++i) {
            if (pos >= length) {
                if (!v.loop) {
                    v.finished = true;
                    break;
                }
                // Removes whole lengths at once because a step may be longer than a short clip:
                // length 3 and position 7.5 give 1.5.
                pos -= length * std::floor(pos / length);
            }
            const auto i0 = static_cast<std::size_t>(pos);
            std::size_t i1 = i0 + 1;
            // On the last frame a loop blends into frame 0 to join smoothly, while a one-shot
            // holds its last value.
            if (i1 >= frames) i1 = v.loop ? 0 : i0;
            const auto frac = static_cast<float>(pos - static_cast<double>(i0));
            // A muted voice skips only the arithmetic; its position still advances, so it stays in
            // time when unmuted.
            if (gain != 0.0f) {
                float* o = out.data() + i * static_cast<std::size_t>(outChannels);
                const float* a = clip.samples.data() + i0 * static_cast<std::size_t>(channels);
                const float* b = clip.samples.data() + i1 * static_cast<std::size_t>(channels);
                if (channels == 1) {
                    const float s = (a[0] + (b[0] - a[0]) * frac) * gain;
                    for (int c = 0; c < outChannels; ++c) o[c] += s;
                } else {
                    // Surplus clip channels wrap around the output: with stereo output, channels 0
                    // and 2 both land in output 0.
                    for (int c = 0; c < channels; ++c)
                        o[c % outChannels] += (a[c] + (b[c] - a[c]) * frac) * gain;
                }
            }
            pos += step;
        }
        // The fraction is kept, so the next block resumes between frames without a jump.
        v.position = pos;
    }
}

}  // namespace engine
