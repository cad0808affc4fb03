// The mix over plain records, the mixer's parameters, and the audio system measured from its own
// output (a WAV file read back).
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <numbers>
#include <thread>

#include "engine/FrameLoop.h"
#include "engine/Scene.h"
#include "engine/audio/AudioClip.h"
#include "engine/audio/AudioMix.h"
#include "engine/audio/AudioMixer.h"
#include "engine/audio/AudioSource.h"
#include "engine/audio/AudioSystem.h"

namespace engine {
namespace {

// One float is written per frame, so this fits only a mono clip. A flat level lets a test read the
// product of all gains straight from any output sample, whatever the play position.
std::shared_ptr<AudioClip> Constant(float level, std::size_t frames, int rate = 48000) {
    auto clip = std::make_shared<AudioClip>();
    clip->sampleRate = rate;
    clip->samples.assign(frames, level);
    return clip;
}

// Each sample's value is its own frame index, so a mixed value shows where the voice was reading:
// 1.5 means halfway between frames 1 and 2. The sample rate keeps its default.
std::shared_ptr<AudioClip> Ramp(std::size_t frames) {
    auto clip = std::make_shared<AudioClip>();
    for (std::size_t i = 0; i < frames; ++i) clip->samples.push_back(static_cast<float>(i));
    return clip;
}

// The frame count is cut down to a whole number. At 48000 Hz, 0.25 s gives 12000 frames, which
// hold exactly 250 periods of 1000 Hz, so that clip can loop without a jump at the seam.
std::shared_ptr<AudioClip> Sine(float amplitude, float hz, double seconds) {
    auto clip = std::make_shared<AudioClip>();
    const auto frames = static_cast<std::size_t>(seconds * clip->sampleRate);
    for (std::size_t i = 0; i < frames; ++i)
        clip->samples.push_back(
            amplitude *
            static_cast<float>(std::sin(2.0 * std::numbers::pi * hz * i / clip->sampleRate)));
    return clip;
}

// Ten times the log of the mean square equals twenty times the log of the RMS, so no square root
// is needed. Full scale 1.0 is 0 dB. The index from must lie below the size, because the divisor
// is the number of samples left; all-zero input gives minus infinity.
double RmsDb(const std::vector<float>& samples, std::size_t from = 0) {
    double sum = 0.0;
    for (std::size_t i = from; i < samples.size(); ++i) sum += double(samples[i]) * samples[i];
    return 10.0 * std::log10(sum / double(samples.size() - from));
}

TEST(AudioMix, DecibelsAndGroupChains) {
    struct Case {
        float db, gain;
    } cases[] = {{0, 1.0f}, {-6, 0.501187f}, {20, 10.0f}, {-80, 0.0f}, {-200, 0.0f}, {NAN, 0.0f}};
    // Gain is 10^(dB/20), so -6 gives 0.501187. The -80 row proves a real floor: the plain formula
    // would give 0.0001, which is outside the 1e-5 tolerance. NaN has to become silence, or it
    // would spread through every sum it entered.
    for (const auto& c : cases) EXPECT_NEAR(DbToGain(c.db), c.gain, 1e-5) << c.db;
    EXPECT_NEAR(GainToDb(0.5f), -6.0206f, 1e-3);
    EXPECT_EQ(GainToDb(0.0f), kSilenceDb);

    // Each entry is a gain and the index of its parent, with -1 for none. Group 2 multiplies up
    // its chain: 0.25 * 0.5 * 2 = 0.25. Groups 3 and 4 name each other as parent, and group 5
    // names index 9 in a table of six.
    const std::vector<MixGroup> groups = {{2.0f, -1}, {0.5f, 0}, {0.25f, 1},
                                          {1.0f, 4},  {1.0f, 3}, {1.0f, 9}};
    EXPECT_FLOAT_EQ(EffectiveGroupGain(groups, -1), 1.0f);
    EXPECT_FLOAT_EQ(EffectiveGroupGain(groups, 2), 0.25f);
    EXPECT_FLOAT_EQ(EffectiveGroupGain(groups, 3), 0.0f);  // a loop of parents is silence
    EXPECT_FLOAT_EQ(EffectiveGroupGain(groups, 5), 0.0f);  // a parent outside the table
}

TEST(AudioMix, PositionsLoopsAndChannels) {
    auto ramp = Ramp(4);  // 0 1 2 3
    // A looping mono voice at half gain into two channels wraps round its clip.
    std::vector<MixVoice> voices(1);
    // The voice is handed a raw pointer, so the shared_ptr in the test has to outlive the mix.
    voices[0].clip = ramp.get();
    voices[0].loop = true;
    voices[0].gain = 0.5f;
    std::vector<float> out(12, 0.0f);
    // Twelve samples over two channels are six frames. The voice reads 0 1 2 3 0 1, halves each
    // value and writes it to both channels, which leaves the position at 6 - 4 = 2. All these
    // values are exact in binary, so the results can be compared with ==.
    MixVoices(voices, {}, out, 2, 48000);
    EXPECT_EQ(out, (std::vector<float>{0, 0, .5, .5, 1, 1, 1.5, 1.5, 0, 0, .5, .5}));
    EXPECT_DOUBLE_EQ(voices[0].position, 2.0);
    EXPECT_FALSE(voices[0].finished);

    // A one-shot runs off its end and is finished; a muted voice still advances.
    voices = std::vector<MixVoice>(2);
    voices[0].clip = ramp.get();
    voices[1].clip = ramp.get();
    // Both voices share one output, so anything the muted one added would show in the sums below.
    // Its position must still move on to 2, or unmuting would resume at the wrong place.
    voices[1].gain = 0.0f;
    voices[1].loop = true;
    out.assign(6, 0.0f);
    MixVoices(voices, {}, out, 1, 48000);
    EXPECT_EQ(out, (std::vector<float>{0, 1, 2, 3, 0, 0}));
    EXPECT_TRUE(voices[0].finished);
    EXPECT_DOUBLE_EQ(voices[1].position, 2.0);

    // A clip at half the output rate is stepped at its own rate, interpolated.
    auto slow = Ramp(4);
    // The step is 24000 / 48000 = 0.5 clip frames per output frame. Positions 0, 0.5, 1 and 1.5 on
    // a ramp read back as those same numbers when neighbours are blended linearly.
    slow->sampleRate = 24000;
    voices = std::vector<MixVoice>(1);
    voices[0].clip = slow.get();
    out.assign(4, 0.0f);
    MixVoices(voices, {}, out, 1, 48000);
    EXPECT_EQ(out, (std::vector<float>{0, .5, 1, 1.5}));

    // Stereo clip channels land on their own output channels; the group gain applies.
    auto stereo = std::make_shared<AudioClip>();
    stereo->channels = 2;
    // Samples are interleaved, so this is two frames of left 1 and right -1. The opposite signs
    // expose a swap of the channels, and a mixdown to mono would cancel to 0.
    stereo->samples = {1, -1, 1, -1};
    voices = std::vector<MixVoice>(1);
    voices[0].clip = stereo.get();
    // This is an index into the group table passed to the mix, not a pointer, so it has meaning
    // only together with that table.
    voices[0].group = 0;
    const std::vector<MixGroup> half = {{0.5f, -1}};
    out.assign(4, 0.0f);
    MixVoices(voices, half, out, 2, 48000);
    EXPECT_EQ(out, (std::vector<float>{.5, -.5, .5, -.5}));
}

TEST(AudioMixer, ExposedParameters) {
    auto mixer = AudioMixer::Create("Mixer");
    AudioMixerGroup* river = mixer->AddGroup("River");
    mixer->ExposeVolume("ExposedParam_River", river);
    mixer->ExposeVolume("ExposedParam_Master", mixer->master());

    // The exposed name leads to the group, and the value lands in the group's own volumeDb. A name
    // that was never exposed answers false.
    EXPECT_TRUE(mixer->SetFloat("ExposedParam_River", -34.862f));
    EXPECT_FLOAT_EQ(river->volumeDb, -34.862f);
    EXPECT_FALSE(mixer->SetFloat("ExposedParam_Nothing", 3.0f));
    EXPECT_TRUE(mixer->SetFloat("ExposedParam_Master", 99.0f));  // held to the group range
    float db = 0;
    EXPECT_TRUE(mixer->GetFloat("ExposedParam_Master", db));
    // 99 was stored as 20 although SetFloat answered true: the answer tells that the name is
    // known, not that the value was kept as given.
    EXPECT_FLOAT_EQ(db, 20.0f);
    EXPECT_FALSE(mixer->GetFloat("ExposedParam_Nothing", db));
    // Groups are looked up by name, so a second one of the same name would make the lookup
    // ambiguous.
    EXPECT_THROW(mixer->AddGroup("River"), std::invalid_argument);

    // A source's handle keeps the mixer alive after the scene data let go of it.
    std::shared_ptr<AudioMixerGroup> handle = mixer->Group("River");
    EXPECT_EQ(mixer->Group("None"), nullptr);
    // From here the handle is the only owner the test holds. Reading the parent through it shows
    // that it keeps the whole mixer and not just one group.
    mixer.reset();
    EXPECT_EQ(handle->name, "River");
    EXPECT_EQ(handle->parent->name, "Master");
}

TEST(AudioClipFiles, RoundTripAndBadData) {
    const auto path = std::filesystem::temp_directory_path() / "hollowfen_audio_clip_test.wav";
    auto sine = Sine(0.25f, 440.0f, 0.1);
    WriteWavFile(path.string(), *sine);
    auto loaded = LoadAudioClip(path.string());
    EXPECT_EQ(loaded->sampleRate, 48000);
    EXPECT_EQ(loaded->channels, 1);
    // Equality without a tolerance means the file has to carry the float samples unrounded; a
    // 16-bit file would bring back slightly different values.
    EXPECT_EQ(loaded->samples, sine->samples);
    std::filesystem::remove(path);

    // The RIFF and WAVE marks are right but the data ends after them, so the decoder has to notice
    // that no chunk follows instead of reading on.
    const std::vector<std::uint8_t> junk = {'R', 'I', 'F', 'F', 1, 2, 3, 4, 'W', 'A', 'V', 'E'};
    EXPECT_THROW(DecodeAudioClip(junk, "junk"), std::runtime_error);
    EXPECT_THROW(LoadAudioClip("/nonexistent/clip.wav"), std::runtime_error);
}

class AudioSystemTest : public ::testing::Test {
  protected:
    // The active scene is shared by all tests, so objects left in it would be heard in the next
    // one. TearDown runs after the test body, when the body's local AudioSystem is already gone.
    void TearDown() override { Scene::Active().Clear(); }
};

TEST_F(AudioSystemTest, GroupAtMinusSixComesOutSixLower) {
    const auto path = std::filesystem::temp_directory_path() / "hollowfen_audio_system_test.wav";
    FrameLoop loop;
    {
        AudioSystem audio(&loop);
        audio.SetSink(std::make_shared<WavFileSink>(path.string()));
        auto mixer = AudioMixer::Create("Mixer");
        mixer->ExposeVolume("ExposedParam_River", mixer->AddGroup("River"));

        GameObject* camera = GameObject::Create("Camera");
        camera->AddComponent<AudioListener>();
        auto* source = camera->AddComponent<AudioSource>();
        source->clip = Sine(0.5f, 1000.0f, 0.25);
        source->loop = true;
        source->outputAudioMixerGroup = mixer->Group("River");

        // Thirty frames of 1/60 s are 0.5 s, or 24000 audio frames at 48000 Hz. The two runs
        // together give the 48000 checked below.
        loop.RunFrames(30, 1.0f / 60.0f);  // 0.5 s at 0 dB
        ASSERT_TRUE(mixer->SetFloat("ExposedParam_River", -6.0f));
        loop.RunFrames(30, 1.0f / 60.0f);  // 0.5 s at -6 dB
        EXPECT_EQ(audio.framesRendered(), 48000u);
        // The sink has to be let go before the file is read back.
        audio.SetSink(nullptr);  // closes the file
    }
    auto out = LoadAudioClip(path.string());
    std::filesystem::remove(path);
    ASSERT_EQ(out->channels, 2);
    ASSERT_EQ(out->frames(), 48000u);
    // The file is interleaved stereo, so the first 24000 frames take up 48000 samples, and the
    // volume change falls exactly on this border.
    const std::vector<float> first(out->samples.begin(), out->samples.begin() + 48000);
    const std::vector<float> second(out->samples.begin() + 48000, out->samples.end());
    // A sine's RMS is its amplitude divided by the square root of 2: 0.5 gives 0.3536, about -9.03
    // dB. The mono clip reaches both channels at full level, so measuring them together changes
    // nothing.
    EXPECT_NEAR(RmsDb(first), 20 * std::log10(0.5 / std::sqrt(2.0)), 0.01);
    EXPECT_NEAR(RmsDb(first) - RmsDb(second), 6.0, 0.01);
}

// Collects the output for inspection.
struct CaptureSink : AudioSink {
    std::vector<float> samples;
    // The span is only a view of the caller's buffer, so its samples are copied. Blocks are
    // appended in the order they are written.
    void Write(std::span<const float> s, int, int) override {
        samples.insert(samples.end(), s.begin(), s.end());
    }
};

TEST_F(AudioSystemTest, ListenerMuteVolumeAndStreams) {
    FrameLoop loop;
    AudioSystem audio;  // rendered by hand
    auto sink = std::make_shared<CaptureSink>();
    audio.SetSink(sink);
    auto mixer = AudioMixer::Create("Mixer");
    mixer->ExposeVolume("ExposedParam_Master", mixer->master());
    mixer->ExposeVolume("ExposedParam_Env", mixer->AddGroup("Env"));

    GameObject* camera = GameObject::Create("Camera");
    auto* listener = camera->AddComponent<AudioListener>();
    auto* source = camera->AddComponent<AudioSource>();
    source->clip = Constant(0.5f, 100);
    source->loop = true;
    source->volume = 0.5f;
    source->outputAudioMixerGroup = mixer->Group("Env");
    ASSERT_TRUE(mixer->SetFloat("ExposedParam_Env", -6.0206f));    // x 0.5
    ASSERT_TRUE(mixer->SetFloat("ExposedParam_Master", 6.0206f));  // x 2

    // This reads the newest sample at the time of the call. It needs at least one Render before
    // it, since back() on an empty vector is undefined.
    auto last = [&] { return sink->samples.back(); };
    audio.Render(10);
    // Clip 0.5, source volume 0.5, Env 0.5 and Master 2 multiply to 0.25. Master counts because
    // Env hangs below it.
    EXPECT_NEAR(last(), 0.5f * 0.5f * 0.5f * 2.0f, 1e-5);
    source->mute = true;
    audio.Render(10);
    EXPECT_EQ(last(), 0.0f);
    EXPECT_NEAR(source->time(), 20.0 / 48000, 1e-9);  // muted, still playing
    source->mute = false;
    listener->SetEnabled(false);
    audio.Render(10);
    EXPECT_EQ(last(), 0.0f);
    listener->SetEnabled(true);

    // A stream is mixed after the master group: the mixer does not touch it.
    auto stream = std::make_shared<AudioStream>(64);
    audio.AddStream(stream);
    // With the source off, the stream is all that can be heard in the next render.
    source->SetEnabled(false);
    EXPECT_FALSE(source->isPlaying());
    std::vector<float> voice(100, 0.25f);
    EXPECT_EQ(stream->Write(voice.data(), voice.size()), 64u);  // bounded: the rest is dropped
    // The gain is set after the samples were written and still applies to them: 0.25 * 2 = 0.5.
    // Master is still at x 2, so a stream routed through it would come out at 1.0.
    stream->SetGain(2.0f);
    sink->samples.clear();
    // The 64 mono samples held by the stream fill both channels of 64 frames, indices 0 to 127.
    // The other 16 of the 80 frames have nothing to play.
    audio.Render(80);
    ASSERT_EQ(sink->samples.size(), 160u);
    EXPECT_FLOAT_EQ(sink->samples[0], 0.5f);
    EXPECT_FLOAT_EQ(sink->samples[127], 0.5f);
    EXPECT_FLOAT_EQ(sink->samples[128], 0.0f);  // ran dry: silence

    // A producer on another thread: everything written arrives in order.
    std::thread producer([&] {
        for (int i = 0; i < 1000;) {
            const float v = static_cast<float>(i);
            // A full stream takes nothing, so the counter moves only on success and the same value
            // is tried again. With 1000 values and room for 64, both threads have to run side by
            // side.
            if (stream->Write(&v, 1) == 1) ++i;
        }
    });
    std::vector<float> got;
    while (got.size() < 1000) {
        float v;
        if (stream->Read(&v, 1) == 1) got.push_back(v);
    }
    // The join comes before the ASSERT loop, because a failing ASSERT returns from the test and
    // destroying a thread that is still joinable ends the process.
    producer.join();
    for (int i = 0; i < 1000; ++i) ASSERT_EQ(got[static_cast<std::size_t>(i)], float(i));
    audio.RemoveStream(stream);
}

TEST_F(AudioSystemTest, OneShotStopsAndPicksUpEarlierSources) {
    GameObject* camera = GameObject::Create("Camera");
    camera->AddComponent<AudioListener>();
    auto* source = camera->AddComponent<AudioSource>();
    source->clip = Constant(1.0f, 30);
    source->Play();
    // The source was already playing when the system was made, so the system has to find existing
    // sources and not just those enabled later.
    AudioSystem audio;  // made after the source was enabled
    auto sink = std::make_shared<CaptureSink>();
    audio.SetSink(sink);
    audio.Render(50);
    EXPECT_FALSE(source->isPlaying());
    // Output is stereo, so index 2 * 29 is the left sample of the clip's last frame and 2 * 30 the
    // first one past its end.
    EXPECT_EQ(sink->samples[2 * 29], 1.0f);
    EXPECT_EQ(sink->samples[2 * 30], 0.0f);
}

}  // namespace
}  // namespace engine
