/*
 * Mixes the registered sources into one interleaved float block for the sink, paced by game time.
 * A Late-phase frame system calls RenderToClock, which works out how many frames are owed since
 * construction and asks Render for that many. Render collects voices from the sources, lets
 * MixVoices mix them, writes the new positions back and adds the streams on top. Sources and
 * listeners are held as raw pointers, so they have to unregister before they are destroyed.
 */
#include "engine/audio/AudioSystem.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "engine/EngineContext.h"
#include "engine/FrameLoop.h"
#include "engine/Scene.h"
#include "engine/Time.h"
#include "engine/audio/AudioMix.h"
#include "engine/audio/AudioSource.h"

namespace engine {
namespace {
// The current system, one per engine context.
struct AudioSystemState {
    AudioSystem* current = nullptr;
};
AudioSystem*& CurrentSlot() { return EngineContext::Current().State<AudioSystemState>().current; }

template <typename T>
void AddOnce(std::vector<T*>& list, T* item) {
    if (std::find(list.begin(), list.end(), item) == list.end()) list.push_back(item);
}
template <typename T>
void Erase(std::vector<T*>& list, T* item) {
    list.erase(std::remove(list.begin(), list.end(), item), list.end());
}
}  // namespace

// previous_ takes the slot's value in the initialiser list, before the body overwrites the slot,
// so the destructor can put it back. The scene walk picks up components that were enabled earlier;
// Register ignores duplicates, so registering again is harmless.
AudioSystem::AudioSystem(FrameLoop* loop) : loop_(loop), previous_(CurrentSlot()) {
    CurrentSlot() = this;
    sink_ = std::make_shared<NullAudioSink>();
    startTime_ = Time::time();
    for (GameObject* root : Scene::Active().Roots()) {
        for (AudioSource* s : root->GetComponentsInChildren<AudioSource>())
            if (s->isActiveAndEnabled()) Register(s);
        for (AudioListener* l : root->GetComponentsInChildren<AudioListener>())
            if (l->isActiveAndEnabled()) Register(l);
    }
    if (loop_) systemId_ = loop_->AddSystem(FramePhase::Late, [this] { RenderToClock(); });
}

AudioSystem::~AudioSystem() {
    if (loop_) loop_->RemoveSystem(systemId_);
    // If another system has taken the slot since, it stays current.
    if (CurrentSlot() == this) CurrentSlot() = previous_;
}

AudioSystem* AudioSystem::Current() { return CurrentSlot(); }

void AudioSystem::SetSink(std::shared_ptr<AudioSink> sink) {
    // Null becomes a silent sink, so Render can write without a check.
    sink_ = sink ? std::move(sink) : std::make_shared<NullAudioSink>();
}

void AudioSystem::AddStream(std::shared_ptr<AudioStream> stream) {
    // A stream listed twice would be read twice per block and so lose its continuity.
    if (stream && std::find(streams_.begin(), streams_.end(), stream) == streams_.end())
        streams_.push_back(std::move(stream));
}

void AudioSystem::RemoveStream(const std::shared_ptr<AudioStream>& stream) {
    streams_.erase(std::remove(streams_.begin(), streams_.end(), stream), streams_.end());
}

void AudioSystem::Register(AudioSource* source) { AddOnce(sources_, source); }
void AudioSystem::Unregister(AudioSource* source) { Erase(sources_, source); }
void AudioSystem::Register(AudioListener* listener) { AddOnce(listeners_, listener); }
void AudioSystem::Unregister(AudioListener* listener) { Erase(listeners_, listener); }

void AudioSystem::RenderToClock() {
    const double elapsed = std::max(0.0, Time::time() - startTime_);
    // Due frames come from the total elapsed time, not from summed frame deltas, so rounding does
    // not build up. At a rate of 48000, 0.01 s gives 480 due; with 300 rendered, 180 follow. The
    // small addend keeps a product such as 479.9999999 from flooring to 479.
    const auto due = static_cast<std::uint64_t>(std::floor(elapsed * kSampleRate + 1e-6));
    if (due > rendered_) Render(static_cast<std::size_t>(due - rendered_));
}

void AudioSystem::Render(std::size_t frames) {
    block_.assign(frames * kChannels, 0.0f);
    const bool hearing = std::any_of(listeners_.begin(), listeners_.end(),
                                     [](AudioListener* l) { return l->isActiveAndEnabled(); });

    // The group table of every mixer a playing source routes into, parents before use.
    std::vector<MixGroup> groups;
    std::unordered_map<const AudioMixerGroup*, int> groupIndex;
    // Takes itself as an argument because a lambda cannot call itself by name. The parent is added
    // first, so its index is below its child's: for a group with one parent, the parent gets 0
    // (its own parent is -1) and the group gets 1.
    auto indexOf = [&](auto&& self, const AudioMixerGroup* g) -> int {
        if (!g) return -1;
        if (auto it = groupIndex.find(g); it != groupIndex.end()) return it->second;
        const int parent = self(self, g->parent);
        groups.push_back({DbToGain(g->volumeDb), parent});
        groupIndex[g] = static_cast<int>(groups.size()) - 1;
        return groupIndex[g];
    };
    std::vector<MixVoice> voices;
    std::vector<AudioSource*> owners;
    for (AudioSource* s : sources_) {
        if (!s->playing_ || !s->clip || !s->isActiveAndEnabled()) continue;
        MixVoice v;
        v.clip = s->clip.get();
        v.position = s->position_;
        v.loop = s->loop;
        // A muted or unheard source still becomes a voice, at zero gain, so its position and
        // finished state are written back below.
        v.gain = (s->mute || !hearing) ? 0.0f : std::clamp(s->volume, 0.0f, 1.0f);
        v.group = indexOf(indexOf, s->outputAudioMixerGroup.get());
        voices.push_back(v);
        owners.push_back(s);
    }
    MixVoices(voices, groups, block_, kChannels, kSampleRate);
    for (std::size_t i = 0; i < owners.size(); ++i) {
        owners[i]->position_ = voices[i].position;
        // Stop comes after the position is stored, so nothing it changes is overwritten.
        if (voices[i].finished) owners[i]->Stop();
    }

    // Streams beside the mixer: read even when no one listens, so they never back up.
    streamBlock_.resize(frames);
    for (const auto& stream : streams_) {
        const std::size_t got = stream->Read(streamBlock_.data(), frames);
        const float gain = hearing ? stream->gain() : 0.0f;
        // Checked after the read, which has already drained the stream; a NaN gain would spoil the
        // whole block.
        if (gain == 0.0f || !std::isfinite(gain)) continue;
        for (std::size_t i = 0; i < got; ++i) {
            const float s = streamBlock_[i] * gain;
            for (int c = 0; c < kChannels; ++c)
                block_[i * kChannels + static_cast<std::size_t>(c)] += s;
        }
    }

    rendered_ += frames;
    sink_->Write(block_, kChannels, kSampleRate);
}

}  // namespace engine
