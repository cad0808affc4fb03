#pragma once
// The mix itself, over plain records: no scene, no threads, no state beyond what it is given.
// The audio system fills these records from the sources and the mixer once per block.
//
// - Gains are linear amplitude factors; a group's effective gain is its own times its parents'.
// - A voice advances through its clip whatever its gain, so a muted loop stays in step and comes
//   back where it would have been.
// - A clip of another sample rate is stepped at its own rate with linear interpolation.
// - Channels: a mono clip feeds every output channel; otherwise clip channel c feeds output
//   channel c modulo the output's channels.
#include <cstddef>
#include <span>

namespace engine {

struct AudioClip;

inline constexpr float kSilenceDb = -80.0f;  // at or below this a gain is silence

// 10^(dB/20), or 0 at or below kSilenceDb.
float DbToGain(float decibels);
// 20 log10(gain), or kSilenceDb for gains at or below 10^(-80/20).
float GainToDb(float gain);

struct MixGroup {
    float gain = 1.0f;
    int parent = -1;  // index into the group table, or -1 for a root
};

struct MixVoice {
    const AudioClip* clip = nullptr;
    double position = 0.0;  // in clip frames
    bool loop = false;
    float gain = 1.0f;
    int group = -1;         // index into the group table, or -1 to go straight to the output
    bool finished = false;  // set by the mix when a one-shot voice runs off its clip's end
};

// Effective gain of group `index` (1 for -1); a parent chain that loops or leaves the table
// counts as silence rather than hanging or reading out of bounds.
float EffectiveGroupGain(std::span<const MixGroup> groups, int index);

// Adds every voice into `out` (interleaved, `outChannels` channels at `outSampleRate`), advancing
// their positions. `out` is added to, not cleared.
void MixVoices(std::span<MixVoice> voices, std::span<const MixGroup> groups, std::span<float> out,
               int outChannels, int outSampleRate);

}  // namespace engine
