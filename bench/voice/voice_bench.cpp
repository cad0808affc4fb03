// Voice benchmarks:
// - Mouth to ear: a click captured by one client, through the nginx front (TLS, HTTP/2), the
//   voice server and back through the front, to the moment it shows in the other client's mixed
//   output (jitter buffer included). Manual time per click.
// - The voice server's CPU per forwarded stream: the server in its own process, 50 speakers in
//   one channel sending a frame every 20 ms, each heard by the 49 others; the server's CPU time
//   over the wall time, per forwarded stream.
#include <benchmark/benchmark.h>
#include <grpcpp/grpcpp.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <fstream>
#include <sstream>
#include <thread>

#include "engine/FrameLoop.h"
#include "engine/Settings.h"
#include "protocol/GrpcChannel.h"
#include "servers/voice_server/VoiceToken.h"
#include "voice/sdk/VoiceClient.h"
#include "voice/sdk/VoiceConnection.h"
#include "voice/wire/VoiceAddress.h"
#include "voice/wire/VoiceWire.h"
#include "web_process.h"
#include "web_servers.h"
#include "web_test_ca.h"

namespace {

using namespace hollowfen::test;
using Clock = std::chrono::steady_clock;

constexpr const char* kSecret = "bench-voice-secret";
constexpr const char* kIssuer = "bench";
constexpr const char* kDomain = "voice.bench";

// Tokens signed here: the web server's own checks are not what is measured.
class SignedTokens : public VoiceSdk::ITokenProvider {
  public:
    engine::Task<std::optional<std::string>> GetTokenAsync(
        std::string, std::optional<std::chrono::seconds>, std::string, std::string action,
        std::string channelUri, std::string fromUserUri, std::string) override {
        co_return VoiceToken::Sign(kSecret,
                                   {action, fromUserUri, channelUri, VoiceToken::NowSeconds() + 600,
                                    VoiceToken::RandomHex(8)});
    }
};

// Silence, and one loud frame when asked; remembers when that frame was read.
class ClickSource : public VoiceSdk::CaptureSource {
  public:
    void Read(VoiceSdk::Frame& out) override {
        if (click.exchange(false)) {
            for (std::size_t i = 0; i < out.size(); ++i)
                out[i] = 0.8f * std::sin(2 * 3.14159265f * 600.0f * static_cast<float>(i) / 48000);
            sent.store(Clock::now().time_since_epoch().count());
        } else {
            out.fill(0.0f);
        }
    }
    std::atomic<bool> click{false};
    std::atomic<Clock::rep> sent{0};
};

void MouthToEar(benchmark::State& state) {
    WebTempDir dir;
    const WebTestCa ca = MakeWebTestCa(dir.path(), "bench");
    WebWriteFile(dir.path() / "secret", kSecret);
    WebChildProcess voice({WebBinary("hollowfen-voice-server").string(), "--listen", "127.0.0.1:0",
                           "--voice-secret-file", (dir.path() / "secret").string()},
                          dir.path() / "voice");
    const std::string voiceAddress = "127.0.0.1:" + std::to_string(voice.WaitForListening());
    const std::filesystem::path prefix = dir.path() / "front";
    std::filesystem::create_directories(prefix);
    std::unique_ptr<WebChildProcess> nginx;
    int port = 0;
    for (int attempt = 0; attempt < 5 && !nginx; ++attempt) {
        port = WebFreeLoopbackPort();
        const std::string dead = "127.0.0.1:" + std::to_string(WebFreeLoopbackPort());
        WebWriteFile(prefix / "nginx.conf",
                     WebFrontConfig(prefix, "127.0.0.1:" + std::to_string(port), ca, dead, dead,
                                    voiceAddress));
        nginx = std::make_unique<WebChildProcess>(
            std::vector<std::string>{"/usr/sbin/nginx", "-p", prefix.string(), "-c",
                                     (prefix / "nginx.conf").string(), "-e",
                                     (prefix / "error.log").string(), "-g", "daemon off;"},
            prefix / "nginx");
        if (!nginx->WaitForPort(port)) nginx.reset();
    }
    if (!nginx) {
        state.SkipWithError("nginx did not start");
        return;
    }
    engine::Settings settings;
    settings.SetValue(engine::Settings::kCaBundle, ca.caCert.string());
    engine::Settings::Set(settings);
    engine::FrameLoop loop;
    const std::string front = "https://127.0.0.1:" + std::to_string(port);

    auto make = [&](const std::string& name) {
        auto client = std::make_shared<VoiceSdk::VoiceClient>();
        auto services = client->InitializeServicesAsync({front, kDomain, kIssuer, ""});
        loop.RunRealTimeUntil([&] { return services.IsCompleted(); }, 10);
        client->SetTokenProvider(std::make_shared<SignedTokens>());
        VoiceSdk::VoiceOptions options;
        options.disableDtx = true;
        auto init = client->InitializeAsync(options);
        loop.RunRealTimeUntil([&] { return init.IsCompleted(); }, 10);
        auto login = client->LoginAsync(name, name);
        loop.RunRealTimeUntil([&] { return login.IsCompleted(); }, 10);
        auto join = client->JoinGroupChannelAsync("bench_2D", VoiceSdk::ChatCapability::AudioOnly);
        loop.RunRealTimeUntil([&] { return join.IsCompleted(); }, 10);
        return client;
    };
    auto speaker = make("speaker");
    auto listener = make("listener");
    auto transmit =
        speaker->SetChannelTransmissionModeAsync(VoiceSdk::TransmissionMode::Single, "bench_2D");
    auto* click = new ClickSource();
    speaker->SetCaptureSource(std::unique_ptr<VoiceSdk::CaptureSource>(click));
    std::atomic<Clock::rep> heard{0};
    listener->SetOutputSink([&](const VoiceSdk::Frame& frame) {
        if (heard.load() == 0 && VoiceSdk::FrameEnergy(frame) > 0.5)
            heard.store(Clock::now().time_since_epoch().count());
    });
    if (!listener->IsLoggedIn() || listener->JoinedChannels().empty()) {
        state.SkipWithError("the clients could not join");
        return;
    }
    loop.RunRealTimeUntil([] { return false; }, 0.5);  // the stream settles

    std::vector<double> latencies;
    for (auto _ : state) {
        heard.store(0);
        click->click.store(true);
        loop.RunRealTimeUntil([&] { return heard.load() != 0; }, 5);
        if (heard.load() == 0) {
            state.SkipWithError("the click never arrived");
            break;
        }
        const double seconds =
            std::chrono::duration<double>(Clock::duration(heard.load() - click->sent.load()))
                .count();
        state.SetIterationTime(seconds);
        latencies.push_back(seconds * 1000);
        // Let the click's tail (concealment included) die away before the next one.
        loop.RunRealTimeUntil([] { return false; }, 0.3);
    }
    if (!latencies.empty()) {
        std::sort(latencies.begin(), latencies.end());
        state.counters["median_ms"] = latencies[latencies.size() / 2];
        state.counters["frames"] = latencies[latencies.size() / 2] / 20.0;
    }
    speaker->SetOutputSink(nullptr);
    listener->SetOutputSink(nullptr);
}
BENCHMARK(MouthToEar)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

double ProcessCpuSeconds(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::size_t close = text.rfind(')');
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    unsigned long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14) utime = std::stoul(field);
        if (i == 15) stime = std::stoul(field);
    }
    return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

void ServerCpuPerForwardedStream(benchmark::State& state) {
    const int speakers = static_cast<int>(state.range(0));
    WebTempDir dir;
    WebWriteFile(dir.path() / "secret", kSecret);
    WebChildProcess server({WebBinary("hollowfen-voice-server").string(), "--listen", "127.0.0.1:0",
                            "--voice-secret-file", (dir.path() / "secret").string()},
                           dir.path() / "voice");
    const int port = server.WaitForListening();
    auto channel = grpc::CreateChannel("127.0.0.1:" + std::to_string(port),
                                       grpc::InsecureChannelCredentials());
    const std::string room = VoiceWire::ChannelAddress(kIssuer, kDomain, "bench_3D");
    std::atomic<std::size_t> received{0};
    std::vector<std::shared_ptr<VoiceSdk::VoiceConnection>> clients;
    for (int i = 0; i < speakers; ++i) {
        const std::string user = VoiceWire::UserAddress(kIssuer, kDomain, "p" + std::to_string(i));
        auto c = VoiceSdk::VoiceConnection::Open(
            channel, [&](std::vector<std::uint8_t>) { received++; }, nullptr);
        VoiceWire::Message m;
        m.type = VoiceWire::Type::SignIn;
        m.user = user;
        m.token = VoiceToken::Sign(
            kSecret, {"login", user, "", VoiceToken::NowSeconds() + 600, "l" + std::to_string(i)});
        c->Send(VoiceWire::Encode(m));
        m = {};
        m.type = VoiceWire::Type::Join;
        m.channel = room;
        m.token = VoiceToken::Sign(
            kSecret, {"join", user, room, VoiceToken::NowSeconds() + 600, "j" + std::to_string(i)});
        c->Send(VoiceWire::Encode(m));
        m = {};
        m.type = VoiceWire::Type::Transmit;
        m.channel = room;
        c->Send(VoiceWire::Encode(m));
        clients.push_back(std::move(c));
    }
    // A real 20 ms frame of speech-like sound.
    VoiceSdk::VoiceEncoder encoder(false);
    VoiceSdk::Frame pcm{};
    for (std::size_t i = 0; i < pcm.size(); ++i)
        pcm[i] = 0.3f * std::sin(2 * 3.14159265f * 220.0f * static_cast<float>(i) / 48000);
    VoiceWire::Message audio;
    audio.type = VoiceWire::Type::Audio;
    audio.opus = encoder.Encode(pcm);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));

    const int frames = 50;  // one second of voice per iteration
    for (auto _ : state) {
        received.store(0);
        const double cpuBefore = ProcessCpuSeconds(server.pid());
        const auto start = Clock::now();
        auto next = start;
        for (int f = 0; f < frames; ++f) {
            for (auto& c : clients) {
                audio.sequence = static_cast<std::uint32_t>(f);
                c->Send(VoiceWire::Encode(audio), true);
            }
            next += std::chrono::milliseconds(20);
            std::this_thread::sleep_until(next);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const double wall = std::chrono::duration<double>(Clock::now() - start).count();
        const double cpu = ProcessCpuSeconds(server.pid()) - cpuBefore;
        const double streams = static_cast<double>(speakers) * (speakers - 1);
        state.SetIterationTime(wall);
        state.counters["server_cpu_percent"] = 100.0 * cpu / wall;
        state.counters["cpu_percent_per_stream"] = 100.0 * cpu / wall / streams;
        state.counters["delivered_share"] =
            static_cast<double>(received.load()) / (streams * frames);
    }
    clients.clear();
}
BENCHMARK(ServerCpuPerForwardedStream)
    ->Arg(50)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
