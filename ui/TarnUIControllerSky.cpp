// The sky, the sun, the white-out ramp and the mixer volumes.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <stdexcept>

#include "avatar_files/TarnUtil.h"
#include "engine/Environment.h"
#include "engine/Log.h"
#include "engine/Time.h"
#include "session/TarnAvatarsManager.h"
#include "ui/TarnUIController.h"
#include "world/TarnSoundController.h"

namespace TarnSystem {

namespace {

// The skybox is a pointer to member, so LookOf can pick a material without a controller at hand;
// SetSkyState resolves it on its own object with this->*.
struct SkyLook {
    std::shared_ptr<engine::Material> TarnUIController::*skybox;
    glm::vec3 colour;
    float intensity;
    float shadowStrength;
};

// Night also stands for every value outside the enumeration.
SkyLook LookOf(SkyState state) {
    switch (state) {
        case SkyState::Dawn:
            return {&TarnUIController::_dawnSkybox, {0.64f, 0.65f, 0.75f}, 0.6f, 0.4f};
        case SkyState::Noon:
            return {&TarnUIController::_noonSkybox, {1.0f, 1.0f, 1.0f}, 1.0f, 1.0f};
        case SkyState::Cloudy:
            return {&TarnUIController::_cloudSkybox, {0.84f, 0.84f, 0.84f}, 0.6f, 0.4f};
        case SkyState::Dusk:
            return {&TarnUIController::_duskSkybox, {1.0f, 0.56f, 0.44f}, 0.8f, 1.0f};
        case SkyState::Night:
            break;
    }
    return {&TarnUIController::_eveningSkybox, {0.22f, 0.32f, 0.67f}, 0.6f, 0.1f};
}

// The light is a reference that can be empty, so both users of the sun come through here and get a
// named error instead of a null dereference.
engine::Light& Sun(const engine::Ref<engine::Light>& light) {
    if (!light) throw std::runtime_error("TarnUIController: _directionalLight is not set");
    return *light;
}

}  // namespace

// Finds the sound controller before changing anything, so a camera without one throws while the
// old sky is still complete.
void TarnUIController::SetSkyState(SkyState skyState, bool bNeedSync) {
    engine::GameObject* fpsObject = _fpsCamera ? _fpsCamera->gameObject() : nullptr;
    auto* sound = fpsObject ? fpsObject->GetComponent<TarnSoundController>() : nullptr;
    if (!sound)
        throw std::runtime_error(
            "TarnUIController: no TarnSoundController on the first-person camera");
    sound->EnableSound(skyState);
    _skyState = skyState;

    const SkyLook look = LookOf(skyState);
    engine::SkyboxSettings::SetSkybox(this->*look.skybox);
    engine::Light& sun = Sun(_directionalLight);
    sun.color = glm::vec4(look.colour, 1.0f);
    sun.intensity = look.intensity;
    sun.shadowStrength = look.shadowStrength;
    // Comes after the skybox and the sun are set, so that the environment is refreshed from the
    // new look and not the previous one.
    engine::DynamicGI::UpdateEnvironment();

    // With bNeedSync false the sky changes on this machine only.
    if (bNeedSync) TarnAvatarsManager::getInstance()->SendSkyState(skyState);
}

// One step of a ramp, meant to be called each frame until it returns true. With a duration of 2 s
// and 0.5 s elapsed, t is 0.25 and the sun has covered a quarter of the span. The timer goes back
// to 0 only when a ramp finishes, so a ramp broken off halfway leaves its elapsed time to the next
// one, whichever its direction.
bool TarnUIController::UpdateWhiteoutIntensity(bool bRaise) {
    engine::Light& sun = Sun(_directionalLight);
    _whiteoutTimer += engine::Time::deltaTime();
    const float t = std::clamp(_whiteoutTimer / _whiteoutDuration, 0.0f, 1.0f);
    const float span = WHITEOUT_INTENSITY - NORMAL_INTENSITY;
    sun.intensity = bRaise ? NORMAL_INTENSITY + span * t : WHITEOUT_INTENSITY - span * t;
    if (t < 1.0f) return false;
    // WHITEOUT_INTENSITY - span can miss the normal value by a rounding error, so the exact
    // constant is stored at the end.
    if (!bRaise) sun.intensity = NORMAL_INTENSITY;
    _whiteoutTimer = 0.0f;
    return true;
}

void TarnUIController::SetAudioVolume(const std::string& name, float volume) {
    if (!_audioMixer) return;
    // The shortest text that reads back as the same value: 20, -34.86186.
    char number[32];
    // to_chars writes no terminating zero; the text ends at written.ptr.
    auto written = std::to_chars(number, number + sizeof number, volume);
    engine::Log::Info("★[" + engine::Log::Escaped(name) + "] " + std::string(number, written.ptr) +
                      "db");
    // A parameter the mixer does not expose changes nothing.
    (void)_audioMixer->SetFloat(name, volume);
}

// Interpolates between the limits in linear amplitude, not in decibels. For -10..20 dB at slider
// 50 the amplitudes are 0.316 and 10, their middle is 5.158, and the result is about 14.25 dB
// rather than 5.
float TarnUtil::GetGainDb(float minDb, float maxDb, float sliderValue) {
    constexpr float kSilent = -80.0f;
    // Written as a negated comparison so that NaN ends here too, along with zero and negative
    // positions.
    if (!(sliderValue > 0.0f)) return kSilent;
    const double a = std::pow(10.0, minDb / 20.0);
    const double b = std::pow(10.0, maxDb / 20.0);
    // Positions above 100 count as 100 and give maxDb.
    const double t = std::clamp(sliderValue / 100.0, 0.0, 1.0);
    const double g = a + (b - a) * t;
    // log10 of zero would be minus infinity, so a gain that has vanished gets the same floor as a
    // slider at zero.
    if (g <= 0.0) return kSilent;
    return static_cast<float>(20.0 * std::log10(g));
}

}  // namespace TarnSystem
