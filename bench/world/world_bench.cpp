// The streamed map on the machine: a border crossing (three chunks fetched over loopback HTTPS,
// parsed, instantiated, the sources collected and the mesh rebuilt), the longest main-thread frame
// step while that runs, and the memory nine loaded chunks take.
#include <benchmark/benchmark.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <thread>

#include "app/scene/MapContent.h"
#include "engine/FrameLoop.h"
#include "engine/Log.h"
#include "engine/Scene.h"
#include "engine/Settings.h"
#include "engine/Terrain.h"
#include "engine/assets/AddressableAssets.h"
#include "engine/navigation/Navigation.h"
#include "engine/navigation/NavigationBuild.h"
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

// The calling thread's processor time: a frame step that took long on the wall clock but not on
// this one waited for a core.
double ThreadCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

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
    int rebuilds = 0, tilesBuilt = 0;  // counted by Settle
    double longestCpu = 0.0;           // the longest frame step in the main thread's own time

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
    // Frames until idle (at least one), as fast as they come or paced at `fps`; answers the
    // longest frame step in seconds and, in `loaded`, when the loads had all landed.
    double Settle(double* loaded = nullptr, double fps = 0.0) {
        double longest = 0.0;
        std::uint64_t version = surface->_navMeshData->version();
        const auto start = Clock::now();
        auto next = start;
        // Bounded by time, not frames: back to back, a frame takes microseconds.
        const auto deadline = start + std::chrono::seconds(60);
        for (int i = 0; (i == 0 || !Idle()) && Clock::now() < deadline; ++i) {
            if (fps > 0.0) {
                std::this_thread::sleep_until(next);
                next += std::chrono::duration_cast<Clock::duration>(
                    std::chrono::duration<double>(1.0 / fps));
            }
            const auto t0 = Clock::now();
            const double cpu0 = ThreadCpuSeconds();
            loop.RunFrame(1.0f / 60.0f);
            longest = std::max(longest, std::chrono::duration<double>(Clock::now() - t0).count());
            longestCpu = std::max(longestCpu, ThreadCpuSeconds() - cpu0);
            if (loaded && *loaded == 0.0 && streamer->loadingChunks().empty())
                *loaded = std::chrono::duration<double>(Clock::now() - start).count();
            if (surface->_navMeshData->version() != version) {
                version = surface->_navMeshData->version();
                ++rebuilds;
                tilesBuilt += surface->_navMeshData->tilesBuilt();
            }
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
// The time runs until the last rebuild (the one that holds the three new chunks) is in place.
// Arg: 0 runs frames back to back, 60 paces them at 60 fps as the app does.
void BM_CrossCellBorder(benchmark::State& state) {
    World& w = TheWorld();
    const double fps = static_cast<double>(state.range(0));
    double longest = 0.0, loaded = 0.0;
    w.rebuilds = w.tilesBuilt = 0;
    w.longestCpu = 0.0;
    for (auto _ : state) {
        state.PauseTiming();
        w.ForgetCache();
        const bool west = w.player->transform()->position().x > 0.0f;
        const std::uint64_t version = w.surface->_navMeshData->version();
        state.ResumeTiming();
        w.player->transform()->SetPosition({west ? -50.0f : 50.0f, 0.0f, -50.0f});
        double loadedNow = 0.0;
        longest = std::max(longest, w.Settle(&loadedNow, fps));
        loaded = std::max(loaded, loadedNow);
        state.PauseTiming();
        const bool rebuilt =
            w.surface->_navMeshData->version() != version && w.streamer->loadedChunks().size() == 9;
        state.ResumeTiming();
        if (!rebuilt) {
            state.SkipWithError("no rebuild over nine chunks");
            break;
        }
    }
    state.counters["longest_frame_ms"] = longest * 1000.0;
    state.counters["longest_frame_cpu_ms"] = w.longestCpu * 1000.0;
    state.counters["chunks_in_ms"] = loaded * 1000.0;  // until the three chunks are instantiated
    const double crossings = static_cast<double>(state.iterations());
    state.counters["rebuilds"] = w.rebuilds / crossings;
    state.counters["tiles_built"] = w.tilesBuilt / crossings;
}
BENCHMARK(BM_CrossCellBorder)->Arg(0)->Arg(60)->Unit(benchmark::kMillisecond)->UseRealTime();

// The mesh builds of a crossing on their own, from chunks made in memory: the window around
// cell (0, -1) built whole, then the window around (-1, -1) built over it (which takes over the
// tiles whose ground is the same). Arg: worker threads (0: the default, one per core but one).
struct ChunkSources {
    std::vector<engine::GameObject*> chunks;
    std::map<std::pair<int, int>, std::vector<engine::NavMeshBuildSource>> byCell;
    ChunkSources() {
        engine::SceneAssetComponentTypes types;
        TarnSystem::JEEP::RegisterSceneAssetType(types);
        for (int x = -2; x <= 1; ++x)
            for (int z = -2; z <= 0; ++z) {
                const engine::SceneAssetData asset = hollowfen::scene::MakeChunk(x, z);
                engine::GameObject* chunk = engine::InstantiateSceneAsset(
                    asset, types, engine::Vector3(0.0f), engine::Quaternion(1, 0, 0, 0));
                chunks.push_back(chunk);
                auto& list = byCell[{x, z}];
                for (auto* f : chunk->GetComponentsInChildren<engine::MeshFilter>()) {
                    if (f->gameObject()->layer == engine::LayerMask::kWater) continue;
                    engine::NavMeshBuildSource source;
                    source.mesh = f->sharedMesh;
                    source.transform = f->transform()->localToWorldMatrix();
                    list.push_back(std::move(source));
                }
                for (auto* t : chunk->GetComponentsInChildren<engine::Terrain>()) {
                    engine::NavMeshBuildSource source;
                    source.shape = engine::NavMeshBuildSourceShape::Terrain;
                    source.terrain = t->terrainData;
                    source.transform = glm::translate(glm::mat4(1.0f), t->transform()->position());
                    list.push_back(std::move(source));
                }
            }
    }
    std::vector<engine::NavMeshBuildSource> Window(int cx, int cz) const {
        std::vector<engine::NavMeshBuildSource> out;
        for (int x = cx - 1; x <= cx + 1; ++x)
            for (int z = cz - 1; z <= cz + 1; ++z)
                if (auto it = byCell.find({x, z}); it != byCell.end())
                    out.insert(out.end(), it->second.begin(), it->second.end());
        return out;
    }
};

void BM_WindowMeshBuild(benchmark::State& state) {
    World& w = TheWorld();  // the scene's frame loop, and the rebuild's own settings
    static ChunkSources chunks;
    engine::NavMeshBuildSettings settings = w.surface->_buildSettings;
    settings.maxJobWorkers = static_cast<int>(state.range(0));
    const engine::Bounds east({50.0f, 0.0f, -50.0f}, {300.0f, 100.0f, 300.0f});
    const engine::Bounds west({-50.0f, 0.0f, -50.0f}, {300.0f, 100.0f, 300.0f});
    double whole = 0.0, over = 0.0;
    int tilesWhole = 0, tilesOver = 0, polygons = 0;
    for (auto _ : state) {
        auto t0 = Clock::now();
        auto first = engine::NavMeshBuilder::BuildNavMeshData(settings, chunks.Window(0, -1), east);
        auto t1 = Clock::now();
        auto second = engine::NavMeshBuilder::BuildNavMeshData(settings, chunks.Window(-1, -1),
                                                               west, first.get());
        auto t2 = Clock::now();
        whole += std::chrono::duration<double>(t1 - t0).count();
        over += std::chrono::duration<double>(t2 - t1).count();
        tilesWhole = first->tilesBuilt();
        tilesOver = second->tilesBuilt();
        polygons = second->polygonCount();
    }
    // How far the mesh's surface lies from the ground, on a grid over the open ground of the
    // second window (points on the mesh within 0.3 m sideways). After the timed loop.
    {
        auto data = engine::NavMeshBuilder::BuildNavMeshData(settings, chunks.Window(-1, -1), west);
        engine::NavMeshDataInstance instance = engine::NavMesh::AddNavMeshData(data);
        double sum = 0.0, worst = 0.0;
        int count = 0;
        for (float x = -189.7f; x < 89.0f; x += 2.3f)
            for (float z = -189.3f; z < 89.0f; z += 2.3f) {
                const float ground = hollowfen::scene::MapHeight(x, z);
                engine::NavMeshHit hit;
                if (!engine::NavMesh::SamplePosition({x, ground, z}, hit, 1.0f,
                                                     engine::NavMesh::kAllAreas))
                    continue;
                if (std::hypot(hit.position.x - x, hit.position.z - z) > 0.3f) continue;
                const double e = std::abs(
                    hit.position.y - hollowfen::scene::MapHeight(hit.position.x, hit.position.z));
                sum += e;
                worst = std::max(worst, e);
                ++count;
            }
        instance.Remove();
        state.counters["height_error_mean_cm"] = count ? sum / count * 100.0 : 0.0;
        state.counters["height_error_max_cm"] = worst * 100.0;
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["whole_ms"] = whole / n * 1000.0;
    state.counters["whole_tiles"] = tilesWhole;
    state.counters["crossing_ms"] = over / n * 1000.0;
    state.counters["crossing_tiles"] = tilesOver;
    state.counters["polygons"] = polygons;
}
BENCHMARK(BM_WindowMeshBuild)->Arg(1)->Arg(7)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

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
        if (w.streamer->loadedChunks().size() != 9) {
            state.ResumeTiming();
            state.SkipWithError("not nine chunks");
            break;
        }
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
    state.counters["navmesh_MiB"] =
        static_cast<double>(w.surface->_navMeshData->memoryBytes()) / (1024.0 * 1024.0);
}
BENCHMARK(BM_NineChunksMemory)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace
