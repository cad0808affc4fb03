/*
 * Runs the in-room screen: its buttons, the text chat log, voice chat with a speaking meter, and
 * the way out of the room. OnInitialize binds the elements and handlers once, and OnActiveUI then
 * signs in to voice, applies the stored volumes and enables the microphone button. Typed text
 * passes through Command first and goes to the session if it is no command; rows are added by
 * OnRecieveMessage and aged by a repeating timer. The menu's exit, a lost connection and the
 * disable step all end in ExitFlow. The coroutines hold Refs and test them after waiting, because
 * the screen, voice manager or controller may be destroyed meanwhile.
 */
#include "ui/TarniUIViewPlay.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <stdexcept>
#include <system_error>

#include "actors/ITarnAvatarBase.h"
#include "actors/TarnAvatarLocal.h"
#include "actors/TarnStateManager.h"
#include "engine/Camera.h"
#include "engine/Input.h"
#include "engine/Log.h"
#include "engine/Resources.h"
#include "engine/Time.h"
#include "engine/ui/Panel.h"
#include "session/TarnAvatarsManager.h"
#include "ui/TarnUI.h"
#include "ui/TarnUIController.h"
#include "ui/TarnUIScreenParts.h"
#include "ui/TarnUIViewMenu.h"
#include "ui/TarnUtilSetting.h"

namespace TarnSystem {

namespace {

using ChatState = VivoxVoiceManager::ChatState;
using ActionDef = TarnAnimController::ActionDef;

// Both prefixes must stay in lower case, since Command compares them with lower-cased input. The
// trailing blank belongs to the prefix.
constexpr const char* kFlameSizeCommand = "cmd> set flamesize ";  // 19 characters
constexpr const char* kFontSizeCommand = "cmd> set fontsize ";    // 18 characters

float Now() { return static_cast<float>(engine::Time::time()); }

// Changes only ASCII letters, byte for byte. The length stays the same and UTF-8 sequences stay
// intact, so an offset found in the result also fits the original text.
std::string AsciiLower(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// White space a user can type: ASCII blanks and controls, the no-break space and the
// ideographic (full-width) space.
std::size_t WhiteAt(std::string_view s, std::size_t i) {
    // Returns the length in bytes of the white character starting at i, or 0 if there is none; i
    // must be inside the text. The longer forms check the remaining length before reading on.
    const auto c = static_cast<unsigned char>(s[i]);
    if (c == ' ' || (c >= '\t' && c <= '\r')) return 1;
    // The UTF-8 form of the no-break space, C2 A0.
    if (c == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0xA0) return 2;
    if (c == 0xE3 && i + 2 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
        static_cast<unsigned char>(s[i + 2]) == 0x80)
        return 3;
    return 0;
}
// Finds the white character that ends just before the given position by trying starts one, two and
// three bytes back. For "a" followed by the ideographic space E3 80 80 and end 4, the first two
// starts hit 80 and fail, and the third finds the whole character at index 1.
std::size_t WhiteBefore(std::string_view s, std::size_t end) {
    if (end >= 1 && WhiteAt(s, end - 1) == 1) return 1;
    if (end >= 2 && WhiteAt(s, end - 2) == 2) return 2;
    if (end >= 3 && WhiteAt(s, end - 3) == 3) return 3;
    return 0;
}

std::string Trim(std::string_view s) {
    std::size_t begin = 0, end = s.size();
    while (begin < end)
        if (std::size_t n = WhiteAt(s, begin))
            begin += n;
        else
            break;
    // The first loop stopped on a visible character or at the end, so this one cannot run past
    // begin. Text of white space alone skips it and gives an empty string.
    while (end > begin)
        if (std::size_t n = WhiteBefore(s, end))
            end -= n;
        else
            break;
    return std::string(s.substr(begin, end - begin));
}

// A finite decimal number with an optional sign and exponent and white space around it, read the
// same whatever the machine's locale. None for anything else (letters, "nan", "inf", a number
// too large for a float).
std::optional<float> ParseFiniteNumber(std::string_view text) {
    std::string number = Trim(text);
    std::string_view digits = number;
    // from_chars takes a minus but no plus, so the plus is removed by hand. The test after it
    // refuses "+-5", which would otherwise read as -5.
    if (!digits.empty() && digits.front() == '+') {
        digits.remove_prefix(1);
        if (!digits.empty() && digits.front() == '-') return std::nullopt;
    }
    if (digits.empty()) return std::nullopt;
    float value = 0.0f;
    const char* end = digits.data() + digits.size();
    auto [ptr, ec] = std::from_chars(digits.data(), end, value, std::chars_format::general);
    // Three separate refusals: a number too large for a float such as 1e99, leftover characters as
    // in "12px", and "inf" or "nan", which from_chars itself accepts.
    if (ec != std::errc() || ptr != end || !std::isfinite(value)) return std::nullopt;
    return value;
}

std::string FloatText(float value) {
    std::array<char, 32> buffer{};
    auto [ptr, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
    return ec == std::errc() ? std::string(buffer.data(), ptr) : std::string("?");
}

// Not destroyed, and not on its way out in this frame's teardown.
template <typename T>
bool Alive(const engine::Ref<T>& component) {
    return component && !component->gameObject()->destroyPending();
}

// Null when there is no local player or it lacks the component; the button handlers then do
// nothing.
TarnAvatarLocal* LocalAvatar() {
    engine::GameObject* local = TarnAvatarsManager::getInstance()->GetLocalPlayer();
    return local ? local->GetComponent<TarnAvatarLocal>() : nullptr;
}

}  // namespace

// --- Chat rows -------------------------------------------------------------------------------

void TarniUIViewPlay::ChatMessage::UpdateAlpha() {
    // Fully opaque up to MessageKeeptime, then fading evenly to nothing at MessageLifetime. With
    // times of 20 and 30, for instance, a row aged 25 has opacity 0.5. The lifetime must be the
    // larger of the two, as their difference is the divisor.
    const float age = Now() - CreatedTime;
    Element->style.opacity = std::clamp(
        1.0f - (age - MessageKeeptime) / (MessageLifetime - MessageKeeptime), 0.0f, 1.0f);
}

// --- Creation and set-up ---------------------------------------------------------------------

void TarniUIViewPlay::Awake() {
    // Row by row, left to right; a missing resource loads as an empty icon.
    const std::array<
        std::pair<std::vector<std::shared_ptr<engine::Texture2D>>*, std::vector<const char*>>, 6>
        icons{{{&_textureLight,
                {"icon/icon_light_off", "icon/icon_light_warm", "icon/icon_light_white"}},
               {&_textureMic, {"icon/icon_mic_off", "icon/icon_mic_near", "icon/icon_mic_world"}},
               {&_textureCam, {"icon/icon_cam_fps", "icon/icon_cam_tps"}},
               {&_texturePut, {"icon/icon_release", "icon/icon_release_dis"}},
               {&_textureSit, {"icon/icon_sit", "icon/icon_sit_dis"}},
               {&_textureDrink, {"icon/icon_drink", "icon/icon_drink_dis"}}}};
    // The handlers pick icons by position, so the order within each list matters. An exception
    // ends the whole loading, leaving the current list short and the later ones empty, which
    // SetButtonIcon copes with.
    try {
        for (const auto& [list, paths] : icons)
            for (const char* path : paths)
                list->push_back(engine::Resources::Load<engine::Texture2D>(path));
    } catch (const std::exception& e) {
        engine::Log::Info(e.what());
    }
}

void TarniUIViewPlay::OnInitialize() {
    auto* document = GetComponent<engine::UIDocument>();
    if (!document) throw std::runtime_error("PlayUI: no UI document");
    _root = document->rootVisualElement();
    _layerNameLabel = RequireElement<engine::Label>(*_root, "LayerName");
    _viewButton = RequireElement<engine::Button>(*_root, "ViewButton");
    _sittingButton = RequireElement<engine::Button>(*_root, "SittingButton");
    _drinkButton = RequireElement<engine::Button>(*_root, "DrinkButton");
    _putButton = RequireElement<engine::Button>(*_root, "PutButton");
    _lightButton = RequireElement<engine::Button>(*_root, "LightButton");
    _cfgButton = RequireElement<engine::Button>(*_root, "CfgButton");
    _actButton = RequireElement<engine::Button>(*_root, "ActionButton");
    _actPanel = RequireElement(*_root, "ActionPanel");
    _sendButton = RequireElement<engine::Button>(*_root, "SendButton");
    _micButton = RequireElement<engine::Button>(*_root, "MicButton");
    _messageField = RequireElement<engine::TextField>(*_root, "MessageField");
    _messageLog = RequireElement<engine::ScrollView>(*_root, "MessageLog");
    _messageField->AddToClassList("custom-textfield");

    // For the whole run, shown or hidden; the row records go with the screen.
    engine::Ref<TarniUIViewPlay> self = this;
    // The timer holds a Ref and not the bare pointer, so a tick after the screen is destroyed does
    // nothing.
    _messageLog->schedule()
        .Execute([self] {
            if (self) self->RemoveExpiredMessages();
        })
        .Every(1000);

    // Nothing can be put down at the start. This call and the layout below use the elements
    // directly, so they must come after the lookups.
    RelaseItem(false);
    RcalcLayout(_fontSize);

    auto mask = std::make_shared<engine::VisualElement>("MicLevelMask");
    mask->AddToClassList("MicLevelMask");
    // The mask and the level lie on the microphone button; ignoring the pointer lets clicks
    // through to it.
    mask->pickingMode = engine::PickingMode::Ignore;
    _micLevel = std::make_shared<engine::VisualElement>("MicLevel");
    _micLevel->AddToClassList("MicLevel");
    _micLevel->pickingMode = engine::PickingMode::Ignore;
    mask->Add(_micLevel);
    _micButton->Add(mask);
    // Stays disabled until OnActiveUI has joined the voice chat.
    _micButton->SetEnabled(false);

    // Its creation step starts the voice service.
    _vivoxManager = gameObject()->AddComponent<VivoxVoiceManager>();
    // The handler captures the bare object pointer, so the subscription is kept and ended in
    // OnDestroy.
    energyHandler_ = _vivoxManager->OnSelfAudioEnergyChanged.Subscribe(
        [this](double energy) { OnAudioEnergyChanged(energy); });

    _viewButton->AddClickHandler([this] { OnViewButtonClicked(); });
    _sittingButton->AddClickHandler([this] { OnSittingButtonClicked(); });
    _drinkButton->AddClickHandler([this] { OnDrinkButtonClicked(); });
    _lightButton->AddClickHandler([this] { OnLightButtonClicked(); });
    _putButton->AddClickHandler([this] { OnPutButtonClicked(); });
    _cfgButton->AddClickHandler([this] { OnCfgButtonClicked(); });
    // OnActionButtonClicked reads this inline value to decide which way to switch, so it is given
    // a definite start.
    _actPanel->style.visibility = engine::Visibility::Hidden;
    _actButton->AddClickHandler([this] { OnActionButtonClicked(); });
    _micButton->AddClickHandler([this] { OnMicButtonClicked(); });
    _sendButton->AddClickHandler([this] { OnSendButtonClicked(); });

    _messageField->multiline = false;
    _messageField->RegisterCallback<engine::SubmitEvent>(
        [this](engine::SubmitEvent& e) { OnMessageSubmit(e); }, engine::TrickleDown::No);

    // The room connection lost without a leave: the user is told, then taken out of the room.
    lostHandler_ =
        TarnAvatarsManager::getInstance()->AddConnectionLostListener([self](const std::string&) {
            if (Alive(self)) self->OnConnectionLost();
        });
}

// Applies a font size to the whole screen and refreshes the room name in the label. The size is
// remembered for later activations and for the chat rows built from then on.
void TarniUIViewPlay::RcalcLayout(float fontSize) {
    TarnUI::getInstance()->SetFontSize(fontSize);
    _layerNameLabel->style.fontSize = fontSize - 2.0f;
    _layerNameLabel->text =
        "位相名：" + TarnAvatarsManager::getInstance()->GetRoomName().value_or("");
    _messageField->style.fontSize = fontSize;
    _fontSize = fontSize;
    // Buttons are squares that grow with the text: a font size of 20 gives a side of 56 pixels.
    const engine::Length side = engine::Length::Pixels(2.0f * fontSize + 16.0f);
    for (const auto& button : {_viewButton, _sendButton, _micButton, _actButton, _cfgButton,
                               _lightButton, _drinkButton, _sittingButton, _putButton}) {
        button->style.width = side;
        button->style.height = side;
    }
}

// --- Activation ------------------------------------------------------------------------------

engine::Task<void> TarniUIViewPlay::OnActiveUI() {
    // Runs at every showing, because the room name in the label may differ from the last visit's.
    RcalcLayout(_fontSize);
    // Lost between the join and this screen's showing (the session's flag is this visit's: each
    // connect clears it): told now.
    if (TarnAvatarsManager::getInstance()->IsConnectionLost()) TellLoss();
    // Taken before the first wait. After a wait, the bare object may no longer be used until these
    // have been tested.
    engine::Ref<TarniUIViewPlay> self = this;
    engine::Ref<VivoxVoiceManager> voice = _vivoxManager;
    VivoxVoiceManager& manager = RequireVoice(voice, "PlayUI");
    engine::Log::Info("vivox start.");
    auto start = manager.StartVoiceChatAsync();
    co_await start;
    if (!voice) throw std::runtime_error("PlayUI: the voice manager went during the sign-in");
    auto join = voice->JoinVoiceChat();
    co_await join;
    engine::Log::Info("vivox joined.");
    // From here on members are used again, so both objects must still exist.
    if (!self || !voice) co_return;  // the app is ending

    const auto& settings = TarnUtilSetting::getInstance()->Settings;
    ApplyMasterVolume(settings.VolumeMaster());
    ApplyEnvVolume(settings.VolumeEnv());
    voice->SetMicVolume(settings.VolumeMic());
    voice->SetChatVolume(settings.VolumeChat());
    // The user enters muted and opens the microphone with the button, which becomes usable only
    // now that the channels are joined.
    voice->SetMicMute(true);
    self->_micButton->SetEnabled(true);
}

// --- Touch test and the input-method cursor --------------------------------------------------

bool TarniUIViewPlay::IsHitMenu(engine::Vector2 position) {
    // Tells whether a screen position belongs to the controls. Before the elements are bound or
    // attached to a panel nothing is hit.
    if (!_root) return false;
    engine::Panel* panel = _root->panel();
    if (!panel) return false;
    // An open dropdown list anywhere on the panel.
    if (panel->visualTree()->Q({}, engine::DropdownField::kPopupClass)) return true;
    // While the user is typing, a touch anywhere counts as one on the controls.
    if (_messageField->focused()) return true;
    const std::array<const engine::VisualElement*, 10> controls{
        _viewButton.get(), _sendButton.get(),  _micButton.get(),   _actButton.get(),
        _cfgButton.get(),  _lightButton.get(), _drinkButton.get(), _sittingButton.get(),
        _putButton.get(),  _messageField.get()};
    // Pick may return a child inside a control, so the search climbs the parents until it meets
    // one of the listed elements. The message log is not listed, so a touch on a chat row does not
    // count.
    for (const engine::VisualElement* e = panel->Pick(panel->ScreenToPanel(position)); e;
         e = e->parent())
        if (std::find(controls.begin(), controls.end(), e) != controls.end()) return true;
    return false;
}

void TarniUIViewPlay::LateUpdate() {
    engine::Keyboard* keyboard = engine::Input::keyboard();
    // The field is still empty before OnInitialize, and a device may have no keyboard.
    if (!keyboard || !_messageField || !_messageField->focused()) return;
    // Puts the input method's window at the field's left edge, with y 200 less than the screen
    // height: 880 on a screen 1080 high.
    keyboard->SetIMECursorPosition(
        {_messageField->worldBound().x, static_cast<float>(engine::Screen::height()) - 200.0f});
}

// --- Speaking-level meter --------------------------------------------------------------------

void TarniUIViewPlay::OnAudioEnergyChanged(double audioEnergy) {
    // Sets only the target of the meter; OnUpdate moves the shown level towards it.
    float energy = static_cast<float>(audioEnergy) / MicEnergyMax;
    // clamp would pass a NaN through, and the level would then never recover in OnUpdate, so it
    // becomes silence.
    _targetMicEnergy = std::isnan(energy) ? 0.0f : std::clamp(energy, 0.0f, 1.0f);
    engine::Log::Info("Mic Energy: " + FloatText(_targetMicEnergy));
}

void TarniUIViewPlay::OnUpdate() {
    const float dt = engine::Time::deltaTime();
    // Rises at 3 per second and falls at 1 per second, so a full swing takes a third of a second
    // up and one second down. min and max stop it at the target: from 0 with a target of 0.2, a
    // step of 0.1 seconds gives 0.2 and not 0.3.
    if (_targetMicEnergy > _micEnergy)
        _micEnergy = std::min(_micEnergy + 3.0f * dt, _targetMicEnergy);
    else
        _micEnergy = std::max(_micEnergy - 1.0f * dt, _targetMicEnergy);
    // Slides the bar down by the part that is silent: level 1 leaves it in place, 0.25 shifts it
    // by 75 percent and 0 by its full height.
    if (_micLevel)
        _micLevel->style.translate = engine::Translate{
            engine::Length::Pixels(0.0f), engine::Length::Percent((1.0f - _micEnergy) * 100.0f)};
}

// --- Buttons ---------------------------------------------------------------------------------

void TarniUIViewPlay::SetButtonIcon(engine::Button& button,
                                    const std::vector<std::shared_ptr<engine::Texture2D>>& list,
                                    std::size_t index) {
    // A list cut short by a failed load keeps the button's look.
    if (index < list.size()) button.style.backgroundImage = list[index];
}

// Icon 0 is the usable look and icon 1 the disabled one. The two methods below follow the same
// order.
void TarniUIViewPlay::RelaseItem(bool enable) {
    SetButtonIcon(*_putButton, _texturePut, enable ? 0 : 1);
    _putButton->SetEnabled(enable);
}

void TarniUIViewPlay::GrandSitable(bool enable) {
    SetButtonIcon(*_sittingButton, _textureSit, enable ? 0 : 1);
    _sittingButton->SetEnabled(enable);
}

void TarniUIViewPlay::Drinkable(bool enable) {
    SetButtonIcon(*_drinkButton, _textureDrink, enable ? 0 : 1);
    _drinkButton->SetEnabled(enable);
}

void TarniUIViewPlay::OnViewButtonClicked() {
    if (!_controller) throw std::runtime_error("PlayUI: no UI controller");
    // The icon follows the state the controller reports, not a toggle kept here, so the two cannot
    // drift apart.
    const bool top = _controller->ChangeCamera(TarnUIController::ChangeCam::Toggle);
    SetButtonIcon(*_viewButton, _textureCam, top ? 1 : 0);
}

void TarniUIViewPlay::OnSittingButtonClicked() {
    TarnAvatarsManager::getInstance()->SetAction(ActionDef::GROUND_SIT);
}

void TarniUIViewPlay::OnDrinkButtonClicked() {
    TarnAvatarLocal* avatar = LocalAvatar();
    // Without an avatar neither the drinking flag nor the action is set.
    if (!avatar) return;
    TarnStateManager::getInstance(avatar->_animator.get())->Drinking = true;
    TarnAvatarsManager::getInstance()->SetAction(ActionDef::DRINK);
}

void TarniUIViewPlay::OnLightButtonClicked() {
    // Steps 0, 1, 2 and back to 0. The mode is also the icon index, so the modulus must match the
    // three light icons loaded in Awake.
    _lightMode = (_lightMode + 1) % 3;
    SetButtonIcon(*_lightButton, _textureLight, static_cast<std::size_t>(_lightMode));
    // The head light changes when the room echoes the mode.
    TarnAvatarsManager::getInstance()->Light(_lightMode);
}

void TarniUIViewPlay::OnPutButtonClicked() {
    TarnAvatarLocal* avatar = LocalAvatar();
    if (!avatar) return;
    avatar->ThrowAwayItem();
    // Disabled at once, so a second click cannot throw the item away again.
    RelaseItem(false);
}

// A click handler cannot wait, so the menu runs on as a detached task.
void TarniUIViewPlay::OnCfgButtonClicked() { OpenMenu(this).Forget(); }

engine::Task<void> TarniUIViewPlay::OpenMenu(engine::Ref<TarniUIViewPlay> self) {
    // Read before the wait, while the screen is certain to exist.
    engine::Ref<TarnUIController> controller = self->_controller;
    if (!controller) throw std::runtime_error("PlayUI: no UI controller");
    auto menu = controller->MenuAsync(self->_vivoxManager.get());
    const TarnUIViewMenu::MenuResult result = co_await menu;
    // The screen may have gone while the menu was open, so self is tested before it is used.
    if (result.isExit && self) self->OnExitButtonClicked();
}

void TarniUIViewPlay::OnActionButtonClicked() {
    // An inline visibility other than Visible counts as hidden, so the click shows the panel.
    const bool visible = _actPanel->style.visibility.value() == engine::Visibility::Visible;
    _actPanel->style.visibility =
        visible ? engine::Visibility::Hidden : engine::Visibility::Visible;
}

void TarniUIViewPlay::OnMicButtonClicked() {
    VivoxVoiceManager& voice = RequireVoice(_vivoxManager, "PlayUI");
    // Each click moves one step round the cycle: off, nearby (3D), room-wide (2D), off. State,
    // mute, icon and audio mode have to change together, since the next click goes by the state
    // alone.
    switch (_voiceChatState) {
        case ChatState::ChatOFF:
            _voiceChatState = ChatState::Chat3DIn;
            voice.SetMicMute(false);
            SetButtonIcon(*_micButton, _textureMic, 1);
            engine::Log::Info("3D");
            voice.SetAudioMode(true);
            break;
        case ChatState::Chat3DIn:
            _voiceChatState = ChatState::Chat2DIn;
            voice.SetMicMute(false);
            SetButtonIcon(*_micButton, _textureMic, 2);
            engine::Log::Info("World");
            // Switches from the positional mode set in the previous step to the room-wide one.
            voice.SetAudioMode(false);
            break;
        case ChatState::Chat2DIn:
            // The transmission stays on the room-wide channel, muted.
            _voiceChatState = ChatState::ChatOFF;
            voice.SetMicMute(true);
            SetButtonIcon(*_micButton, _textureMic, 0);
            engine::Log::Info("Muted.");
            break;
    }
}

// --- Exit flow -------------------------------------------------------------------------------

void TarniUIViewPlay::OnExitButtonClicked() { ExitFlow(this, _vivoxManager, _controller).Forget(); }

engine::Task<void> TarniUIViewPlay::ExitFlow(engine::Ref<TarniUIViewPlay> self,
                                             engine::Ref<VivoxVoiceManager> voice,
                                             engine::Ref<TarnUIController> controller) {
    // Up to the first wait the screen still exists and needs no test.
    self->_voiceChatState = ChatState::ChatOFF;
    self->SetButtonIcon(*self->_micButton, self->_textureMic, 0);
    // Keeps the user from opening the microphone while the channels are being left. OnActiveUI
    // enables the button again after the next join.
    self->_micButton->SetEnabled(false);
    RequireVoice(voice, "PlayUI").SetMicMute(true);

    auto leave = voice->LeaveVoiceChat();
    // Voice is left before the room connection is closed. Afterwards only the session may be used
    // until self has been tested.
    co_await leave;
    engine::Log::Info("vivox leaved.");

    // The session outlives every screen: the room is left also when the app is ending.
    TarnAvatarsManager* session = TarnAvatarsManager::getInstance();
    // The disconnect is not waited for; the local player is removed right away.
    session->DisconnectServer().Forget();
    session->RemoveLocalPlayer();

    // Quitting destroys the screen and the controller while the voice channels are left (or
    // right now, when this runs from the screen's disable step).
    if (!Alive(self)) co_return;
    // The next visit starts with an empty log.
    self->ClearMessages();
    // The controller can be going separately from the screen, so it gets its own test before the
    // change of screen.
    if (!Alive(controller)) co_return;
    auto change = controller->OnChangeUI("TopUI");
    co_await change;
}

void TarniUIViewPlay::OnConnectionLost() {
    // Only the screen the user is on tells; one that shows later tells on its activation.
    if (!_root || _root->style.display.value() != engine::DisplayStyle::Flex) return;
    TellLoss();
}

void TarniUIViewPlay::TellLoss() {
    // Both the activation and the connection listener can report the same loss; the flag keeps it
    // to one box.
    if (_tellingLoss) return;  // the box is up already
    _tellingLoss = true;
    TellConnectionLost(this, _controller).Forget();
}

engine::Task<void> TarniUIViewPlay::TellConnectionLost(engine::Ref<TarniUIViewPlay> self,
                                                       engine::Ref<TarnUIController> controller) {
    // Tested before the box is built, as there is nothing to show it with otherwise.
    if (!Alive(controller)) throw std::runtime_error("PlayUI: no UI controller");
    TarnUIMessage::MessageInfo info;
    info.Title = "通信エラー";
    info.Message = "サーバーとの接続が切れました。\r\nルームから退出します。";
    info.ButtonCaption1 = "OK";
    auto box = controller->MessageBoxAsync(info);
    co_await box;
    // The app may have ended while the box was up.
    if (!Alive(self)) co_return;
    // Cleared before leaving, so that a loss on a later visit is told again.
    self->_tellingLoss = false;
    self->OnExitButtonClicked();
}

void TarniUIViewPlay::OnDisable() {
    // Only when the app ends: the screen object is active for the whole run.
    OnExitButtonClicked();
}

void TarniUIViewPlay::OnDestroy() {
    // The voice manager may already be gone at teardown, and its event with it. If it remains, the
    // handler must go, because it points at this object.
    if (_vivoxManager) _vivoxManager->OnSelfAudioEnergyChanged.Unsubscribe(energyHandler_);
    if (lostHandler_) TarnAvatarsManager::getInstance()->RemoveConnectionLostListener(lostHandler_);
}

// --- Chat log --------------------------------------------------------------------------------

void TarniUIViewPlay::OnRecieveMessage(engine::GameObject* sender, const std::string& message) {
    ITarnAvatarBase* avatar = sender ? sender->GetComponent<ITarnAvatarBase>() : nullptr;
    // A message without a sender, or from an object that is no avatar, adds no row.
    if (!avatar) return;

    auto row = std::make_shared<engine::VisualElement>();
    row->style.flexDirection = engine::FlexDirection::Row;

    auto thumbnail = std::make_shared<engine::VisualElement>();
    // The picture grows with the text: a font size of 20 gives a side of 50 pixels.
    const engine::Length side = engine::Length::Pixels(2.0f * _fontSize + 10.0f);
    thumbnail->style.width = side;
    thumbnail->style.height = side;
    thumbnail->style.backgroundImage = avatar->GetAvatarImage();
    thumbnail->style.borderTopLeftRadius = 5.0f;
    thumbnail->style.borderTopRightRadius = 5.0f;
    thumbnail->style.borderBottomLeftRadius = 5.0f;
    thumbnail->style.borderBottomRightRadius = 5.0f;
    row->Add(thumbnail);

    auto column = std::make_shared<engine::VisualElement>();
    column->style.flexGrow = 1.0f;
    // A flex item does not shrink below its content by default. A minimum of 0 lets the column
    // narrow so that a long message wraps and does not widen the row.
    column->style.minWidth = engine::Length::Pixels(0.0f);

    const glm::vec4 shade{0.0f, 0.0f, 0.0f, 0.5f};
    auto name = std::make_shared<engine::Label>(avatar->GetPlayerName().value_or(""));
    name->AddToClassList("player-name");
    // Cyan marks the user's own lines, yellow those of the others.
    name->style.color = avatar->IsLocalPlayer() ? glm::vec4(0.0f, 1.0f, 1.0f, 1.0f)
                                                : glm::vec4(1.0f, 0.92156863f, 0.015686275f, 1.0f);
    name->style.fontSize = _fontSize;
    name->style.width = engine::Length::Auto();
    // Keeps the label as wide as its text, so the dark shade does not stretch across the column.
    name->style.alignSelf = engine::Align::FlexStart;
    name->style.backgroundColor = shade;
    name->style.marginTop = engine::Length::Pixels(2.0f);
    name->style.marginBottom = engine::Length::Pixels(0.0f);
    name->style.paddingTop = engine::Length::Pixels(1.0f);
    name->style.paddingBottom = engine::Length::Pixels(0.0f);
    column->Add(name);

    auto text = std::make_shared<engine::Label>(message);
    text->AddToClassList("message-text");
    text->style.color = glm::vec4(1.0f, 1.0f, 1.0f, 1.0f);
    text->style.fontSize = _fontSize;
    text->style.whiteSpace = engine::WhiteSpace::Normal;
    text->style.width = engine::Length::Auto();
    text->style.alignSelf = engine::Align::FlexStart;
    text->style.backgroundColor = shade;
    text->style.marginTop = engine::Length::Pixels(0.0f);
    text->style.marginBottom = engine::Length::Pixels(1.0f);
    text->style.paddingTop = engine::Length::Pixels(0.0f);
    text->style.paddingBottom = engine::Length::Pixels(1.0f);
    column->Add(text);
    row->Add(column);

    _messageLog->Add(row);
    // Rows are appended in order of arrival, so the oldest is at the front. The trimming below and
    // the expiry both rely on this.
    _messages.emplace_back(row, Now());
    // Drops the oldest rows until the count fits again. The second condition ends the loop if the
    // container holds children that have no record.
    while (_messageLog->contentContainer()->childCount() > MessageMaxCount && !_messages.empty()) {
        _messages.front().Element->RemoveFromHierarchy();
        _messages.erase(_messages.begin());
    }

    // After the next layout, when the new row has its place.
    std::weak_ptr<engine::ScrollView> log = _messageLog;
    // Weak pointers, because the row may be trimmed or cleared before the scheduled step runs; it
    // is then neither kept alive nor scrolled to.
    std::weak_ptr<engine::VisualElement> added = row;
    _messageLog->schedule().Execute([log, added] {
        auto view = log.lock();
        auto element = added.lock();
        if (view && element) view->ScrollTo(*element);
    });
}

void TarniUIViewPlay::RemoveExpiredMessages() {
    const float now = Now();
    // Fades in steps, once per timer tick. A row reaches opacity 0 at the same age at which the
    // loop below removes it.
    for (auto& message : _messages) message.UpdateAlpha();
    // Stops at the first row still young enough, since those behind it are newer.
    while (!_messages.empty() && now - _messages.front().CreatedTime >= MessageLifetime) {
        _messages.front().Element->RemoveFromHierarchy();
        _messages.erase(_messages.begin());
    }
}

void TarniUIViewPlay::ClearMessages() {
    for (auto& message : _messages) message.Element->RemoveFromHierarchy();
    _messages.clear();
    // Also removes children that have no record in the list.
    _messageLog->contentContainer()->Clear();
}

// --- Sending and the chat commands -----------------------------------------------------------

bool TarniUIViewPlay::Command(const std::string& text) {
    // Returns true when the text was a command, so that the caller does not send it as chat. The
    // prefix must stand at the very start; upper and lower case are alike.
    const std::string lower = AsciiLower(text);
    const std::string_view flame = kFlameSizeCommand, font = kFontSizeCommand;
    if (lower.starts_with(flame)) {
        if (auto value = ParseFiniteNumber(std::string_view(text).substr(flame.size()))) {
            // The size is held to the permitted range: -5 becomes 0.
            const float size = std::clamp(*value, 0.0f, kMaxFlameSize);
            TarnAvatarsManager* session = TarnAvatarsManager::getInstance();
            session->OnStoke(size);
            session->SendStoke(size);
        }
        // True even when the number cannot be read: a mistyped command changes nothing and does
        // not appear in the room.
        return true;
    }
    if (lower.starts_with(font)) {
        // "CMD> Set FontSize 24" asks for 24, which is held between the two limits before the
        // layout is redone.
        if (auto value = ParseFiniteNumber(std::string_view(text).substr(font.size())))
            RcalcLayout(std::clamp(*value, kMinFontSize, kMaxFontSize));
        return true;
    }
    return false;
}

void TarniUIViewPlay::OnSendButtonClicked() {
    const std::string text = _messageField->value();
    // Blank input is ignored and stays in the field.
    if (Trim(text).empty()) return;
    // The own line shows when the room sends it back.
    if (!Command(text)) TarnAvatarsManager::getInstance()->SendMessage(text);
    _messageField->SetValue("");
    // The click took the focus to the button; giving it back lets the user go on typing.
    _messageField->Focus();
}

void TarniUIViewPlay::OnMessageSubmit(engine::SubmitEvent& e) {
    const std::string text = _messageField->value();
    const std::string trimmed = Trim(text);
    if (trimmed.empty()) return;
    // Command gets the text as typed, while the room gets it without the outer white space.
    if (!Command(text)) TarnAvatarsManager::getInstance()->SendMessage(trimmed);
    _messageField->SetValue("");
    // Reached only when the text was handled; for blank input the event goes on to other handlers.
    e.StopPropagation();
}

}  // namespace TarnSystem
