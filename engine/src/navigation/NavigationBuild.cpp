#include "engine/navigation/NavigationBuild.h"

#include <DetourNavMesh.h>
#include <DetourNavMeshBuilder.h>
#include <DetourNavMeshQuery.h>
#include <Recast.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <type_traits>

#include "NavigationGraph.h"
#include "engine/Log.h"
#include "engine/MainThreadQueue.h"
#include "engine/Rendering.h"

namespace engine {
namespace {

constexpr int kMaxVertsPerPoly = 6;
constexpr int kQueryNodes = 8192;
constexpr float kEdgeMaxLength = 12.0f;      // metres
constexpr float kEdgeMaxError = 1.3f;        // voxels
constexpr float kDetailSampleCells = 10.0f;  // detail samples every this many voxels (1 m)
// In voxel heights: the height detail follows the ground to within two of them (0.1 m at the
// avatar's 0.1 m voxels, its climb), half the detail pass's time of one.
constexpr float kDetailMaxErrorCells = 2.0f;
constexpr int kDefaultTileSize = 256;

// The cores this process may run on (its affinity, which a container or taskset may narrow).
int UsableCores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
    return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

// The settings turned into voxel units, checked once.
struct Config {
    float cs, ch;
    int tileSize, border;
    int walkableHeight, walkableClimb, walkableRadius;
    float slope;
    int minRegionArea, maxEdgeLen;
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
    c.maxEdgeLen = static_cast<int>(kEdgeMaxLength / c.cs);
    c.detailSampleDist = s.buildHeightMesh ? c.cs * kDetailSampleCells : 0.0f;
    c.detailSampleMaxError = c.ch * kDetailMaxErrorCells;
    c.agentHeight = s.agentHeight;
    c.agentRadius = s.agentRadius;
    c.agentClimb = std::max(0.0f, s.agentClimb);
    c.workers = s.maxJobWorkers > 0 ? s.maxJobWorkers : std::max(1, UsableCores() - 1);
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
            // triangles are made on the build's threads, and only when a tile needs them.
            copy.terrain = src.terrain;
        }
        out.push_back(std::move(copy));
    }
    return out;
}

// A 64-bit digest of the bytes a tile is built from: equal inputs give equal digests, so a tile
// whose digest has not changed since the last build is taken over instead of built again.
class Digest {
  public:
    void Add(const void* data, std::size_t size) {
        const auto* p = static_cast<const unsigned char*>(data);
        std::size_t i = 0;
        for (; i + 8 <= size; i += 8) {
            std::uint64_t w;
            std::memcpy(&w, p + i, 8);
            Mix(w);
        }
        std::uint64_t tail = size;  // the length too, so that a tail of zeros still counts
        for (; i < size; ++i) tail = (tail << 8) | p[i];
        Mix(tail);
    }
    template <typename T>
    void Add(const T& value) {
        static_assert(std::is_trivially_copyable_v<T>);
        Add(&value, sizeof value);
    }
    template <typename T>
    void AddAll(const std::vector<T>& values) {
        Add(values.size());
        if (!values.empty()) Add(values.data(), values.size() * sizeof(T));
    }
    std::uint64_t Value() const {
        std::uint64_t z = h_ + 0x9e3779b97f4a7c15ull;  // splitmix64's finaliser
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
        return z ^ (z >> 31);
    }

  private:
    void Mix(std::uint64_t w) {
        h_ = (h_ ^ w) * 0x100000001b3ull;
        h_ ^= h_ >> 29;
        h_ *= 0x9e3779b97f4a7c15ull;
    }
    std::uint64_t h_ = 0xcbf29ce484222325ull;
};

std::uint64_t ConfigDigest(const Config& c) {
    Digest d;
    for (float f : {c.cs, c.ch, c.slope, c.detailSampleDist, c.detailSampleMaxError, c.agentHeight,
                    c.agentRadius, c.agentClimb})
        d.Add(f);
    for (int i : {c.tileSize, c.border, c.walkableHeight, c.walkableClimb, c.walkableRadius,
                  c.minRegionArea, c.maxEdgeLen})
        d.Add(i);
    return d.Value();
}

// A source as the tiles see it: its digest and world box at once, its world triangles (with
// their Recast areas and boxes) made by the first tile that needs them.
struct PreparedSource {
    const SourceCopy* copy = nullptr;
    std::uint64_t digest = 0;
    Vector3 lo{0.0f}, hi{0.0f};
    bool empty = true;
    std::once_flag once;
    std::vector<float> verts;  // world
    std::vector<int> tris;
    std::vector<unsigned char> areas;
    std::vector<float> boxes;  // per triangle: min x, y, z, max x, y, z
};

void Prepare(PreparedSource& p, const SourceCopy& copy) {
    p.copy = &copy;
    Digest d;
    d.Add(copy.area);
    d.Add(copy.transform);
    if (copy.terrain) {
        const NavMeshTerrain& t = *copy.terrain;
        d.Add(t.resolution);
        d.Add(t.size);
        d.AddAll(t.heights);
        const auto n =
            static_cast<std::size_t>(t.resolution) * static_cast<std::size_t>(t.resolution);
        const auto [minIt, maxIt] = std::minmax_element(t.heights.begin(), t.heights.begin() + n);
        // The corners of the terrain's box, in world space.
        for (int i = 0; i < 8; ++i) {
            const Vector3 local((i & 1) ? t.size.x : 0.0f, ((i & 2) ? *maxIt : *minIt) * t.size.y,
                                (i & 4) ? t.size.z : 0.0f);
            const Vector3 w = Vector3(copy.transform * glm::vec4(local, 1.0f));
            p.lo = i == 0 ? w : glm::min(p.lo, w);
            p.hi = i == 0 ? w : glm::max(p.hi, w);
        }
        p.empty = false;
    } else {
        d.AddAll(copy.vertices);
        d.AddAll(copy.triangles);
        p.verts.reserve(copy.vertices.size() * 3);
        for (const auto& v : copy.vertices) {
            const Vector3 w = Vector3(copy.transform * glm::vec4(v, 1.0f));
            p.verts.insert(p.verts.end(), {w.x, w.y, w.z});
        }
        // Only the corners that triangles use count towards the box.
        for (std::uint32_t i : copy.triangles) {
            const Vector3 w(p.verts[i * 3], p.verts[i * 3 + 1], p.verts[i * 3 + 2]);
            p.lo = p.empty ? w : glm::min(p.lo, w);
            p.hi = p.empty ? w : glm::max(p.hi, w);
            p.empty = false;
        }
    }
    p.digest = d.Value();
}

// The source's world triangles, once, on whichever thread asks first.
void MakeTriangles(PreparedSource& p, float slopeDegrees) {
    std::call_once(p.once, [&] {
        const SourceCopy& src = *p.copy;
        std::vector<Vector3> localVerts;
        std::vector<std::uint32_t> terrainTris;
        const std::vector<std::uint32_t>* tris = &src.triangles;
        if (src.terrain) {
            TriangulateTerrain(*src.terrain, localVerts, terrainTris);
            tris = &terrainTris;
            p.verts.reserve(localVerts.size() * 3);
            for (const auto& v : localVerts) {
                const Vector3 w = Vector3(src.transform * glm::vec4(v, 1.0f));
                p.verts.insert(p.verts.end(), {w.x, w.y, w.z});
            }
        }
        const float walkableY = std::cos(glm::radians(slopeDegrees));
        const std::size_t count = tris->size() / 3;
        p.tris.reserve(count * 3);
        p.areas.reserve(count);
        p.boxes.reserve(count * 6);
        for (std::size_t i = 0; i < count; ++i) {
            const int ia = static_cast<int>((*tris)[i * 3]);
            const int ib = static_cast<int>((*tris)[i * 3 + 1]);
            const int ic = static_cast<int>((*tris)[i * 3 + 2]);
            const float* a = &p.verts[static_cast<std::size_t>(ia) * 3];
            const float* b = &p.verts[static_cast<std::size_t>(ib) * 3];
            const float* c = &p.verts[static_cast<std::size_t>(ic) * 3];
            const Vector3 va(a[0], a[1], a[2]), vb(b[0], b[1], b[2]), vc(c[0], c[1], c[2]);
            const Vector3 tmin = glm::min(va, glm::min(vb, vc));
            const Vector3 tmax = glm::max(va, glm::max(vb, vc));
            // Recast's own rule for which side faces up: cross(b - a, c - a).
            const Vector3 n = glm::cross(vb - va, vc - va);
            const float len = glm::length(n);
            const bool walkable =
                src.area != NavMeshAreas::kNotWalkable && len > 0.0f && n.y / len > walkableY;
            p.tris.insert(p.tris.end(), {ia, ib, ic});
            p.areas.push_back(walkable ? static_cast<unsigned char>(src.area + 1) : RC_NULL_AREA);
            p.boxes.insert(p.boxes.end(), {tmin.x, tmin.y, tmin.z, tmax.x, tmax.y, tmax.z});
        }
    });
}

}  // namespace

namespace detail {

// A tile as it was built: the digest of its inputs and Detour's bytes for it (none when nothing
// in it is walkable). Shared, read-only, between the builds that take it over.
struct BuiltTile {
    std::uint64_t digest = 0;
    std::vector<unsigned char> data;
    int polygons = 0;
};

// The tiles of a finished build, by tile coordinate, for the next build of the same mesh.
struct NavMeshTileSet {
    std::map<std::pair<int, int>, std::shared_ptr<const BuiltTile>> tiles;
};

}  // namespace detail

using detail::BuiltTile;
using detail::NavMeshTileSet;

namespace {

// What one tile is built from: the part of the box over the tile (with its border), the height
// range its heightfield spans and the sources that reach into it. Everything a tile's polygons
// depend on is in its digest.
struct TilePlan {
    int tx = 0, tz = 0;
    float x0 = 0, z0 = 0, x1 = 0, z1 = 0;      // the tile with its border
    float cx0 = 0, cz0 = 0, cx1 = 0, cz1 = 0;  // that, inside the box
    float y0 = 0, y1 = 0;                      // the heightfield's range
    float boxY0 = 0, boxY1 = 0;
    std::vector<PreparedSource*> sources;
    std::uint64_t digest = 0;
    std::shared_ptr<const BuiltTile> result;
};

// The plan of tile (tx, tz) of the box; false when nothing can be walkable in it.
bool PlanTile(const Config& c, std::uint64_t configDigest, int tx, int tz, const Bounds& box,
              std::vector<PreparedSource>& sources, TilePlan& plan) {
    const Vector3 lo = box.min(), hi = box.max();
    const float tileWorld = static_cast<float>(c.tileSize) * c.cs;
    const float pad = static_cast<float>(c.border) * c.cs;
    plan.tx = tx;
    plan.tz = tz;
    plan.x0 = static_cast<float>(tx) * tileWorld - pad;
    plan.z0 = static_cast<float>(tz) * tileWorld - pad;
    plan.x1 = static_cast<float>(tx + 1) * tileWorld + pad;
    plan.z1 = static_cast<float>(tz + 1) * tileWorld + pad;
    plan.cx0 = std::max(plan.x0, lo.x);
    plan.cz0 = std::max(plan.z0, lo.z);
    plan.cx1 = std::min(plan.x1, hi.x);
    plan.cz1 = std::min(plan.z1, hi.z);
    plan.boxY0 = lo.y;
    plan.boxY1 = hi.y;
    if (plan.cx0 > plan.cx1 || plan.cz0 > plan.cz1) return false;
    float sy0 = 0.0f, sy1 = 0.0f;
    for (auto& s : sources) {
        if (s.empty || s.hi.x < plan.cx0 || s.lo.x > plan.cx1 || s.hi.z < plan.cz0 ||
            s.lo.z > plan.cz1 || s.hi.y < lo.y || s.lo.y > hi.y)
            continue;
        sy0 = plan.sources.empty() ? s.lo.y : std::min(sy0, s.lo.y);
        sy1 = plan.sources.empty() ? s.hi.y : std::max(sy1, s.hi.y);
        plan.sources.push_back(&s);
    }
    if (plan.sources.empty()) return false;
    // The heightfield spans what the sources reach, on a grid of voxel heights in world space
    // so that neighbouring tiles agree; the box cuts it where it is lower or higher.
    plan.y0 = lo.y > sy0 ? lo.y : std::floor(sy0 / c.ch) * c.ch - c.ch;
    plan.y1 = hi.y < sy1 ? hi.y : std::ceil(sy1 / c.ch) * c.ch + c.ch;

    std::vector<std::uint64_t> digests;
    digests.reserve(plan.sources.size());
    for (const auto* s : plan.sources) digests.push_back(s->digest);
    std::sort(digests.begin(), digests.end());
    Digest d;
    d.Add(configDigest);
    d.Add(tx);
    d.Add(tz);
    for (float f : {plan.cx0, plan.cz0, plan.cx1, plan.cz1, plan.y0, plan.y1}) d.Add(f);
    d.AddAll(digests);
    plan.digest = d.Value();
    return true;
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
rcConfig TileConfig(const Config& c, const TilePlan& plan) {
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
    cfg.maxVertsPerPoly = kMaxVertsPerPoly;
    cfg.tileSize = c.tileSize;
    cfg.borderSize = c.border;
    cfg.width = c.tileSize + c.border * 2;
    cfg.height = c.tileSize + c.border * 2;
    cfg.detailSampleDist = c.detailSampleDist;
    cfg.detailSampleMaxError = c.detailSampleMaxError;
    cfg.bmin[0] = plan.x0;
    cfg.bmin[1] = plan.y0;
    cfg.bmin[2] = plan.z0;
    cfg.bmax[0] = plan.x1;
    cfg.bmax[1] = plan.y1;
    cfg.bmax[2] = plan.z1;
    return cfg;
}

// Stage 1: the triangles of the tile's sources that reach into its part of the box, voxelised
// into a heightfield.
void RasterizeTile(rcContext& ctx, const Config& c, const rcConfig& cfg, const TilePlan& plan,
                   TileScratch& s) {
    s.hf = rcAllocHeightfield();
    if (!s.hf || !rcCreateHeightfield(&ctx, *s.hf, cfg.width, cfg.height, cfg.bmin, cfg.bmax,
                                      cfg.cs, cfg.ch))
        throw std::runtime_error("Navigation build: out of memory for a heightfield");
    std::vector<int> tris;
    std::vector<unsigned char> areas;
    for (PreparedSource* src : plan.sources) {
        MakeTriangles(*src, c.slope);
        tris.clear();
        areas.clear();
        for (std::size_t t = 0; t < src->areas.size(); ++t) {
            const float* b = &src->boxes[t * 6];
            if (b[3] < plan.cx0 || b[0] > plan.cx1 || b[5] < plan.cz0 || b[2] > plan.cz1 ||
                b[4] < plan.boxY0 || b[1] > plan.boxY1)
                continue;
            tris.insert(tris.end(), {src->tris[t * 3], src->tris[t * 3 + 1], src->tris[t * 3 + 2]});
            areas.push_back(src->areas[t]);
        }
        if (areas.empty()) continue;
        if (!rcRasterizeTriangles(&ctx, src->verts.data(), static_cast<int>(src->verts.size() / 3),
                                  tris.data(), areas.data(), static_cast<int>(areas.size()), *s.hf,
                                  cfg.walkableClimb))
            throw std::runtime_error("Navigation build: rasterising failed");
    }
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
    // Layer partitioning: a small part of the time of the watershed over a distance field, with
    // polygons as good for walking, which makes it the partition for tiles built at run time.
    if (!rcBuildLayerRegions(&ctx, *s.chf, cfg.borderSize, cfg.minRegionArea))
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

// One tile through Recast's stages in order; no data where the tile holds nothing walkable.
std::shared_ptr<const BuiltTile> BuildTile(const Config& c, const TilePlan& plan) {
    auto built = std::make_shared<BuiltTile>();
    built->digest = plan.digest;
    rcContext ctx(false);
    const rcConfig cfg = TileConfig(c, plan);
    TileScratch s;
    RasterizeTile(ctx, c, cfg, plan, s);
    FilterWalkableSpans(ctx, cfg, s);
    BuildRegions(ctx, cfg, s);
    if (!BuildContours(ctx, cfg, s)) return built;
    if (!BuildPolygons(ctx, c, cfg, s)) return built;
    TileResult tile = MakeDetourTile(c, cfg, plan.tx, plan.tz, s);
    built->data.assign(tile.data, tile.data + tile.size);
    built->polygons = tile.polygons;
    dtFree(tile.data);
    return built;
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

// Build threads run ten steps below the main thread's priority: a frame step that wakes while
// the cores build tiles gets one at once instead of waiting for a time slice, and the tiles use
// whatever the main thread leaves.
constexpr int kBuildThreadNiceness = 10;

void LowerThisThreadsPriority() {
    const auto tid = static_cast<id_t>(syscall(SYS_gettid));
    errno = 0;
    const int now = getpriority(PRIO_PROCESS, tid);
    if (errno == 0) setpriority(PRIO_PROCESS, tid, std::min(19, now + kBuildThreadNiceness));
}

// Runs body(0 .. count-1) on up to `workers` threads, the calling one among them. The first
// failure is thrown once all have stopped.
void ParallelFor(std::size_t count, int workers, const std::function<void(std::size_t)>& body) {
    std::atomic<std::size_t> next{0};
    std::mutex errorMutex;
    std::string error;
    auto work = [&] {
        for (;;) {
            const std::size_t i = next.fetch_add(1);
            if (i >= count) return;
            try {
                body(i);
            } catch (const std::exception& e) {
                std::lock_guard lock(errorMutex);
                if (error.empty()) error = e.what();
            }
        }
    };
    const int threads = static_cast<int>(std::min<std::size_t>(
        static_cast<std::size_t>(std::max(1, workers)), std::max<std::size_t>(count, 1)));
    std::vector<std::thread> pool;
    for (int i = 1; i < threads; ++i)
        pool.emplace_back([&] {
            LowerThisThreadsPriority();
            work();
        });
    work();
    for (auto& t : pool) t.join();
    if (!error.empty()) throw std::runtime_error(error);
}

void DisposeGraph(detail::NavMeshGraph* graph);

// Tiles lie on a grid fixed in the world (tile (0, 0) starts at the origin), so that the same
// ground makes the same tile whatever box it was built in. A tile whose inputs (the settings, its
// part of the box, its height range and the sources reaching into it) have the same digest as in
// `previous` is taken over from it; the others are built on the workers.
std::shared_ptr<detail::NavMeshGraph> Build(const Config& c, const std::vector<SourceCopy>& sources,
                                            const Bounds& bounds,
                                            const std::shared_ptr<const NavMeshTileSet>& previous) {
    const Vector3 lo = bounds.min(), hi = bounds.max();
    if (!std::isfinite(lo.x) || !std::isfinite(lo.y) || !std::isfinite(lo.z) ||
        !std::isfinite(hi.x) || !std::isfinite(hi.y) || !std::isfinite(hi.z))
        throw std::runtime_error("Navigation build: the box is not finite");
    const float tileWorld = static_cast<float>(c.tileSize) * c.cs;
    const double tx0 = std::floor(lo.x / tileWorld), tz0 = std::floor(lo.z / tileWorld);
    const double tx1 = std::max(tx0, std::ceil(hi.x / tileWorld) - 1.0);
    const double tz1 = std::max(tz0, std::ceil(hi.z / tileWorld) - 1.0);
    if ((tx1 - tx0 + 1.0) * (tz1 - tz0 + 1.0) > static_cast<double>(1 << 20) ||
        std::abs(tx0) > 1e8 || std::abs(tz0) > 1e8 || std::abs(tx1) > 1e8 || std::abs(tz1) > 1e8)
        throw std::runtime_error("Navigation build: the box holds too many tiles");

    std::vector<PreparedSource> prepared(sources.size());
    for (std::size_t i = 0; i < sources.size(); ++i) Prepare(prepared[i], sources[i]);

    const std::uint64_t configDigest = ConfigDigest(c);
    std::vector<TilePlan> plans;
    for (int tz = static_cast<int>(tz0); tz <= static_cast<int>(tz1); ++tz)
        for (int tx = static_cast<int>(tx0); tx <= static_cast<int>(tx1); ++tx) {
            TilePlan plan;
            if (PlanTile(c, configDigest, tx, tz, bounds, prepared, plan))
                plans.push_back(std::move(plan));
        }

    std::vector<TilePlan*> toBuild;
    int reused = 0;
    for (auto& plan : plans) {
        if (previous) {
            auto it = previous->tiles.find({plan.tx, plan.tz});
            if (it != previous->tiles.end() && it->second->digest == plan.digest) {
                plan.result = it->second;
                ++reused;
                continue;
            }
        }
        toBuild.push_back(&plan);
    }
    ParallelFor(toBuild.size(), c.workers,
                [&](std::size_t i) { toBuild[i]->result = BuildTile(c, *toBuild[i]); });

    std::shared_ptr<detail::NavMeshGraph> graph(new detail::NavMeshGraph(), DisposeGraph);
    auto tileSet = std::make_shared<NavMeshTileSet>();
    int maxPolys = 1, withPolygons = 0;
    for (const auto& plan : plans) {
        tileSet->tiles.emplace(std::make_pair(plan.tx, plan.tz), plan.result);
        if (plan.result->data.empty()) continue;
        maxPolys = std::max(maxPolys, plan.result->polygons);
        ++withPolygons;
    }
    const unsigned tileBits = Log2(NextPow2(static_cast<unsigned>(std::max(1, withPolygons))));
    const unsigned polyBits = Log2(NextPow2(static_cast<unsigned>(maxPolys)));
    if (tileBits + polyBits > 22)
        throw std::runtime_error("Navigation build: too many tiles and polygons for one mesh");
    graph->mesh = dtAllocNavMesh();
    dtNavMeshParams params{};
    params.tileWidth = tileWorld;
    params.tileHeight = tileWorld;
    params.maxTiles = std::max(1, withPolygons);
    params.maxPolys = static_cast<int>(NextPow2(static_cast<unsigned>(maxPolys)));
    if (!graph->mesh || dtStatusFailed(graph->mesh->init(&params)))
        throw std::runtime_error("Navigation build: setting up the mesh failed");
    // Detour links a tile to its neighbours inside its bytes, so each mesh gets its own copy.
    for (const auto& plan : plans) {
        const BuiltTile& tile = *plan.result;
        if (tile.data.empty()) continue;
        auto* data = static_cast<unsigned char*>(dtAlloc(tile.data.size(), DT_ALLOC_PERM));
        if (!data) throw std::runtime_error("Navigation build: out of memory for a tile");
        std::memcpy(data, tile.data.data(), tile.data.size());
        if (dtStatusFailed(graph->mesh->addTile(data, static_cast<int>(tile.data.size()),
                                                DT_TILE_FREE_DATA, 0, nullptr))) {
            dtFree(data);
            continue;
        }
        graph->tiles += 1;
        graph->polygons += tile.polygons;
        graph->bytes += tile.data.size() * 2;
    }
    graph->query = dtAllocNavMeshQuery();
    if (!graph->query || dtStatusFailed(graph->query->init(graph->mesh, kQueryNodes)))
        throw std::runtime_error("Navigation build: setting up the query failed");
    graph->tileSet = std::move(tileSet);
    graph->tilesBuilt = static_cast<int>(toBuild.size());
    graph->tilesReused = reused;
    return graph;
}

// Whether the threads below can still be asked for: not once they are being torn down at exit.
std::atomic<bool> threadsUp{false};

// Builds still running, joined when their result has been taken or at exit.
class BuildThreads {
  public:
    BuildThreads() { threadsUp.store(true); }
    ~BuildThreads() {
        threadsUp.store(false);
        JoinAll();
    }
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

// A replaced mesh is freed on a thread of its own: freeing every tile of it takes a millisecond
// or two, which the main thread's frame step has no room for.
void DisposeGraph(detail::NavMeshGraph* graph) {
    if (!MainThreadQueue::IsMainThread() || !threadsUp.load()) {
        delete graph;
        return;
    }
    const int id = Threads().NextId();
    Threads().Start(id, [graph, id] {
        delete graph;
        MainThreadQueue::Main().Post([id] { Threads().Join(id); });
    });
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
    // The tiles of the mesh as it is now: read-only, so the build may read them on its thread.
    std::shared_ptr<const detail::NavMeshTileSet> previous =
        data->graph() ? data->graph()->tileSet : nullptr;
    int id = Threads().NextId();
    Threads().Start(id, [op, target, config, copies, bounds, previous, id] {
        LowerThisThreadsPriority();
        std::shared_ptr<detail::NavMeshGraph> graph;
        try {
            graph = Build(config, *copies, bounds, previous);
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
    const Bounds& bounds, const NavMeshData* previous) {
    Config config = MakeConfig(settings);
    auto data = std::make_shared<NavMeshData>();
    std::vector<SourceCopy> copies = CopySources(sources);
    data->Replace(Build(config, copies, bounds,
                        previous && previous->graph() ? previous->graph()->tileSet : nullptr),
                  bounds);
    return data;
}

void NavMeshBuilder::WaitForBuilds() { Threads().JoinAll(); }

}  // namespace engine
