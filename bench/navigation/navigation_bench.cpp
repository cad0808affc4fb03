// Navigation-mesh builds over generated terrain with the avatar's settings (radius 0.3, height
// 1.6, climb 0.1, slope 60, voxel 0.1, tiles of 256 voxels, regions of at least 5 m^2, height
// detail on). Goal: a 300 m x 300 m window in under 1 s on 8 cores. The window rows show how
// the time grows with the area.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <thread>

#include "engine/Rendering.h"
#include "engine/navigation/NavigationBuild.h"

using namespace engine;

namespace {

float Height(float x, float z) {
    return 3.0f * std::sin(x / 17.0f) * std::cos(z / 23.0f) + 1.5f * std::sin(x / 7.0f + z / 11.0f);
}

// A 1 m grid of terrain triangles over [0, size] x [0, size].
std::shared_ptr<Mesh> Terrain(int size) {
    auto mesh = std::make_shared<Mesh>();
    int n = size + 1;
    for (int z = 0; z < n; ++z)
        for (int x = 0; x < n; ++x)
            mesh->vertices.emplace_back(static_cast<float>(x),
                                        Height(static_cast<float>(x), static_cast<float>(z)),
                                        static_cast<float>(z));
    std::vector<std::uint32_t> tris;
    for (int z = 0; z < size; ++z)
        for (int x = 0; x < size; ++x) {
            auto i00 = static_cast<std::uint32_t>(z * n + x);
            auto i01 = i00 + static_cast<std::uint32_t>(n);
            tris.insert(tris.end(), {i00, i01, i00 + 1, i00 + 1, i01, i01 + 1});
        }
    mesh->submeshes.push_back(std::move(tris));
    return mesh;
}

NavMeshBuildSettings Settings(int workers) {
    NavMeshBuildSettings s;
    s.agentRadius = 0.3f;
    s.agentHeight = 1.6f;
    s.agentClimb = 0.1f;
    s.agentSlope = 60.0f;
    s.overrideVoxelSize = true;
    s.voxelSize = 0.1f;
    s.overrideTileSize = true;
    s.tileSize = 256;
    s.minRegionArea = 5.0f;
    s.buildHeightMesh = true;
    s.maxJobWorkers = workers;
    return s;
}

// Args: window edge in metres, worker threads (0: one per core but one).
void BM_NavMeshBuild(benchmark::State& state) {
    int size = static_cast<int>(state.range(0));
    int workers = static_cast<int>(state.range(1));
    NavMeshBuildSource source;
    source.mesh = Terrain(size);
    float half = static_cast<float>(size) / 2.0f;
    Bounds box(Vector3(half, 0.0f, half),
               Vector3(static_cast<float>(size), 100.0f, static_cast<float>(size)));
    int polys = 0, tiles = 0;
    for (auto _ : state) {
        auto data = NavMeshBuilder::BuildNavMeshData(Settings(workers), {source}, box);
        polys = data->polygonCount();
        tiles = data->tileCount();
        benchmark::DoNotOptimize(polys);
    }
    // The default leaves one core to the main thread.
    int threads = workers > 0
                      ? workers
                      : std::max(1, static_cast<int>(std::thread::hardware_concurrency()) - 1);
    state.counters["tiles"] = tiles;
    state.counters["polygons"] = polys;
    state.counters["threads"] = threads;
    state.counters["km2"] = static_cast<double>(size) * size / 1e6;
    if (size == 300 && workers == 8) state.SetLabel("goal: under 1 s on 8 cores");
}

}  // namespace

BENCHMARK(BM_NavMeshBuild)
    ->Args({300, 1})
    ->Args({300, 8})
    ->Args({100, 0})
    ->Args({200, 0})
    ->Args({300, 0})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
