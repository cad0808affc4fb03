#pragma once
// The client's one voice component: start-up of the voice service when it is created, the
// sign-in on the first room entry (kept for the whole run), the room's two channels (positional
// "<room id>_3D" and room-wide "<room id>_2D"), the transmitting channel, mute, volumes, the
// local user's 3D position and speaking energy, and the teardown.
//
// Every operation runs on the main thread and catches and logs its own failures.
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "engine/GameObject.h"
#include "engine/Task.h"
#include "voice/sdk/VoiceClient.h"
#include "voice/sdk/VoiceEvent.h"

namespace TarnSystem {

class VivoxVoiceManager : public engine::Component {
  public:
    enum class ChatState : int { ChatOFF = 0, Chat2DIn = 1, Chat3DIn = 2 };

    // Positional channel properties.
    static constexpr int kAudibleDistance = 32;
    static constexpr int kConversationalDistance = 2;
    static constexpr float kAudioFadeIntensity = 1.0f;
    // A permission request nobody answers is taken as refused after this long (frame clock).
    static constexpr double kPermissionTimeoutSeconds = 30.0;

    static constexpr const char* kNotInitializedLine = "[Vivox] Voice service is not initialized.";
    static constexpr const char* kInitializedLine = "[Vivox] Voice service initialized.";
    static constexpr const char* kNoRoomLine = "[Vivox] No room id: voice channels not joined.";

    engine::Task<void> StartVoiceChatAsync();
    engine::Task<void> StopVoiceChatAsync();

    engine::Task<void> JoinVoiceChat();
    void SetAudioMode(bool b3DChannel);
    void SetMicMute(bool bMute);
    void SetMicVolume(float sliderValue);
    void SetChatVolume(float sliderValue);
    engine::Task<void> LeaveVoiceChat();
    engine::Task<bool> RequestMicrophonePermission();

    // The slider value 0..100 as a device level: sliderValue / 100 * 50 - 50 in single
    // precision, rounded half to even.
    static int SliderToLevel(float sliderValue);

    // The local user's speaking energy in the current channel.
    VoiceSdk::VoiceEvent<double> OnSelfAudioEnergyChanged;

    // State, for the play screen and tests.
    bool IsInitialized() const { return _initialized; }
    bool IsLoggedIn() const { return _loggedIn; }
    ChatState GetChatState() const { return _chatState; }
    const std::optional<std::string>& GetJoined3DChannelName() const {
        return _joined3DChannelName;
    }
    std::size_t AudioEnergyHandlerCount() const { return _audioEnergyHandlers.size(); }

    // The voice client this component drives; the process's one unless set before creation.
    std::shared_ptr<VoiceSdk::VoiceClient> voiceClient;

  protected:
    void Awake() override;
    void Update() override;
    void OnDestroy() override;

  private:
    struct EnergyHandler {
        VoiceSdk::ParticipantPtr participant;
        int energyId = 0;
        int speechId = 0;
    };

    engine::Task<void> StartUp();
    void OnParticipantAdded(const VoiceSdk::ParticipantPtr& participant);
    void OnParticipantRemoved(const VoiceSdk::ParticipantPtr& participant);
    void OnChannelLeft(const std::string& channelName);
    void OnAudioEnergyChanged(const VoiceSdk::ParticipantPtr& participant);
    void OnSpeechDetected() {}
    // Whether the voice service is ready for joins; logs the not-initialised line once per
    // change into that state.
    bool ReadyOrLog();
    void LogNotInitialized();
    // After a failed join or leave: the state follows the channels really joined.
    void Reconcile(const std::string& roomId);
    void Unsubscribe();

    bool _initialized = false;
    bool _loggedIn = false;
    ChatState _chatState = ChatState::ChatOFF;
    std::optional<std::string> _joined3DChannelName;
    std::map<VoiceSdk::Participant*, EnergyHandler> _audioEnergyHandlers;

    bool notInitializedLogged_ = false;
    int addedId_ = 0;
    int removedId_ = 0;
    int leftId_ = 0;
    bool subscribed_ = false;
    // Shared with this component's running tasks, which check it after each await.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace TarnSystem
