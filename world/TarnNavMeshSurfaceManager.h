#pragma once
// Rebuilds one run-time navigation mesh over the loaded map chunks whenever the set of chunks has
// changed: sources are collected over frames (a frame yielded before every 32nd component
// examined), the build runs on the engine's workers, one rebuild at a time. On the scene object
// "TarnUIController".
#include <memory>
#include <vector>

#include "engine/GameObject.h"
#include "engine/Rendering.h"
#include "engine/Routine.h"
#include "engine/navigation/Navigation.h"
#include "engine/navigation/NavigationBuild.h"

namespace TarnSystem {

class TarnNavMeshSurfaceManager : public engine::Component {
  public:
    static constexpr int SourceCollectionBatchSize = 32;

    engine::Ref<engine::Transform> _playerTransform;
    std::shared_ptr<engine::NavMeshData> _navMeshData;
    engine::NavMeshBuildSettings _buildSettings;
    std::vector<engine::NavMeshBuildSource> _sources;
    float _playerRadius = 0.3f;
    float _playerHeight = 1.6f;

    void RegistTarget(engine::GameObject* chunk);
    void RemoveTarget(engine::GameObject* chunk);
    static bool HasTriangles(const engine::Mesh& mesh);

    // For tests and tools.
    bool isUpdating() const { return _isUpdating; }
    bool bakeTargetChanged() const { return _bakeTargetChanged; }
    std::size_t bakeTargetCount() const { return _bakeTarget.size(); }
    int rebuildsStarted() const { return rebuildsStarted_; }
    // The box of the last rebuild.
    engine::Bounds lastBox() const { return lastBox_; }

  protected:
    void Start() override;
    void Update() override;
    void OnDestroy() override;

  private:
    engine::Routine UpdateNavMeshRoutine();

    std::vector<engine::Ref<engine::GameObject>> _bakeTarget;
    bool _bakeTargetChanged = false;
    bool _isUpdating = false;
    engine::NavMeshDataInstance instance_;
    int rebuildsStarted_ = 0;
    engine::Bounds lastBox_;
};

}  // namespace TarnSystem
