#pragma once
// What the room's two screens share: finding their named elements, their voice component, and
// the mixer volumes that the menu's sliders and the play screen's activation set from the
// slider positions.
#include <memory>
#include <stdexcept>
#include <string>

#include "engine/Object.h"
#include "engine/ui/VisualElement.h"

namespace TarnSystem {

class VivoxVoiceManager;

// The element of that name and type under `root`; a template without it fails here, at the
// point of use, naming what is missing.
template <typename T = engine::VisualElement>
std::shared_ptr<T> RequireElement(engine::VisualElement& root, const std::string& name) {
    auto element = root.Q<T>(name);
    if (!element) throw std::runtime_error("UI element \"" + name + "\" not found");
    return element;
}

// The voice component a screen was given or made; `screen` names the screen in the error when
// it is gone.
VivoxVoiceManager& RequireVoice(const engine::Ref<VivoxVoiceManager>& voice, const char* screen);

// "ExposedParam_Master" from the speaker (master) slider position, -10..+20 dB.
void ApplyMasterVolume(float sliderValue);
// "ExposedParam_River" (-70..-15 dB), then "ExposedParam_Env" (-70..0 dB), from the
// environment-sound slider position.
void ApplyEnvVolume(float sliderValue);

}  // namespace TarnSystem
