// The voice manager with its client layer against the real voice, web and room servers: start-up,
// one sign-in per run, the room's channels and states, what one client hears of another, the
// speaking energy, the permission, the teardown and the faults it must survive.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "engine/Scene.h"
#include "protocol/GrpcChannel.h"
#include "voice/VivoxTokenProvider.h"
#include "voice/sdk/VoiceConnection.h"
#include "voice/wire/VoiceWire.h"
#include "voice_env.h"

namespace {

using namespace hollowfen::test;
using Access = TarnSystem::TarnAvatarsManagerTestAccess;
using Manager = TarnSystem::VivoxVoiceManager;
using State = Manager::ChatState;

// A manager that has started up, in room `room`, signed in and joined.
struct Visit {
    Manager* manager = nullptr;
    engine::GameObject* avatar = nullptr;
    std::string roomId;
};

Visit EnterAndJoin(VoiceTestEnv& env, Manager* manager, const std::string& room = "Camp") {
    Visit v;
    v.manager = manager;
    EXPECT_TRUE(env.RunUntil([&] { return manager->IsInitialized(); }));
    v.avatar = env.Enter(room, "Ann");
    v.roomId = *Access::M().GetRoomId();
    auto login = manager->StartVoiceChatAsync();
    env.Await(login);
    auto join = manager->JoinVoiceChat();
    // A join whose permission is never answered waits for its 1800-frame time-out: a bound the
    // sanitizer build on a loaded machine can meet.
    env.Await(join, 240);
    return v;
}

TEST(VoiceManager, SignsInOnceAndJoinsEachRoomsChannels) {
    VoiceTestEnv env;
    Manager* m = env.AddManager();
    Visit camp = EnterAndJoin(env, m, "Camp");
    const std::string firstId = *Access::M().GetPlayerId();
    EXPECT_TRUE(env.log().Contains(engine::LogLevel::Info, Manager::kInitializedLine));
    EXPECT_TRUE(env.log().Contains(engine::LogLevel::Info, "playerId:[" + firstId + "]"));
    EXPECT_TRUE(m->IsLoggedIn());
    EXPECT_EQ(m->GetChatState(), State::Chat3DIn);
    EXPECT_EQ(m->GetJoined3DChannelName(), camp.roomId + "_3D");
    auto client = m->voiceClient;
    EXPECT_EQ(client->JoinedChannels(),
              (std::vector<std::string>{camp.roomId + "_2D", camp.roomId + "_3D"}));
    ASSERT_TRUE(env.RunUntil([&] { return m->AudioEnergyHandlerCount() == 2; }));
    EXPECT_TRUE(env.log().Contains(engine::LogLevel::Info,
                                   "[Vivox] Self participant added. PlayerId=" + firstId +
                                       ", Channel=" + camp.roomId + "_3D, IsInAudio=True"));

    auto again = m->JoinVoiceChat();  // in a room already: nothing
    env.Await(again);
    EXPECT_EQ(client->JoinedChannels().size(), 2u);
    m->SetAudioMode(false);
    EXPECT_EQ(m->GetChatState(), State::Chat2DIn);
    m->SetAudioMode(true);
    EXPECT_EQ(m->GetChatState(), State::Chat3DIn);

    // The channel-left event of the positional channel stops the position updates only.
    client->ChannelLeft.Raise(camp.roomId + "_3D");
    EXPECT_FALSE(m->GetJoined3DChannelName());
    EXPECT_EQ(m->GetChatState(), State::Chat3DIn);
    client->ChannelLeft.Raise(camp.roomId + "_3D");

    auto leave = m->LeaveVoiceChat();
    env.Await(leave);
    EXPECT_EQ(m->GetChatState(), State::ChatOFF);
    EXPECT_TRUE(client->JoinedChannels().empty());
    EXPECT_EQ(m->AudioEnergyHandlerCount(), 0u);
    EXPECT_TRUE(env.log().Contains(engine::LogLevel::Info, "[Vivox] Self participant removed."));
    auto leaveAgain = m->LeaveVoiceChat();
    EXPECT_TRUE(leaveAgain.IsCompleted());
    env.Exit();

    // The second room: a new player id, the first sign-in kept, and its channels joined.
    env.Enter("Lake", "Ann");
    const std::string lakeRoom = *Access::M().GetRoomId();
    EXPECT_NE(*Access::M().GetPlayerId(), firstId);
    auto login = m->StartVoiceChatAsync();
    env.Await(login);
    auto join = m->JoinVoiceChat();
    env.Await(join);
    EXPECT_EQ(env.log().Count(engine::LogLevel::Info, "playerId:[" + firstId + "]"), 1u);
    std::size_t idLines = 0;
    for (const auto& line : env.log().Messages(engine::LogLevel::Info))
        if (line.rfind("playerId:[", 0) == 0) idLines++;
    EXPECT_EQ(idLines, 1u);
    EXPECT_EQ(m->GetChatState(), State::Chat3DIn);
    EXPECT_EQ(m->GetJoined3DChannelName(), lakeRoom + "_3D");
    EXPECT_EQ(client->JoinedChannels().size(), 2u);
}

TEST(VoiceManager, TheListenerHearsBySpeakersDistanceInThePositionalChannelAndFullyInTheRoomWide) {
    VoiceTestEnv env;
    Manager* m = env.AddManager();
    OutputRecorder heard;
    heard.Attach(*m->voiceClient);
    Visit v = EnterAndJoin(env, m);
    ASSERT_EQ(m->GetChatState(), State::Chat3DIn);
    Speaker bob = env.AddSpeaker("Camp", "Bob", SpokenWav());
    ASSERT_EQ(bob.peer->roomId, v.roomId);
    const engine::Vector3 me = v.avatar->transform()->position();

    auto measure = [&](float distance) {
        bob.body->transform()->SetPosition(me + engine::Vector3(distance, 0, 0));
        bob.client->Set3DPosition(bob.body, bob.Channel3D(), true);
        env.RunWall(0.6);  // the new position and the jitter buffer settle
        heard.Clear();
        env.RunWall(2.0);
        EXPECT_TRUE(heard.AllFinite());
        return heard.Rms();
    };
    const double near = measure(2);
    const double far = measure(16);
    const double beyond = measure(40);
    EXPECT_GT(near, 0.01);
    // Inverse by distance from 2 m: an eighth of the level at 16 m.
    EXPECT_GT(far, near / 8 * 0.4);
    EXPECT_LT(far, near / 8 * 2.5);
    EXPECT_EQ(beyond, 0.0);

    auto roomWide = bob.client->SetChannelTransmissionModeAsync(VoiceSdk::TransmissionMode::Single,
                                                                bob.Channel2D());
    env.Await(roomWide);
    const double everywhere = measure(40);
    EXPECT_GT(everywhere, near * 0.4);
    EXPECT_LT(everywhere, near * 2.5);

    bob.client->MuteInputDevice();
    EXPECT_EQ(measure(2), 0.0);
}

TEST(VoiceManager, SpeakingEnergyReachesTheMeterFromTheTransmittingChannel) {
    VoiceTestEnv env;
    Manager* m = env.AddManager();
    std::vector<std::pair<double, State>> meter;
    m->OnSelfAudioEnergyChanged.Subscribe(
        [&](double energy) { meter.emplace_back(energy, m->GetChatState()); });
    EnterAndJoin(env, m);
    m->voiceClient->SetCaptureSource(std::make_unique<VoiceSdk::WavFileSource>(SpokenWav(), true));
    env.RunWall(1.0);
    ASSERT_FALSE(meter.empty());
    double loudest = 0;
    for (auto& [energy, state] : meter) loudest = std::max(loudest, energy);
    EXPECT_GT(loudest, 0.3);

    m->SetAudioMode(false);
    meter.clear();
    env.RunWall(1.0);
    ASSERT_FALSE(meter.empty());
    for (auto& [energy, state] : meter) EXPECT_EQ(state, State::Chat2DIn);
    // Only the room-wide membership reports now: its participant holds the same energy.
    for (const auto& p : m->voiceClient->Participants(*Access::M().GetRoomId() + "_3D")) {
        if (p->IsSelf()) {
            EXPECT_EQ(p->AudioEnergy(), 0.0);
        }
    }

    m->SetMicMute(true);
    env.RunWall(0.3);
    ASSERT_FALSE(meter.empty());
    EXPECT_EQ(meter.back().first, 0.0);
}

TEST(VoiceManager, ThePermissionAnswersByNameAndAnUnansweredRequestTimesOut) {
    VoiceTestEnv env;
    Manager* m = env.AddManager();
    auto& device = env.room().device();
    // Quarter-second frames: the unanswered request's time-out runs on the frame clock, and a
    // slow (sanitized) build must not spend its wall-clock bound on thousands of short frames.
    auto ask = [&] {
        auto task = m->RequestMicrophonePermission();
        EXPECT_TRUE(env.RunUntil([&] { return task.IsCompleted(); }, 60, 0.25f));
        return task.GetResult();
    };
    device.microphoneAnswer = engine::MicrophonePermission::Denied;
    EXPECT_FALSE(ask());
    device.microphoneAnswer = engine::MicrophonePermission::DeniedForGood;
    EXPECT_FALSE(ask());
    device.permissionNeverAnswers = true;
    EXPECT_FALSE(ask());  // after the time-out on the frame clock
    device.permissionNeverAnswers = false;
    device.microphoneAnswer = engine::MicrophonePermission::Granted;
    device.microphoneAsked = false;
    device.answerNamesPermission = "android.permission.CAMERA";
    EXPECT_FALSE(ask());  // another permission's answer is not ours
    device.answerNamesPermission.reset();
    EXPECT_TRUE(ask());
    const std::size_t asked = device.requestedPermissions.size();
    EXPECT_TRUE(ask());  // held now: not asked again
    EXPECT_EQ(device.requestedPermissions.size(), asked);
    EXPECT_EQ(device.requestedPermissions.front(), engine::kRecordAudioPermission);

    // A join waits for no answer for ever.
    device.microphoneAsked = false;
    device.permissionNeverAnswers = true;
    EnterAndJoin(env, m);
    EXPECT_EQ(m->GetChatState(), State::Chat3DIn);
}

TEST(VoiceManager, AFailedStartUpLogsNotInitialisedOncePerChangeAndJoinsNothing) {
    VoiceTestEnv env;
    engine::Settings settings = engine::Settings::Current();
    settings.SetValue(engine::Settings::kVoiceServer, "");
    engine::Settings::Set(settings);
    Manager* m = env.AddManager();
    env.room().RunFor(0.5);
    EXPECT_FALSE(m->IsInitialized());
    EXPECT_EQ(m->voiceClient->ParticipantAddedToChannel.Count(), 0u);
    EXPECT_EQ(env.log().Count(engine::LogLevel::Error, Manager::kNotInitializedLine), 1u);

    env.Enter("Camp", "Ann");
    auto login = m->StartVoiceChatAsync();
    env.Await(login);
    EXPECT_FALSE(m->IsLoggedIn());
    auto join = m->JoinVoiceChat();
    env.Await(join);
    EXPECT_EQ(env.log().Count(engine::LogLevel::Error, Manager::kNotInitializedLine), 2u);
    EXPECT_EQ(m->GetChatState(), State::ChatOFF);
    EXPECT_EQ(env.voiceServer().ChannelCount(), 0u);
}

TEST(VoiceManager, AJoinWithoutARoomIdIsRefused) {
    VoiceTestEnv env;
    Manager* m = env.AddManager();
    EnterAndJoin(env, m);
    auto leave = m->LeaveVoiceChat();
    env.Await(leave);
    env.Exit();
    ASSERT_FALSE(Access::M().GetRoomId());
    auto join = m->JoinVoiceChat();
    env.Await(join);
    EXPECT_TRUE(env.log().Contains(engine::LogLevel::Error, Manager::kNoRoomLine));
    EXPECT_EQ(m->GetChatState(), State::ChatOFF);
    EXPECT_TRUE(m->voiceClient->JoinedChannels().empty());
}

// The web server's tokens, except that the room-wide join gets none while `refuseGroup` is set.
class NoGroupToken : public VoiceSdk::ITokenProvider {
  public:
    engine::Task<std::optional<std::string>> GetTokenAsync(
        std::string issuer, std::optional<std::chrono::seconds> expiration,
        std::string targetUserUri, std::string action, std::string channelUri,
        std::string fromUserUri, std::string realm) override {
        const bool group = channelUri.size() > 3 && channelUri.find("_2D@") != std::string::npos;
        if (refuseGroup && group) co_return std::nullopt;
        auto real = inner.GetTokenAsync(issuer, expiration, targetUserUri, action, channelUri,
                                        fromUserUri, realm);
        co_return co_await real;
    }
    TarnSystem::VivoxTokenProvider inner;
    bool refuseGroup = true;
};

TEST(VoiceManager, AJoinThatFailsHalfWayLeavesNoChannelAndCanBeRetried) {
    VoiceTestEnv env;
    Manager* m = env.AddManager();
    ASSERT_TRUE(env.RunUntil([&] { return m->IsInitialized(); }));
    auto tokens = std::make_shared<NoGroupToken>();
    m->voiceClient->SetTokenProvider(tokens);
    env.Enter("Camp", "Ann");
    auto login = m->StartVoiceChatAsync();
    env.Await(login);
    // In the positional channel, the room-wide join fails for want of a token.
    auto join = m->JoinVoiceChat();
    env.Await(join);
    EXPECT_EQ(m->GetChatState(), State::ChatOFF);
    EXPECT_FALSE(m->GetJoined3DChannelName());
    EXPECT_TRUE(m->voiceClient->JoinedChannels().empty());

    tokens->refuseGroup = false;
    auto retry = m->JoinVoiceChat();
    env.Await(retry);
    EXPECT_EQ(m->GetChatState(), State::Chat3DIn);
}

TEST(VoiceManager, TheTeardownUnsubscribesAtOnceThenLeavesAndSignsOut) {
    VoiceTestEnv env;
    Manager* m = env.AddManager();
    EnterAndJoin(env, m);
    auto client = m->voiceClient;
    ASSERT_EQ(env.voiceServer().ChannelCount(), 2u);
    engine::Destroy(m);
    env.room().RunFor(0.1);
    EXPECT_EQ(client->ParticipantAddedToChannel.Count(), 0u);
    EXPECT_EQ(client->ChannelLeft.Count(), 0u);
    EXPECT_TRUE(env.RunUntil([&] { return !client->IsLoggedIn(); }));
    EXPECT_EQ(env.voiceServer().ChannelCount(), 0u);
}

// A hostile sender's NaN and absurd positions never reach the listener's mix.
TEST(VoiceManager, NonFinitePositionsFromASenderLeaveTheListenersMixFinite) {
    VoiceTestEnv env;
    Manager* m = env.AddManager();
    OutputRecorder heard;
    heard.Attach(*m->voiceClient);
    Visit v = EnterAndJoin(env, m);
    Speaker eve = env.AddSpeaker("Camp", "Eve", SpokenWav());
    const engine::Vector3 me = v.avatar->transform()->position();
    eve.body->transform()->SetPosition(me + engine::Vector3(1, 0, 0));
    eve.client->Set3DPosition(eve.body, eve.Channel3D(), true);
    env.RunWall(0.5);

    // Positions that are no positions, sent as raw bytes: the voice server drops them.
    const std::size_t rejectedBefore = env.voiceServer().RejectedMessages();
    auto raw = VoiceSdk::VoiceConnection::Open(
        StreamingHub::GrpcChannel::ForAddress(engine::Settings::Current().VoiceServer())->Channel(),
        nullptr, nullptr);
    VoiceWire::Message position;
    position.type = VoiceWire::Type::Position;
    position.channel = eve.client->ChannelAddress(eve.Channel3D());
    for (float bad : {std::nanf(""), 1e30f, -INFINITY}) {
        VoiceWire::Bytes bytes = VoiceWire::Encode(position);
        std::memcpy(bytes.data() + 3 + position.channel.size(), &bad, 4);
        raw->Send(bytes);
    }
    EXPECT_TRUE(
        env.RunUntil([&] { return env.voiceServer().RejectedMessages() >= rejectedBefore + 3; }));
    heard.Clear();
    env.RunWall(1.0);
    EXPECT_TRUE(heard.AllFinite());
    EXPECT_GT(heard.Rms(), 0.01);  // Eve is still heard at her last good position
    raw->Close();
}

}  // namespace
