// Casts against a 100k-triangle terrain mesh. Goal: a ray cast under 20 us.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "engine/Rendering.h"
#include "engine/Scene.h"
#include "engine/physics/Physics.h"
#include "engine/physics/PhysicsMesh.h"

using namespace engine;

namespace {

// Times ray casts, sphere casts and hierarchy builds over one generated terrain. The heights stay
// within 4.5 m of zero (3 + 1.5), and Terrain samples them into a mesh that the two cast
// benchmarks put in the active scene and the build benchmark uses directly. Both cast benchmarks
// walk the same fixed list of rays, and set-up stays outside the timed loops.
float Height(float x, float z) {
    return 3.0f * std::sin(x / 17.0f) * std::cos(z / 23.0f) + 1.5f * std::sin(x / 7.0f + z / 11.0f);
}

// 225 x 225 vertices over 300 m: 100,352 triangles.
std::shared_ptr<Mesh> Terrain() {
    auto mesh = std::make_shared<Mesh>();
    const int n = 225;
    const float step = 300.0f / static_cast<float>(n - 1);
    for (int z = 0; z < n; ++z)
        for (int x = 0; x < n; ++x) {
            float wx = static_cast<float>(x) * step, wz = static_cast<float>(z) * step;
            mesh->vertices.emplace_back(wx, Height(wx, wz), wz);
        }
    std::vector<std::uint32_t> tris;
    for (int z = 0; z + 1 < n; ++z)
        for (int x = 0; x + 1 < n; ++x) {
            auto i00 = static_cast<std::uint32_t>(z * n + x);
            auto i01 = i00 + static_cast<std::uint32_t>(n);
            // Cell x = 0, z = 1 has i00 = 225 and i01 = 450, which gives triangles (225, 450, 226)
            // and (226, 450, 451). Edge z cross edge x points up, so both are wound the same way.
            tris.insert(tris.end(), {i00, i01, i00 + 1, i00 + 1, i01, i01 + 1});
        }
    mesh->submeshes.push_back(std::move(tris));
    return mesh;
}

struct RayCase {
    Vector3 origin, direction;
};

// Taps from a camera 10 m up, oblique down toward the ground, all over the terrain.
std::vector<RayCase> Rays() {
    std::mt19937 rng(3);
    // The ground is never below -4.5, so a ray from y = 12 falls at most 16.5 m and drifts at most
    // 16.5 m on each axis. Starting between 20 and 280 keeps it over the 0 to 300 m terrain until
    // it lands.
    std::uniform_real_distribution<float> pos(20.0f, 280.0f), dir(-1.0f, 1.0f);
    std::vector<RayCase> rays;
    for (int i = 0; i < 4096; ++i)
        rays.push_back({Vector3(pos(rng), 12.0f, pos(rng)),
                        glm::normalize(Vector3(dir(rng), -1.0f, dir(rng)))});
    return rays;
}

// Clears the shared active scene before and after, so that no collider carries over into the next
// benchmark. Only one may live at a time.
class TerrainScene {
  public:
    TerrainScene() {
        Scene::Active().Clear();
        GameObject::Create("Terrain")->AddComponent<MeshCollider>()->SetSharedMesh(Terrain());
    }
    ~TerrainScene() { Scene::Active().Clear(); }
};

void BM_RaycastMesh100k(benchmark::State& state) {
    TerrainScene scene;
    auto rays = Rays();
    std::size_t i = 0, hits = 0;
    for (auto _ : state) {
        const RayCase& r = rays[i++ % rays.size()];
        RaycastHit hit;
        hits += Physics::Raycast(r.origin, r.direction, hit) ? 1 : 0;
        benchmark::DoNotOptimize(hit.distance);
    }
    // The max keeps the division defined if no cast ran.
    state.counters["hit_ratio"] =
        static_cast<double>(hits) / static_cast<double>(std::max<std::size_t>(i, 1));
    state.SetLabel("goal: under 20 us per cast");
}

void BM_SphereCastMesh100k(benchmark::State& state) {
    TerrainScene scene;
    auto rays = Rays();
    std::size_t i = 0;
    for (auto _ : state) {
        const RayCase& r = rays[i++ % rays.size()];
        RaycastHit hit;
        bool found = Physics::SphereCast(r.origin, 0.1f, r.direction, hit, 15.0f);
        benchmark::DoNotOptimize(found);
    }
}

void BM_BuildHierarchy100k(benchmark::State& state) {
    auto mesh = Terrain();
    for (auto _ : state) {
        // The destructor runs inside the loop too, so freeing the hierarchy is part of the time.
        TriangleBvh bvh(*mesh);
        benchmark::DoNotOptimize(bvh.triangleCount());
    }
}

}  // namespace

BENCHMARK(BM_RaycastMesh100k)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SphereCastMesh100k)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BuildHierarchy100k)->Unit(benchmark::kMillisecond);
