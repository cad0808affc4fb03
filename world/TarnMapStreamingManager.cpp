/*
 * Streams map chunks in and out as a followed transform crosses grid cells. LoadChunk points asset
 * addresses at the server, initialises the catalogue and requests the first window; Update then
 * calls UpdateChunks on each cell change. Loads span frames, so LoadChunkAsync checks on landing
 * that the component still exists and the chunk is still wanted. The same key strings link the
 * loaded, loading and wanted collections.
 */
#include "world/TarnMapStreamingManager.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "engine/Log.h"
#include "engine/Rendering.h"
#include "engine/Terrain.h"
#include "engine/assets/AddressableAssets.h"
#include "session/TarnAvatarsManager.h"
#include "ui/TarnUI.h"
#include "world/TarnNavMeshSurfaceManager.h"

namespace TarnSystem {
namespace {

engine::AddressableAssets& Assets() {
    engine::AddressableAssets* assets = engine::AddressableAssets::Current();
    if (!assets) throw std::runtime_error("The asset system is not running.");
    return *assets;
}

std::string ReplaceAll(std::string text, const std::string& from, const std::string& to) {
    // An empty search text matches at every position, so the loop would never end. Resuming after
    // the inserted text likewise keeps a replacement that contains the search text from being
    // expanded again.
    if (from.empty()) return text;
    for (std::size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

}  // namespace

std::string TarnMapStreamingManager::KeyOf(int x, int z) {
    return std::to_string(x) + "_" + std::to_string(z);
}

// floor, not truncation, keeps cells equally wide across zero: with chunkSize 100, x = 250 and z =
// -30 give cell (2, -1), where a plain cast would put z in cell 0.
TarnMapStreamingManager::Grid TarnMapStreamingManager::CellOf(const engine::Vector3& p) const {
    return {static_cast<int>(std::floor(p.x / chunkSize)),
            static_cast<int>(std::floor(p.z / chunkSize))};
}

void TarnMapStreamingManager::Start() { SurfaceManager(); }

TarnNavMeshSurfaceManager& TarnMapStreamingManager::SurfaceManager() {
    // Also asked for by loads that land before the first frame step.
    if (!_surfaceManager) _surfaceManager = GetComponent<TarnNavMeshSurfaceManager>();
    if (!_surfaceManager) _surfaceManager = gameObject()->AddComponent<TarnNavMeshSurfaceManager>();
    return *_surfaceManager;
}

void TarnMapStreamingManager::Update() {
    if (!playerTransform) return;
    Grid cell = CellOf(playerTransform->position());
    // Work is done only when a cell border is crossed; movement inside a cell costs one
    // comparison.
    if (cell.x != _currentGrid.x || cell.z != _currentGrid.z) {
        _currentGrid = cell;
        UpdateChunks(false);
    }
}

engine::Task<void> TarnMapStreamingManager::LoadChunk() {
    engine::Ref<TarnMapStreamingManager> self(this);
    engine::AddressableAssets& assets = Assets();
    const std::string placeholder = assets.placeholderBase();
    // Must be installed before InitializeAsync, so that the catalogue's own address is rewritten
    // too. The placeholder is captured by value because the function outlives this call.
    assets.InternalIdTransformFunc = [placeholder](const engine::ResourceLocation& location) {
        return ReplaceAll(location.internalId, placeholder,
                          TarnAvatarsManager::getInstance()->GetServerUrl(""));
    };
    engine::Task<void> init = assets.InitializeAsync();
    co_await init;
    // The component can be destroyed during the wait, so self is tested before any member is used.
    if (!self) co_return;
    UpdateChunks(true);
}

void TarnMapStreamingManager::UnloadChunk() {
    // Loads still under way compare this count on landing. _wantedKeys is not cleared here, so the
    // key test alone would let them in after the unload.
    ++_unloadCount;
    auto loaded = std::move(_loadedChunks);
    _loadedChunks.clear();
    for (auto& [key, chunk] : loaded) Release(key, chunk.get());
}

// The navigation manager drops the chunk first, while the pointer still identifies a live object.
void TarnMapStreamingManager::Release(const std::string& key, engine::GameObject* chunk) {
    SurfaceManager().RemoveTarget(chunk);
    if (engine::AddressableAssets* assets = engine::AddressableAssets::Current())
        assets->ReleaseInstance(chunk);
    engine::Log::Info("チャンク削除: " + key);
}

bool TarnMapStreamingManager::Wanted(const std::string& key) const {
    return _wantedKeys.count(key) != 0;
}

void TarnMapStreamingManager::UpdateChunks(bool bInit) {
    std::set<std::string> wanted;
    // A square of 2 * viewDistance + 1 cells per side: viewDistance 1 gives 9 cells, from -1 to 1
    // around the current one.
    for (int dx = -viewDistance; dx <= viewDistance; ++dx) {
        for (int dz = -viewDistance; dz <= viewDistance; ++dz) {
            const int cx = _currentGrid.x + dx;
            const int cz = _currentGrid.z + dz;
            if (bInit)
                TarnUI::getInstance()->ProgressStart("Load\r\nChunk\r\n(" + std::to_string(cx) +
                                                     "-" + std::to_string(cz) + ")");
            std::string key = KeyOf(cx, cz);
            wanted.insert(key);
            const bool loaded = std::any_of(_loadedChunks.begin(), _loadedChunks.end(),
                                            [&](const auto& entry) { return entry.first == key; });
            if (!loaded && !_loadingChunks.count(key)) LoadChunkAsync(cx, cz, key).Forget();
            if (bInit) TarnUI::getInstance()->ProgressEnd();
        }
    }
    _wantedKeys = wanted;

    // Copied out first because erasing from _loadedChunks while iterating over it would invalidate
    // the loop.
    std::vector<std::pair<std::string, engine::Ref<engine::GameObject>>> leaving;
    for (const auto& entry : _loadedChunks)
        if (!wanted.count(entry.first)) leaving.push_back(entry);
    for (auto& [key, chunk] : leaving) {
        _loadedChunks.erase(std::find_if(_loadedChunks.begin(), _loadedChunks.end(),
                                         [&](const auto& entry) { return entry.first == key; }));
        Release(key, chunk.get());
    }
}

// The key is taken by value so that the coroutine's frame owns it across the wait; the caller's
// string is gone by then.
engine::Task<void> TarnMapStreamingManager::LoadChunkAsync(int x, int z, std::string key) {
    engine::Ref<TarnMapStreamingManager> self(this);
    engine::Log::Info("チャンクのロード開始: " + key);
    const std::string address = "map/chunk_" + std::to_string(x) + "_" + std::to_string(z);

    engine::AddressableAssets* assets = engine::AddressableAssets::Current();
    bool listed = false;
    if (assets)
        for (const auto& locator : assets->ResourceLocators())
            for (const auto& k : locator->Keys()) listed = listed || k == address;
    // Cells without a catalogue entry, for instance address map/chunk_2_-1 where no such chunk
    // exists, end here without an error.
    if (!listed) co_return;

    // Marked before the wait, so a window update in the meantime does not request the same cell
    // twice.
    _loadingChunks.insert(key);
    const std::uint64_t unloadsAtStart = _unloadCount;
    try {
        engine::Task<engine::GameObject*> load = assets->InstantiateAsync(
            address, engine::Vector3(0.0f), engine::Quaternion(1, 0, 0, 0), nullptr);
        engine::GameObject* chunk = co_await load;
        if (!self) {
            // The streamer is gone: nobody would ever release this chunk.
            if (engine::AddressableAssets* a = engine::AddressableAssets::Current())
                a->ReleaseInstance(chunk);
            co_return;
        }
        engine::Ref<engine::GameObject> live(chunk);
        if (live) {
            if (!Wanted(key) || _unloadCount != unloadsAtStart) {
                // The window moved on, or everything was released, while this was loading.
                _loadingChunks.erase(key);
                Release(key, chunk);
                co_return;
            }
            _loadedChunks.emplace_back(key, live);
            SurfaceManager().RegistTarget(chunk);
            engine::Log::Info("チャンクロード成功: " + key);
            if (auto* terrain = chunk->GetComponentInChildren<engine::Terrain>();
                terrain && terrain->materialTemplate)
                terrain->materialTemplate->EnableKeyword("_TERRAIN_NORMAL_MAP");
        }
    } catch (const std::exception& e) {
        if (self)
            engine::Log::Info("チャンクのロード中にエラーが発生しました (" + address +
                              "): " + e.what());
    }
    // Also reached after a failure, so the cell can be requested again by a later window update.
    if (self) _loadingChunks.erase(key);
}

}  // namespace TarnSystem
