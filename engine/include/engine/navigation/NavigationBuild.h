#pragma once
// Building navigation meshes with Recast from triangle sources inside a box.
//
// The world is cut into square tiles on a grid fixed in the world (tile (0, 0) starts at the
// origin); the tiles that overlap the box are voxelised and turned into polygons each on its
// own, in parallel. Triangles are walkable on the side from which their corners turn clockwise
// (the renderer's front face); steeper than the agent's slope they are not. Only triangles that
// reach into the box count.
//
// A rebuild costs what changed: each tile's inputs (the settings, its part of the box, the
// sources that reach into it) are digested, and a tile whose digest is the one it had in the
// mesh being updated is taken over as it was. Moving one source rebuilds the tiles it left and
// entered; moving the box rebuilds the tiles at its edges.
//
// UpdateNavMeshDataAsync copies the sources on the calling (main) thread, builds on worker
// threads (one per core but one, at a lower priority than the main thread) and swaps the result
// into the data object on the main thread, in the main-thread queue drain at the start of a
// frame; the operation reads done from then on. The mesh it replaces is freed off the main
// thread.
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "engine/GameObject.h"
#include "engine/navigation/Navigation.h"

namespace engine {

class Mesh;

struct NavMeshBuildSettings {
    int agentTypeID = 0;
    float agentRadius = 0.0f;
    float agentHeight = 0.0f;
    float agentSlope = 0.0f;     // degrees
    float agentClimb = 0.0f;     // the highest step the agent walks up or down
    float minRegionArea = 0.0f;  // square metres; smaller islands are dropped
    bool overrideVoxelSize = false;
    float voxelSize = 0.0f;  // used when overridden; else a third of the agent radius
    bool overrideTileSize = false;
    int tileSize = 0;              // voxels along a tile's side, when overridden; else 256
    bool buildHeightMesh = false;  // keep the surface's height detail on the polygons
    int maxJobWorkers = 0;  // threads that build tiles; 0: one per core but one (the main thread's)
};

// Height samples of a terrain: resolution x resolution samples, row by row along z, each sample
// a fraction of size.y. Sample (0, 0) lies at the terrain's own origin; the terrain spans size.x
// along x and size.z along z.
struct NavMeshTerrain {
    int resolution = 0;
    Vector3 size{0.0f};
    std::vector<float> heights;
};

// The terrain's samples as triangles in its own space, two per cell with the diagonal from
// (x, z+1) to (x+1, z), wound so that the upper side is walkable. Appends to the two lists.
void TriangulateTerrain(const NavMeshTerrain& terrain, std::vector<Vector3>& vertices,
                        std::vector<std::uint32_t>& triangles);

enum class NavMeshBuildSourceShape { Mesh, Terrain };

struct NavMeshBuildSource {
    NavMeshBuildSourceShape shape = NavMeshBuildSourceShape::Mesh;
    std::shared_ptr<const Mesh> mesh;               // shape Mesh
    std::shared_ptr<const NavMeshTerrain> terrain;  // shape Terrain
    glm::mat4 transform{1.0f};                      // local to world
    int area = NavMeshAreas::kWalkable;
    Vector3 size{0.0f};
    Ref<Component> component;
};

// A build in flight. done() turns true on the main thread once the result is in place.
class NavMeshBuildOperation {
  public:
    bool done() const { return done_.load(); }
    // Empty when the build succeeded.
    const std::string& error() const { return error_; }

  private:
    friend class NavMeshBuilder;
    std::atomic<bool> done_{false};
    std::string error_;
};

class NavMeshBuilder {
  public:
    // Rebuilds `data` from the sources inside `bounds` off the main thread. Throws
    // std::invalid_argument for settings no mesh can be built with (agent radius below 0, agent
    // height or voxel size not above 0, a tile size below 8 voxels).
    static std::shared_ptr<NavMeshBuildOperation> UpdateNavMeshDataAsync(
        std::shared_ptr<NavMeshData> data, const NavMeshBuildSettings& settings,
        const std::vector<NavMeshBuildSource>& sources, const Bounds& bounds);

    // The same build on the calling thread (tiles still built on `maxJobWorkers` threads),
    // taking over the unchanged tiles of `previous` when given.
    static std::shared_ptr<NavMeshData> BuildNavMeshData(
        const NavMeshBuildSettings& settings, const std::vector<NavMeshBuildSource>& sources,
        const Bounds& bounds, const NavMeshData* previous = nullptr);

    // Waits for every build still running (process exit, tests).
    static void WaitForBuilds();
};

}  // namespace engine
