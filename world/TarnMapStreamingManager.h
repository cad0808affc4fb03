#pragma once
// Keeps the map chunks of a square window of grid cells around a followed transform loaded,
// releases those that leave it, and registers each loaded chunk with the navigation-mesh manager
// on the same object. On the scene object "TarnUIController".
//
// Chunks come through the engine's asset system (AddressableAssets::Current()), whose catalogue
// is fetched from the chosen server: every location's placeholder base address is replaced by
// the server's base address before it is fetched.
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "engine/GameObject.h"
#include "engine/Task.h"

namespace TarnSystem {

class TarnNavMeshSurfaceManager;

class TarnMapStreamingManager : public engine::Component {
  public:
    struct Grid {
        int x = -999;
        int z = -999;
        bool operator==(const Grid&) const = default;
    };

    engine::Ref<engine::Transform> playerTransform;
    float chunkSize = 100.0f;
    int viewDistance = 1;

    // Installs the address transform, initialises the catalogue and requests the window's cells.
    // Completes once the requests have been issued; faults when the catalogue cannot be had.
    engine::Task<void> LoadChunk();
    // Releases every loaded chunk.
    void UnloadChunk();

    // The cell of a world position.
    Grid CellOf(const engine::Vector3& position) const;
    static std::string KeyOf(int x, int z);

    // For tests and tools: what is loaded (in load order), loading and the current cell.
    const std::vector<std::pair<std::string, engine::Ref<engine::GameObject>>>& loadedChunks()
        const {
        return _loadedChunks;
    }
    const std::set<std::string>& loadingChunks() const { return _loadingChunks; }
    Grid currentGrid() const { return _currentGrid; }

  protected:
    void Start() override;
    void Update() override;

  private:
    void UpdateChunks(bool bInit);
    engine::Task<void> LoadChunkAsync(int x, int z, std::string key);
    void Release(const std::string& key, engine::GameObject* chunk);
    bool Wanted(const std::string& key) const;
    TarnNavMeshSurfaceManager& SurfaceManager();

    std::vector<std::pair<std::string, engine::Ref<engine::GameObject>>> _loadedChunks;
    std::set<std::string> _loadingChunks;
    Grid _currentGrid;
    engine::Ref<TarnNavMeshSurfaceManager> _surfaceManager;
    // The keys of the last window update and the count of UnloadChunk calls: a load that lands
    // outside the window it was asked for is released at once.
    std::set<std::string> _wantedKeys;
    std::uint64_t _unloadCount = 0;
};

}  // namespace TarnSystem
