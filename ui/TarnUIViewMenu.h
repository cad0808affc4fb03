#pragma once
// The room menu, on the root object of the "MenuUI" template: graphics quality, the room's sky
// (night only after a confirmation, and then locked), the speaker, environment-sound, microphone
// and voice-chat volumes, and "close" or "exit". The UI controller shows it over the play screen
// and hides it again; every change takes effect at once and is saved in the user settings.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/Object.h"
#include "engine/Task.h"
#include "engine/ui/Controls.h"
#include "ui/TarnUIViewBase.h"
#include "voice/VivoxVoiceManager.h"

namespace TarnSystem {

class TarnUIViewMenu : public TarnUIViewBase {
  public:
    class MenuResult {
      public:
        bool isExit = false;
    };

    // The play screen's voice component (not owned); the controller sets it before every
    // showing. Reads as null once that component is gone.
    void SetVivoxManager(VivoxVoiceManager* vivoxVoiceManager);
    // A fresh wait that the next close or exit press completes.
    engine::Task<MenuResult> WaitMenuButtonClickedAsync();
    // Ends as a close a wait still open: one that a screen switch left when it hid the menu
    // before any press (the room was left meanwhile), so that its caller goes on instead of
    // waiting for ever. Nothing when there is none.
    void CloseOpenWait();

    void OnInitialize() override;
    engine::Task<void> OnActiveUI() override;
    // The menu claims every tap while it is shown.
    bool IsHitMenu(engine::Vector2 position) override;

    void OnQuarityChanged(engine::ChangeEvent<std::optional<std::string>>& e);
    void OnSkyStateChanged(engine::ChangeEvent<std::optional<std::string>>& e);

    engine::Ref<VivoxVoiceManager> _vivoxVoiceManage;
    std::vector<std::string> QuarityLabels{"高", "低"};
    std::vector<std::string> SkyStateLabels{"暁", "昼", "曇", "茜", "夜"};

  protected:
    void OnDisable() override;
    // A wait still open when the menu goes (the app ends with the menu shown) is answered as a
    // close, so that nobody waits for a menu that no longer exists.
    void OnDestroy() override;

  private:
    // One run of the sky handler; it holds the menu only through `self`, which it checks after
    // its one wait (the confirmation box).
    static engine::Task<void> ApplySkyState(engine::Ref<TarnUIViewMenu> self);
    void Complete(bool isExit);

    std::optional<engine::CompletionSource<MenuResult>> _tcs;
    std::shared_ptr<engine::VisualElement> _root;
    std::shared_ptr<engine::DropdownField> _quaritySelct;
    std::shared_ptr<engine::DropdownField> _skyStateSelct;
    std::shared_ptr<engine::Slider> _speakerVolumeSlider;
    std::shared_ptr<engine::Slider> _micVolumeSlider;
    std::shared_ptr<engine::Slider> _soundVolumeSlider;
    std::shared_ptr<engine::Slider> _chatVolumeSlider;
    std::shared_ptr<engine::Button> _exitButton;
    std::shared_ptr<engine::Button> _cloaseButton;
    int quarityHandler_ = 0;
    int skyStateHandler_ = 0;
};

}  // namespace TarnSystem
