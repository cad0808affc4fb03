/*
 * Drives the voice client through a room visit. Awake starts the service and subscribes to its
 * events; sign-in and start-up must both be done before a join, which enters the positional and
 * then the group channel and picks the one to transmit to. From then on the frame step sends the
 * avatar's position, and the local participants' energy events are filtered down to the current
 * channel. The chat state and the joined positional name steer both. Tasks that outlast an await
 * check a shared alive flag before they touch the component again.
 */
#include "voice/VivoxVoiceManager.h"

#include <algorithm>
#include <cmath>

#include "engine/DeviceServices.h"
#include "engine/Log.h"
#include "engine/Settings.h"
#include "session/TarnAvatarsManager.h"
#include "voice/VivoxTokenProvider.h"

namespace TarnSystem {

using VoiceSdk::ParticipantPtr;

namespace {

void LogException(const std::exception& e) {
    engine::Log::Error(std::string("[Vivox] ") + e.what());
}

// Read afresh at each use, since the room can change while a task waits.
std::optional<std::string> RoomId() { return TarnAvatarsManager::getInstance()->GetRoomId(); }

// Completes the permission answer with false once the time is up; an earlier answer wins.
engine::Task<void> RefuseAfter(engine::CompletionSource<bool> answer, double seconds) {
    co_await engine::Delay(seconds);
    answer.SetResult(false);
}

// What the teardown leaves running: it holds the voice client only, never the component.
engine::Task<void> LeaveAndSignOut(std::shared_ptr<VoiceSdk::VoiceClient> client, bool leave,
                                   bool signOut) {
    // Leave and sign-out have separate try blocks, so a failed leave still lets the sign-out run.
    if (leave) {
        try {
            auto left = client->LeaveAllChannelsAsync();
            co_await left;
        } catch (const std::exception& e) {
            LogException(e);
        }
    }
    if (signOut) {
        try {
            auto out = client->LogoutAsync();
            co_await out;
        } catch (const std::exception& e) {
            LogException(e);
        }
    }
}

}  // namespace

// --- start-up, sign-in, sign-out, teardown ---------------------------------------------------

void VivoxVoiceManager::Awake() {
    // A client set before creation is kept; otherwise the process's current one is used.
    if (!voiceClient) voiceClient = VoiceSdk::VoiceClient::Current();
    StartUp().Forget();
}

engine::Task<void> VivoxVoiceManager::StartUp() {
    // Both copies live in the coroutine's own frame. After an await the component may be freed, so
    // the flag has to be readable without going through `this`.
    auto alive = alive_;
    auto client = voiceClient;
    try {
        if (client->State() != VoiceSdk::ServicesState::Initialized) {
            const engine::Settings& settings = engine::Settings::Current();
            VoiceSdk::ServicesOptions options{settings.VoiceServer(), settings.VoiceDomain(),
                                              settings.VoiceIssuer(), ""};
            auto services = client->InitializeServicesAsync(std::move(options));
            co_await services;
            if (!*alive) co_return;
            // Set before any sign-in or join, because those are the steps that ask the provider
            // for tokens.
            client->SetTokenProvider(std::make_shared<VivoxTokenProvider>());
            VoiceSdk::VoiceOptions voice;
            voice.disableDtx = true;
            auto init = client->InitializeAsync(voice);
            co_await init;
            if (!*alive) co_return;
            _initialized = true;
            engine::Log::Info(kInitializedLine);
        }
        // These callbacks capture a bare `this`. The ids are kept so that Unsubscribe can detach
        // them before the component is freed.
        addedId_ = client->ParticipantAddedToChannel.Subscribe(
            [this](ParticipantPtr p) { OnParticipantAdded(p); });
        removedId_ = client->ParticipantRemovedFromChannel.Subscribe(
            [this](ParticipantPtr p) { OnParticipantRemoved(p); });
        leftId_ = client->ChannelLeft.Subscribe([this](std::string name) { OnChannelLeft(name); });
        subscribed_ = true;
    } catch (const std::exception& e) {
        if (*alive) LogException(e);
    }
}

engine::Task<void> VivoxVoiceManager::StartVoiceChatAsync() {
    // The sign-in outlives a single room, so later room entries return here. A failed sign-in
    // leaves the flag false, and the next call tries again.
    if (_loggedIn) co_return;
    auto alive = alive_;
    auto client = voiceClient;
    const std::optional<std::string> id = TarnAvatarsManager::getInstance()->GetPlayerId();
    engine::Log::Info("playerId:[" + id.value_or("") + "]");
    try {
        auto login = client->LoginAsync(id, "Player");
        co_await login;
        if (*alive) _loggedIn = true;
    } catch (const std::exception& e) {
        if (*alive) LogException(e);
    }
}

engine::Task<void> VivoxVoiceManager::StopVoiceChatAsync() {
    if (!_loggedIn) co_return;
    auto alive = alive_;
    auto client = voiceClient;
    try {
        auto logout = client->LogoutAsync();
        co_await logout;
        // Cleared after the sign-out has succeeded; if it throws, the component still counts as
        // signed in and the call can be repeated.
        if (*alive) _loggedIn = false;
    } catch (const std::exception& e) {
        if (*alive) LogException(e);
    }
}

void VivoxVoiceManager::OnDestroy() {
    // The component is freed at the end of this frame: everything that touches it happens now,
    // and the leave and sign-out that follow hold only the voice client.
    *alive_ = false;
    Unsubscribe();
    // Both decisions are taken before the state is reset below; read afterwards, the chat state
    // would say there is nothing to leave.
    const bool leave = _chatState != ChatState::ChatOFF;
    const bool signOut = _loggedIn;
    _chatState = ChatState::ChatOFF;
    _joined3DChannelName.reset();
    _initialized = false;
    if (voiceClient) LeaveAndSignOut(voiceClient, leave, signOut).Forget();
}

void VivoxVoiceManager::Unsubscribe() {
    if (subscribed_ && voiceClient) {
        voiceClient->ParticipantAddedToChannel.Unsubscribe(addedId_);
        voiceClient->ParticipantRemovedFromChannel.Unsubscribe(removedId_);
        voiceClient->ChannelLeft.Unsubscribe(leftId_);
        subscribed_ = false;
    }
    // Each handler entry owns its participant, so the events are still there to unsubscribe from
    // even if the service has let the participant go.
    for (auto& [key, handler] : _audioEnergyHandlers) {
        handler.participant->ParticipantAudioEnergyChanged.Unsubscribe(handler.energyId);
        handler.participant->ParticipantSpeechDetected.Unsubscribe(handler.speechId);
    }
    _audioEnergyHandlers.clear();
}

// --- channels --------------------------------------------------------------------------------

void VivoxVoiceManager::LogNotInitialized() { engine::Log::Error(kNotInitializedLine); }

// Joins "<room>_3D", then "<room>_2D"; for room "r7" these are "r7_3D" and "r7_2D". The chat state
// stays ChatOFF until SetAudioMode at the end, so a failure in between does not look like a
// finished join.
engine::Task<void> VivoxVoiceManager::JoinVoiceChat() {
    if (!_initialized || !_loggedIn) {
        LogNotInitialized();
        co_return;
    }
    if (_chatState != ChatState::ChatOFF) co_return;
    auto alive = alive_;
    auto client = voiceClient;
    std::string roomId;
    bool rollBack = false;
    try {
        auto permission = RequestMicrophonePermission();
        co_await permission;  // a refusal does not stop the join
        if (!*alive) co_return;
        // Read after the permission wait, which can last many seconds, so the join uses the room
        // the player is in now.
        const std::optional<std::string> room = RoomId();
        if (!room) {
            engine::Log::Error(kNoRoomLine);
            co_return;
        }
        roomId = *room;
        VoiceSdk::Channel3DProperties properties;
        properties.audibleDistance = kAudibleDistance;
        properties.conversationalDistance = kConversationalDistance;
        properties.audioFadeIntensity = kAudioFadeIntensity;
        properties.audioFadeModel = VoiceSdk::AudioFadeModel::InverseByDistance;
        auto positional = client->JoinPositionalChannelAsync(
            roomId + "_3D", VoiceSdk::ChatCapability::AudioOnly, properties);
        co_await positional;
        if (!*alive) co_return;
        // Recorded once the join has succeeded, because the frame step sends positions to whatever
        // channel is named here.
        _joined3DChannelName = roomId + "_3D";
        auto group =
            client->JoinGroupChannelAsync(roomId + "_2D", VoiceSdk::ChatCapability::AudioOnly);
        co_await group;
        if (!*alive) co_return;
        SetAudioMode(true);
        co_return;
    } catch (const std::exception& e) {
        if (!*alive) co_return;
        LogException(e);
        // C++ does not allow co_await inside a catch handler, so the handler sets a flag and the
        // leave runs after it.
        rollBack = true;
    }
    // A join that stopped half way leaves no channel behind: the state stays "no channel" and
    // the next room entry can join again.
    if (rollBack && !client->JoinedChannels().empty()) {
        try {
            auto left = client->LeaveAllChannelsAsync();
            co_await left;
        } catch (const std::exception& e) {
            if (*alive) LogException(e);
        }
    }
    if (*alive) Reconcile(roomId);
}

// Takes the client's channel list as the truth. If the roll-back also failed and "r7_3D" is still
// joined, its name is kept; with no channels left, the name is cleared and the state becomes
// ChatOFF.
void VivoxVoiceManager::Reconcile(const std::string& roomId) {
    const auto joined = voiceClient->JoinedChannels();
    const std::string positional = roomId + "_3D";
    if (std::find(joined.begin(), joined.end(), positional) != joined.end())
        _joined3DChannelName = positional;
    else
        _joined3DChannelName.reset();
    if (joined.empty()) _chatState = ChatState::ChatOFF;
}

void VivoxVoiceManager::SetAudioMode(bool b3DChannel) {
    if (!_initialized || !_loggedIn) {
        LogNotInitialized();
        return;
    }
    const std::optional<std::string> room = RoomId();
    if (!room) {
        engine::Log::Error(kNoRoomLine);
        return;
    }
    // Moves transmission without leaving either channel. The call is not awaited, so the chat
    // state below changes at once, before the service has answered.
    voiceClient
        ->SetChannelTransmissionModeAsync(VoiceSdk::TransmissionMode::Single,
                                          *room + (b3DChannel ? "_3D" : "_2D"))
        .Forget();
    _chatState = b3DChannel ? ChatState::Chat3DIn : ChatState::Chat2DIn;
}

void VivoxVoiceManager::SetMicMute(bool bMute) {
    if (bMute)
        voiceClient->MuteInputDevice();
    else
        voiceClient->UnmuteInputDevice();
}

// Maps 0 to -50, 50 to -25 and 100 to 0, so the slider's top is level 0. Halves go to the even
// neighbour: 25 gives -37.5 and becomes -38, 75 gives -12.5 and becomes -12.
int VivoxVoiceManager::SliderToLevel(float sliderValue) {
    const float level = sliderValue / 100.0f * 50.0f - 50.0f;
    return static_cast<int>(std::nearbyint(level));  // the default rounding: halves to even
}

void VivoxVoiceManager::SetMicVolume(float sliderValue) {
    voiceClient->SetInputDeviceVolume(SliderToLevel(sliderValue));
}

void VivoxVoiceManager::SetChatVolume(float sliderValue) {
    voiceClient->SetOutputDeviceVolume(SliderToLevel(sliderValue));
}

engine::Task<void> VivoxVoiceManager::LeaveVoiceChat() {
    if (_chatState == ChatState::ChatOFF) co_return;
    auto alive = alive_;
    auto client = voiceClient;
    try {
        auto left = client->LeaveAllChannelsAsync();
        co_await left;
        if (!*alive) co_return;
        _joined3DChannelName.reset();
        _chatState = ChatState::ChatOFF;
    } catch (const std::exception& e) {
        if (!*alive) co_return;
        LogException(e);
        // Channels the service dropped anyway are not kept as joined.
        if (client->JoinedChannels().empty()) {
            _joined3DChannelName.reset();
            _chatState = ChatState::ChatOFF;
        }
    }
}

engine::Task<bool> VivoxVoiceManager::RequestMicrophonePermission() {
    engine::DeviceServices& device = engine::DeviceServices::Current();
    if (device.HasUserAuthorizedPermission(engine::kRecordAudioPermission)) co_return true;
    engine::CompletionSource<bool> answer;
    // Builds one callback per outcome. The inner lambda ignores answers about other permissions,
    // which would otherwise complete this wait.
    auto answerWith = [answer](bool granted) {
        return [answer, granted](const std::string& permission) mutable {
            if (permission == engine::kRecordAudioPermission) answer.SetResult(granted);
        };
    };
    // The first callback means granted; the other two both count as a refusal.
    engine::PermissionCallbacks callbacks{answerWith(true), answerWith(false), answerWith(false)};
    device.RequestUserPermission(engine::kRecordAudioPermission, std::move(callbacks));
    // The request may already have been answered during the call above, and then no timer is
    // needed. Otherwise the timer makes sure the wait below ends.
    if (!answer.IsCompleted()) RefuseAfter(answer, kPermissionTimeoutSeconds).Forget();
    const bool granted = co_await answer;
    co_return granted;
}

// --- frame step ------------------------------------------------------------------------------

void VivoxVoiceManager::Update() {
    if (voiceClient->State() != VoiceSdk::ServicesState::Initialized) {
        // The flag limits this to one line per outage instead of one per frame; it is cleared as
        // soon as the service is ready.
        if (!notInitializedLogged_) LogNotInitialized();
        notInitializedLogged_ = true;
        return;
    }
    notInitializedLogged_ = false;
    if (_chatState != ChatState::Chat3DIn) return;
    engine::GameObject* avatar = TarnAvatarsManager::getInstance()->GetLocalPlayer();
    if (!avatar) return;
    const std::optional<std::string> room = RoomId();
    // Positions go out only while the joined channel belongs to the present room. With "r7_3D"
    // joined and the room now "r8", nothing is sent.
    if (!room || !_joined3DChannelName || *room + "_3D" != *_joined3DChannelName) return;
    try {
        voiceClient->Set3DPosition(avatar, *_joined3DChannelName, true);
    } catch (const std::exception& e) {
        LogException(e);
    }
}

// --- participant events ----------------------------------------------------------------------

void VivoxVoiceManager::OnParticipantAdded(const ParticipantPtr& p) {
    if (!p->IsSelf()) return;
    engine::Log::Info("[Vivox] Self participant added. PlayerId=" + p->PlayerId() + ", Channel=" +
                      p->ChannelName() + ", " + "IsInAudio=" + (p->IsInAudio() ? "True" : "False"));
    // A participant that is reported twice keeps its first subscriptions; a second set would raise
    // each energy change twice, and its ids would be lost.
    if (_audioEnergyHandlers.count(p.get())) return;
    // The callback is stored in the participant's own event, so a shared pointer in it would make
    // the participant keep itself alive.
    std::weak_ptr<VoiceSdk::Participant> weak = p;
    EnergyHandler handler;
    // This strong reference also keeps the map's raw pointer key valid, as the address cannot be
    // reused while the entry exists.
    handler.participant = p;
    handler.energyId = p->ParticipantAudioEnergyChanged.Subscribe([this, weak] {
        if (auto participant = weak.lock()) OnAudioEnergyChanged(participant);
    });
    handler.speechId = p->ParticipantSpeechDetected.Subscribe([this] { OnSpeechDetected(); });
    _audioEnergyHandlers.emplace(p.get(), std::move(handler));
}

void VivoxVoiceManager::OnParticipantRemoved(const ParticipantPtr& p) {
    if (!p->IsSelf()) return;
    auto it = _audioEnergyHandlers.find(p.get());
    if (it == _audioEnergyHandlers.end()) return;
    // Unsubscribe before the erase, which destroys the ids.
    p->ParticipantAudioEnergyChanged.Unsubscribe(it->second.energyId);
    p->ParticipantSpeechDetected.Unsubscribe(it->second.speechId);
    _audioEnergyHandlers.erase(it);
    engine::Log::Info("[Vivox] Self participant removed.");
}

void VivoxVoiceManager::OnChannelLeft(const std::string& channelName) {
    // Without the name, the frame step stops sending positions and 3D energy is no longer passed
    // on. Leaving the group channel changes nothing here.
    if (_joined3DChannelName && channelName == *_joined3DChannelName) _joined3DChannelName.reset();
}

void VivoxVoiceManager::OnAudioEnergyChanged(const ParticipantPtr& p) {
    if (OnSelfAudioEnergyChanged.Count() == 0 || _chatState == ChatState::ChatOFF) return;
    // The local user can be a participant in both channels, so events from the one not in use are
    // dropped. In Chat2DIn in room "r7", energy from "r7_2D" is raised and energy from "r7_3D" is
    // not.
    std::optional<std::string> current;
    if (_chatState == ChatState::Chat3DIn)
        current = _joined3DChannelName;
    else if (const auto room = RoomId())
        current = *room + "_2D";
    if (!current || p->ChannelName() != *current) return;
    OnSelfAudioEnergyChanged.Raise(p->AudioEnergy());
}

}  // namespace TarnSystem
