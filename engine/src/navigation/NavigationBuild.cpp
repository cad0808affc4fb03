#include "engine/navigation/NavigationBuild.h"

#include <DetourNavMesh.h>
#include <DetourNavMeshBuilder.h>
#include <DetourNavMeshQuery.h>
#include <Recast.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "NavigationGraph.h"
#include "engine/Log.h"
#include "engine/MainThreadQueue.h"
#include "engine/Rendering.h"

namespace engine {
namespace {

constexpr int kMaxVertsPerPoly = 6;
constexpr int kQueryNodes = 8192;
constexpr float kEdgeMaxLength = 12.0f;       // metres
constexpr float kEdgeMaxError = 1.3f;         // voxels
constexpr float kMergeRegionArea = 4.0f;      // square metres: smaller regions join a neighbour
constexpr float kDetailSampleCells = 10.0f;   // detail samples every this many voxels (1 m)
constexpr float kDetailMaxErrorCells = 1.0f;  // in voxel heights
constexpr int kDefaultTileSize = 256;

// The settings turned into voxel units, checked once.
struct Config {
    float cs, ch;
    int tileSize, border;
    int walkableHeight, walkableClimb, walkableRadius;
    float slope;
    int minRegionArea, mergeRegionArea, maxEdgeLen;
    float detailSampleDist, detailSampleMaxError;
    float agentHeight, agentRadius, agentClimb;
    int workers;
};

Config MakeConfig(const NavMeshBuildSettings& s) {
    if (!(s.agentRadius >= 0.0f))
        throw std::invalid_argument("Navigation build: the agent radius must not be negative");
    if (!(s.agentHeight > 0.0f))
        throw std::invalid_argument("Navigation build: the agent height must be above 0");
    Config c{};
    c.cs = s.overrideVoxelSize ? s.voxelSize : s.agentRadius / 3.0f;
    if (!(c.cs > 0.0f) || !std::isfinite(c.cs))
        throw std::invalid_argument("Navigation build: the voxel size must be above 0");
    c.ch = c.cs * 0.5f;
    c.tileSize = s.overrideTileSize ? s.tileSize : kDefaultTileSize;
    if (c.tileSize < 8)
        throw std::invalid_argument("Navigation build: the tile size must be at least 8 voxels");
    c.walkableHeight = std::max(3, static_cast<int>(std::ceil(s.agentHeight / c.ch)));
    c.walkableClimb =
        std::max(0, static_cast<int>(std::floor(std::max(0.0f, s.agentClimb) / c.ch)));
    c.walkableRadius = static_cast<int>(std::ceil(s.agentRadius / c.cs));
    c.border = c.walkableRadius + 3;
    c.slope = std::clamp(s.agentSlope, 0.0f, 90.0f);
    float cellArea = c.cs * c.cs;
    c.minRegionArea = static_cast<int>(std::max(0.0f, s.minRegionArea) / cellArea);
    c.mergeRegionArea = static_cast<int>(kMergeRegionArea / cellArea);
    c.maxEdgeLen = static_cast<int>(kEdgeMaxLength / c.cs);
    c.detailSampleDist = s.buildHeightMesh ? c.cs * kDetailSampleCells : 0.0f;
    c.detailSampleMaxError = c.ch * kDetailMaxErrorCells;
    c.agentHeight = s.agentHeight;
    c.agentRadius = s.agentRadius;
    c.agentClimb = std::max(0.0f, s.agentClimb);
    unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    c.workers = s.maxJobWorkers > 0 ? s.maxJobWorkers : static_cast<int>(cores);
    return c;
}

// The sources, copied on the calling thread so that the build never reads scene data.
struct SourceCopy {
    std::vector<Vector3> vertices;  // local
    std::vector<std::uint32_t> triangles;
    std::shared_ptr<const NavMeshTerrain> terrain;  // turned into vertices and triangles later
    glm::mat4 transform{1.0f};
    int area = 0;
};

std::vector<SourceCopy> CopySources(const std::vector<NavMeshBuildSource>& sources) {
    std::vector<SourceCopy> out;
    out.reserve(sources.size());
    for (const auto& src : sources) {
        if (src.area < 0 || src.area >= NavMeshAreas::kMaxAreas)
            throw std::invalid_argument("Navigation build: a source's area must be 0 to 15");
        SourceCopy copy;
        copy.transform = src.transform;
        copy.area = src.area;
        if (src.shape == NavMeshBuildSourceShape::Mesh) {
            if (!src.mesh)
                throw std::invalid_argument("Navigation build: a mesh source has no mesh");
            copy.vertices = src.mesh->vertices;
            const auto n = static_cast<std::uint32_t>(copy.vertices.size());
            for (const auto& sub : src.mesh->submeshes)
                for (std::size_t i = 0; i + 2 < sub.size(); i += 3)
                    if (sub[i] < n && sub[i + 1] < n && sub[i + 2] < n)
                        copy.triangles.insert(copy.triangles.end(),
                                              {sub[i], sub[i + 1], sub[i + 2]});
        } else {
            const NavMeshTerrain* t = src.terrain.get();
            if (!t)
                throw std::invalid_argument("Navigation build: a terrain source has no terrain");
            if (t->resolution < 2 ||
                t->heights.size() < static_cast<std::size_t>(t->resolution) *
                                        static_cast<std::size_t>(t->resolution))
                throw std::invalid_argument(
                    "Navigation build: a terrain needs resolution >= 2 and resolution^2 heights");
            // Terrain data is shared read-only, so holding it is as good as a copy; its
            // triangles are made on the build's thread (ExpandTerrains), not on this one.
            copy.terrain = src.terrain;
        }
        out.push_back(std::move(copy));
    }
    return out;
}

// The terrains' height fields as triangles, made on the build's thread.
void ExpandTerrains(std::vector<SourceCopy>& copies) {
    for (auto& copy : copies) {
        if (!copy.terrain) continue;
        TriangulateTerrain(*copy.terrain, copy.vertices, copy.triangles);
        copy.terrain.reset();
    }
}

// World-space triangle soup with one Recast area per triangle.
struct Soup {
    std::vector<float> verts;
    std::vector<int> tris;
    std::vector<unsigned char> areas;
    std::vector<float> triMin, triMax;  // x and z of each triangle's box, interleaved
};

Soup MakeSoup(const std::vector<SourceCopy>& sources, const Bounds& bounds, float slopeDegrees) {
    Soup soup;
    Vector3 lo = bounds.min(), hi = bounds.max();
    float walkableY = std::cos(glm::radians(slopeDegrees));
    for (const auto& src : sources) {
        auto base = static_cast<int>(soup.verts.size() / 3);
        for (const auto& v : src.vertices) {
            Vector3 w = Vector3(src.transform * glm::vec4(v, 1.0f));
            soup.verts.insert(soup.verts.end(), {w.x, w.y, w.z});
        }
        for (std::size_t i = 0; i + 2 < src.triangles.size(); i += 3) {
            int ia = base + static_cast<int>(src.triangles[i]);
            int ib = base + static_cast<int>(src.triangles[i + 1]);
            int ic = base + static_cast<int>(src.triangles[i + 2]);
            const float* a = &soup.verts[static_cast<std::size_t>(ia) * 3];
            const float* b = &soup.verts[static_cast<std::size_t>(ib) * 3];
            const float* c = &soup.verts[static_cast<std::size_t>(ic) * 3];
            Vector3 va(a[0], a[1], a[2]), vb(b[0], b[1], b[2]), vc(c[0], c[1], c[2]);
            Vector3 tmin = glm::min(va, glm::min(vb, vc)), tmax = glm::max(va, glm::max(vb, vc));
            if (tmax.x < lo.x || tmin.x > hi.x || tmax.y < lo.y || tmin.y > hi.y || tmax.z < lo.z ||
                tmin.z > hi.z)
                continue;
            // Recast's own rule for which side faces up: cross(b - a, c - a).
            Vector3 n = glm::cross(vb - va, vc - va);
            float len = glm::length(n);
            bool walkable =
                src.area != NavMeshAreas::kNotWalkable && len > 0.0f && n.y / len > walkableY;
            soup.tris.insert(soup.tris.end(), {ia, ib, ic});
            soup.areas.push_back(walkable ? static_cast<unsigned char>(src.area + 1)
                                          : RC_NULL_AREA);
            soup.triMin.insert(soup.triMin.end(), {tmin.x, tmin.z});
            soup.triMax.insert(soup.triMax.end(), {tmax.x, tmax.z});
        }
    }
    return soup;
}

struct TileResult {
    unsigned char* data = nullptr;
    int size = 0;
    int polygons = 0;
};

// Frees Recast's intermediate objects on every way out.
struct TileScratch {
    rcHeightfield* hf = nullptr;
    rcCompactHeightfield* chf = nullptr;
    rcContourSet* cset = nullptr;
    rcPolyMesh* pmesh = nullptr;
    rcPolyMeshDetail* dmesh = nullptr;
    ~TileScratch() {
        rcFreeHeightField(hf);
        rcFreeCompactHeightfield(chf);
        rcFreeContourSet(cset);
        rcFreePolyMesh(pmesh);
        rcFreePolyMeshDetail(dmesh);
    }
};

// The tile's Recast configuration: the tile plus a border of voxels on every side, so that
// erosion and regions see the neighbours' geometry.
rcConfig TileConfig(const Config& c, int tx, int tz, const Vector3& origin, float minY,
                    float maxY) {
    rcConfig cfg{};
    cfg.cs = c.cs;
    cfg.ch = c.ch;
    cfg.walkableSlopeAngle = c.slope;
    cfg.walkableHeight = c.walkableHeight;
    cfg.walkableClimb = c.walkableClimb;
    cfg.walkableRadius = c.walkableRadius;
    cfg.maxEdgeLen = c.maxEdgeLen;
    cfg.maxSimplificationError = kEdgeMaxError;
    cfg.minRegionArea = c.minRegionArea;
    cfg.mergeRegionArea = c.mergeRegionArea;
    cfg.maxVertsPerPoly = kMaxVertsPerPoly;
    cfg.tileSize = c.tileSize;
    cfg.borderSize = c.border;
    cfg.width = c.tileSize + c.border * 2;
    cfg.height = c.tileSize + c.border * 2;
    cfg.detailSampleDist = c.detailSampleDist;
    cfg.detailSampleMaxError = c.detailSampleMaxError;
    float tileWorld = static_cast<float>(c.tileSize) * c.cs;
    cfg.bmin[0] =
        origin.x + static_cast<float>(tx) * tileWorld - static_cast<float>(c.border) * c.cs;
    cfg.bmin[1] = minY;
    cfg.bmin[2] =
        origin.z + static_cast<float>(tz) * tileWorld - static_cast<float>(c.border) * c.cs;
    cfg.bmax[0] =
        origin.x + static_cast<float>(tx + 1) * tileWorld + static_cast<float>(c.border) * c.cs;
    cfg.bmax[1] = maxY;
    cfg.bmax[2] =
        origin.z + static_cast<float>(tz + 1) * tileWorld + static_cast<float>(c.border) * c.cs;
    return cfg;
}

// Stage 1: the soup's triangles that touch the tile, voxelised into a heightfield.
void RasterizeTile(rcContext& ctx, const rcConfig& cfg, const Soup& soup,
                   const std::vector<int>& triIndices, TileScratch& s) {
    std::vector<int> tris;
    std::vector<unsigned char> areas;
    tris.reserve(triIndices.size() * 3);
    areas.reserve(triIndices.size());
    for (int t : triIndices) {
        auto i = static_cast<std::size_t>(t);
        tris.insert(tris.end(), {soup.tris[i * 3], soup.tris[i * 3 + 1], soup.tris[i * 3 + 2]});
        areas.push_back(soup.areas[i]);
    }
    s.hf = rcAllocHeightfield();
    if (!s.hf || !rcCreateHeightfield(&ctx, *s.hf, cfg.width, cfg.height, cfg.bmin, cfg.bmax,
                                      cfg.cs, cfg.ch))
        throw std::runtime_error("Navigation build: out of memory for a heightfield");
    if (!rcRasterizeTriangles(&ctx, soup.verts.data(), static_cast<int>(soup.verts.size() / 3),
                              tris.data(), areas.data(), static_cast<int>(areas.size()), *s.hf,
                              cfg.walkableClimb))
        throw std::runtime_error("Navigation build: rasterising failed");
}

// Stage 2: drop the spans an agent cannot stand on.
void FilterWalkableSpans(rcContext& ctx, const rcConfig& cfg, TileScratch& s) {
    // No ledge filter: with a climb of a voxel or so it also drops every slope steeper than
    // about atan(climb / 2 voxels), far below the agent's slope. Drops are still kept apart:
    // spans more than a climb apart are not connected, and erosion keeps the agent's radius
    // from every unconnected edge.
    rcFilterLowHangingWalkableObstacles(&ctx, cfg.walkableClimb, *s.hf);
    rcFilterWalkableLowHeightSpans(&ctx, cfg.walkableHeight, *s.hf);
}

// Stage 3: the compact heightfield, eroded by the agent's radius and split into regions.
void BuildRegions(rcContext& ctx, const rcConfig& cfg, TileScratch& s) {
    s.chf = rcAllocCompactHeightfield();
    if (!s.chf ||
        !rcBuildCompactHeightfield(&ctx, cfg.walkableHeight, cfg.walkableClimb, *s.hf, *s.chf))
        throw std::runtime_error("Navigation build: compacting the heightfield failed");
    rcFreeHeightField(s.hf);
    s.hf = nullptr;
    if (!rcErodeWalkableArea(&ctx, cfg.walkableRadius, *s.chf))
        throw std::runtime_error("Navigation build: eroding the walkable area failed");
    if (!rcBuildDistanceField(&ctx, *s.chf) ||
        !rcBuildRegions(&ctx, *s.chf, cfg.borderSize, cfg.minRegionArea, cfg.mergeRegionArea))
        throw std::runtime_error("Navigation build: building regions failed");
}

// Stage 4: the regions' outlines. False when the tile has none.
bool BuildContours(rcContext& ctx, const rcConfig& cfg, TileScratch& s) {
    s.cset = rcAllocContourSet();
    if (!s.cset ||
        !rcBuildContours(&ctx, *s.chf, cfg.maxSimplificationError, cfg.maxEdgeLen, *s.cset))
        throw std::runtime_error("Navigation build: building contours failed");
    return s.cset->nconts != 0;
}

// Stage 5: polygons from the outlines, and their height detail when it is sampled. False when
// the tile has no polygon.
bool BuildPolygons(rcContext& ctx, const Config& c, const rcConfig& cfg, TileScratch& s) {
    s.pmesh = rcAllocPolyMesh();
    if (!s.pmesh || !rcBuildPolyMesh(&ctx, *s.cset, cfg.maxVertsPerPoly, *s.pmesh))
        throw std::runtime_error("Navigation build: building polygons failed");
    // Without the height detail Detour triangulates the polygons itself (and Recast's detail
    // pass does not cope with a zero sample distance).
    if (c.detailSampleDist > 0.0f) {
        s.dmesh = rcAllocPolyMeshDetail();
        if (!s.dmesh || !rcBuildPolyMeshDetail(&ctx, *s.pmesh, *s.chf, cfg.detailSampleDist,
                                               cfg.detailSampleMaxError, *s.dmesh))
            throw std::runtime_error("Navigation build: building the height detail failed");
    }
    if (s.pmesh->npolys == 0) return false;
    if (s.pmesh->nverts >= 0xffff)
        throw std::runtime_error("Navigation build: too many vertices in one tile");
    return true;
}

// Stage 6: Detour's tile data from the polygons.
TileResult MakeDetourTile(const Config& c, const rcConfig& cfg, int tx, int tz, TileScratch& s) {
    // Recast areas are area index + 1 (0 is "nothing"); Detour keeps the index and a flag bit
    // per area for the query filters.
    for (int i = 0; i < s.pmesh->npolys; ++i) {
        int area = s.pmesh->areas[i] > 0 ? s.pmesh->areas[i] - 1 : 0;
        s.pmesh->areas[i] = static_cast<unsigned char>(area);
        s.pmesh->flags[i] = static_cast<unsigned short>(1u << static_cast<unsigned>(area));
    }

    dtNavMeshCreateParams params{};
    params.verts = s.pmesh->verts;
    params.vertCount = s.pmesh->nverts;
    params.polys = s.pmesh->polys;
    params.polyAreas = s.pmesh->areas;
    params.polyFlags = s.pmesh->flags;
    params.polyCount = s.pmesh->npolys;
    params.nvp = s.pmesh->nvp;
    if (s.dmesh) {
        params.detailMeshes = s.dmesh->meshes;
        params.detailVerts = s.dmesh->verts;
        params.detailVertsCount = s.dmesh->nverts;
        params.detailTris = s.dmesh->tris;
        params.detailTriCount = s.dmesh->ntris;
    }
    params.walkableHeight = c.agentHeight;
    params.walkableRadius = c.agentRadius;
    params.walkableClimb = c.agentClimb;
    params.tileX = tx;
    params.tileY = tz;
    params.tileLayer = 0;
    rcVcopy(params.bmin, s.pmesh->bmin);
    rcVcopy(params.bmax, s.pmesh->bmax);
    params.cs = cfg.cs;
    params.ch = cfg.ch;
    params.buildBvTree = true;
    TileResult result;
    if (!dtCreateNavMeshData(&params, &result.data, &result.size))
        throw std::runtime_error("Navigation build: making the tile data failed");
    result.polygons = s.pmesh->npolys;
    return result;
}

// One tile through Recast's stages in order; an empty result where the tile holds nothing
// walkable.
TileResult BuildTile(const Config& c, const Soup& soup, const std::vector<int>& triIndices, int tx,
                     int tz, const Vector3& origin, float minY, float maxY) {
    if (triIndices.empty()) return {};
    rcContext ctx(false);
    const rcConfig cfg = TileConfig(c, tx, tz, origin, minY, maxY);
    TileScratch s;
    RasterizeTile(ctx, cfg, soup, triIndices, s);
    FilterWalkableSpans(ctx, cfg, s);
    BuildRegions(ctx, cfg, s);
    if (!BuildContours(ctx, cfg, s)) return {};
    if (!BuildPolygons(ctx, c, cfg, s)) return {};
    return MakeDetourTile(c, cfg, tx, tz, s);
}

unsigned NextPow2(unsigned v) {
    unsigned p = 1;
    while (p < v) p <<= 1;
    return p;
}
unsigned Log2(unsigned v) {
    unsigned r = 0;
    while ((1u << r) < v) ++r;
    return r;
}

std::shared_ptr<detail::NavMeshGraph> Build(const Config& c, const std::vector<SourceCopy>& sources,
                                            const Bounds& bounds) {
    Soup soup = MakeSoup(sources, bounds, c.slope);
    Vector3 lo = bounds.min(), hi = bounds.max();
    float tileWorld = static_cast<float>(c.tileSize) * c.cs;
    int tilesX = std::max(1, static_cast<int>(std::ceil((hi.x - lo.x) / tileWorld)));
    int tilesZ = std::max(1, static_cast<int>(std::ceil((hi.z - lo.z) / tileWorld)));
    if (static_cast<long long>(tilesX) * tilesZ > (1 << 20))
        throw std::runtime_error("Navigation build: the box holds too many tiles");

    // Triangles by tile (each tile also sees its border).
    std::vector<std::vector<int>> byTile(static_cast<std::size_t>(tilesX * tilesZ));
    float pad = static_cast<float>(c.border) * c.cs;
    for (std::size_t t = 0; t < soup.areas.size(); ++t) {
        float x0 = soup.triMin[t * 2] - pad - lo.x, z0 = soup.triMin[t * 2 + 1] - pad - lo.z;
        float x1 = soup.triMax[t * 2] + pad - lo.x, z1 = soup.triMax[t * 2 + 1] + pad - lo.z;
        int ax = std::max(0, static_cast<int>(std::floor(x0 / tileWorld)));
        int az = std::max(0, static_cast<int>(std::floor(z0 / tileWorld)));
        int bx = std::min(tilesX - 1, static_cast<int>(std::floor(x1 / tileWorld)));
        int bz = std::min(tilesZ - 1, static_cast<int>(std::floor(z1 / tileWorld)));
        for (int z = az; z <= bz; ++z)
            for (int x = ax; x <= bx; ++x)
                byTile[static_cast<std::size_t>(z * tilesX + x)].push_back(static_cast<int>(t));
    }

    std::vector<TileResult> tiles(byTile.size());
    std::atomic<std::size_t> next{0};
    std::mutex errorMutex;
    std::string error;
    auto work = [&] {
        for (;;) {
            std::size_t i = next.fetch_add(1);
            if (i >= byTile.size()) return;
            try {
                int tx = static_cast<int>(i) % tilesX, tz = static_cast<int>(i) / tilesX;
                tiles[i] = BuildTile(c, soup, byTile[i], tx, tz, lo, lo.y, hi.y);
            } catch (const std::exception& e) {
                std::lock_guard lock(errorMutex);
                if (error.empty()) error = e.what();
            }
        }
    };
    int workers = std::min<int>(c.workers, static_cast<int>(byTile.size()));
    if (workers <= 1) {
        work();
    } else {
        std::vector<std::thread> pool;
        for (int i = 0; i < workers; ++i) pool.emplace_back(work);
        for (auto& t : pool) t.join();
    }
    auto freeAll = [&] {
        for (auto& t : tiles) dtFree(t.data);
    };
    if (!error.empty()) {
        freeAll();
        throw std::runtime_error(error);
    }

    int maxPolys = 1;
    for (const auto& t : tiles) maxPolys = std::max(maxPolys, t.polygons);
    auto graph = std::make_shared<detail::NavMeshGraph>();
    unsigned tileBits = Log2(NextPow2(static_cast<unsigned>(tilesX * tilesZ)));
    unsigned polyBits = Log2(NextPow2(static_cast<unsigned>(maxPolys)));
    if (tileBits + polyBits > 22) {
        freeAll();
        throw std::runtime_error("Navigation build: too many tiles and polygons for one mesh");
    }
    graph->mesh = dtAllocNavMesh();
    dtNavMeshParams params{};
    params.orig[0] = lo.x;
    params.orig[1] = lo.y;
    params.orig[2] = lo.z;
    params.tileWidth = tileWorld;
    params.tileHeight = tileWorld;
    params.maxTiles = tilesX * tilesZ;
    params.maxPolys = static_cast<int>(NextPow2(static_cast<unsigned>(maxPolys)));
    if (!graph->mesh || dtStatusFailed(graph->mesh->init(&params))) {
        freeAll();
        throw std::runtime_error("Navigation build: setting up the mesh failed");
    }
    for (auto& t : tiles) {
        if (!t.data) continue;
        if (dtStatusFailed(graph->mesh->addTile(t.data, t.size, DT_TILE_FREE_DATA, 0, nullptr))) {
            dtFree(t.data);
        } else {
            graph->tiles += 1;
            graph->polygons += t.polygons;
        }
        t.data = nullptr;
    }
    graph->query = dtAllocNavMeshQuery();
    if (!graph->query || dtStatusFailed(graph->query->init(graph->mesh, kQueryNodes)))
        throw std::runtime_error("Navigation build: setting up the query failed");
    return graph;
}

// Builds still running, joined when their result has been taken or at exit.
class BuildThreads {
  public:
    ~BuildThreads() { JoinAll(); }
    // Started under the lock, so that a completion that asks to join finds the thread.
    template <typename F>
    void Start(int id, F&& body) {
        std::lock_guard lock(mutex_);
        threads_.emplace(id, std::thread(std::forward<F>(body)));
    }
    void Join(int id) {
        std::thread t;
        {
            std::lock_guard lock(mutex_);
            auto it = threads_.find(id);
            if (it == threads_.end()) return;
            t = std::move(it->second);
            threads_.erase(it);
        }
        if (t.joinable()) t.join();
    }
    void JoinAll() {
        std::map<int, std::thread> all;
        {
            std::lock_guard lock(mutex_);
            all.swap(threads_);
        }
        for (auto& [id, t] : all)
            if (t.joinable()) t.join();
    }
    int NextId() {
        std::lock_guard lock(mutex_);
        return ++lastId_;
    }

  private:
    std::mutex mutex_;
    std::map<int, std::thread> threads_;
    int lastId_ = 0;
};

BuildThreads& Threads() {
    static BuildThreads threads;
    return threads;
}

}  // namespace

void TriangulateTerrain(const NavMeshTerrain& t, std::vector<Vector3>& vertices,
                        std::vector<std::uint32_t>& triangles) {
    const int r = t.resolution;
    if (r < 2 || t.heights.size() < static_cast<std::size_t>(r) * static_cast<std::size_t>(r))
        return;
    const auto first = static_cast<std::uint32_t>(vertices.size());
    const float step = 1.0f / static_cast<float>(r - 1);
    vertices.reserve(vertices.size() + static_cast<std::size_t>(r) * static_cast<std::size_t>(r));
    for (int z = 0; z < r; ++z)
        for (int x = 0; x < r; ++x)
            vertices.emplace_back(static_cast<float>(x) * step * t.size.x,
                                  t.heights[static_cast<std::size_t>(z * r + x)] * t.size.y,
                                  static_cast<float>(z) * step * t.size.z);
    for (int z = 0; z + 1 < r; ++z)
        for (int x = 0; x + 1 < r; ++x) {
            auto i00 = first + static_cast<std::uint32_t>(z * r + x);
            auto i10 = i00 + 1;
            auto i01 = i00 + static_cast<std::uint32_t>(r);
            auto i11 = i01 + 1;
            triangles.insert(triangles.end(), {i00, i01, i10, i10, i01, i11});
        }
}

std::shared_ptr<NavMeshBuildOperation> NavMeshBuilder::UpdateNavMeshDataAsync(
    std::shared_ptr<NavMeshData> data, const NavMeshBuildSettings& settings,
    const std::vector<NavMeshBuildSource>& sources, const Bounds& bounds) {
    if (!data) throw std::invalid_argument("Navigation build: no navigation data to update");
    Config config = MakeConfig(settings);
    auto copies = std::make_shared<std::vector<SourceCopy>>(CopySources(sources));
    auto op = std::make_shared<NavMeshBuildOperation>();
    std::weak_ptr<NavMeshData> target = data;
    int id = Threads().NextId();
    Threads().Start(id, [op, target, config, copies, bounds, id] {
        std::shared_ptr<detail::NavMeshGraph> graph;
        try {
            ExpandTerrains(*copies);
            graph = Build(config, *copies, bounds);
        } catch (const std::exception& e) {
            op->error_ = e.what();
        }
        MainThreadQueue::Main().Post([op, target, graph, bounds, id] {
            if (graph) {
                if (auto d = target.lock()) d->Replace(graph, bounds);
            } else {
                Log::Error(op->error_);
            }
            op->done_.store(true);
            Threads().Join(id);
        });
    });
    return op;
}

std::shared_ptr<NavMeshData> NavMeshBuilder::BuildNavMeshData(
    const NavMeshBuildSettings& settings, const std::vector<NavMeshBuildSource>& sources,
    const Bounds& bounds) {
    Config config = MakeConfig(settings);
    auto data = std::make_shared<NavMeshData>();
    std::vector<SourceCopy> copies = CopySources(sources);
    ExpandTerrains(copies);
    data->Replace(Build(config, copies, bounds), bounds);
    return data;
}

void NavMeshBuilder::WaitForBuilds() { Threads().JoinAll(); }

}  // namespace engine
