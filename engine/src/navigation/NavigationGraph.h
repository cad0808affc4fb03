#pragma once
// The built polygons behind a NavMeshData: a Detour mesh with its query object. Shared by the
// builder (which makes it on a worker thread), the queries and the agents (main thread). Once
// built it is never changed; a rebuild makes a new one, taking over the tiles whose inputs have
// not changed.
#include <cstddef>
#include <memory>

class dtNavMesh;
class dtNavMeshQuery;

namespace engine::detail {

struct NavMeshTileSet;  // the tiles it was made of, for the next build to take over

struct NavMeshGraph {
    NavMeshGraph() = default;
    ~NavMeshGraph();
    NavMeshGraph(const NavMeshGraph&) = delete;
    NavMeshGraph& operator=(const NavMeshGraph&) = delete;

    dtNavMesh* mesh = nullptr;
    dtNavMeshQuery* query = nullptr;  // main thread only
    int tiles = 0;
    int polygons = 0;
    std::shared_ptr<const NavMeshTileSet> tileSet;
    int tilesBuilt = 0;     // by the build that made it
    int tilesReused = 0;    // taken over from the mesh before
    std::size_t bytes = 0;  // its tiles in Detour's mesh and as kept for the next build
};

}  // namespace engine::detail
