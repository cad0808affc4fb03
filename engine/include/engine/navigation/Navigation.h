#pragma once
// The navigation system: navigation meshes (built with Recast, queried with Detour), the meshes
// that are in use, and the queries on them. Main thread only, apart from the builds, which run on
// worker threads (see NavigationBuild.h).
//
// A mesh in use can be replaced at any time: its data object stays, the polygons behind it are
// swapped, and agents on it find their place (and their path) on the new polygons in their next
// step.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "engine/MathUtil.h"
#include "engine/physics/PhysicsBounds.h"

namespace engine {

namespace detail {
struct NavMeshGraph;  // the Detour mesh and its query object
}

// Navigation areas. Built-in: "Walkable" 0, "Not Walkable" 1 (never part of a mesh).
// Masks have one bit per area; areas 0 to 15 can carry polygons.
class NavMeshAreas {
  public:
    static constexpr int kWalkable = 0;
    static constexpr int kNotWalkable = 1;
    static constexpr int kMaxAreas = 16;
};

// A navigation mesh: empty until a build fills it; a later build replaces its polygons.
class NavMeshData {
  public:
    NavMeshData();
    ~NavMeshData();
    NavMeshData(const NavMeshData&) = delete;
    NavMeshData& operator=(const NavMeshData&) = delete;

    bool empty() const;
    int tileCount() const;
    int polygonCount() const;
    // The box the last build covered.
    Bounds sourceBounds() const { return sourceBounds_; }
    // Counts the replacements: 0 while empty, one more for each build swapped in.
    std::uint64_t version() const { return version_; }
    // Of the build now in place: the tiles it built and those it took over unchanged.
    int tilesBuilt() const;
    int tilesReused() const;
    // The bytes its tiles take: Detour's and the copies kept for the next build.
    std::size_t memoryBytes() const;

    // Puts a built graph in place (main thread). Used by the builder.
    void Replace(std::shared_ptr<detail::NavMeshGraph> graph, const Bounds& bounds);
    const std::shared_ptr<detail::NavMeshGraph>& graph() const { return graph_; }

  private:
    std::shared_ptr<detail::NavMeshGraph> graph_;
    Bounds sourceBounds_;
    std::uint64_t version_ = 0;
};

// A mesh added to the navigation system; Remove() takes it out again.
class NavMeshDataInstance {
  public:
    NavMeshDataInstance() = default;
    explicit NavMeshDataInstance(int id) : id_(id) {}
    bool valid() const;
    void Remove();
    int id() const { return id_; }

  private:
    int id_ = 0;
};

struct NavMeshHit {
    Vector3 position{0.0f};
    Vector3 normal{0.0f, 1.0f, 0.0f};
    float distance = 0.0f;
    int mask = 0;  // the area mask of the polygon found
    bool hit = false;
};

class NavMesh {
  public:
    static constexpr int kAllAreas = -1;

    // Puts a mesh into use (main thread); the same mesh twice gives the same instance.
    static NavMeshDataInstance AddNavMeshData(std::shared_ptr<NavMeshData> data);
    static void RemoveNavMeshData(NavMeshDataInstance& instance);
    // Every mesh in use, in the order added.
    static std::vector<std::shared_ptr<NavMeshData>> Meshes();
    // Takes every mesh out of use (tests start from nothing).
    static void RemoveAllNavMeshData();

    // The nearest point of any mesh in use, of an area in `areaMask`, no farther than
    // maxDistance from sourcePosition. False (hit.hit false) when there is none.
    static bool SamplePosition(const Vector3& sourcePosition, NavMeshHit& hit, float maxDistance,
                               int areaMask);

    // The index of an area name, or -1.
    static int GetAreaFromName(std::string_view name);
};

}  // namespace engine
