#pragma once
// The voice tests' world: the room server inside the test (with its membership endpoint), the web
// server (TLS, asking that endpoint before it signs a voice token), the voice server inside the
// test (TLS), the room session and the camp scene, and scripted speakers: peers of the room
// server, each with a voice client of its own that signs in and joins through the web server's
// tokens and speaks a sound file.
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "room_test_env.h"
#include "servers/room_server/Membership.h"
#include "servers/voice_server/VoiceServer.h"
#include "voice/VivoxVoiceManager.h"
#include "voice/sdk/VoiceClient.h"
#include "web_servers.h"

namespace hollowfen::test {

inline constexpr const char* kVoiceDomain = "voice.test";
inline constexpr const char* kVoiceIssuer = "hollowfen-test";
inline constexpr const char* kVoiceSecret = "test-voice-secret";

// A spoken sentence as a WAV file, made by espeak-ng once per test process.
std::filesystem::path SpokenWav();

// Collects a voice client's mixed output.
class OutputRecorder {
  public:
    OutputRecorder() = default;
    ~OutputRecorder();  // detaches from the client, whose audio thread outlives this
    OutputRecorder(const OutputRecorder&) = delete;
    OutputRecorder& operator=(const OutputRecorder&) = delete;
    void Attach(VoiceSdk::VoiceClient& client);
    void Clear();
    std::vector<float> Samples() const;
    double Rms() const;
    bool AllFinite() const;

  private:
    mutable std::mutex mutex_;
    std::vector<float> samples_;
    std::weak_ptr<VoiceSdk::VoiceClient> client_;
};

// A token provider for a speaker: the web server's two requests under the speaker's player id.
class PeerTokenProvider : public VoiceSdk::ITokenProvider {
  public:
    explicit PeerTokenProvider(std::string playerId) : playerId_(std::move(playerId)) {}
    engine::Task<std::optional<std::string>> GetTokenAsync(
        std::string issuer, std::optional<std::chrono::seconds> expiration,
        std::string targetUserUri, std::string action, std::string channelUri,
        std::string fromUserUri, std::string realm) override;

  private:
    std::string playerId_;
};

struct Speaker {
    std::unique_ptr<Peer> peer;
    std::shared_ptr<VoiceSdk::VoiceClient> client;
    engine::GameObject* body = nullptr;  // where it stands in the positional channel
    std::string Channel3D() const { return peer->roomId + "_3D"; }
    std::string Channel2D() const { return peer->roomId + "_2D"; }
};

class VoiceTestEnv {
  public:
    // Whose voice manager the tests drive: their own (AddManager), or the one the camp's play
    // screen adds, on a fresh voice client pointed at the test's voice server.
    enum class SceneVoice { OwnManagers, PlayScreen };
    explicit VoiceTestEnv(SceneVoice voice = SceneVoice::OwnManagers);
    ~VoiceTestEnv();

    RoomTestEnv& room() { return *room_; }
    engine::FrameLoop& loop() { return room_->loop(); }
    VoiceServer::VoiceServer& voiceServer() { return *voice_; }
    WebServerUnderTest& web() { return *web_; }
    engine::LogCapture& log() { return room_->log(); }

    // A voice client with the test's services options, initialised.
    std::shared_ptr<VoiceSdk::VoiceClient> NewClient(
        std::shared_ptr<VoiceSdk::ITokenProvider> provider);
    // A fresh voice client made current, and the voice manager on an object of its own.
    TarnSystem::VivoxVoiceManager* AddManager();

    // The room session joins `room` (the hub at the room server), then points its web requests
    // at the web server. Answers the local avatar.
    engine::GameObject* Enter(const std::string& room = "Camp", const std::string& name = "Ann");
    void Exit();

    // A peer in `room` whose voice client has signed in, joined both channels and transmits into
    // the positional one, speaking `wav` in a loop (silence without one).
    Speaker AddSpeaker(const std::string& room, const std::string& name,
                       const std::filesystem::path& wav = {});

    bool RunUntil(const std::function<bool()>& done, double wallSeconds = 30, float frame = kFrame);
    // Frames for `seconds` of wall-clock time (the voices run on the wall clock).
    void RunWall(double seconds);
    template <typename T>
    T Await(engine::Task<T>& task, double wallSeconds = 30) {
        return room_->Await(task, wallSeconds);
    }
    void Await(engine::Task<void>& task, double wallSeconds = 30) {
        room_->Await(task, wallSeconds);
    }

  private:
    std::unique_ptr<RoomTestEnv> room_;
    std::unique_ptr<RoomServer::MembershipEndpoint> membership_;
    std::unique_ptr<WebServerUnderTest> web_;
    std::unique_ptr<VoiceServer::VoiceServer> voice_;
    std::vector<std::shared_ptr<VoiceSdk::VoiceClient>> clients_;
    engine::GameObject* managerObject_ = nullptr;
};

}  // namespace hollowfen::test
