#include "ui/TarnUIViewMenu.h"

#include <stdexcept>

#include "engine/ui/Panel.h"
#include "ui/TarnUI.h"
#include "ui/TarnUIController.h"
#include "ui/TarnUIMessage.h"
#include "ui/TarnUIScreenParts.h"
#include "ui/TarnUtilQuarity.h"
#include "ui/TarnUtilSetting.h"
#include "voice/VivoxVoiceManager.h"

namespace TarnSystem {

namespace {

using ListChange = engine::ChangeEvent<std::optional<std::string>>;
using SliderChange = engine::ChangeEvent<float>;

constexpr int kNightIndex = static_cast<int>(SkyState::Night);

}  // namespace

void TarnUIViewMenu::SetVivoxManager(VivoxVoiceManager* vivoxVoiceManager) {
    _vivoxVoiceManage = vivoxVoiceManager;
}

engine::Task<TarnUIViewMenu::MenuResult> TarnUIViewMenu::WaitMenuButtonClickedAsync() {
    _tcs.emplace();
    return _tcs->AsTask();
}

void TarnUIViewMenu::Complete(bool isExit) {
    // Only a wait that is still open takes a press; a second press finds it completed.
    if (_tcs) _tcs->SetResult(MenuResult{isExit});
}

void TarnUIViewMenu::OnInitialize() {
    auto* document = GetComponent<engine::UIDocument>();
    if (!document) throw std::runtime_error("Menu: no UI document");
    _root = document->rootVisualElement();
    _quaritySelct = RequireElement<engine::DropdownField>(*_root, "QuaritySelect");
    _skyStateSelct = RequireElement<engine::DropdownField>(*_root, "SkyStateSelect");
    _speakerVolumeSlider = RequireElement<engine::Slider>(*_root, "SpeakerVolumeSlider");
    _micVolumeSlider = RequireElement<engine::Slider>(*_root, "MicVolumeSlider");
    _soundVolumeSlider = RequireElement<engine::Slider>(*_root, "SoundVolumeSlider");
    _chatVolumeSlider = RequireElement<engine::Slider>(*_root, "ChatVolumeSlider");
    _exitButton = RequireElement<engine::Button>(*_root, "ExitButton");
    _cloaseButton = RequireElement<engine::Button>(*_root, "CloseButton");

    // No slider handler yet: these positions apply and save nothing.
    const auto& settings = TarnUtilSetting::getInstance()->Settings;
    _speakerVolumeSlider->SetValue(settings.VolumeMaster());
    _soundVolumeSlider->SetValue(settings.VolumeEnv());
    _micVolumeSlider->SetValue(settings.VolumeMic());
    _chatVolumeSlider->SetValue(settings.VolumeChat());

    _quaritySelct->choices = QuarityLabels;
    quarityHandler_ =
        _quaritySelct->RegisterCallback<ListChange>([this](ListChange& e) { OnQuarityChanged(e); });
    _skyStateSelct->choices = SkyStateLabels;
    skyStateHandler_ = _skyStateSelct->RegisterCallback<ListChange>(
        [this](ListChange& e) { OnSkyStateChanged(e); });

    // Each applies first, then stores the position (the settings save when it changed).
    _speakerVolumeSlider->RegisterCallback<SliderChange>([](SliderChange& e) {
        ApplyMasterVolume(e.newValue);
        TarnUtilSetting::getInstance()->Settings.VolumeMaster(e.newValue);
    });
    _micVolumeSlider->RegisterCallback<SliderChange>([this](SliderChange& e) {
        RequireVoice(_vivoxVoiceManage, "Menu").SetMicVolume(e.newValue);
        TarnUtilSetting::getInstance()->Settings.VolumeMic(e.newValue);
    });
    _soundVolumeSlider->RegisterCallback<SliderChange>([](SliderChange& e) {
        ApplyEnvVolume(e.newValue);
        TarnUtilSetting::getInstance()->Settings.VolumeEnv(e.newValue);
    });
    _chatVolumeSlider->RegisterCallback<SliderChange>([this](SliderChange& e) {
        RequireVoice(_vivoxVoiceManage, "Menu").SetChatVolume(e.newValue);
        TarnUtilSetting::getInstance()->Settings.VolumeChat(e.newValue);
    });

    _exitButton->AddClickHandler([this] { Complete(true); });
    _cloaseButton->AddClickHandler([this] { Complete(false); });
}

engine::Task<void> TarnUIViewMenu::OnActiveUI() {
    // Setting an index raises the list's handler when the selection changes.
    const TarnUtilQuarity::Quarity quarity = TarnUtilQuarity::GetCurrentQuarity();
    if (quarity == TarnUtilQuarity::Quarity::High)
        _quaritySelct->SetIndex(0);
    else if (quarity == TarnUtilQuarity::Quarity::Low)
        _quaritySelct->SetIndex(1);
    // The sky state may come from the room: only the list's own values select an entry.
    const int sky = static_cast<int>(_controller->_skyState);
    if (sky >= 0 && sky <= kNightIndex) _skyStateSelct->SetIndex(sky);
    co_return;
}

bool TarnUIViewMenu::IsHitMenu(engine::Vector2) { return true; }

void TarnUIViewMenu::OnQuarityChanged(ListChange&) {
    const int index = _quaritySelct->index();
    if (index == 0)
        TarnUtilQuarity::SetQuality(TarnUtilQuarity::Quarity::High);
    else if (index == 1)
        TarnUtilQuarity::SetQuality(TarnUtilQuarity::Quarity::Low);
}

void TarnUIViewMenu::OnSkyStateChanged(ListChange&) { ApplySkyState(this).Forget(); }

engine::Task<void> TarnUIViewMenu::ApplySkyState(engine::Ref<TarnUIViewMenu> self) {
    engine::Ref<TarnUIController> controller = self->_controller;
    if (!controller) throw std::runtime_error("Menu: no UI controller");
    // Night locks the list; while it is disabled the user cannot change it.
    if (controller->_skyState == SkyState::Night) {
        self->_skyStateSelct->SetEnabled(false);
        co_return;
    }
    self->_skyStateSelct->SetEnabled(true);
    const int index = self->_skyStateSelct->index();
    if (index >= 0 && index < kNightIndex) {
        controller->SetSkyState(static_cast<SkyState>(index), true);
        co_return;
    }
    if (index != kNightIndex) co_return;

    TarnUIMessage::MessageInfo info;
    info.Title = "警告";
    info.Message = "一度夜にすると以降は変更できなくなります。\r\n夜に変更しますか？";
    info.ButtonCaption1 = "変更する";
    info.ButtonCaption2 = "キャンセル";
    // A box that goes unanswered (the app ends) cancels, and this run then stops below.
    info.ClosedAnswer = TarnUIMessage::MessageResult::Button2;
    auto box = controller->MessageBoxAsync(info);
    const TarnUIMessage::MessageResult answer = co_await box;
    // The app may have ended while the box was up.
    if (!self || !controller || self->gameObject()->destroyPending() ||
        controller->gameObject()->destroyPending())
        co_return;
    if (answer == TarnUIMessage::MessageResult::Button1) {
        controller->SetSkyState(SkyState::Night, true);
        self->_skyStateSelct->SetEnabled(false);
    } else if (answer == TarnUIMessage::MessageResult::Button2) {
        // Puts both lists back on the current state; the sky list's change runs this again.
        auto restore = self->OnActiveUI();
        co_await restore;
    }
}

void TarnUIViewMenu::OnDisable() {
    if (_quaritySelct) _quaritySelct->UnregisterCallback(quarityHandler_);
    if (_skyStateSelct) _skyStateSelct->UnregisterCallback(skyStateHandler_);
}

void TarnUIViewMenu::CloseOpenWait() { Complete(false); }

void TarnUIViewMenu::OnDestroy() { CloseOpenWait(); }

}  // namespace TarnSystem
