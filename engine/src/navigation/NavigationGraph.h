#pragma once
// The built polygons behind a NavMeshData: a Detour mesh with its query object. Shared by the
// builder (which makes it on a worker thread), the queries and the agents (main thread). Once
// built it is never changed; a rebuild makes a new one.
#include <memory>

class dtNavMesh;
class dtNavMeshQuery;

namespace engine::detail {

struct NavMeshGraph {
    NavMeshGraph() = default;
    ~NavMeshGraph();
    NavMeshGraph(const NavMeshGraph&) = delete;
    NavMeshGraph& operator=(const NavMeshGraph&) = delete;

    dtNavMesh* mesh = nullptr;
    dtNavMeshQuery* query = nullptr;  // main thread only
    int tiles = 0;
    int polygons = 0;
};

}  // namespace engine::detail
