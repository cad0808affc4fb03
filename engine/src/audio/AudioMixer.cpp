/*
 * Holds a tree of mixer groups under one master group and lets named parameters set group volumes
 * in decibels. Groups are owned by the mixer and refer back to it, which is how AddGroup and
 * ExposeVolume reject groups of another mixer. Callers add a group first, expose its volume under
 * a parameter name, and then use SetFloat and GetFloat with that name.
 */
#include "engine/audio/AudioMixer.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "engine/audio/AudioMix.h"

namespace engine {

// Group calls shared_from_this, which needs a shared_ptr to own the mixer already.
std::shared_ptr<AudioMixer> AudioMixer::Create(std::string name) {
    return std::shared_ptr<AudioMixer>(new AudioMixer(std::move(name)));
}

AudioMixer::AudioMixer(std::string name) : name_(std::move(name)) {
    auto master = std::make_unique<AudioMixerGroup>();
    master->name = "Master";
    master->mixer = this;
    groups_.push_back(std::move(master));
}

// Names are unique within the mixer, and "Master" is taken from construction. A null parent
// attaches the group to the master.
AudioMixerGroup* AudioMixer::AddGroup(const std::string& name, AudioMixerGroup* parent) {
    if (FindGroup(name)) throw std::invalid_argument("mixer group exists: " + name);
    if (parent && parent->mixer != this)
        throw std::invalid_argument("mixer group " + name + ": parent of another mixer");
    auto group = std::make_unique<AudioMixerGroup>();
    group->name = name;
    group->parent = parent ? parent : master();
    group->mixer = this;
    groups_.push_back(std::move(group));
    // Each group has its own allocation, so this pointer stays valid when the vector grows.
    return groups_.back().get();
}

AudioMixerGroup* AudioMixer::FindGroup(const std::string& name) const {
    for (const auto& g : groups_)
        if (g->name == name) return g.get();
    return nullptr;
}

std::shared_ptr<AudioMixerGroup> AudioMixer::Group(const std::string& name) {
    AudioMixerGroup* group = FindGroup(name);
    if (!group) return nullptr;
    // Shares the mixer's reference count while pointing at the group, so holding a group keeps its
    // whole mixer alive.
    return std::shared_ptr<AudioMixerGroup>(shared_from_this(), group);
}

void AudioMixer::ExposeVolume(const std::string& parameter, AudioMixerGroup* group) {
    if (!group || group->mixer != this)
        throw std::invalid_argument("exposed parameter " + parameter + ": not a group of " + name_);
    // Exposing an already used name redirects it to the new group.
    exposed_[parameter] = group;
}

bool AudioMixer::SetFloat(const std::string& parameter, float decibels) {
    auto it = exposed_.find(parameter);
    // NaN has to be refused here because clamp would pass it through.
    if (it == exposed_.end() || std::isnan(decibels)) return false;
    // Out-of-range values are limited, not rejected: 35 is stored as 20 and still returns true.
    it->second->volumeDb = std::clamp(decibels, kSilenceDb, 20.0f);
    return true;
}

bool AudioMixer::GetFloat(const std::string& parameter, float& decibels) const {
    auto it = exposed_.find(parameter);
    // The output argument is left untouched when the parameter is unknown.
    if (it == exposed_.end()) return false;
    decibels = it->second->volumeDb;
    return true;
}

}  // namespace engine
