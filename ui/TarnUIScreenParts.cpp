/*
 * Converts slider positions to decibels for the named mixer parameters, and turns a missing voice
 * manager into an error that names the screen.
 */
#include "ui/TarnUIScreenParts.h"

#include <stdexcept>
#include <string>

#include "avatar_files/TarnUtil.h"
#include "ui/TarnUI.h"
#include "voice/VivoxVoiceManager.h"

namespace TarnSystem {

VivoxVoiceManager& RequireVoice(const engine::Ref<VivoxVoiceManager>& voice, const char* screen) {
    if (!voice) throw std::runtime_error(std::string(screen) + ": no voice manager");
    return *voice;
}

void ApplyMasterVolume(float sliderValue) {
    TarnUI::getInstance()->SetAudioVolume("ExposedParam_Master",
                                          TarnUtil::GetGainDb(-10.0f, 20.0f, sliderValue));
}

// One slider drives two parameters with different ranges: position 10 gives about -34.9 dB and
// -20.0 dB, position 0 gives -80 dB for both.
void ApplyEnvVolume(float sliderValue) {
    TarnUI* ui = TarnUI::getInstance();
    ui->SetAudioVolume("ExposedParam_River", TarnUtil::GetGainDb(-70.0f, -15.0f, sliderValue));
    ui->SetAudioVolume("ExposedParam_Env", TarnUtil::GetGainDb(-70.0f, 0.0f, sliderValue));
}

}  // namespace TarnSystem
