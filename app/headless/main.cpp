// hollowfen-headless: the client without screens. It builds the camp scene, applies the
// settings, connects to a room at a server's base address and plays a short visit on the frame
// loop in real time, writing its log (with what it sees of the others) to stderr.
//
//   hollowfen-headless --server local --room Free --name Ann --seat 1
//
// Exit codes: 0 the visit ran, 1 the room could not be joined, 2 a bad command line or settings,
// 3 a step of the visit did not happen in time, 4 the room connection was lost during the visit,
// 130 stopped by a signal (after leaving the room, or at the latest quit_timeout_seconds, default
// 10, after the signal).
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/console/ConsoleLog.h"
#include "app/headless/CameraRig.h"
#include "app/headless/HeadlessOptions.h"
#include "app/headless/HeadlessScript.h"
#include "app/headless/RoomObserver.h"
#include "app/hollowfen/AppOptions.h"
#include "app/scene/CampScene.h"
#include "app/scene/CampWorld.h"
#include "engine/DeviceServices.h"
#include "engine/FrameLoop.h"
#include "engine/Log.h"
#include "engine/Settings.h"
#include "engine/assets/AddressableAssets.h"
#include "engine/audio/AudioSink.h"
#include "engine/audio/AudioSystem.h"
#include "protocol/ProtocolStartup.h"
#include "session/TarnAvatarsManager.h"
#include "voice/VivoxVoiceManager.h"
#include "voice/sdk/SoundDevice.h"
#include "voice/sdk/VoiceClient.h"

namespace {

using namespace hollowfen::headless;

std::atomic<bool> stopRequested{false};

// Seconds from a stop request to the end of the process at the latest.
constexpr const char* kQuitTimeoutSetting = "quit_timeout_seconds";
constexpr std::size_t kDefaultQuitTimeoutSeconds = 10;

extern "C" void OnStopSignal(int) {
    // The first signal asks for a clean leave; a second one ends the process at once.
    if (stopRequested.exchange(true)) _exit(130);
}

int Run(const HeadlessOptions& options) {
    hollowfen::app::ConsoleLog console;
    engine::DeviceServices::Set(std::make_shared<engine::DesktopDeviceServices>("0.0.0"));
    // Read once, up front, so that a broken settings file stops the client here with its reason.
    engine::Settings::Set(engine::Settings::Load());
    const std::string server = hollowfen::app::ResolveServer(options.server);

    engine::FrameLoop loop;
    // The start-up hooks that run before the first scene, then the scene.
    TarnShared::Location::InitializeProtocol();
    // The engine's output, with the voices beside its mixer: to a WAV file, the sound device or
    // nowhere.
    engine::AudioSystem audio(&loop);
    std::shared_ptr<VoiceSdk::SoundDevice> device;
    if (options.audioDevice) {
        device = VoiceSdk::SoundDevice::Open();  // a machine without one stops here, clearly
        audio.SetSink(device->Speaker());
        VoiceSdk::VoiceClient::Current()->SetCaptureSource(device->Microphone());
    } else {
        if (options.hear) audio.SetSink(std::make_shared<engine::WavFileSink>(*options.hear));
        if (options.mic)
            VoiceSdk::VoiceClient::Current()->SetCaptureSource(
                std::make_unique<VoiceSdk::WavFileSource>(*options.mic));
    }
    // The asset system, whose cache lives in the private data directory; the ground is streamed.
    engine::AddressableAssets assets(engine::DeviceServices::Current().PrivateDataDir() /
                                     "asset_cache");
    hollowfen::scene::RegisterChunkComponents(assets.componentTypes());
    hollowfen::scene::BuildCampScene(hollowfen::scene::CampGround::Streamed);
    CameraRig cameras;
    cameras.Create();
    auto* observer = engine::GameObject::Create("HeadlessObserver")->AddComponent<RoomObserver>();

    TarnSystem::TarnAvatarsManager::getInstance()->SetServerUrl(server);
    engine::Log::Info("script: server " + server);

    // What the play screen's set-up does at app start.
    auto* voice =
        engine::GameObject::Create("Voice")->AddComponent<TarnSystem::VivoxVoiceManager>();

    HeadlessScript script(options, cameras, *observer, stopRequested);
    script.SetVoice(voice);
    engine::Task<int> visit = script.Run();
    // After a stop request the leave has its own bounds; this one is for everything else, so
    // that the process ends whatever the network does.
    const auto quitLimit = std::chrono::seconds(std::min<std::size_t>(
        engine::Settings::Current().GetCount(kQuitTimeoutSetting, kDefaultQuitTimeoutSeconds),
        3600));
    std::optional<std::chrono::steady_clock::time_point> stopAt;
    loop.RunRealTime(
        [&] {
            if (visit.IsCompleted()) return false;
            if (!stopRequested.load()) return true;
            const auto now = std::chrono::steady_clock::now();
            if (!stopAt) stopAt = now;
            return now - *stopAt < quitLimit;
        },
        options.fps);
    if (!visit.IsCompleted()) {
        engine::Log::Error("script: the visit did not end within " +
                           std::to_string(quitLimit.count()) + " s of the stop request");
        std::fflush(stderr);
        _exit(HeadlessScript::kStopped);
    }
    return visit.GetResult();
}

}  // namespace

int main(int argc, char** argv) {
    HeadlessOptions options;
    try {
        options = ParseOptions(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const UsageError& e) {
        std::fprintf(stderr, "hollowfen-headless: %s\n%s", e.what(), UsageText().c_str());
        return 2;
    }
    if (options.help) {
        std::fputs(UsageText().c_str(), stdout);
        return 0;
    }
    std::signal(SIGINT, OnStopSignal);
    std::signal(SIGTERM, OnStopSignal);
    try {
        return Run(options);
    } catch (const UsageError& e) {
        std::fprintf(stderr, "hollowfen-headless: %s\n", e.what());
        return 2;
    } catch (const VoiceSdk::AudioError& e) {
        std::fprintf(stderr, "hollowfen-headless: %s\n", e.what());
        return 2;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "hollowfen-headless: %s\n", e.what());
        return 2;
    }
}
