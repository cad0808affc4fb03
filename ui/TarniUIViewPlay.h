#pragma once
// The in-room screen, on the object made from the "PlayUI" template: the room's title, the
// action buttons (view, ground-sit, drink, release, head light), the menu button, the action
// panel's toggle, the microphone button with its speaking-level meter, the chat field and the
// chat log with its two local commands. It owns the room's voice component, added at set-up, and
// its exit flow is the one way out of a room (the menu's exit, the bonfire's night ending and the
// screen's own disable step).
//
// The screen lives for the whole run: shown and hidden by the UI controller, its frame step and
// its chat-log timer keep running while hidden.
#include <memory>
#include <string>
#include <vector>

#include "engine/GameObject.h"
#include "engine/Object.h"
#include "engine/Rendering.h"
#include "engine/Task.h"
#include "engine/ui/Controls.h"
#include "ui/TarnUIViewBase.h"
#include "voice/VivoxVoiceManager.h"

namespace TarnSystem {

class TarniUIViewPlay : public TarnUIViewBase {
  public:
    // One row of the chat log.
    class ChatMessage {
      public:
        ChatMessage(std::shared_ptr<engine::VisualElement> element, float createdTime)
            : Element(std::move(element)), CreatedTime(createdTime) {}
        std::shared_ptr<engine::VisualElement> Element;
        float CreatedTime;  // seconds since start-up
        // Opacity from the row's age: full for MessageKeeptime, then fading to 0 at
        // MessageLifetime.
        void UpdateAlpha();
    };

    static constexpr float MicEnergyMax = 0.8f;
    static constexpr float MessageLifetime = 90.0f;
    static constexpr float MessageKeeptime = 10.0f;
    static constexpr int MessageMaxCount = 20;
    // The largest and smallest flame size and font size the chat commands accept.
    static constexpr float kMaxFlameSize = 0.5f;
    static constexpr float kMinFontSize = 8.0f, kMaxFontSize = 50.0f;

    void OnInitialize() override;
    engine::Task<void> OnActiveUI() override;
    bool IsHitMenu(engine::Vector2 position) override;
    void OnUpdate() override;

    void RcalcLayout(float fontSize);
    void RelaseItem(bool enable);
    void GrandSitable(bool enable);
    void Drinkable(bool enable);
    // Starts the exit flow and returns at once.
    void OnExitButtonClicked();
    // The room connection was lost (the session tells every listener once per loss): while this
    // screen is displayed, or when it shows after the loss, a message box says so and its OK
    // runs the exit flow.
    void OnConnectionLost();

    void OnViewButtonClicked();
    void OnSittingButtonClicked();
    void OnDrinkButtonClicked();
    void OnLightButtonClicked();
    void OnPutButtonClicked();
    void OnCfgButtonClicked();
    void OnActionButtonClicked();
    void OnMicButtonClicked();
    void OnAudioEnergyChanged(double audioEnergy);

    // --- The chat log and the chat commands ---
    void OnRecieveMessage(engine::GameObject* sender, const std::string& message) override;
    void RemoveExpiredMessages();
    bool Command(const std::string& text);
    void OnSendButtonClicked();
    void OnMessageSubmit(engine::SubmitEvent& e);

    // State, for the controller and tests.
    const std::vector<ChatMessage>& Messages() const { return _messages; }
    VivoxVoiceManager* GetVivoxManager() const { return _vivoxManager.get(); }
    VivoxVoiceManager::ChatState GetVoiceChatState() const { return _voiceChatState; }
    int GetLightMode() const { return _lightMode; }
    float GetMicEnergy() const { return _micEnergy; }
    float GetChatFontSize() const { return _fontSize; }

  protected:
    void Awake() override;
    void LateUpdate() override;
    void OnDisable() override;
    void OnDestroy() override;

  private:
    // The exit flow; it holds the screen, its voice component and the controller only through
    // handles that it checks after each wait, since quitting runs it from the disable step of a
    // screen that is being destroyed.
    static engine::Task<void> ExitFlow(engine::Ref<TarniUIViewPlay> self,
                                       engine::Ref<VivoxVoiceManager> voice,
                                       engine::Ref<TarnUIController> controller);
    static engine::Task<void> OpenMenu(engine::Ref<TarniUIViewPlay> self);
    static engine::Task<void> TellConnectionLost(engine::Ref<TarniUIViewPlay> self,
                                                 engine::Ref<TarnUIController> controller);
    void ClearMessages();
    void TellLoss();
    void SetButtonIcon(engine::Button& button,
                       const std::vector<std::shared_ptr<engine::Texture2D>>& list,
                       std::size_t index);

    std::shared_ptr<engine::VisualElement> _root;
    std::shared_ptr<engine::Label> _layerNameLabel;
    std::shared_ptr<engine::Button> _viewButton;
    std::shared_ptr<engine::Button> _sittingButton;
    std::shared_ptr<engine::Button> _drinkButton;
    std::shared_ptr<engine::Button> _putButton;
    std::shared_ptr<engine::Button> _lightButton;
    std::shared_ptr<engine::Button> _cfgButton;
    std::shared_ptr<engine::Button> _actButton;
    std::shared_ptr<engine::VisualElement> _actPanel;
    std::shared_ptr<engine::Button> _sendButton;
    std::shared_ptr<engine::Button> _micButton;
    std::shared_ptr<engine::VisualElement> _micLevel;
    std::shared_ptr<engine::TextField> _messageField;
    std::shared_ptr<engine::ScrollView> _messageLog;
    engine::Ref<VivoxVoiceManager> _vivoxManager;
    VivoxVoiceManager::ChatState _voiceChatState = VivoxVoiceManager::ChatState::ChatOFF;
    int _lightMode = 0;
    std::vector<std::shared_ptr<engine::Texture2D>> _textureLight;
    std::vector<std::shared_ptr<engine::Texture2D>> _textureMic;
    std::vector<std::shared_ptr<engine::Texture2D>> _textureCam;
    std::vector<std::shared_ptr<engine::Texture2D>> _texturePut;
    std::vector<std::shared_ptr<engine::Texture2D>> _textureSit;
    std::vector<std::shared_ptr<engine::Texture2D>> _textureDrink;
    float _micEnergy = 0.0f;
    float _targetMicEnergy = 0.0f;
    std::vector<ChatMessage> _messages;
    float _fontSize = 12.0f;

    int energyHandler_ = 0;
    int lostHandler_ = 0;
    bool _tellingLoss = false;
};

}  // namespace TarnSystem
