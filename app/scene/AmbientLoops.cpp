/*
 * Synthesises three looping clips from filtered noise. MakeAmbientLoop seeds a generator from the
 * loop's enum value, lets Breeze make the noise bed, then shapes that bed or adds tones to it in
 * place. All added modulation either completes whole cycles in the six seconds or lies wholly
 * inside them, which keeps the seam that Breeze has closed free of a jump.
 */
#include "app/scene/AmbientLoops.h"

#include <cmath>
#include <numbers>
#include <random>
#include <vector>

namespace hollowfen::scene {
namespace {

constexpr int kRate = 48000;
constexpr double kSeconds = 6.0;
constexpr double kTwoPi = 2.0 * std::numbers::pi;

// Noise through a one-pole low-pass; the loop's end fades into its start so it wraps cleanly.
std::vector<float> Breeze(std::mt19937& random, float cutoffHz, float level) {
    const auto frames = static_cast<std::size_t>(kSeconds * kRate);
    // A quarter of a second, 12000 frames. The raw buffer is longer than the 288000-frame loop by
    // this much, so the noise that would have followed the last frame is there to blend into the
    // start.
    const std::size_t fade = kRate / 4;
    std::normal_distribution<float> noise(0.0f, 1.0f);
    std::vector<float> raw(frames + fade);
    // Smoothing factor for the cutoff: at 900 Hz it is about 0.11, so each sample moves y about
    // 11% of the way to the new noise value. A lower cutoff gives a smaller step and a duller
    // sound.
    const float a = 1.0f - std::exp(-static_cast<float>(kTwoPi) * cutoffHz / kRate);
    float y = 0.0f;
    for (float& s : raw) {
        y += a * (noise(random) - y);
        s = y;
    }
    std::vector<float> out(frames);
    for (std::size_t i = 0; i < frames; ++i) out[i] = raw[i];
    for (std::size_t i = 0; i < fade; ++i) {
        const float t = static_cast<float>(i) / static_cast<float>(fade);
        // At i = 0 this is exactly raw[frames], the successor of the last output sample, so the
        // wrap is continuous. By i = fade the weight has moved to raw[i], which meets the plain
        // copy.
        out[i] = raw[i] * t + raw[frames + i] * (1.0f - t);
    }
    // The small floor keeps the division below finite even if every sample were zero.
    float peak = 1e-6f;
    for (float s : out) peak = std::max(peak, std::fabs(s));
    for (float& s : out) s *= level / peak;
    return out;
}

}  // namespace

const char* AmbientLoopFile(AmbientLoop loop) {
    switch (loop) {
        case AmbientLoop::River:
            return "river.wav";
        case AmbientLoop::Evening:
            return "evening.wav";
        case AmbientLoop::Night:
            return "night.wav";
    }
    return "";
}

std::shared_ptr<engine::AudioClip> MakeAmbientLoop(AmbientLoop loop) {
    // Fixed seeds, 7 for River to 9 for Night, so repeated calls in one build give the same
    // samples.
    std::mt19937 random(static_cast<unsigned>(loop) + 7u);
    auto clip = std::make_shared<engine::AudioClip>();
    clip->name = AmbientLoopFile(loop);
    clip->sampleRate = kRate;
    clip->channels = 1;
    switch (loop) {
        case AmbientLoop::River: {
            clip->samples = Breeze(random, 900.0f, 0.5f);
            // The water's swell: slow, whole cycles per loop.
            for (std::size_t i = 0; i < clip->samples.size(); ++i)
                clip->samples[i] *=
                    0.8f +
                    0.2f * static_cast<float>(std::sin(kTwoPi * 3.0 * i / clip->samples.size()));
            break;
        }
        case AmbientLoop::Evening: {
            clip->samples = Breeze(random, 300.0f, 0.15f);
            // Crickets: 4.5 kHz chirps, four pulses each, three times a second.
            for (std::size_t i = 0; i < clip->samples.size(); ++i) {
                const double t = static_cast<double>(i) / kRate;
                // Phase within one third of a second. Its first tenth holds four pulses, as 0.1 *
                // 40 = 4, and each sounds for half its length under a half-sine, so it starts and
                // ends at zero.
                const double chirp = std::fmod(t * 3.0, 1.0);
                const double pulse = std::fmod(chirp * 40.0, 1.0);
                const double env =
                    chirp < 0.1 && pulse < 0.5 ? std::sin(std::numbers::pi * pulse * 2.0) : 0.0;
                clip->samples[i] += static_cast<float>(0.2 * env * std::sin(kTwoPi * 4500.0 * t));
            }
            break;
        }
        case AmbientLoop::Night: {
            clip->samples = Breeze(random, 150.0f, 0.1f);
            // An owl: two soft hoots at 400 Hz once per loop.
            for (std::size_t i = 0; i < clip->samples.size(); ++i) {
                const double t = static_cast<double>(i) / kRate;
                for (double start : {1.0, 1.6}) {
                    // Position within a 0.35 s hoot: they run from 1.0 to 1.35 s and from 1.6 to
                    // 1.95 s, clear of the seam.
                    const double u = (t - start) / 0.35;
                    if (u > 0.0 && u < 1.0)
                        clip->samples[i] += static_cast<float>(
                            0.25 * std::sin(std::numbers::pi * u) * std::sin(kTwoPi * 400.0 * t));
                }
            }
            break;
        }
    }
    return clip;
}

}  // namespace hollowfen::scene
