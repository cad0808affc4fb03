/*
 * Keeps the current engine context's list of navigation meshes and answers nearest-point queries
 * across them. Adding data returns an instance that holds an id, and validity and removal look
 * that id up again, so copies of a removed instance turn invalid too. The data itself wraps a
 * graph that Replace swaps as a whole, which lets holders of the old graph go on using it.
 */
#include "engine/navigation/Navigation.h"

#include <DetourNavMesh.h>
#include <DetourNavMeshQuery.h>

#include <algorithm>
#include <cmath>
#include <utility>

#include "NavigationGraph.h"
#include "engine/EngineContext.h"

namespace engine {

namespace detail {
NavMeshGraph::~NavMeshGraph() {
    // The query goes first because it points into the mesh. Both calls accept null, so a graph
    // whose setup stopped halfway can be destroyed too.
    dtFreeNavMeshQuery(query);
    dtFreeNavMesh(mesh);
}
}  // namespace detail

namespace {

struct Entry {
    int id;
    std::shared_ptr<NavMeshData> data;
};
// The navigation meshes in use. Main thread only.
struct NavMeshState {
    std::vector<Entry> entries;
};
std::vector<Entry>& Entries() { return EngineContext::Current().State<NavMeshState>().entries; }
// Instance ids count on across resets, so that a stale instance never names a new mesh.
int nextInstanceId = 1;

}  // namespace

NavMeshData::NavMeshData() = default;
NavMeshData::~NavMeshData() = default;

bool NavMeshData::empty() const { return !graph_ || graph_->polygons == 0; }
int NavMeshData::tileCount() const { return graph_ ? graph_->tiles : 0; }
int NavMeshData::polygonCount() const { return graph_ ? graph_->polygons : 0; }
int NavMeshData::tilesBuilt() const { return graph_ ? graph_->tilesBuilt : 0; }
int NavMeshData::tilesReused() const { return graph_ ? graph_->tilesReused : 0; }
std::size_t NavMeshData::memoryBytes() const { return graph_ ? graph_->bytes : 0; }

void NavMeshData::Replace(std::shared_ptr<detail::NavMeshGraph> graph, const Bounds& bounds) {
    graph_ = std::move(graph);
    sourceBounds_ = bounds;
    ++version_;
}

bool NavMeshDataInstance::valid() const {
    for (const auto& e : Entries())
        if (e.id == id_) return true;
    return false;
}

void NavMeshDataInstance::Remove() {
    auto& list = Entries();
    list.erase(
        std::remove_if(list.begin(), list.end(), [&](const Entry& e) { return e.id == id_; }),
        list.end());
    // Ids are handed out from 1, so 0 matches no entry.
    id_ = 0;
}

NavMeshDataInstance NavMesh::AddNavMeshData(std::shared_ptr<NavMeshData> data) {
    if (!data) return {};
    // Data already listed gives back its existing id, so removing it through one instance ends it
    // for the others as well.
    for (const auto& e : Entries())
        if (e.data == data) return NavMeshDataInstance(e.id);
    int id = nextInstanceId++;
    Entries().push_back({id, std::move(data)});
    return NavMeshDataInstance(id);
}

void NavMesh::RemoveNavMeshData(NavMeshDataInstance& instance) { instance.Remove(); }

std::vector<std::shared_ptr<NavMeshData>> NavMesh::Meshes() {
    std::vector<std::shared_ptr<NavMeshData>> out;
    for (const auto& e : Entries()) out.push_back(e.data);
    return out;
}

void NavMesh::RemoveAllNavMeshData() { Entries().clear(); }

bool NavMesh::SamplePosition(const Vector3& sourcePosition, NavMeshHit& hit, float maxDistance,
                             int areaMask) {
    hit = NavMeshHit{};
    // Written as a negation so that NaN is refused along with zero and negative distances.
    if (!(maxDistance > 0.0f)) return false;
    // Detour needs a finite box; best below still holds the caller's infinity.
    float extent = std::isfinite(maxDistance) ? maxDistance : 1e6f;
    const float center[3] = {sourcePosition.x, sourcePosition.y, sourcePosition.z};
    const float half[3] = {extent, extent, extent};
    dtQueryFilter filter;
    filter.setIncludeFlags(static_cast<unsigned short>(static_cast<unsigned>(areaMask) & 0xffffu));
    filter.setExcludeFlags(0);
    float best = maxDistance;
    for (const auto& e : Entries()) {
        const auto& graph = e.data->graph();
        if (!graph || !graph->query) continue;
        dtPolyRef ref = 0;
        float nearest[3];
        if (dtStatusFailed(graph->query->findNearestPoly(center, half, &filter, &ref, nearest)) ||
            !ref)
            continue;
        Vector3 p(nearest[0], nearest[1], nearest[2]);
        float d = glm::length(p - sourcePosition);
        // The search box is a cube, so this test trims it to a sphere: with maxDistance 2, a point
        // offset by (1.5, 0, 1.5) is in the box but 2.12 away, and is skipped. From then on best
        // is the nearest hit so far.
        if (d > best) continue;
        const dtMeshTile* tile = nullptr;
        const dtPoly* poly = nullptr;
        graph->mesh->getTileAndPolyByRefUnsafe(ref, &tile, &poly);
        best = d;
        hit.position = p;
        hit.distance = d;
        // The area as a bit, matching the layout of areaMask: area 3 gives 8.
        hit.mask = poly ? 1 << poly->getArea() : 0;
        hit.hit = true;
    }
    return hit.hit;
}

int NavMesh::GetAreaFromName(std::string_view name) {
    if (name == "Walkable") return NavMeshAreas::kWalkable;
    if (name == "Not Walkable") return NavMeshAreas::kNotWalkable;
    return -1;
}

}  // namespace engine
