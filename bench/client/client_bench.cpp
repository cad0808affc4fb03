// The client's cost as the room grows: the app's scene (the camp with the streamed map's nine
// chunks, the cameras, the local avatar) in a room of N fake players on a real room server
// behind the front, each walking and reporting its location 10 times a second.
//
// Counters:
//   main_us_per_frame      main-thread CPU per frame at 60 frames a second
//   recv_us_per_broadcast  CPU of every other thread of the client (the hub connection's
//                          receive path: TLS, HTTP/2, decoding, posting) per relayed report;
//                          other_threads_ms_per_s the same CPU per second
//   join_hitch_ms          the longest main-thread step (CPU) of the frames in which one more
//                          player joins and its model is loaded; join_hitch_wall_ms the same on
//                          the wall clock
// and BM_IdleFrame: one frame of the app with the nine chunks loaded and nobody in a room.
//
// The fake players run in a child process (this executable again), so that their CPU is not
// the client's. The brief run (scripts/test) takes 0 and 10 players for a second each; the full
// table:  HOLLOWFEN_CLIENT_FULL=1 HOLLOWFEN_CLIENT_SECONDS=5 build/bin/bench_client
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "actors/TarnAvatarRemote.h"
#include "actors/TarnCamera.h"
#include "app/scene/CampScene.h"
#include "app/scene/CampWorld.h"
#include "avatar_builder.h"
#include "avatar_test_env.h"
#include "engine/Camera.h"
#include "engine/FrameLoop.h"
#include "engine/Log.h"
#include "engine/Rendering.h"
#include "engine/Scene.h"
#include "engine/assets/AddressableAssets.h"
#include "engine/physics/Physics.h"
#include "hub_load_client.h"
#include "protocol/ProtocolStartup.h"
#include "session/TarnAvatarsManager.h"
#include "web_servers.h"
#include "world/TarnMapStreamingManager.h"
#include "world/TarnNavMeshSurfaceManager.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using TarnShared::Location::Location;
using TarnSystem::TarnAvatarsManager;

constexpr const char* kAvatar = "BenchAvatar";
constexpr const char* kFakesVariable = "HOLLOWFEN_CLIENT_BENCH_FAKES";
constexpr float kFrame = 1.0f / 60.0f;

double ThreadCpu() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}
double ProcessCpu() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

double WindowSeconds() {
    const char* text = std::getenv("HOLLOWFEN_CLIENT_SECONDS");
    return text ? std::max(0.5, std::atof(text)) : 1.0;
}

// Where fake player `i` is at `t` seconds: walking a circle around the camp.
Location FakeReport(int i, double t) {
    const double radius = 4.0 + (i % 7);
    const double speed = 1.2 / radius;  // 1.2 m/s
    const double angle = 0.7 * i + speed * t;
    Location report;
    report.PositionX = static_cast<float>(radius * std::cos(angle));
    report.PositionZ = static_cast<float>(2.0 + radius * std::sin(angle));
    // Heading along the circle, anticlockwise seen from above.
    double yaw =
        std::fmod(std::atan2(-std::sin(angle), std::cos(angle)) * 180.0 / M_PI + 360.0, 360.0);
    report.RotationY = static_cast<float>(yaw);
    report.MoveSpeed = 1.0f;  // walking
    report.Name = "fake-" + std::to_string(i);
    report.Avatar = kAvatar;
    return report;
}

// ---- The fake players' process: N streams in one room, reports at 10 Hz each, spread over the
// 100 ms; what comes back is read and dropped. Ends when it is stopped.
int RunFakes(const std::string& spec) {
    // "TARGET ROOM COUNT"
    char target[128], room[128];
    int count = 0;
    if (std::sscanf(spec.c_str(), "%127s %127s %d", target, room, &count) != 3) return 2;
    TarnShared::Location::InitializeProtocol();
    hollowfen::test::HubLoadQueues queues(2);
    const auto channels = hollowfen::test::HubLoadChannels(target, count);
    std::vector<std::unique_ptr<grpc::GenericStub>> stubs;
    for (const auto& channel : channels)
        stubs.push_back(std::make_unique<grpc::GenericStub>(channel));
    std::vector<std::unique_ptr<hollowfen::test::HubLoadClient>> fakes;
    for (int i = 0; i < count; ++i)
        fakes.push_back(std::make_unique<hollowfen::test::HubLoadClient>(
            *stubs[static_cast<std::size_t>(i) / 10], queues.Queue(static_cast<std::size_t>(i)),
            room, "fake-" + std::to_string(i), i));
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    while (Clock::now() < deadline &&
           !std::all_of(fakes.begin(), fakes.end(), [](const auto& f) { return f->joined.load(); }))
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::printf("joined\n");
    std::fflush(stdout);
    const auto start = Clock::now();
    std::vector<Clock::time_point> next(fakes.size());
    for (std::size_t i = 0; i < fakes.size(); ++i)
        next[i] = start + std::chrono::microseconds(100000 * i / fakes.size());
    for (;;) {
        const auto now = Clock::now();
        const double t = std::chrono::duration<double>(now - start).count();
        for (std::size_t i = 0; i < fakes.size(); ++i)
            if (now >= next[i]) {
                fakes[i]->SendReport(FakeReport(static_cast<int>(i), t));
                next[i] += std::chrono::milliseconds(100);
            }
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
}

// ---- The client: the app's scene in this process.
struct App {
    hollowfen::test::AvatarTestEnv env;  // data directory, settings trusting the test CA, loop
    std::unique_ptr<hollowfen::test::WebFrontUnderTest> front;
    std::string roomTarget;  // the room server itself, for the fake players
    std::unique_ptr<engine::AddressableAssets> assets;
    TarnSystem::TarnMapStreamingManager* streamer = nullptr;
    TarnSystem::TarnNavMeshSurfaceManager* surface = nullptr;

    App() {
        engine::Log::SetStderrEnabled(false);
        const fs::path servers = env.dir() / "servers";
        const std::string builder = (fs::path(HOLLOWFEN_BIN_DIR) / "hollowfen-make-map").string();
        if (std::system((builder + " --content " + (servers / "content").string() + " >/dev/null")
                            .c_str()) != 0)
            std::abort();
        front = std::make_unique<hollowfen::test::WebFrontUnderTest>(servers, env.ca(), true);
        const std::string out = front->roomServer()->Stdout();
        const std::string mark = "listening on ";
        const auto at = out.find(mark);
        if (at == std::string::npos) std::abort();
        roomTarget = out.substr(at + mark.size(), out.find('\n', at) - at - mark.size());

        // An avatar of a realistic size, in the cache, with its thumbnail.
        hollowfen::test::AvatarSpec spec;
        spec.bodyGrid = 35;
        spec.extraBones = 64;
        fs::create_directories(env.cache());
        hollowfen::test::WriteBytes(env.cache() / (std::string(kAvatar) + ".vrm"),
                                    hollowfen::test::BuildAvatar(spec));
        hollowfen::test::WriteBytes(env.cache() / (std::string(kAvatar) + ".png"),
                                    hollowfen::test::SolidPng(64, 64, {200, 120, 40, 255}));

        // The app's scene: the protocol's start-up, the asset system, the camp with its
        // streamed ground, cameras, UI controller and screens; the map around the starting point
        // first. The room is entered through the session, as the main screen's start does.
        TarnShared::Location::InitializeProtocol();
        assets = std::make_unique<engine::AddressableAssets>(env.dataDir() / "asset_cache");
        hollowfen::scene::RegisterChunkComponents(assets->componentTypes());
        hollowfen::scene::BuildCampScene(hollowfen::scene::CampGround::Streamed);
        TarnAvatarsManager* session = TarnAvatarsManager::getInstance();
        session->SetServerUrl(front->BaseUrl());
        session->SetPlayerName("bench");
        engine::GameObject* controller = engine::GameObject::Find("TarnUIController");
        engine::GameObject* startPoint = engine::GameObject::Find("StartPoint");
        streamer = controller->GetComponent<TarnSystem::TarnMapStreamingManager>();
        surface = controller->GetComponent<TarnSystem::TarnNavMeshSurfaceManager>();
        streamer->playerTransform = startPoint->transform();
        surface->_playerTransform = startPoint->transform();
        for (engine::GameObject* root : engine::Scene::Active().Roots())
            for (auto* body : root->GetComponentsInChildren<engine::Rigidbody>(true))
                body->useGravity = false;  // held until the ground is in
        engine::Task<void> load = streamer->LoadChunk();
        env.loop().RunRealTimeUntil([&] { return load.IsCompleted(); }, 120, 240.0f);
        load.GetResult();
        const bool ground = env.loop().RunRealTimeUntil(
            [&] {
                return streamer->loadingChunks().empty() && !surface->isUpdating() &&
                       !surface->bakeTargetChanged() && surface->_navMeshData &&
                       surface->_navMeshData->version() > 0;
            },
            120, 240.0f);
        if (!ground || streamer->loadedChunks().size() != 9) std::abort();
        for (engine::GameObject* root : engine::Scene::Active().Roots())
            for (auto* body : root->GetComponentsInChildren<engine::Rigidbody>(true))
                body->useGravity = true;
    }

    engine::FrameLoop& loop() { return env.loop(); }

    // Remote avatars whose model is in the scene.
    static int RemoteCount() {
        int n = 0;
        for (engine::GameObject* root : engine::Scene::Active().Roots())
            if (root->GetComponent<TarnSystem::TarnAvatarRemote>()) ++n;
        return n;
    }
};

App& TheApp() {
    // One for the run; destroyed at exit, which stops the servers it started.
    static std::unique_ptr<App> app = std::make_unique<App>();
    return *app;
}

// One frame of the app with nothing going on: the nine chunks loaded, no room.
void BM_IdleFrame(benchmark::State& state) {
    App& app = TheApp();
    for (auto _ : state) app.loop().RunFrame(kFrame);
}
BENCHMARK(BM_IdleFrame)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime();

// A player who joins and reports once, from this process, on a stream of its own.
struct Joiner {
    hollowfen::test::HubLoadQueues queues{1};
    std::shared_ptr<grpc::Channel> channel;
    std::unique_ptr<grpc::GenericStub> stub;
    std::unique_ptr<hollowfen::test::HubLoadClient> client;
    Joiner(const std::string& target, const std::string& room, const std::string& name) {
        channel = hollowfen::test::HubLoadChannels(target, 1).front();
        stub = std::make_unique<grpc::GenericStub>(channel);
        client =
            std::make_unique<hollowfen::test::HubLoadClient>(*stub, queues.Queue(0), room, name, 0);
    }
    ~Joiner() {
        client->Cancel();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        queues.Shutdown();
    }
};

void BM_Room(benchmark::State& state) {
    App& app = TheApp();
    const int players = static_cast<int>(state.range(0));
    const double window = WindowSeconds();
    const std::string room = "bench-" + std::to_string(players);
    TarnAvatarsManager* session = TarnAvatarsManager::getInstance();
    double mainUs = 0, recvUs = 0, otherMsPerS = 0, hitchMs = 0, hitchWallMs = 0;
    for (auto _ : state) {
        std::unique_ptr<hollowfen::test::WebChildProcess> fakes;
        if (players > 0) {
            setenv(kFakesVariable,
                   (app.roomTarget + " " + room + " " + std::to_string(players)).c_str(), 1);
            fakes = std::make_unique<hollowfen::test::WebChildProcess>(
                std::vector<std::string>{fs::read_symlink("/proc/self/exe").string()},
                app.env.dir() / ("fakes-" + std::to_string(players)));
            unsetenv(kFakesVariable);
            const auto until = Clock::now() + std::chrono::seconds(60);
            while (fakes->Stdout().find("joined") == std::string::npos && Clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        engine::Task<engine::GameObject*> connecting = session->ConnectHubServer(
            room, kAvatar, "bench", hollowfen::scene::CampLayout::kStartPoint);
        app.loop().RunRealTimeUntil([&] { return connecting.IsCompleted(); }, 60, 60.0f);
        engine::GameObject* local = connecting.GetResult();
        if (!local) {
            state.SkipWithError("the client could not join");
            break;
        }
        app.streamer->playerTransform = local->transform();
        app.surface->_playerTransform = local->transform();
        engine::GameObject::Find("Main Camera")
            ->GetComponent<TarnSystem::TarnCamera>()
            ->SetTarget(local->transform());
        int seen = 0;
        app.loop().RunRealTimeUntil(
            [&] {
                static int tick = 0;
                if (++tick % 30 == 0) seen = App::RemoteCount();
                return seen >= players;
            },
            120, 60.0f);
        if (seen < players) {
            state.SkipWithError("not every fake player appeared");
            break;
        }
        app.loop().RunRealTimeUntil([] { return false; }, 1.0, 60.0f);  // settle

        // Steady state.
        const double main0 = ThreadCpu(), process0 = ProcessCpu();
        int frames = 0;
        const auto start = Clock::now();
        app.loop().RunRealTime(
            [&] {
                ++frames;
                return std::chrono::duration<double>(Clock::now() - start).count() < window;
            },
            60.0f);
        --frames;
        const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
        const double main1 = ThreadCpu(), process1 = ProcessCpu();
        mainUs = (main1 - main0) * 1e6 / std::max(1, frames);
        const double broadcasts = players * 10.0 * elapsed;
        const double other = (process1 - process0) - (main1 - main0);
        recvUs = broadcasts > 0 ? other * 1e6 / broadcasts : 0;
        otherMsPerS = other * 1e3 / elapsed;

        // One more player joins: the frames until its avatar has run its first frame.
        const int joins = std::getenv("HOLLOWFEN_CLIENT_FULL") ? 3 : 1;
        for (int j = 0; j < joins; ++j) {
            const int before = App::RemoteCount();
            Joiner joiner(app.roomTarget, room, "joiner");
            joiner.client->SendReport(FakeReport(players + j, 0));
            double longest = 0, longestWall = 0;
            int after = 0;
            const auto until = Clock::now() + std::chrono::seconds(60);
            while (after < 10 && Clock::now() < until) {
                const double c0 = ThreadCpu();
                const auto w0 = Clock::now();
                app.loop().RunFrame(kFrame);
                longest = std::max(longest, ThreadCpu() - c0);
                longestWall =
                    std::max(longestWall, std::chrono::duration<double>(Clock::now() - w0).count());
                if (after > 0 || App::RemoteCount() > before) ++after;
                std::this_thread::sleep_until(w0 + std::chrono::microseconds(16667));
            }
            if (after < 10) state.SkipWithError("the joining player did not appear");
            joiner.client->Cancel();
            app.loop().RunRealTimeUntil([&] { return App::RemoteCount() <= before; }, 30, 60.0f);
            hitchMs = std::max(hitchMs, longest * 1e3);
            hitchWallMs = std::max(hitchWallMs, longestWall * 1e3);
        }

        engine::Task<void> leaving = session->DisconnectServer();
        app.loop().RunRealTimeUntil([&] { return leaving.IsCompleted(); }, 60, 60.0f);
        app.loop().RunFrames(2, kFrame);
        fakes.reset();
    }
    state.counters["main_us_per_frame"] = mainUs;
    state.counters["recv_us_per_broadcast"] = recvUs;
    state.counters["other_threads_ms_per_s"] = otherMsPerS;
    state.counters["join_hitch_ms"] = hitchMs;
    state.counters["join_hitch_wall_ms"] = hitchWallMs;
}

void Sizes(benchmark::internal::Benchmark* b) {
    b->Arg(0)->Arg(10);
    if (std::getenv("HOLLOWFEN_CLIENT_FULL")) b->Arg(50)->Arg(100);
    b->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
}
BENCHMARK(BM_Room)->Apply(Sizes);

}  // namespace

int main(int argc, char** argv) {
    if (const char* fakes = std::getenv(kFakesVariable)) return RunFakes(fakes);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
