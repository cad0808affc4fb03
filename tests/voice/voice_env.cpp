#include "voice_env.h"

#include <cmath>
#include <cstdlib>
#include <thread>

#include "app/scene/CampScene.h"
#include "engine/Scene.h"
#include "engine/Settings.h"
#include "session/TarnWebRequest.h"
#include "ui/TarniUIViewPlay.h"

namespace hollowfen::test {

namespace fs = std::filesystem;
using Access = TarnSystem::TarnAvatarsManagerTestAccess;

fs::path SpokenWav() {
    static const fs::path path = [] {
        const fs::path out =
            fs::temp_directory_path() / ("hollowfen-voice-" + std::to_string(::getpid()) + ".wav");
        // A fixed command line: nothing from outside the test reaches it.
        const std::string command =
            "espeak-ng -v en -s 150 -w '" + out.string() +
            "' 'The fire is warm tonight. Bring another log and sit with us by the lake.'";
        if (std::system(command.c_str()) != 0 || !fs::exists(out))
            throw std::runtime_error("espeak-ng could not make the test voice");
        return out;
    }();
    return path;
}

OutputRecorder::~OutputRecorder() {
    if (auto client = client_.lock()) client->SetOutputSink(nullptr);
}

void OutputRecorder::Attach(VoiceSdk::VoiceClient& client) {
    client_ = client.weak_from_this();
    client.SetOutputSink([this](const VoiceSdk::Frame& frame) {
        std::lock_guard lock(mutex_);
        samples_.insert(samples_.end(), frame.begin(), frame.end());
    });
}

void OutputRecorder::Clear() {
    std::lock_guard lock(mutex_);
    samples_.clear();
}

std::vector<float> OutputRecorder::Samples() const {
    std::lock_guard lock(mutex_);
    return samples_;
}

double OutputRecorder::Rms() const {
    std::lock_guard lock(mutex_);
    if (samples_.empty()) return 0;
    double sum = 0;
    for (float s : samples_) sum += static_cast<double>(s) * s;
    return std::sqrt(sum / static_cast<double>(samples_.size()));
}

bool OutputRecorder::AllFinite() const {
    std::lock_guard lock(mutex_);
    for (float s : samples_)
        if (!std::isfinite(s)) return false;
    return true;
}

engine::Task<std::optional<std::string>> PeerTokenProvider::GetTokenAsync(
    std::string, std::optional<std::chrono::seconds>, std::string, std::string action,
    std::string channelUri, std::string fromUserUri, std::string) {
    TarnSystem::WebEndpoint endpoint =
        action == "login"
            ? TarnSystem::TarnWebRequest::VivoxTokenLogin(fromUserUri, playerId_)
            : TarnSystem::TarnWebRequest::VivoxTokenJoin(channelUri, fromUserUri, playerId_);
    auto request = TarnSystem::TarnWebRequest::Run(std::move(endpoint));
    TarnSystem::WebReply reply = co_await request;
    if (!reply.passed) co_return std::nullopt;
    co_return reply.body;
}

VoiceTestEnv::VoiceTestEnv(SceneVoice voice)
    : room_(std::make_unique<RoomTestEnv>(voice == SceneVoice::OwnManagers)) {
    // The camp's play screen carries the app's own voice component; these tests drive managers
    // of their own, each on its own client, and count what those log.
    if (engine::GameObject* ui = engine::GameObject::Find("TarnUIController"))
        if (auto* play = ui->GetComponentInChildren<TarnSystem::TarniUIViewPlay>(true))
            if (TarnSystem::VivoxVoiceManager* own = play->GetVivoxManager())
                engine::DestroyImmediate(own);
    room_->log().Clear();
    membership_ = std::make_unique<RoomServer::MembershipEndpoint>(
        "127.0.0.1", 0, [this](const std::string& player, const std::optional<std::string>& r) {
            return room_->server().HasPlayer(player, r);
        });
    WebServerUnderTest::Options webOptions;
    webOptions.extraArgs = {"--room-membership", membership_->Address(), "--voice-token-seconds",
                            "60"};
    web_ = std::make_unique<WebServerUnderTest>(room_->dir() / "web", room_->ca(), webOptions);

    VoiceServer::VoiceServerOptions options;
    options.tlsCertificatePem = WebReadFile(room_->ca().serverCert);
    options.tlsPrivateKeyPem = WebReadFile(room_->ca().serverKey);
    options.secret = kVoiceSecret;
    voice_ = std::make_unique<VoiceServer::VoiceServer>(std::move(options));
    voice_->Start();

    engine::Settings settings = engine::Settings::Current();
    settings.SetValue(engine::Settings::kVoiceServer,
                      "https://127.0.0.1:" + std::to_string(voice_->Port()));
    settings.SetValue(engine::Settings::kVoiceDomain, kVoiceDomain);
    settings.SetValue(engine::Settings::kVoiceIssuer, kVoiceIssuer);
    engine::Settings::Set(settings);
    Access::M().SetServerUrl(web_->BaseUrl());
    if (voice == SceneVoice::PlayScreen) {
        auto client = std::make_shared<VoiceSdk::VoiceClient>();
        clients_.push_back(client);
        VoiceSdk::VoiceClient::SetCurrent(client);
        hollowfen::scene::BuildCampScene();
    }
}

VoiceTestEnv::~VoiceTestEnv() {
    if (managerObject_) engine::DestroyImmediate(managerObject_);
    VoiceSdk::VoiceClient::SetCurrent(nullptr);
    clients_.clear();
    voice_->Stop();
}

std::shared_ptr<VoiceSdk::VoiceClient> VoiceTestEnv::NewClient(
    std::shared_ptr<VoiceSdk::ITokenProvider> provider) {
    auto client = std::make_shared<VoiceSdk::VoiceClient>();
    const engine::Settings& s = engine::Settings::Current();
    auto services =
        client->InitializeServicesAsync({s.VoiceServer(), s.VoiceDomain(), s.VoiceIssuer(), ""});
    Await(services);
    client->SetTokenProvider(std::move(provider));
    VoiceSdk::VoiceOptions options;
    options.disableDtx = true;
    auto init = client->InitializeAsync(options);
    Await(init);
    clients_.push_back(client);
    return client;
}

TarnSystem::VivoxVoiceManager* VoiceTestEnv::AddManager() {
    auto client = std::make_shared<VoiceSdk::VoiceClient>();
    clients_.push_back(client);
    VoiceSdk::VoiceClient::SetCurrent(client);
    managerObject_ = engine::Scene::Active().CreateObject("VoiceManager", nullptr);
    return managerObject_->AddComponent<TarnSystem::VivoxVoiceManager>();
}

engine::GameObject* VoiceTestEnv::Enter(const std::string& room, const std::string& name) {
    Access::M().SetServerUrl(room_->server().Url());
    engine::GameObject* avatar = room_->Connect(room, name);
    Access::M().SetServerUrl(web_->BaseUrl());
    return avatar;
}

void VoiceTestEnv::Exit() { room_->Leave(); }

Speaker VoiceTestEnv::AddSpeaker(const std::string& room, const std::string& name,
                                 const fs::path& wav) {
    Speaker speaker;
    speaker.peer = room_->JoinPeer(room, name);
    speaker.client = NewClient(std::make_shared<PeerTokenProvider>(speaker.peer->playerId));
    auto login = speaker.client->LoginAsync(speaker.peer->playerId, name);
    Await(login);
    VoiceSdk::Channel3DProperties properties;
    properties.audibleDistance = 32;
    properties.conversationalDistance = 2;
    auto positional = speaker.client->JoinPositionalChannelAsync(
        speaker.Channel3D(), VoiceSdk::ChatCapability::AudioOnly, properties);
    Await(positional);
    auto group = speaker.client->JoinGroupChannelAsync(speaker.Channel2D(),
                                                       VoiceSdk::ChatCapability::AudioOnly);
    Await(group);
    auto transmit = speaker.client->SetChannelTransmissionModeAsync(
        VoiceSdk::TransmissionMode::Single, speaker.Channel3D());
    Await(transmit);
    if (!wav.empty())
        speaker.client->SetCaptureSource(std::make_unique<VoiceSdk::WavFileSource>(wav, true));
    speaker.body = engine::Scene::Active().CreateObject("Speaker " + name, nullptr);
    return speaker;
}

bool VoiceTestEnv::RunUntil(const std::function<bool()>& done, double wallSeconds, float frame) {
    return room_->RunUntil(done, wallSeconds, frame);
}

void VoiceTestEnv::RunWall(double seconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    room_->RunUntil([&] { return std::chrono::steady_clock::now() >= end; }, seconds + 30);
}

}  // namespace hollowfen::test
