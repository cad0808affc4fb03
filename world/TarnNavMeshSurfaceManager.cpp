/*
 * Collects the geometry of registered chunks and rebuilds a single navigation mesh from it.
 * RegistTarget and RemoveTarget only raise a flag; Update turns the flag into at most one running
 * routine, which gathers sources over several frames and then waits for the build. All rebuilds
 * write into the one _navMeshData that Start creates and registers and OnDestroy unregisters.
 */
#include "world/TarnNavMeshSurfaceManager.h"

#include <algorithm>

#include "engine/Log.h"
#include "engine/Terrain.h"
#include "engine/physics/Physics.h"

namespace TarnSystem {

void TarnNavMeshSurfaceManager::RegistTarget(engine::GameObject* chunk) {
    // A chunk registered twice is kept once and does not raise the flag again, so no needless
    // rebuild follows.
    if (std::find(_bakeTarget.begin(), _bakeTarget.end(), chunk) != _bakeTarget.end()) return;
    _bakeTarget.emplace_back(chunk);
    _bakeTargetChanged = true;
}

void TarnNavMeshSurfaceManager::RemoveTarget(engine::GameObject* chunk) {
    auto it = std::find(_bakeTarget.begin(), _bakeTarget.end(), chunk);
    if (it == _bakeTarget.end()) return;
    _bakeTarget.erase(it);
    _bakeTargetChanged = true;
}

bool TarnNavMeshSurfaceManager::HasTriangles(const engine::Mesh& mesh) {
    for (int i = 0; i < mesh.subMeshCount(); ++i)
        if (!mesh.submeshes[static_cast<std::size_t>(i)].empty()) return true;
    return false;
}

void TarnNavMeshSurfaceManager::Start() {
    // The settings are derived once: a radius of 0.3 gives a climb and a voxel size of 0.1.
    // Changing _playerRadius after this point does not alter them.
    _buildSettings.agentRadius = _playerRadius;
    _buildSettings.agentHeight = _playerHeight;
    _buildSettings.agentClimb = _playerRadius / 3.0f;
    _buildSettings.agentSlope = 60.0f;
    _buildSettings.overrideVoxelSize = true;
    _buildSettings.voxelSize = _playerRadius / 3.0f;
    _buildSettings.overrideTileSize = true;
    _buildSettings.tileSize = 256;
    _buildSettings.minRegionArea = 5.0f;
    _buildSettings.buildHeightMesh = true;
    _navMeshData = std::make_shared<engine::NavMeshData>();
    instance_ = engine::NavMesh::AddNavMeshData(_navMeshData);
}

void TarnNavMeshSurfaceManager::OnDestroy() { instance_.Remove(); }

void TarnNavMeshSurfaceManager::Update() {
    if (_bakeTargetChanged && !_isUpdating) {
        // Cleared before the routine starts, so a chunk that arrives during the rebuild raises it
        // again and gets a rebuild of its own afterwards. Several changes before one Update share
        // a single rebuild.
        _bakeTargetChanged = false;
        _isUpdating = true;
        ++rebuildsStarted_;
        StartRoutine(UpdateNavMeshRoutine());
    }
}

engine::Routine TarnNavMeshSurfaceManager::UpdateNavMeshRoutine() {
    // Clears the flag however the routine ends; the component may be gone by then.
    struct Done {
        engine::Ref<TarnNavMeshSurfaceManager> self;
        ~Done() {
            if (self) self->_isUpdating = false;
        }
    } done{engine::Ref<TarnNavMeshSurfaceManager>(this)};

    const int waterLayer = engine::LayerMask::NameToLayer("Water");
    const int walkable = engine::NavMesh::GetAreaFromName("Walkable");
    // Counts across chunks and across both loops: 20 filters in one chunk and 12 in the next yield
    // a frame before the twelfth.
    int counter = 0;
    // A copy, because _bakeTarget can change while the routine waits. _sources can be a member,
    // since _isUpdating keeps a second routine from filling it.
    const std::vector<engine::Ref<engine::GameObject>> targets = _bakeTarget;
    _sources.clear();

    for (const auto& chunk : targets) {
        if (!chunk) continue;
        // Handles, not pointers: the chunk can be released during the waits below. The sources
        // keep their own references to the geometry, so a released chunk's meshes stay valid.
        std::vector<engine::Ref<engine::MeshFilter>> filters;
        for (auto* f : chunk->GetComponentsInChildren<engine::MeshFilter>())
            filters.emplace_back(f);
        std::vector<engine::Ref<engine::Terrain>> terrains;
        for (auto* t : chunk->GetComponentsInChildren<engine::Terrain>())
            if (t->enabled()) terrains.emplace_back(t);

        for (const auto& filter : filters) {
            if (++counter == SourceCollectionBatchSize) {
                counter = 0;
                co_await engine::WaitForNextFrame{};
            }
            // Tested after the possible wait, during which the component may have been destroyed.
            if (!filter) continue;
            // A negative index means there is no such layer, and then nothing is skipped as water.
            if (waterLayer >= 0 && filter->gameObject()->layer == waterLayer) continue;
            const std::shared_ptr<const engine::Mesh>& mesh = filter->sharedMesh;
            if (!mesh || !mesh->isReadable || mesh->vertices.empty() || !HasTriangles(*mesh))
                continue;
            // Starting from the first vertex is valid because empty meshes were skipped above.
            // Corners (-1, 0, -2) and (3, 2, 2) give a size of (4, 2, 4), in the mesh's local
            // space before the transform.
            engine::Vector3 lo = mesh->vertices[0], hi = mesh->vertices[0];
            for (const auto& v : mesh->vertices) {
                lo = glm::min(lo, v);
                hi = glm::max(hi, v);
            }
            engine::NavMeshBuildSource source;
            source.shape = engine::NavMeshBuildSourceShape::Mesh;
            source.mesh = mesh;
            source.transform = filter->transform()->localToWorldMatrix();
            source.area = walkable;
            source.size = hi - lo;
            source.component = filter.get();
            _sources.push_back(std::move(source));
        }
        for (const auto& terrain : terrains) {
            if (++counter == SourceCollectionBatchSize) {
                counter = 0;
                co_await engine::WaitForNextFrame{};
            }
            if (!terrain || !terrain->terrainData) continue;
            engine::NavMeshBuildSource source;
            source.shape = engine::NavMeshBuildSourceShape::Terrain;
            source.terrain = terrain->terrainData;
            // Built from position and rotation only, so a scale on the terrain's object has no
            // effect, unlike for the meshes above.
            source.transform = glm::translate(glm::mat4(1.0f), terrain->transform()->position()) *
                               glm::mat4_cast(terrain->transform()->rotation());
            source.area = walkable;
            source.size = terrain->terrainData->size;
            source.component = terrain.get();
            _sources.push_back(std::move(source));
        }
    }

    // Read after the collection waits, so the box follows the player's latest position. It moves
    // only with a rebuild; walking without a change of chunks leaves it in place.
    const engine::Vector3 centre =
        _playerTransform ? _playerTransform->position() : engine::Vector3(150.0f, 0.0f, 150.0f);
    const engine::Bounds box(centre, engine::Vector3(300.0f, 100.0f, 300.0f));
    lastBox_ = box;
    std::shared_ptr<engine::NavMeshBuildOperation> op =
        engine::NavMeshBuilder::UpdateNavMeshDataAsync(_navMeshData, _buildSettings, _sources, box);
    while (!op->done()) co_await engine::WaitForNextFrame{};
    // Leaving here still runs the destructor of done, so later rebuilds are not blocked. The
    // failed one is not repeated until the set of chunks changes.
    if (!op->error().empty()) co_return;  // the builder has logged why
    engine::Log::Info("Baked. NavMesh update completed.");
}

}  // namespace TarnSystem
