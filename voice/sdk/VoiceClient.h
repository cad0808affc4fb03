#pragma once
// The voice service's client layer: what the voice manager calls the SDK. One object per
// signed-in voice user, talking to the voice server over one gRPC stream.
//
// - Services layer: initialised with the server address, domain, issuer and token key; the
//   token key stays empty, so every token comes from the token provider.
// - Voice: initialised with its options (DTX); starts the audio thread, which every 20 ms reads a
//   frame from the capture source, measures the local user's speaking energy, encodes it with
//   Opus and sends it into the transmitting channel, then mixes every received voice (jitter
//   buffer, decode or concealment, positional gain of the listener's channel, output level) into
//   one frame for the output sink.
// - Sign-in, channel joins and leaving: tasks that complete with the voice server's reply; a
//   token provider answer of null fails them without sending anything.
// - Participants and their events are raised on the main thread.
//
// Everything public runs on the main thread, except the audio settings (mute, levels, capture
// source, output sink), which may be set from any thread.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "engine/Task.h"
#include "voice/sdk/VoiceAudio.h"
#include "voice/sdk/VoiceEvent.h"
#include "voice/wire/VoiceWire.h"

namespace engine {
class AudioStream;
class AudioSystem;
class GameObject;
class MainThreadQueue;
}  // namespace engine

namespace grpc {
class Channel;
}

namespace VoiceSdk {

class VoiceConnection;

enum class ServicesState { Uninitialized, Initializing, Initialized };

struct ServicesOptions {
    std::string server;  // https://HOST:PORT of the voice service
    std::string domain;
    std::string issuer;
    std::string tokenKey;  // empty: tokens come from the token provider
};

struct VoiceOptions {
    bool disableDtx = false;  // true: discontinuous transmission off
};

enum class ChatCapability { TextOnly, AudioOnly, TextAndAudio };
enum class TransmissionMode { None, Single, All };

// What the voice service asks for before every sign-in and channel join.
class ITokenProvider {
  public:
    virtual ~ITokenProvider() = default;
    // Null: no token (the operation fails); any text, the empty one too, is a token.
    virtual engine::Task<std::optional<std::string>> GetTokenAsync(
        std::string issuer, std::optional<std::chrono::seconds> expiration,
        std::string targetUserUri, std::string action, std::string channelUri,
        std::string fromUserUri, std::string realm) = 0;
};

struct VoiceError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// One user's membership of one channel.
class Participant {
  public:
    bool IsSelf() const { return isSelf_; }
    const std::string& PlayerId() const { return playerId_; }
    const std::string& ChannelName() const { return channelName_; }
    const std::string& Address() const { return address_; }
    bool IsInAudio() const { return inAudio_; }
    double AudioEnergy() const { return energy_; }

    VoiceEvent<> ParticipantAudioEnergyChanged;
    VoiceEvent<> ParticipantSpeechDetected;

  private:
    friend class VoiceClient;
    bool isSelf_ = false;
    std::string playerId_;
    std::string channelName_;
    std::string address_;
    bool inAudio_ = true;
    double energy_ = 0;
    bool speaking_ = false;
};

using ParticipantPtr = std::shared_ptr<Participant>;

class VoiceClient : public std::enable_shared_from_this<VoiceClient> {
  public:
    static constexpr double kSpeechThreshold = 0.35;  // energy above which speech is detected

    VoiceClient();
    ~VoiceClient();
    VoiceClient(const VoiceClient&) = delete;
    VoiceClient& operator=(const VoiceClient&) = delete;

    // The engine context's client, made on first use and ended by a reset of the engine; tests
    // may replace it.
    static std::shared_ptr<VoiceClient> Current();
    static void SetCurrent(std::shared_ptr<VoiceClient> client);

    // --- services layer and voice ---------------------------------------------------------
    ServicesState State() const { return servicesState_; }
    engine::Task<void> InitializeServicesAsync(ServicesOptions options);
    void SetTokenProvider(std::shared_ptr<ITokenProvider> provider);
    engine::Task<void> InitializeAsync(VoiceOptions options);
    bool IsInitialized() const { return voiceInitialized_; }

    // --- sign-in ---------------------------------------------------------------------------
    engine::Task<void> LoginAsync(std::optional<std::string> playerId, std::string displayName);
    engine::Task<void> LogoutAsync();
    bool IsLoggedIn() const { return signedInUser_.has_value(); }
    // The address of a user or channel of this service (issuer and domain of the options).
    std::string UserAddress(const std::string& name) const;
    std::string ChannelAddress(const std::string& name) const;

    // --- channels --------------------------------------------------------------------------
    engine::Task<void> JoinPositionalChannelAsync(std::string channelName,
                                                  ChatCapability capability,
                                                  Channel3DProperties properties);
    engine::Task<void> JoinGroupChannelAsync(std::string channelName, ChatCapability capability);
    engine::Task<void> LeaveAllChannelsAsync();
    engine::Task<void> SetChannelTransmissionModeAsync(TransmissionMode mode,
                                                       std::string channelName);
    std::vector<std::string> JoinedChannels() const;
    std::vector<ParticipantPtr> Participants(const std::string& channelName) const;

    // The local user's position and orientation in a positional channel, from the object's
    // transform. Not a positional channel joined: nothing happens.
    void Set3DPosition(engine::GameObject* object, const std::string& channelName,
                       bool allowPanning);

    VoiceEvent<ParticipantPtr> ParticipantAddedToChannel;
    VoiceEvent<ParticipantPtr> ParticipantRemovedFromChannel;
    VoiceEvent<std::string> ChannelLeft;

    // --- audio devices ---------------------------------------------------------------------
    void MuteInputDevice() { inputMuted_ = true; }
    void UnmuteInputDevice() { inputMuted_ = false; }
    bool InputMuted() const { return inputMuted_; }
    void SetInputDeviceVolume(int level) { inputLevel_ = level; }
    void SetOutputDeviceVolume(int level) { outputLevel_ = level; }
    int InputDeviceVolume() const { return inputLevel_; }
    int OutputDeviceVolume() const { return outputLevel_; }
    // The microphone; silence until set.
    void SetCaptureSource(std::unique_ptr<CaptureSource> source);
    // Receives every mixed 20 ms frame of the voices, on the audio thread (a tap beside the
    // engine's output). Once SetOutputSink returns, the sink it replaced is no longer running,
    // so its owner may go.
    using OutputSink = std::function<void(const Frame&)>;
    void SetOutputSink(OutputSink sink);
    // Adds the voices to the engine's output as a stream beside the mixer, so no mixer volume
    // touches them (main thread). InitializeAsync attaches to the current audio system itself.
    void AttachOutput(engine::AudioSystem& audio);

    // Runs one 20 ms step of the audio path at once (the audio thread does this on its own
    // clock; tests and benchmarks may drive it when started with `manualAudio`).
    void StepAudio();
    void SetManualAudio(bool manual) { manualAudio_ = manual; }

    std::size_t DroppedMessages() const { return droppedMessages_.load(); }

  private:
    struct Pending;
    struct ChannelInfo {
        bool positional = false;
        Channel3DProperties properties;
        std::map<std::string, ParticipantPtr> participants;  // by user address
    };
    struct Stream;  // one sender's voice in one channel, on the audio side

    void EnsureConnection();
    void Dropped(const std::string& reason);
    // Sends the message under a fresh request id; completes with the server's reply.
    engine::Task<void> Request(std::shared_ptr<VoiceConnection> connection,
                               VoiceWire::Message message);
    engine::Task<std::string> FetchToken(std::string action, std::string channelUri,
                                         std::string fromUserUri);
    engine::Task<void> Join(std::string channelName, bool positional,
                            Channel3DProperties properties);
    void OnMessage(std::vector<std::uint8_t> bytes);  // gRPC thread
    void OnParticipant(bool added, const std::string& channel, const std::string& user);
    void ForgetChannels();
    void AudioLoop();
    void PostEnergies(double selfEnergy, std::vector<std::pair<std::string, double>> remote);
    void ApplyEnergy(const ParticipantPtr& p, double energy);

    ServicesState servicesState_ = ServicesState::Uninitialized;
    ServicesOptions options_;
    std::shared_ptr<ITokenProvider> tokenProvider_;
    bool voiceInitialized_ = false;
    VoiceOptions voiceOptions_;
    std::shared_ptr<grpc::Channel> channel_;
    std::shared_ptr<VoiceConnection> connection_;
    std::optional<std::string> signedInUser_;
    std::map<std::string, ChannelInfo> channels_;  // joined, by address (main thread)
    std::string transmitChannel_;                  // address, empty: none (main thread)

    std::mutex pendingMutex_;
    std::map<std::uint32_t, engine::CompletionSource<void>> pending_;
    std::uint32_t nextRequest_ = 0;

    // --- shared with the audio thread and gRPC's threads, under audioMutex_ ---------------
    mutable std::mutex audioMutex_;
    std::unique_ptr<CaptureSource> capture_;
    // The tap, apart from audioMutex_: it is held while the tap runs.
    std::mutex sinkMutex_;
    OutputSink sink_;
    std::shared_ptr<engine::AudioStream> outputStream_;
    engine::AudioSystem* attachedTo_ = nullptr;  // main thread
    struct AudioChannel {
        bool positional = false;
        Channel3DProperties properties;
        bool hasListener = false;
        std::array<float, 3> listener{};
    };
    std::map<std::string, AudioChannel> audioChannels_;
    std::map<std::string, std::unique_ptr<Stream>> streams_;  // channel "\n" user
    std::string audioTransmit_;
    std::shared_ptr<VoiceConnection> audioConnection_;
    std::unique_ptr<VoiceEncoder> encoder_;
    std::uint32_t sequence_ = 0;
    std::atomic<engine::MainThreadQueue*> mainQueue_{nullptr};
    std::weak_ptr<VoiceClient> weakSelf_;

    std::atomic<bool> inputMuted_{false};
    std::atomic<int> inputLevel_{0};
    std::atomic<int> outputLevel_{0};
    std::atomic<bool> manualAudio_{false};
    std::atomic<bool> stopAudio_{false};
    std::atomic<std::size_t> droppedMessages_{0};
    std::thread audioThread_;
};

}  // namespace VoiceSdk
