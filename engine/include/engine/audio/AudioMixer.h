#pragma once
// An audio mixer asset: a tree of groups under "Master", each with a volume in decibels, and
// exposed parameters that name a group's volume so code can set it by name.
//
// Sources route into a group through a shared pointer that keeps the mixer alive (see
// AudioMixer::Group). Main thread only.
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace engine {

class AudioMixer;

struct AudioMixerGroup {
    std::string name;
    AudioMixerGroup* parent = nullptr;  // nullptr for the master group
    float volumeDb = 0.0f;
    AudioMixer* mixer = nullptr;
};

class AudioMixer : public std::enable_shared_from_this<AudioMixer> {
  public:
    static std::shared_ptr<AudioMixer> Create(std::string name);

    const std::string& name() const { return name_; }
    AudioMixerGroup* master() { return groups_.front().get(); }

    // A new group under `parent` (the master group when nullptr). Names are unique: adding a
    // taken name throws std::invalid_argument.
    AudioMixerGroup* AddGroup(const std::string& name, AudioMixerGroup* parent = nullptr);
    AudioMixerGroup* FindGroup(const std::string& name) const;
    // A handle for a source's output that keeps this mixer alive; nullptr for an unknown name.
    std::shared_ptr<AudioMixerGroup> Group(const std::string& name);
    const std::vector<std::unique_ptr<AudioMixerGroup>>& groups() const { return groups_; }

    // Exposes `group`'s volume under `parameter`.
    void ExposeVolume(const std::string& parameter, AudioMixerGroup* group);
    // Sets an exposed parameter in decibels (clamped to -80..20, the range a group's volume
    // takes); false, changing nothing, when no such parameter is exposed.
    bool SetFloat(const std::string& parameter, float decibels);
    bool GetFloat(const std::string& parameter, float& decibels) const;

  private:
    explicit AudioMixer(std::string name);
    std::string name_;
    std::vector<std::unique_ptr<AudioMixerGroup>> groups_;
    std::map<std::string, AudioMixerGroup*> exposed_;
};

}  // namespace engine
