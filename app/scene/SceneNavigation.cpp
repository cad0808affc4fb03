/*
 * Turns walkable surfaces into a navigation mesh and keeps it registered until the component is
 * destroyed. Both Build methods use AvatarSettings and store the data with its registration; they
 * differ in whether the box is measured from the vertices or given by the caller.
 */
#include "app/scene/SceneNavigation.h"

#include <stdexcept>

#include "engine/Rendering.h"

namespace hollowfen::scene {

engine::NavMeshBuildSettings SceneNavigation::AvatarSettings() {
    engine::NavMeshBuildSettings s;
    s.agentRadius = 0.3f;
    s.agentHeight = 2.0f;
    s.agentClimb = 0.3f;
    s.agentSlope = 45.0f;
    s.overrideVoxelSize = true;
    // Half the radius, so the agent's radius and climb are two voxels each.
    s.voxelSize = 0.15f;
    s.overrideTileSize = true;
    s.tileSize = 128;
    s.minRegionArea = 2.0f;
    // The basin's floor and slopes are not flat: keep the surface's heights on the polygons.
    s.buildHeightMesh = true;
    return s;
}

void SceneNavigation::Build(const std::vector<Source>& sources) {
    std::vector<engine::NavMeshBuildSource> buildSources;
    engine::Bounds bounds;
    bool first = true;
    for (const Source& source : sources) {
        engine::NavMeshBuildSource s;
        s.shape = engine::NavMeshBuildSourceShape::Mesh;
        s.mesh = source.mesh;
        s.transform = source.localToWorld;
        buildSources.push_back(std::move(s));
        for (const auto& v : source.mesh->vertices) {
            // The box is measured in world space, so each vertex goes through its source's
            // transform first. The first one starts the box, which keeps the default bounds out of
            // it.
            engine::Vector3 p(source.localToWorld * glm::vec4(v, 1.0f));
            if (first)
                bounds = engine::Bounds(p, engine::Vector3(0.0f));
            else
                bounds.Encapsulate(p);
            first = false;
        }
    }
    // Still set when there are no sources or none has a vertex. Throwing here leaves the stored
    // data and registration untouched.
    if (first) throw std::invalid_argument("SceneNavigation: nothing to walk on");
    // Room above the highest surface for the agents.
    bounds.Encapsulate(bounds.max() + engine::Vector3(0.0f, 2.0f, 0.0f));
    data_ = engine::NavMeshBuilder::BuildNavMeshData(AvatarSettings(), buildSources, bounds);
    instance_ = engine::NavMesh::AddNavMeshData(data_);
}

void SceneNavigation::Build(const std::vector<engine::NavMeshBuildSource>& sources,
                            const engine::Bounds& box) {
    data_ = engine::NavMeshBuilder::BuildNavMeshData(AvatarSettings(), sources, box);
    instance_ = engine::NavMesh::AddNavMeshData(data_);
}

void SceneNavigation::OnDestroy() {
    // Not valid when nothing was ever built.
    if (instance_.valid()) instance_.Remove();
}

}  // namespace hollowfen::scene
