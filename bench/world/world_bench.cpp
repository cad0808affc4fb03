// The streamed map on the machine: a border crossing (three chunks fetched over loopback HTTPS,
// parsed, instantiated, the sources collected and the mesh rebuilt), the longest main-thread frame
// step while that runs, and the memory nine loaded chunks take.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>

#include "engine/FrameLoop.h"
#include "engine/Log.h"
#include "engine/Scene.h"
#include "engine/Settings.h"
#include "engine/Terrain.h"
#include "engine/assets/AddressableAssets.h"
#include "engine/navigation/Navigation.h"
#include "engine/physics/Physics.h"
#include "engine/physics/PhysicsMesh.h"
#include "session/TarnAvatarsManager.h"
#include "web_servers.h"
#include "world/JEEP.h"
#include "world/TarnMapStreamingManager.h"
#include "world/TarnNavMeshSurfaceManager.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// One map, one server and one streamer for the whole run.
struct World {
    hollowfen::test::WebTempDir dir;
    hollowfen::test::WebTestCa ca;
    std::unique_ptr<hollowfen::test::WebServerUnderTest> server;
    std::unique_ptr<engine::AddressableAssets> assets;
    engine::FrameLoop loop;
    TarnSystem::TarnMapStreamingManager* streamer = nullptr;
    TarnSystem::TarnNavMeshSurfaceManager* surface = nullptr;
    engine::GameObject* player = nullptr;

    World() {
        engine::Log::SetStderrEnabled(false);
        ca = hollowfen::test::MakeWebTestCa(dir.path());
        engine::Settings settings;
        settings.SetValue(engine::Settings::kCaBundle, ca.caCert.string());
        engine::Settings::Set(settings);
        const std::string builder = (fs::path(HOLLOWFEN_BIN_DIR) / "hollowfen-make-map").string();
        if (std::system(
                (builder + " --content " + (dir.path() / "content").string() + " >/dev/null")
                    .c_str()) != 0)
            std::abort();
        server = std::make_unique<hollowfen::test::WebServerUnderTest>(
            dir.path(), ca, hollowfen::test::WebServerUnderTest::Options{});
        TarnSystem::TarnAvatarsManager::getInstance()->SetServerUrl(server->BaseUrl());
        assets = std::make_unique<engine::AddressableAssets>(dir.path() / "cache");
        TarnSystem::JEEP::RegisterSceneAssetType(assets->componentTypes());
        engine::GameObject* controller = engine::GameObject::Create("TarnUIController");
        streamer = controller->AddComponent<TarnSystem::TarnMapStreamingManager>();
        surface = controller->AddComponent<TarnSystem::TarnNavMeshSurfaceManager>();
        player = engine::GameObject::Create("Player");
        player->transform()->SetPosition({50.0f, 0.0f, -50.0f});
        streamer->playerTransform = player->transform();
        surface->_playerTransform = player->transform();
        engine::Task<void> load = streamer->LoadChunk();
        loop.RunRealTimeUntil([&] { return load.IsCompleted(); }, 30);
        Settle();
    }
    bool Idle() const {
        return streamer->loadingChunks().empty() && !surface->isUpdating() &&
               !surface->bakeTargetChanged();
    }
    // Frames as fast as they come until idle; answers the longest frame step in seconds.
    double Settle(double* loaded = nullptr) {
        double longest = 0.0;
        const auto start = Clock::now();
        for (int i = 0; i < 100000 && !Idle(); ++i) {
            const auto t0 = Clock::now();
            loop.RunFrame(1.0f / 60.0f);
            longest = std::max(longest, std::chrono::duration<double>(Clock::now() - t0).count());
            if (loaded && *loaded == 0.0 && streamer->loadingChunks().empty())
                *loaded = std::chrono::duration<double>(Clock::now() - start).count();
        }
        return longest;
    }
    void ForgetCache() {
        std::error_code ec;
        fs::remove_all(dir.path() / "cache", ec);
    }
};

World& TheWorld() {
    // One for the run; destroyed at exit, which stops the server it started.
    static std::unique_ptr<World> world = std::make_unique<World>();
    return *world;
}

// Back and forth between cells (0, -1) and (-1, -1): each crossing releases one column and
// fetches three chunks (the cache emptied first, so they come over the network), then rebuilds.
void BM_CrossCellBorder(benchmark::State& state) {
    World& w = TheWorld();
    double longest = 0.0, loaded = 0.0;
    for (auto _ : state) {
        state.PauseTiming();
        w.ForgetCache();
        const bool west = w.player->transform()->position().x > 0.0f;
        const std::uint64_t version = w.surface->_navMeshData->version();
        state.ResumeTiming();
        w.player->transform()->SetPosition({west ? -50.0f : 50.0f, 0.0f, -50.0f});
        double loadedNow = 0.0;
        longest = std::max(longest, w.Settle(&loadedNow));
        loaded = std::max(loaded, loadedNow);
        if (w.surface->_navMeshData->version() == version) state.SkipWithError("no rebuild");
    }
    state.counters["longest_frame_ms"] = longest * 1000.0;
    state.counters["chunks_in_ms"] = loaded * 1000.0;  // until the three chunks are instantiated
}
BENCHMARK(BM_CrossCellBorder)->Unit(benchmark::kMillisecond)->UseRealTime();

// Memory of nine loaded chunks: the geometry, terrain and collision data they hold (counted from
// the records, shared data once), their scene objects, and the process's resident growth from an
// empty window to nine chunks (parsed from the disk cache).
double ResidentBytes() {
    std::ifstream statm("/proc/self/statm");
    double pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * static_cast<double>(sysconf(_SC_PAGESIZE));
}

void BM_NineChunksMemory(benchmark::State& state) {
    World& w = TheWorld();
    double data = 0.0, objects = 0.0, resident = 0.0;
    for (auto _ : state) {
        state.PauseTiming();
        w.streamer->UnloadChunk();
        w.loop.RunFrames(2, 1.0f / 60.0f);
        w.Settle();
        const double before = ResidentBytes();
        state.ResumeTiming();
        w.player->transform()->SetPosition({-150.0f, 0.0f, 150.0f});  // a corner: four chunks
        w.loop.RunFrame(1.0f / 60.0f);
        w.player->transform()->SetPosition({-50.0f, 0.0f, 50.0f});  // nine
        w.loop.RunFrame(1.0f / 60.0f);
        w.Settle();
        state.PauseTiming();
        resident = ResidentBytes() - before;
        if (w.streamer->loadedChunks().size() != 9) state.SkipWithError("not nine chunks");
        std::set<const void*> seen;
        data = objects = 0.0;
        for (const auto& [key, chunk] : w.streamer->loadedChunks()) {
            for (auto* f : chunk->GetComponentsInChildren<engine::MeshFilter>(true))
                if (f->sharedMesh && seen.insert(f->sharedMesh.get()).second) {
                    const auto& m = *f->sharedMesh;
                    data += static_cast<double>(m.vertices.size() * 12 + m.normals.size() * 12);
                    for (const auto& sub : m.submeshes) data += static_cast<double>(sub.size() * 4);
                }
            for (auto* c : chunk->GetComponentsInChildren<engine::MeshCollider>(true))
                if (c->bvhForSize() && seen.insert(c->bvhForSize()).second)
                    data += static_cast<double>(c->bvhForSize()->triangleCount()) *
                            64.0;  // vertices, triangle and node share
            for (auto* t : chunk->GetComponentsInChildren<engine::Terrain>(true))
                if (t->terrainData && seen.insert(t->terrainData.get()).second)
                    data += static_cast<double>(t->terrainData->heights.size() * 4);
            objects +=
                static_cast<double>(chunk->GetComponentsInChildren<engine::Transform>(true).size());
        }
        state.ResumeTiming();
    }
    state.counters["data_MiB"] = data / (1024.0 * 1024.0);
    state.counters["objects"] = objects;
    state.counters["resident_growth_MiB"] = resident / (1024.0 * 1024.0);
}
BENCHMARK(BM_NineChunksMemory)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace
