// hollowfen: the app. It loads the app scene (the UI controller with its screens, the map
// streamer, the cameras, the voice chat, the bonfire) and runs the frame loop in real time from
// the top screen, driven through the screens by the console (commands on standard input or from
// --script FILE). `hollowfen --help` lists the options and the exit codes.
//
// Quitting (the top screen's quit button, the console's `quit` or the end of its commands,
// SIGINT or SIGTERM) ends the frame loop; then the scene is torn down (every teardown step runs,
// the room is left, its waits bounded by the session) and the app runs frames until the leave has
// ended. The process ends within quit_timeout_seconds (a setting, default 10) of the quit
// whatever the network does; a second signal ends it at once.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/console/Console.h"
#include "app/console/ConsoleLog.h"
#include "app/hollowfen/AppOptions.h"
#include "app/hollowfen/AppScreens.h"
#include "app/hollowfen/GroundHold.h"
#include "app/scene/CampScene.h"
#include "app/scene/CampWorld.h"
#include "engine/DeepLinkSocket.h"
#include "engine/DeviceServices.h"
#include "engine/FrameLoop.h"
#include "engine/Log.h"
#include "engine/MainThreadQueue.h"
#include "engine/Scene.h"
#include "engine/Settings.h"
#include "engine/assets/AddressableAssets.h"
#include "engine/audio/AudioSink.h"
#include "engine/audio/AudioSystem.h"
#include "protocol/ProtocolStartup.h"
#include "session/TarnAvatarsManager.h"
#include "voice/sdk/SoundDevice.h"
#include "voice/sdk/VoiceClient.h"

namespace {

using namespace hollowfen::app;

// Seconds from a quit to the end of the process at the latest, however far the teardown got (the
// session bounds the leave's own waits well within it).
constexpr const char* kQuitTimeoutSetting = "quit_timeout_seconds";
constexpr std::size_t kDefaultQuitTimeoutSeconds = 10;
constexpr std::size_t kMaxScriptBytes = 1024 * 1024;

std::atomic<int> stopSignal{0};
std::atomic<unsigned> quitTimeoutSeconds{kDefaultQuitTimeoutSeconds};

extern "C" void OnStopSignal(int signal) {
    // The first signal asks for a quit and starts its clock; a second one ends the process at
    // once.
    if (stopSignal.exchange(signal) != 0) _exit(128 + signal);
    alarm(quitTimeoutSeconds.load());
}

extern "C" void OnTeardownOverdue(int) {
    static const char text[] = "hollowfen: the teardown took too long; ending now\n";
    (void)!write(STDERR_FILENO, text, sizeof(text) - 1);
    int signal = stopSignal.load();
    _exit(signal != 0 ? 128 + signal : 1);
}

void InstallSignals() {
    struct sigaction stop {};
    stop.sa_handler = OnStopSignal;
    sigemptyset(&stop.sa_mask);
    sigaction(SIGINT, &stop, nullptr);
    sigaction(SIGTERM, &stop, nullptr);
    struct sigaction overdue {};
    overdue.sa_handler = OnTeardownOverdue;
    sigemptyset(&overdue.sa_mask);
    sigaction(SIGALRM, &overdue, nullptr);
    signal(SIGPIPE, SIG_IGN);
}

std::vector<Command> ReadScript(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw UsageError("cannot read the script file " + path);
    std::string text;
    text.resize(kMaxScriptBytes + 1);
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(in.gcount()));
    if (text.size() > kMaxScriptBytes)
        throw UsageError("the script file is larger than " + std::to_string(kMaxScriptBytes) +
                         " bytes: " + path);
    try {
        return ParseScript(text);
    } catch (const CommandError& e) {
        throw UsageError(path + ": " + e.what());
    }
}

// The teardown: every object destroyed with its steps, then frames until the leave has ended
// (the screen may sleep again) and the map loads under way have ended (they hold the asset
// system's work), a second short of the quit's limit at most.
void Teardown(engine::FrameLoop& loop, const engine::AddressableAssets& assets, bool signalled) {
    const unsigned limit = quitTimeoutSeconds.load();
    if (!signalled) alarm(limit);  // a signal started the clock already
    engine::Scene::Active().Clear();
    const double leave = limit > 2 ? limit - 2.0 : 0.5;
    auto done = [&] {
        return !engine::DeviceServices::Current().ScreenNeverSleep() && assets.loading() == 0;
    };
    loop.RunRealTimeUntil(done, leave, 60.0f);
    if (!done())
        engine::Log::Warning(
            "quit: the room was not left, or the map's loads did not end, within " +
            std::to_string(static_cast<int>(leave)) + " s");
    // What the last frames posted: frames until a few in a row had nothing left to do.
    int quiet = 0;
    loop.RunRealTimeUntil(
        [&] {
            const bool idle =
                engine::MainThreadQueue::Main().Pending() == 0 && assets.loading() == 0;
            quiet = idle ? quiet + 1 : 0;
            return quiet >= 10;
        },
        1.0, 60.0f);
}

int Run(const AppOptions& options) {
    ConsoleLog consoleLog;
    engine::DeviceServices::Set(
        std::make_shared<engine::DesktopDeviceServices>(HOLLOWFEN_APP_VERSION));
    // Read once, up front, so that a broken settings file or script stops the app here.
    engine::Settings::Set(engine::Settings::Load());
    quitTimeoutSeconds = static_cast<unsigned>(std::clamp<std::size_t>(
        engine::Settings::Current().GetCount(kQuitTimeoutSetting, kDefaultQuitTimeoutSeconds), 1,
        3600));
    std::vector<Command> script;
    if (options.script) script = ReadScript(*options.script);
    if (options.server)
        TarnSystem::TarnAvatarsManager::getInstance()->SetServerUrl(ResolveServer(*options.server));

    engine::FrameLoop loop;
    TarnShared::Location::InitializeProtocol();
    // The engine's output, with the voices beside its mixer: a WAV file, the sound device or
    // nowhere.
    engine::AudioSystem audio(&loop);
    std::shared_ptr<VoiceSdk::SoundDevice> device;
    if (options.audioDevice) {
        device = VoiceSdk::SoundDevice::Open();  // a machine without one stops here, clearly
        audio.SetSink(device->Speaker());
        VoiceSdk::VoiceClient::Current()->SetCaptureSource(device->Microphone());
    } else {
        if (options.audioOut)
            audio.SetSink(std::make_shared<engine::WavFileSink>(*options.audioOut));
        if (options.mic)
            VoiceSdk::VoiceClient::Current()->SetCaptureSource(
                std::make_unique<VoiceSdk::WavFileSource>(*options.mic));
    }
    const std::filesystem::path dataDir = engine::DeviceServices::Current().PrivateDataDir();
    engine::AddressableAssets assets(dataDir / "asset_cache");
    hollowfen::scene::RegisterChunkComponents(assets.componentTypes());

    // Deep links from a second invocation; without the socket the app runs on without them.
    std::unique_ptr<engine::DeepLinkListener> deepLinks;
    try {
        deepLinks = std::make_unique<engine::DeepLinkListener>(dataDir);
        loop.AddSystem(engine::FramePhase::Early, [&] { deepLinks->Poll(); });
    } catch (const std::exception& e) {
        engine::Log::Warning(std::string("deep links: ") + e.what());
    }

    hollowfen::scene::BuildCampScene(hollowfen::scene::CampGround::Streamed);
    GroundHold::Create();

    AppScreens screens;
    ScreenDriver driver(screens);
    Console console(driver);
    if (options.script)
        console.SetScript(std::move(script));
    else
        console.SetInput(STDIN_FILENO, isatty(STDIN_FILENO) == 1);
    engine::Task<int> commands = console.Run();

    loop.RunRealTime(
        [&] {
            return stopSignal.load() == 0 && !commands.IsCompleted() &&
                   !engine::DeviceServices::Current().QuitRequested();
        },
        options.fps);

    int code = exit_code::kOk;
    if (int signal = stopSignal.load(); signal != 0) {
        engine::Log::Info("quit: signal " + std::to_string(signal));
        code = 128 + signal;
    } else if (commands.IsCompleted()) {
        code = commands.GetResult();
        engine::DeviceServices::Current().Quit();
    }
    Teardown(loop, assets, stopSignal.load() != 0);
    deepLinks.reset();
    return code;
}

int SendDeepLink(const AppOptions& options) {
    const std::string reason =
        engine::SendDeepLink(engine::DefaultPrivateDataDir(), *options.deepLink);
    if (reason.empty()) return exit_code::kOk;
    std::fprintf(stderr, "hollowfen: the deep link was not taken: %s\n", reason.c_str());
    return exit_code::kNoDeepLink;
}

}  // namespace

int main(int argc, char** argv) {
    AppOptions options;
    try {
        options = ParseOptions(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const UsageError& e) {
        std::fprintf(stderr, "hollowfen: %s\n%s", e.what(), UsageText().c_str());
        return exit_code::kUsage;
    }
    if (options.help) {
        std::fputs(UsageText().c_str(), stdout);
        return exit_code::kOk;
    }
    // The private data directory is the user's alone.
    if (options.dataDir) {
        std::error_code ec;
        const bool made = std::filesystem::create_directories(*options.dataDir, ec);
        if (ec) {
            std::fprintf(stderr, "hollowfen: cannot make the data directory %s: %s\n",
                         options.dataDir->c_str(), ec.message().c_str());
            return exit_code::kUsage;
        }
        if (made) ::chmod(options.dataDir->c_str(), 0700);
        setenv("HOLLOWFEN_DATA_DIR", std::filesystem::absolute(*options.dataDir).c_str(), 1);
    }
    if (options.deepLink) return SendDeepLink(options);
    InstallSignals();
    try {
        return Run(options);
    } catch (const UsageError& e) {
        std::fprintf(stderr, "hollowfen: %s\n", e.what());
        return exit_code::kUsage;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "hollowfen: %s\n", e.what());
        return exit_code::kUsage;
    }
}
