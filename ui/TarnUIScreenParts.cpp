#include "ui/TarnUIScreenParts.h"

#include "avatar_files/TarnUtil.h"
#include "ui/TarnUI.h"

namespace TarnSystem {

void ApplyMasterVolume(float sliderValue) {
    TarnUI::getInstance()->SetAudioVolume("ExposedParam_Master",
                                          TarnUtil::GetGainDb(-10.0f, 20.0f, sliderValue));
}

void ApplyEnvVolume(float sliderValue) {
    TarnUI* ui = TarnUI::getInstance();
    ui->SetAudioVolume("ExposedParam_River", TarnUtil::GetGainDb(-70.0f, -15.0f, sliderValue));
    ui->SetAudioVolume("ExposedParam_Env", TarnUtil::GetGainDb(-70.0f, 0.0f, sliderValue));
}

}  // namespace TarnSystem
