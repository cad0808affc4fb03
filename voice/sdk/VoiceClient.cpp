/*
 * Runs a voice session: sign-in and channel requests over one connection, and a 20 ms audio step
 * that sends the microphone and mixes the voices received. The calls build on each other:
 * services, voice, sign-in, then join. Channels, participants and their events belong to the main
 * thread, and work from other threads is posted to its queue. The audio and gRPC threads use
 * separate copies of the channel, transmit and connection state under audioMutex_, so a change has
 * to reach both copies. Requests wait in pending_ until a reply with their id or a dropped
 * connection completes them.
 */
#include "voice/sdk/VoiceClient.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "engine/EngineContext.h"
#include "engine/GameObject.h"
#include "engine/MainThreadQueue.h"
#include "engine/audio/AudioSystem.h"
#include "protocol/GrpcChannel.h"
#include "voice/sdk/VoiceConnection.h"
#include "voice/wire/VoiceAddress.h"
#include "voice/wire/VoiceWire.h"

namespace VoiceSdk {

namespace {

constexpr std::size_t kMaxStreams = 64;  // senders heard at once
constexpr int kMaxConcealedFrames = 5;   // then a silent sender is silent
// Counts concealed frames too: the stream goes on the 151st miss in a row.
constexpr int kStreamIdleFrames = 150;   // 3 s without frames: the stream goes

// The process's voice client, held by the engine context so that a reset of the engine ends it
// with everything else (after the audio system it feeds, which was made before it).
struct CurrentClient {
    std::mutex mutex;
    std::shared_ptr<VoiceClient> client;
};

// One key per voice and channel, so a user heard in two channels has two streams. PostEnergies
// splits at the first newline, so a channel address must not contain one.
std::string StreamKey(const std::string& channel, const std::string& user) {
    return channel + "\n" + user;
}

}  // namespace

// One sender's voice in one channel, used under audioMutex_: OnMessage creates and fills it,
// StepAudio plays it and drops it when idle.
struct VoiceClient::Stream {
    std::string channel;
    std::string user;
    VoiceJitterBuffer jitter;
    VoiceDecoder decoder;
    bool hasPosition = false;
    std::array<float, 3> position{};
    int concealed = 0;
    int idle = 0;
    // Outside the range 0..1, so the first frame's energy always counts as a change and is
    // reported.
    double lastEnergy = -1;
};

VoiceClient::VoiceClient() = default;

VoiceClient::~VoiceClient() {
    // The audio thread uses a plain `this`, so it has to be gone before anything it touches is
    // taken apart.
    stopAudio_ = true;
    if (audioThread_.joinable()) audioThread_.join();
    // Only while that system is still the engine's: a destroyed one is no longer current.
    if (attachedTo_ && engine::AudioSystem::Current() == attachedTo_ && outputStream_)
        attachedTo_->RemoveStream(outputStream_);
    std::shared_ptr<VoiceConnection> connection;
    {
        std::lock_guard lock(audioMutex_);
        // The audio side's reference goes first, so that the reset below drops the last one the
        // client itself holds.
        audioConnection_.reset();
    }
    connection = std::move(connection_);
    connection.reset();  // waits for gRPC to let go of the call
}

std::shared_ptr<VoiceClient> VoiceClient::Current() {
    auto& current = engine::EngineContext::Current().State<CurrentClient>();
    std::lock_guard lock(current.mutex);
    // Created under the lock, so threads asking at the same time get the same client. After
    // SetCurrent(nullptr) the next call makes a new one.
    if (!current.client) current.client = std::make_shared<VoiceClient>();
    return current.client;
}

void VoiceClient::SetCurrent(std::shared_ptr<VoiceClient> client) {
    auto& current = engine::EngineContext::Current().State<CurrentClient>();
    std::shared_ptr<VoiceClient> previous;
    {
        std::lock_guard lock(current.mutex);
        previous = std::exchange(current.client, std::move(client));
    }
    // The previous client ends outside the lock: its teardown waits for its threads.
}

// --- services layer and voice ----------------------------------------------------------------

engine::Task<void> VoiceClient::InitializeServicesAsync(ServicesOptions options) {
    // Both failure paths below set the state back, so the call can be repeated with other options.
    servicesState_ = ServicesState::Initializing;
    try {
        if (options.server.empty()) throw VoiceError("no voice server address is set");
        if (options.domain.empty() || options.issuer.empty())
            throw VoiceError("the voice domain and issuer must be set");
        channel_ = StreamingHub::GrpcChannel::ForAddress(options.server)->Channel();
    } catch (const std::invalid_argument& e) {
        servicesState_ = ServicesState::Uninitialized;
        throw VoiceError(std::string("unusable voice server address: ") + e.what());
    } catch (...) {
        servicesState_ = ServicesState::Uninitialized;
        throw;
    }
    // Stored only on success; a failed call leaves the earlier options in place.
    options_ = std::move(options);
    servicesState_ = ServicesState::Initialized;
    co_return;
}

void VoiceClient::SetTokenProvider(std::shared_ptr<ITokenProvider> provider) {
    tokenProvider_ = std::move(provider);
}

// May run again: the encoder is replaced and starts afresh, while a running audio thread is kept.
engine::Task<void> VoiceClient::InitializeAsync(VoiceOptions options) {
    if (servicesState_ != ServicesState::Initialized)
        throw VoiceError("the services layer is not initialised");
    voiceOptions_ = options;
    {
        std::lock_guard lock(audioMutex_);
        encoder_ = std::make_unique<VoiceEncoder>(!options.disableDtx);
        // The audio thread makes its posted work refer to the client through this, so queued work
        // does not keep the client alive.
        weakSelf_ = weak_from_this();
    }
    // Set before the audio thread starts. While it is null, Dropped, OnMessage and PostEnergies
    // post nothing.
    mainQueue_ = &engine::MainThreadQueue::Main();
    if (engine::AudioSystem* audio = engine::AudioSystem::Current()) AttachOutput(*audio);
    // Assigning over a joinable thread would terminate the process.
    if (!audioThread_.joinable()) audioThread_ = std::thread([this] { AudioLoop(); });
    voiceInitialized_ = true;
    co_return;
}

// Built from options_, so the result means something only once InitializeServicesAsync has stored
// them.
std::string VoiceClient::UserAddress(const std::string& name) const {
    return VoiceWire::UserAddress(options_.issuer, options_.domain, name);
}

std::string VoiceClient::ChannelAddress(const std::string& name) const {
    return VoiceWire::ChannelAddress(options_.issuer, options_.domain, name);
}

// --- the connection --------------------------------------------------------------------------

void VoiceClient::EnsureConnection() {
    if (connection_ && connection_->State() == ConnectionState::Open) return;
    // The client owns the connection; strong references in its callbacks would form a cycle that
    // keeps both alive.
    std::weak_ptr<VoiceClient> weak = weak_from_this();
    auto connection = VoiceConnection::Open(
        channel_,
        [weak](std::vector<std::uint8_t> bytes) {
            if (auto self = weak.lock()) self->OnMessage(std::move(bytes));
        },
        [weak](const std::string& reason) {
            if (auto self = weak.lock()) self->Dropped(reason);
        });
    // Held until the function returns, so replacing audioConnection_ below does not end the old
    // connection under audioMutex_. Ending it waits for gRPC, whose thread needs that mutex to
    // deliver audio.
    std::shared_ptr<VoiceConnection> old = std::move(connection_);
    connection_ = connection;
    {
        std::lock_guard lock(audioMutex_);
        audioConnection_ = connection;
    }
}

// gRPC thread: every waiting request fails; the main thread forgets the sign-in and channels.
void VoiceClient::Dropped(const std::string& reason) {
    std::map<std::uint32_t, engine::CompletionSource<void>> pending;
    {
        std::lock_guard lock(pendingMutex_);
        // Taken out as a whole and completed without the lock, so code resumed by a failure can
        // issue a new Request. A reply that arrives later finds no entry and is ignored.
        pending.swap(pending_);
    }
    for (auto& [id, source] : pending)
        source.SetException(std::make_exception_ptr(VoiceError(reason)));
    engine::MainThreadQueue* queue = mainQueue_.load();
    if (!queue) return;
    std::weak_ptr<VoiceClient> weak = weak_from_this();
    // The sign-in and the channels are main-thread state, so they are not touched from here.
    // Afterwards the user has to sign in and join again.
    queue->Post([weak] {
        auto self = weak.lock();
        if (!self || (self->connection_ && self->connection_->State() == ConnectionState::Open))
            return;  // a newer connection is open
        self->signedInUser_.reset();
        self->ForgetChannels();
    });
}

engine::Task<void> VoiceClient::Request(std::shared_ptr<VoiceConnection> connection,
                                        VoiceWire::Message message) {
    // Registers the request before sending it, since the reply comes in on another thread and may
    // be there before Send returns. The copy in pending_ and the one awaited here stand for the
    // same completion.
    engine::CompletionSource<void> done;
    {
        std::lock_guard lock(pendingMutex_);
        message.requestId = ++nextRequest_;
        pending_.emplace(message.requestId, done);
    }
    // Dropped fails everything in pending_, this request included, so the await below throws and
    // does not hang.
    if (!connection || !connection->Send(VoiceWire::Encode(message)))
        Dropped("the voice connection is closed");
    co_await done;
}

// Called from the connection's receive callback. Replies complete their request here, participant
// changes go to the main thread, and audio goes straight into the jitter buffers so that it does
// not depend on the main thread's pace.
void VoiceClient::OnMessage(std::vector<std::uint8_t> bytes) {
    VoiceWire::Message m;
    try {
        m = VoiceWire::Decode(bytes);
    } catch (const VoiceWire::FormatError&) {
        droppedMessages_++;  // a message that does not read changes nothing
        return;
    }
    switch (m.type) {
        case VoiceWire::Type::Reply: {
            // Removed under the lock and completed outside it: each request completes once, and
            // resumed code may take pendingMutex_ again.
            std::optional<engine::CompletionSource<void>> source;
            {
                std::lock_guard lock(pendingMutex_);
                auto it = pending_.find(m.requestId);
                if (it != pending_.end()) {
                    source = it->second;
                    pending_.erase(it);
                }
            }
            if (!source) break;
            if (m.ok)
                source->SetResult();
            else
                source->SetException(std::make_exception_ptr(VoiceError(m.error)));
            break;
        }
        case VoiceWire::Type::ParticipantAdded:
        case VoiceWire::Type::ParticipantRemoved: {
            std::weak_ptr<VoiceClient> weak = weak_from_this();
            const bool added = m.type == VoiceWire::Type::ParticipantAdded;
            // Channel and user are copied into the work, because m is gone by the time it runs.
            if (engine::MainThreadQueue* queue = mainQueue_.load())
                queue->Post([weak, added, channel = m.channel, user = m.user] {
                    if (auto self = weak.lock()) self->OnParticipant(added, channel, user);
                });
            break;
        }
        case VoiceWire::Type::Audio: {
            std::lock_guard lock(audioMutex_);
            // Only channels this client is in; the decoder has already refused bad positions.
            if (!audioChannels_.count(m.channel)) {
                droppedMessages_++;
                break;
            }
            const std::string key = StreamKey(m.channel, m.user);
            auto it = streams_.find(key);
            // A stream begins with a sender's first packet. At the limit new senders are refused,
            // and those already heard keep their place.
            if (it == streams_.end()) {
                if (streams_.size() >= kMaxStreams) {
                    droppedMessages_++;
                    break;
                }
                auto stream = std::make_unique<Stream>();
                stream->channel = m.channel;
                stream->user = m.user;
                it = streams_.emplace(key, std::move(stream)).first;
            }
            Stream& s = *it->second;
            s.jitter.Put(m.sequence, m.opus);
            s.hasPosition = m.hasPosition;
            // Without a position in the newest packet the old one is kept but hasPosition is
            // false, which silences the voice in a positional channel.
            if (m.hasPosition) s.position = m.position;
            break;
        }
        default:
            droppedMessages_++;
            break;
    }
}

// --- token, sign-in and channels -------------------------------------------------------------

engine::Task<std::string> VoiceClient::FetchToken(std::string action, std::string channelUri,
                                                  std::string fromUserUri) {
    if (!options_.tokenKey.empty())
        throw VoiceError("tokens signed on the client are not supported; leave the key empty");
    if (!tokenProvider_) throw VoiceError("no token provider is set");
    // A copy of the pointer keeps the provider alive across the await, even if SetTokenProvider
    // replaces it meanwhile.
    auto provider = tokenProvider_;
    auto request = provider->GetTokenAsync(options_.issuer, std::nullopt, "", action, channelUri,
                                           fromUserUri, options_.domain);
    std::optional<std::string> token = co_await request;
    if (!token) throw VoiceError("the token provider gave no " + action + " token");
    co_return *token;
}

// Fetches the token first and connects only then, so a failing provider opens no connection.
engine::Task<void> VoiceClient::LoginAsync(std::optional<std::string> playerId,
                                           std::string displayName) {
    if (!voiceInitialized_) throw VoiceError("the voice service is not initialised");
    if (signedInUser_) throw VoiceError("already signed in");
    const std::string user = UserAddress(playerId.value_or(""));
    auto fetch = FetchToken("login", "", user);
    const std::string token = co_await fetch;
    // Tested again because another sign-in may have completed while the token was on its way.
    if (signedInUser_) throw VoiceError("already signed in");
    EnsureConnection();
    VoiceWire::Message m;
    m.type = VoiceWire::Type::SignIn;
    m.user = user;
    m.displayName = displayName;
    m.token = token;
    auto request = Request(connection_, std::move(m));
    co_await request;
    // Set only after the server agreed; a refusal throws above and leaves the client signed out.
    signedInUser_ = user;
}

engine::Task<void> VoiceClient::LogoutAsync() {
    if (!signedInUser_) co_return;
    auto connection = connection_;
    // With a closed connection there is nobody to tell, and only the local state is cleared. If
    // the server refuses, the exception leaves the sign-in and channels as they are.
    if (connection && connection->State() == ConnectionState::Open) {
        VoiceWire::Message m;
        m.type = VoiceWire::Type::SignOut;
        auto request = Request(connection, std::move(m));
        co_await request;
    }
    signedInUser_.reset();
    ForgetChannels();
}

engine::Task<void> VoiceClient::JoinPositionalChannelAsync(std::string channelName,
                                                           ChatCapability capability,
                                                           Channel3DProperties properties) {
    // This function is no coroutine, so the error is thrown by the call itself; errors in Join
    // come through the returned task.
    if (capability == ChatCapability::TextOnly) throw VoiceError("text channels are not offered");
    return Join(std::move(channelName), true, properties);
}

engine::Task<void> VoiceClient::JoinGroupChannelAsync(std::string channelName,
                                                      ChatCapability capability) {
    if (capability == ChatCapability::TextOnly) throw VoiceError("text channels are not offered");
    return Join(std::move(channelName), false, Channel3DProperties{});
}

engine::Task<void> VoiceClient::Join(std::string channelName, bool positional,
                                     Channel3DProperties properties) {
    if (!signedInUser_) throw VoiceError("not signed in to the voice service");
    // Equal distances are allowed: PositionalGain then gives 1 up to that distance and 0 beyond,
    // without using a fade model. A conversational distance of 0 or an infinite or NaN intensity
    // is refused.
    if (positional &&
        !(properties.conversationalDistance > 0 &&
          properties.audibleDistance >= properties.conversationalDistance &&
          std::isfinite(properties.audioFadeIntensity) && properties.audioFadeIntensity >= 0))
        throw VoiceError("unusable positional channel properties");
    const std::string address = ChannelAddress(channelName);
    if (channels_.count(address)) throw VoiceError("already in the channel " + channelName);
    auto fetch = FetchToken("join", address, *signedInUser_);
    const std::string token = co_await fetch;
    // The await gave a second join of the same channel time to register, so the first test no
    // longer holds.
    if (channels_.count(address)) throw VoiceError("already in the channel " + channelName);
    // Known before the request: the server's participant events come before its reply.
    ChannelInfo& info = channels_[address];
    info.positional = positional;
    info.properties = properties;
    {
        std::lock_guard lock(audioMutex_);
        // Lets OnMessage accept audio for the channel. It starts without a listener position, so a
        // positional channel stays silent until Set3DPosition is called.
        audioChannels_[address] = AudioChannel{positional, properties, false, {}};
    }
    auto connection = connection_;
    try {
        // Thrown inside the try, so that a missing connection undoes the registration like a
        // refusal does.
        if (!connection) throw VoiceError("not connected to the voice service");
        VoiceWire::Message m;
        m.type = VoiceWire::Type::Join;
        m.channel = address;
        m.positional = positional;
        m.audibleDistance = static_cast<float>(properties.audibleDistance);
        m.conversationalDistance = static_cast<float>(properties.conversationalDistance);
        m.fadeIntensity = properties.audioFadeIntensity;
        m.fadeModel = static_cast<VoiceWire::FadeModel>(
            std::min(static_cast<int>(properties.audioFadeModel), 2));
        m.token = token;
        auto request = Request(connection, std::move(m));
        co_await request;
    } catch (...) {
        // Both copies go, so a failed join can be tried again without "already in the channel".
        channels_.erase(address);
        std::lock_guard lock(audioMutex_);
        audioChannels_.erase(address);
        throw;
    }
}

engine::Task<void> VoiceClient::LeaveAllChannelsAsync() {
    // Without channels nothing is sent and no event is raised.
    if (channels_.empty()) co_return;
    auto connection = connection_;
    if (connection && connection->State() == ConnectionState::Open) {
        VoiceWire::Message m;
        m.type = VoiceWire::Type::LeaveAll;
        auto request = Request(connection, std::move(m));
        co_await request;
    }
    ForgetChannels();
}

// Every channel is left: its participants go, then the channel-left event for each.
void VoiceClient::ForgetChannels() {
    std::map<std::string, ChannelInfo> channels;
    // The members are empty before the first event, so a handler sees no joined channels and may
    // join again without disturbing the loop below, which walks the local map.
    channels.swap(channels_);
    transmitChannel_.clear();
    {
        // From here on late audio is dropped as belonging to no channel, and StepAudio stops
        // sending because the transmit address is empty.
        std::lock_guard lock(audioMutex_);
        audioChannels_.clear();
        streams_.clear();
        audioTransmit_.clear();
    }
    for (auto& [address, info] : channels) {
        for (auto& [user, participant] : info.participants)
            ParticipantRemovedFromChannel.Raise(participant);
        const auto parsed = VoiceWire::ParseAddress(address);
        // Events carry the short channel name; an address that does not parse is passed as it
        // stands.
        ChannelLeft.Raise(parsed ? parsed->name : address);
    }
}

engine::Task<void> VoiceClient::SetChannelTransmissionModeAsync(TransmissionMode mode,
                                                                std::string channelName) {
    if (mode == TransmissionMode::All)
        throw VoiceError("transmitting into all channels is not offered");
    // Any mode but Single yields the empty address, which StepAudio takes as "send nothing".
    const std::string address = mode == TransmissionMode::Single ? ChannelAddress(channelName) : "";
    transmitChannel_ = address;
    {
        std::lock_guard lock(audioMutex_);
        audioTransmit_ = address;
    }
    // Sent without a request id, so no reply is awaited. Without a connection only the local state
    // changes.
    if (connection_) {
        VoiceWire::Message m;
        m.type = VoiceWire::Type::Transmit;
        m.channel = address;
        connection_->Send(VoiceWire::Encode(m));
    }
    // Our own participants' energy follows the transmitting channel at once.
    for (auto& [channel, info] : channels_)
        for (auto& [user, p] : info.participants)
            if (p->isSelf_ && channel != transmitChannel_) ApplyEnergy(p, 0.0);
    co_return;
}

std::vector<std::string> VoiceClient::JoinedChannels() const {
    std::vector<std::string> names;
    for (const auto& [address, info] : channels_) {
        const auto parsed = VoiceWire::ParseAddress(address);
        names.push_back(parsed ? parsed->name : address);
    }
    return names;
}

// Returns a snapshot that later joins and leaves do not change; an unknown channel gives an empty
// list.
std::vector<ParticipantPtr> VoiceClient::Participants(const std::string& channelName) const {
    std::vector<ParticipantPtr> out;
    auto it = channels_.find(ChannelAddress(channelName));
    if (it != channels_.end())
        for (const auto& [user, p] : it->second.participants) out.push_back(p);
    return out;
}

void VoiceClient::Set3DPosition(engine::GameObject* object, const std::string& channelName,
                                bool /*allowPanning: the mix is mono*/) {
    if (!object) throw VoiceError("no object to take the position from");
    const std::string address = ChannelAddress(channelName);
    auto it = channels_.find(address);
    // Harmless to call each frame: a channel not joined, or joined without positions, is ignored.
    if (it == channels_.end() || !it->second.positional) return;
    const auto p = object->transform()->position();
    const auto f = object->transform()->forward();
    const std::array<float, 3> position{p.x, p.y, p.z};
    const std::array<float, 3> forward{f.x, f.y, f.z};
    // An unusable transform leaves the last listener position in force.
    if (!VoiceWire::IsUsablePosition(position) || !VoiceWire::IsUsablePosition(forward)) return;
    bool send = false;
    {
        std::lock_guard lock(audioMutex_);
        auto a = audioChannels_.find(address);
        if (a == audioChannels_.end()) return;
        float moved = 0;
        for (int i = 0; i < 3; ++i)
            moved = std::max(moved, std::fabs(a->second.listener[i] - position[i]));
        send = !a->second.hasListener || moved > 1e-3f;
        a->second.hasListener = true;
        a->second.listener = position;
    }
    // Sent after audioMutex_ is released, so the audio step does not wait for the encoding and
    // sending.
    if (send && connection_) {
        VoiceWire::Message m;
        m.type = VoiceWire::Type::Position;
        m.channel = address;
        m.position = position;
        m.forward = forward;
        connection_->Send(VoiceWire::Encode(m));
    }
}

// Runs on the main thread through the queue, so the channel may have been left since the message
// came.
void VoiceClient::OnParticipant(bool added, const std::string& channel, const std::string& user) {
    auto it = channels_.find(channel);
    if (it == channels_.end()) return;  // a channel this client has left meanwhile
    auto& participants = it->second.participants;
    if (added) {
        // A repeated announcement raises no second event.
        if (participants.count(user)) return;
        auto p = std::make_shared<Participant>();
        // Decides where the energy comes from: the microphone for ourselves, the received stream
        // for others.
        p->isSelf_ = signedInUser_ && *signedInUser_ == user;
        const auto userParts = VoiceWire::ParseAddress(user);
        const auto channelParts = VoiceWire::ParseAddress(channel);
        p->playerId_ = userParts ? userParts->name : user;
        p->channelName_ = channelParts ? channelParts->name : channel;
        p->address_ = user;
        // Stored before the event, so a handler that calls Participants finds the newcomer.
        participants[user] = p;
        ParticipantAddedToChannel.Raise(p);
    } else {
        auto found = participants.find(user);
        if (found == participants.end()) return;
        // This reference keeps the participant alive for the event after the map has let go of it.
        ParticipantPtr p = found->second;
        participants.erase(found);
        {
            std::lock_guard lock(audioMutex_);
            streams_.erase(StreamKey(channel, user));
        }
        ParticipantRemovedFromChannel.Raise(p);
    }
}

// --- audio -----------------------------------------------------------------------------------

void VoiceClient::SetCaptureSource(std::unique_ptr<CaptureSource> source) {
    // StepAudio reads the source under this lock, so the old one is never destroyed during a read.
    // A null source means silence.
    std::lock_guard lock(audioMutex_);
    capture_ = std::move(source);
}

void VoiceClient::SetOutputSink(OutputSink sink) {
    // A separate mutex from the audio state. Swapping waits for a sink call in progress, so the
    // old sink is no longer running when this returns.
    std::lock_guard lock(sinkMutex_);
    sink_ = std::move(sink);
}

void VoiceClient::AttachOutput(engine::AudioSystem& audio) {
    if (attachedTo_ == &audio) return;
    // A fifth of a second of room: the engine takes a frame's worth at a time, the voices come
    // every 20 ms.
    auto stream = std::make_shared<engine::AudioStream>(kSampleRate / 5);
    audio.AddStream(stream);
    attachedTo_ = &audio;
    // StepAudio writes to this stream from the audio thread, hence the lock around publishing it.
    std::lock_guard lock(audioMutex_);
    outputStream_ = std::move(stream);
}

void VoiceClient::AudioLoop() {
    using Clock = std::chrono::steady_clock;
    auto next = Clock::now();
    while (!stopAudio_) {
        // The deadline moves by a fixed 20 ms, not from the time the work ended, so processing
        // time does not add up to drift.
        next += std::chrono::milliseconds(20);
        // In manual mode the thread only keeps time, and frames advance when StepAudio is called
        // from elsewhere.
        if (!manualAudio_) StepAudio();
        const auto now = Clock::now();
        // A step of 50 ms is made up by running the next ones without sleeping. Beyond 200 ms late
        // the missed steps are given up.
        if (now > next + std::chrono::milliseconds(200)) next = now;  // stalled: do not race
        std::this_thread::sleep_until(next);
    }
}

// One 20 ms step: capture and send, then take one frame from each stream, mix and play. Streams
// and settings are used under audioMutex_; the sink and the energy reports follow after its
// release.
void VoiceClient::StepAudio() {
    Frame in{};
    Frame out{};
    double selfEnergy = 0;
    std::vector<std::pair<std::string, double>> remote;
    {
        std::lock_guard lock(audioMutex_);
        // Read even when muted, so sound queued by a device is used up and not sent late after
        // unmuting.
        if (capture_) capture_->Read(in);
        const float inputGain = LevelGain(inputLevel_);
        // A NaN or infinite sample becomes silence before it can reach the encoder or the energy.
        for (float& s : in) s = std::isfinite(s) ? std::clamp(s * inputGain, -1.0f, 1.0f) : 0.0f;
        const bool muted = inputMuted_;
        selfEnergy = muted ? 0.0 : FrameEnergy(in);
        if (!muted && audioConnection_ && encoder_ && !audioTransmit_.empty()) {
            VoiceWire::Message m;
            m.type = VoiceWire::Type::Audio;
            // Advances only for frames sent, so a muted spell leaves no hole in the numbers that
            // the jitter buffer turns into playout times. The message itself names no channel;
            // that went out with Transmit.
            m.sequence = sequence_++;
            m.opus = encoder_->Encode(in);
            audioConnection_->Send(VoiceWire::Encode(m), true);
        }
        for (auto it = streams_.begin(); it != streams_.end();) {
            Stream& s = *it->second;
            Frame pcm{};
            // Every stream takes its frame even when it is out of earshot, so its clock and
            // decoder keep pace and the voice is current once it comes into range.
            auto packet = s.jitter.Take();
            if (packet) {
                // The result can be ignored, because on failure Decode has already filled pcm by
                // concealment.
                s.decoder.Decode(*packet, pcm);
                s.concealed = 0;
                s.idle = 0;
            } else if (s.concealed < kMaxConcealedFrames) {
                // Covers gaps of up to five frames, 100 ms. After that pcm stays zero, as set
                // above.
                s.decoder.Conceal(pcm);
                s.concealed++;
                s.idle++;
            } else if (++s.idle > kStreamIdleFrames) {
                // erase returns the next stream, so the increment at the loop's end must be
                // skipped.
                it = streams_.erase(it);
                continue;
            }
            // Measured before the gain: a participant too far away to be heard still shows as
            // speaking.
            const double energy = FrameEnergy(pcm);
            // Compared with the value last reported, so slow changes add up until they are
            // reported, and steady silence posts nothing.
            if (std::fabs(energy - s.lastEnergy) >= 1e-3) {
                s.lastEnergy = energy;
                remote.emplace_back(it->first, energy);
            }
            float gain = 1.0f;
            const auto channel = audioChannels_.find(s.channel);
            if (channel == audioChannels_.end()) {
                gain = 0.0f;
            } else if (channel->second.positional) {
                // Without both positions there is no distance, and the voice stays silent rather
                // than playing at full volume.
                if (!channel->second.hasListener || !s.hasPosition) {
                    gain = 0.0f;
                } else {
                    float d2 = 0;
                    for (int i = 0; i < 3; ++i) {
                        const float d = s.position[i] - channel->second.listener[i];
                        d2 += d * d;
                    }
                    // An offset of (3, 4, 0) gives d2 = 25 and a distance of 5, which the default
                    // properties turn into a gain of 0.2.
                    gain = PositionalGain(channel->second.properties, std::sqrt(d2));
                }
            }
            if (gain > 0)
                for (std::size_t i = 0; i < kFrameSamples; ++i) out[i] += pcm[i] * gain;
            ++it;
        }
        const float outputGain = LevelGain(outputLevel_);
        // Voices are summed without limit, so two at 0.8 make 1.6, clamped here to 1 at output
        // level 0.
        for (float& s : out) s = std::isfinite(s) ? std::clamp(s * outputGain, -1.0f, 1.0f) : 0.0f;
        if (outputStream_) outputStream_->Write(out.data(), out.size());
    }
    {
        // By now audioMutex_ is free, so the sink may call client methods that take it.
        std::lock_guard lock(sinkMutex_);
        if (sink_) sink_(out);
    }
    PostEnergies(selfEnergy, std::move(remote));
}

void VoiceClient::PostEnergies(double selfEnergy,
                               std::vector<std::pair<std::string, double>> remote) {
    engine::MainThreadQueue* queue = mainQueue_.load();
    if (!queue) return;
    std::weak_ptr<VoiceClient> weak = weakSelf_;
    queue->Post([weak, selfEnergy, remote = std::move(remote)] {
        auto self = weak.lock();
        if (!self) return;
        // Our own energy applies only to the transmitting channel; in the others we count as
        // silent.
        for (auto& [address, info] : self->channels_) {
            for (auto& [user, p] : info.participants) {
                if (p->isSelf_)
                    self->ApplyEnergy(p, address == self->transmitChannel_ ? selfEnergy : 0.0);
            }
        }
        for (const auto& [key, energy] : remote) {
            const std::size_t cut = key.find('\n');
            auto channel = self->channels_.find(key.substr(0, cut));
            // The channel or the participant may have gone between the audio step and this moment;
            // their energy is then dropped.
            if (channel == self->channels_.end()) continue;
            auto p = channel->second.participants.find(key.substr(cut + 1));
            if (p != channel->second.participants.end()) self->ApplyEnergy(p->second, energy);
        }
    });
}

void VoiceClient::ApplyEnergy(const ParticipantPtr& p, double energy) {
    // Differences under 0.001 raise no event, so a constant level stays quiet although our own
    // energy is posted every step.
    if (std::fabs(p->energy_ - energy) < 1e-3) return;
    p->energy_ = energy;
    const bool speaking = energy >= kSpeechThreshold;
    // Only the step from below the threshold to it or above counts as a start, so continued speech
    // raises the event once until the energy has fallen below again.
    const bool started = speaking && !p->speaking_;
    p->speaking_ = speaking;
    // All fields are up to date before either event, and the energy event comes first.
    p->ParticipantAudioEnergyChanged.Raise();
    if (started) p->ParticipantSpeechDetected.Raise();
}

}  // namespace VoiceSdk
